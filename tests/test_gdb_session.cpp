// Debian's gdb-multiarch against `vboard --gdb` running the firmware, in batch mode: a scenario
// brings the application to its main screen (its leading include as the saved state, loaded with
// --load-state) and sets the wheel turning, GDB stops in the wheel's
// interrupt routine, reads the ride variables and registers, steps, continues to the next
// revolution, and watches the trip distance change.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>

#include "test_gdb_support.h"

namespace qarn {
namespace {

using gdbtest::Child;
using gdbtest::VboardUnderGdb;

// "$3 = 128" → {3: "128"}
std::map<int, std::string> printed_values(const std::string &out) {
    std::map<int, std::string> v;
    std::regex re(R"(^\$(\d+) = (.*)$)");
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, re)) v[std::stoi(m[1])] = m[2];
    }
    return v;
}

std::size_t count(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// gdb-multiarch run with `args` until it ends (or `seconds` pass): its exit status (none: it had
// not finished), its standard output and its standard error.
struct GdbRun {
    std::optional<int> status;
    std::string out, err;
};
GdbRun run_gdb(const std::string &gdb, const std::vector<std::string> &args, double seconds) {
    static int runs = 0;
    const auto out_file = std::filesystem::temp_directory_path() /
                          ("qarn_gdb_" + std::to_string(::getpid()) + "_" + std::to_string(++runs) + ".txt");
    Child session(gdb, args, out_file.string());
    GdbRun r;
    r.status = session.wait(seconds);
    std::ifstream f(out_file);
    r.out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    std::filesystem::remove(out_file);
    r.err = session.text();
    return r;
}

TEST(GdbSession, BreakAtTheWheelRoutineReadStepContinueAndWatch) {
    std::string gdb = gdbtest::find_program("gdb-multiarch");
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed (tools/install-deps.sh installs it)";

    // gdb_wheel.yaml without its first step, the include of reach_main_screen.yaml, from that state
    Scratch dir;
    std::string wheel = slurp(tests_dir() + "/scenarios/gdb_wheel.yaml");
    const std::string include = "  - include: reach_main_screen.yaml\n";
    ASSERT_NE(wheel.find(include), std::string::npos);
    wheel.erase(wheel.find(include), include.size());
    const std::string script = dir.file("gdb_wheel.yaml", wheel);
    VboardUnderGdb vboard({"--load-state", main_screen_state(vb::Boot::Reset), "--script", script, elf_path()});
    std::vector<std::string> args = {"-batch", "-nx", "-ex", "set confirm off", "-ex", "set pagination off",
                                     "-ex", "set architecture arm",
                                     "-ex", "target remote :" + std::to_string(vboard.port()),
                                     "-ex", "break wheelTickHandler",
                                     "-ex", "continue",
                                     "-ex", "print distancia",           // $1: before this revolution
                                     "-ex", "print longitud",            // $2
                                     "-ex", "print/x $cpsr & 0x1f",      // $3: in IRQ mode
                                     "-ex", "print $sp == $sp_irq",      // $4: the banked copy agrees
                                     "-ex", "step",
                                     "-ex", "print distancia",           // $5: one revolution on
                                     "-ex", "continue",
                                     "-ex", "print distancia",           // $6: the next revolution's start
                                     "-ex", "delete",
                                     "-ex", "watch distancia",           // GDB steps over the store itself
                                     "-ex", "continue",
                                     "-ex", "delete",
                                     "-ex", "continue",
                                     elf_path()};
    const GdbRun session = run_gdb(gdb, args, 180);
    ASSERT_TRUE(session.status.has_value()) << "gdb-multiarch did not finish; vboard said:\n" << vboard.child().text();
    const std::string &out = session.out;
    SCOPED_TRACE("gdb said:\n" + out + session.err + "\nvboard said:\n" + vboard.child().text());

    EXPECT_EQ(*session.status, 0);
    EXPECT_EQ(count(out, "Breakpoint 1, wheelTickHandler ()"), 2u);
    auto v = printed_values(out);
    ASSERT_EQ(v.size(), 6u);
    const std::uint64_t d0 = std::stoull(v[1]);
    EXPECT_EQ(v[2], "128") << "the wheel dialog's circumference";
    EXPECT_EQ(v[3], "0x12");
    EXPECT_EQ(v[4], "true");
    EXPECT_EQ(std::stoull(v[5]), d0 + 128) << "the step ran the routine's first line";
    EXPECT_EQ(std::stoull(v[6]), d0 + 128) << "continue ran to the next revolution, nothing in between";
    EXPECT_NE(out.find("Old value = " + std::to_string(d0 + 128) + "\nNew value = " + std::to_string(d0 + 256)),
              std::string::npos)
        << "the watchpoint caught the store of this revolution";
    EXPECT_NE(out.find("exited normally"), std::string::npos) << "the scenario's end is the program's exit";

    auto vb_status = vboard.child().wait(30);
    ASSERT_TRUE(vb_status.has_value());
    EXPECT_EQ(*vb_status, 0);
    EXPECT_NE(vboard.child().text().find("steps done"), std::string::npos);
}

// GDB's watchpoints on Thumb code: a write watchpoint on the word a Thumb STR stores, which GDB
// steps over itself (the stub stops before the store) and then shows old and new value, and a
// read watchpoint on the stack word a POP loads.
TEST(GdbSession, WatchpointsStopInThumbCode) {
    std::string gdb = gdbtest::find_program("gdb-multiarch");
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed (tools/install-deps.sh installs it)";
    Scratch dir;
    const std::string elf = (dir.dir / "thumb.elf").string();
    assemble_elf(R"(
        b start
    start:
        ldr r1, =0x0c001000
        ldr sp, =0x0c002000
        mov r3, #0
        str r3, [r1, #4]
        adr r0, loop + 1
        bx r0
        .ltorg
        .thumb
        .thumb_func
    loop:
        add r3, #1
        str r3, [r1, #4]
        push {r3}
        pop {r4}
        b loop
    )", elf);
    VboardUnderGdb vboard({"--until", "0.01", elf});
    const GdbRun session =
        run_gdb(gdb,
                {"-batch", "-nx", "-ex", "set confirm off", "-ex", "set pagination off", "-ex", "set architecture arm",
                 "-ex", "target remote :" + std::to_string(vboard.port()), "-ex", "watch *(int *)0x0c001004",
                 "-ex", "continue", "-ex", "continue", "-ex", "print $r3",  // $1
                 "-ex", "delete", "-ex", "rwatch *(int *)0x0c001ffc", "-ex", "continue",
                 "-ex", "print $pc == loop + 8",  // $2: after the POP, which GDB stepped over
                 "-ex", "delete", "-ex", "continue", elf},
                120);
    ASSERT_TRUE(session.status.has_value());
    const std::string &out = session.out;
    SCOPED_TRACE("gdb said:\n" + out + session.err + "\nvboard said:\n" + vboard.child().text());
    EXPECT_NE(out.find("Old value = 0\nNew value = 1\n"), std::string::npos);
    EXPECT_NE(out.find("Old value = 1\nNew value = 2\n"), std::string::npos);
    EXPECT_NE(out.find("Hardware read watchpoint 2: *(int *)0x0c001ffc\n\nValue = "), std::string::npos);
    auto v = printed_values(out);
    EXPECT_EQ(v[1], "2") << "the second store, stepped over";
    EXPECT_EQ(v[2], "1");
    EXPECT_NE(out.find("exited normally"), std::string::npos);
}

// target extended-remote: `run` starts the program again from the chip's reset, and GDB, told
// by the stop reply, stops at main a second time (main is entered once per boot).
TEST(GdbSession, RunUnderExtendedRemoteStartsAgainFromReset) {
    std::string gdb = gdbtest::find_program("gdb-multiarch");
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed (tools/install-deps.sh installs it)";
    VboardUnderGdb vboard({"--until", "2", elf_path()});
    const GdbRun session =
        run_gdb(gdb,
                {"-batch", "-nx", "-ex", "set confirm off", "-ex", "set architecture arm", "-ex",
                 "target extended-remote :" + std::to_string(vboard.port()), "-ex", "break main", "-ex", "continue",
                 "-ex", "print distancia = 77", "-ex", "run", "-ex", "print distancia", "-ex", "delete", "-ex", "continue",
                 elf_path()},
                120);
    ASSERT_TRUE(session.status.has_value());
    const std::string &out = session.out;
    SCOPED_TRACE("gdb said:\n" + out + session.err + "\nvboard said:\n" + vboard.child().text());
    EXPECT_EQ(count(out, "Breakpoint 1, main ()"), 2u);
    auto v = printed_values(out);
    EXPECT_EQ(v[1], "77");
    EXPECT_EQ(v[2], "0") << "the start-up code put its initial value back";
    EXPECT_NE(out.find("exited normally"), std::string::npos);
}

}  // namespace
}  // namespace qarn
