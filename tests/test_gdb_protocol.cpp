// The GDB remote protocol of `vboard --gdb` seen from the debugger's side, packet by packet, on a
// small test program: target description and registers (banked ones included), memory, software
// and hardware breakpoints that leave memory alone, watchpoints that stop before the access,
// single steps, the fatal-error routine, Ctrl-C, virtual time standing still while halted, detach and a new connection,
// kill, the end of the run, and a port in use.
#include <filesystem>

#include "machine/image.h"
#include "test_gdb_support.h"

namespace qarn {
namespace {

using gdbtest::Child;
using gdbtest::from_le_hex;
using gdbtest::le_hex;
using gdbtest::RspClient;
using gdbtest::VboardUnderGdb;

constexpr std::uint32_t WORD = 0x0c001000;  // the word the loop stores and loads
constexpr std::uint32_t STACK = 0x0c002000;

const char *const PROGRAM = R"(
    b start
start:
    ldr r1, =0x0c001000
    ldr sp, =0x0c002000
    mov r3, #0
loop:
    add r3, r3, #1
store:
    str r3, [r1]
load:
    ldr r4, [r1]
    cmp r3, r3
never:
    strne r3, [r1, #4]
push:
    stmdb sp!, {r3, r4}
    add sp, sp, #8
after:
    b loop
crash:
    mov r0, #0
    bl fatalerror
fatalerror:
    b fatalerror
    .ltorg
)";

// Every kind of load and store, in ARM and Thumb code, for the watchpoints: each case starts at
// `start` in ARM state and ends at `done` (ARM) or `t_done` (Thumb) unless a watchpoint stops it.
const char *const ACCESSES = R"(
    b start
start:
    ldr r1, =0x0c001000
    ldr sp, =0x0c002000
    ldr r2, =0x0c001100
    mov r3, #0x55
    movs r0, #0
strb_at:
    strb r3, [r1, #2]
ldm_at:
    ldmia r2, {r4-r7}
never:
    strne r3, [r1]
ldrh_at:
    ldrh r4, [r1, #2]
swp_at:
    swp r4, r3, [r1]
    adr r0, thumb_code + 1
    bx r0
done:
    b done
    .ltorg
    .thumb
thumb_code:
t_str:
    str r3, [r1, #4]
t_push:
    push {r3, r4, lr}
t_pop:
    pop {r3, r4}
t_ldmia:
    ldmia r2!, {r4, r5}
t_done:
    b t_done
)";

// A test program's ELF, built once per test program.
struct Program {
    std::string path;
    vb::Image image;
    std::uint32_t at(const char *label) const { return image.symbol(label)->addr; }
};
Program assemble_program(const char *source, const std::string &name) {
    std::string path = (std::filesystem::temp_directory_path() / ("qarn_gdb_" + name + "_" + std::to_string(::getpid()) + ".elf")).string();
    assemble_elf(source, path);
    return Program{path, vb::Image::load_file(path)};
}
const Program &program() {
    static const Program p = assemble_program(PROGRAM, "prog");
    return p;
}
const Program &access_program() {
    static const Program p = assemble_program(ACCESSES, "accesses");
    return p;
}

std::string hex(std::uint32_t v) {
    char b[12];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
std::string hex_text(const std::string &s) {
    std::string h;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        h += b;
    }
    return h;
}
std::string unhex(const std::string &h) {
    std::string s;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) s.push_back(static_cast<char>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return s;
}

// Remote register numbers (the order of the target description).
constexpr unsigned REG_SP = 13, REG_PC = 15, REG_CPSR = 16, REG_SP_IRQ = 32, REG_SP_SVC = 35, NUM_REGS = 44;

struct Session {
    VboardUnderGdb vboard;
    RspClient gdb;
    explicit Session(std::vector<std::string> extra = {}, const Program &prog = program())
        : vboard(with_program(std::move(extra), prog)), gdb(vboard.port()) {}
    static std::vector<std::string> with_program(std::vector<std::string> args, const Program &prog) {
        args.push_back(prog.path);
        return args;
    }
    std::uint32_t reg(unsigned n) { return from_le_hex(gdb.cmd("p" + hex(n))); }
    std::string set_reg(unsigned n, std::uint32_t v) { return gdb.cmd("P" + hex(n) + "=" + le_hex(v)); }
    std::string mem(std::uint32_t addr, std::uint32_t len) { return gdb.cmd("m" + hex(addr) + "," + hex(len)); }
    // "monitor time": the console text it sends before its OK.
    std::string monitor_time() {
        gdb.send("qRcmd," + hex_text("time"));
        std::string text;
        for (auto r = gdb.receive(); r && *r != "OK"; r = gdb.receive())
            if (!r->empty() && (*r)[0] == 'O') text += unhex(r->substr(1));
        return text;
    }
};

TEST(GdbProtocol, TargetDescriptionRegistersAndMemory) {
    Session s;
    std::string sup = s.gdb.cmd("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+");
    EXPECT_NE(sup.find("qXfer:features:read+"), std::string::npos) << sup;
    EXPECT_NE(sup.find("swbreak+"), std::string::npos) << sup;

    // The description in small pieces: "m" while more follows, "l" with the last.
    std::string xml;
    for (std::uint32_t off = 0;; off += 0x80) {
        std::string part = s.gdb.cmd("qXfer:features:read:target.xml:" + hex(off) + ",80");
        ASSERT_FALSE(part.empty());
        ASSERT_TRUE(part[0] == 'm' || part[0] == 'l') << part;
        xml += part.substr(1);
        if (part[0] == 'l') break;
    }
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.arm.core\">"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"cpsr\""), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"spsr_und\""), std::string::npos);
    std::size_t regs = 0;
    for (auto at = xml.find("<reg "); at != std::string::npos; at = xml.find("<reg ", at + 1)) ++regs;
    EXPECT_EQ(regs, NUM_REGS);
    EXPECT_EQ(xml.substr(xml.size() - 10), "</target>\n");

    // At reset: pc 0, supervisor mode with IRQ and FIQ off; "g" holds every register.
    EXPECT_EQ(s.gdb.cmd("?"), "T05");
    std::string g = s.gdb.cmd("g");
    ASSERT_EQ(g.size(), NUM_REGS * 8);
    EXPECT_EQ(from_le_hex(g.substr(REG_PC * 8, 8)), 0u);
    EXPECT_EQ(from_le_hex(g.substr(REG_CPSR * 8, 8)), 0xd3u);

    // Writes read back; a banked register of another mode leaves the current one alone, and the
    // current mode's banked copy is the live register.
    EXPECT_EQ(s.set_reg(0, 0x12345678), "OK");
    EXPECT_EQ(s.reg(0), 0x12345678u);
    EXPECT_EQ(s.set_reg(REG_SP, 0x0c004000), "OK");
    EXPECT_EQ(s.set_reg(REG_SP_IRQ, 0x0c7ff400), "OK");
    EXPECT_EQ(s.reg(REG_SP_IRQ), 0x0c7ff400u);
    EXPECT_EQ(s.reg(REG_SP), 0x0c004000u);
    EXPECT_EQ(s.reg(REG_SP_SVC), 0x0c004000u);
    EXPECT_EQ(s.reg(REG_CPSR), 0xd3u);
    EXPECT_EQ(s.gdb.cmd("p" + hex(NUM_REGS)), "E01");

    // Memory: hex and binary writes (bytes that need escaping), flash as the image has it, a
    // read cut short at the end of SDRAM, the chip's internal SRAM, nothing outside memory.
    EXPECT_EQ(s.gdb.cmd("M" + hex(WORD) + ",4:11223344"), "OK");
    EXPECT_EQ(s.mem(WORD, 4), "11223344");
    EXPECT_EQ(s.gdb.cmd("X" + hex(WORD) + ",4:}\x03}\x04}]}\x0a"), "OK");
    EXPECT_EQ(s.mem(WORD, 4), "23247d2a");
    std::uint32_t first = 0;
    std::memcpy(&first, program().image.flash().data(), 4);
    EXPECT_EQ(s.mem(0, 4), le_hex(first));
    EXPECT_EQ(s.mem(0x0c7ffffe, 4).size(), 4u) << "two bytes up to the end of SDRAM";
    EXPECT_EQ(s.gdb.cmd("M10001ffc,4:44332211"), "OK");
    EXPECT_EQ(s.mem(0x10001ffc, 8), "44332211") << "the internal SRAM, up to its end";
    EXPECT_EQ(s.mem(0x10002000, 4), "E01");
    EXPECT_EQ(s.gdb.cmd("M10002000,4:00000000"), "E01");

    s.gdb.send("k");
    auto st = s.vboard.child().wait(10);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0);
}

// A program status word of no processor mode, or a T bit that does not fit the PC, is refused
// with an error and leaves every register as it was (in user mode as in the others); a "G" of
// what "g" read is always taken back.
TEST(GdbProtocol, ProgramStatusWordsOfNoModeAreRefused) {
    Session s;
    constexpr unsigned REG_SPSR_IRQ = 31;
    const std::string g = s.gdb.cmd("g");
    ASSERT_EQ(g.size(), NUM_REGS * 8);
    EXPECT_EQ(s.gdb.cmd("G" + g), "OK");
    for (std::uint32_t mode : {0xd3u, 0x10u}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(s.set_reg(REG_CPSR, mode), "OK");
        for (std::uint32_t bad : {0x00u, 0x1eu, 0xc1u, 0xfffffff4u})
            EXPECT_EQ(s.set_reg(REG_CPSR, bad), "E01") << std::hex << bad;
        EXPECT_EQ(s.set_reg(REG_SPSR_IRQ, 0x15), "E01");
        EXPECT_EQ(s.reg(REG_CPSR), mode);

        std::string bad_g = s.gdb.cmd("g");
        bad_g.replace(0, 8, le_hex(0xabcd));                 // r0
        bad_g.replace(REG_CPSR * 8, 8, le_hex(mode & ~0x1fu));  // no mode
        EXPECT_EQ(s.gdb.cmd("G" + bad_g), "E01");
        EXPECT_NE(s.reg(0), 0xabcdu) << "a refused G writes nothing";
    }
    // Thumb state wants a halfword-aligned PC, ARM state a word-aligned one.
    EXPECT_EQ(s.set_reg(REG_PC, 0x102), "E01");
    EXPECT_EQ(s.set_reg(REG_CPSR, 0x30), "OK");
    EXPECT_EQ(s.set_reg(REG_PC, 0x102), "OK");
    EXPECT_EQ(s.set_reg(REG_CPSR, 0x10), "E01");
    EXPECT_EQ(s.reg(REG_CPSR), 0x30u);
    EXPECT_EQ(s.set_reg(REG_PC, 0x104), "OK");
    EXPECT_EQ(s.set_reg(REG_CPSR, 0x10), "OK");

    s.gdb.send("k");
    auto st = s.vboard.child().wait(10);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0);
}

TEST(GdbProtocol, BreakpointsStepsAndWatchpointsStopBeforeTheInstruction) {
    const Program &p = program();
    Session s;
    std::uint32_t original = 0;
    std::memcpy(&original, p.image.flash().data() + p.at("store"), 4);

    EXPECT_EQ(s.gdb.cmd("Z0," + hex(p.at("store")) + ",4"), "OK");
    EXPECT_EQ(s.gdb.cmd("c"), "T05swbreak:;");
    EXPECT_EQ(s.reg(REG_PC), p.at("store"));
    EXPECT_EQ(s.mem(p.at("store"), 4), le_hex(original)) << "a software breakpoint leaves memory alone";
    EXPECT_EQ(s.gdb.cmd("s"), "T05");
    EXPECT_EQ(s.reg(REG_PC), p.at("load"));
    EXPECT_EQ(s.gdb.cmd("vCont;s:1;c"), "T05");
    EXPECT_EQ(s.reg(REG_PC), p.at("load") + 4);
    EXPECT_EQ(s.gdb.cmd("z0," + hex(p.at("store")) + ",4"), "OK");

    EXPECT_EQ(s.gdb.cmd("Z1," + hex(p.at("after")) + ",4"), "OK");
    EXPECT_EQ(s.gdb.cmd("vCont;c"), "T05hwbreak:;");
    EXPECT_EQ(s.reg(REG_PC), p.at("after"));
    EXPECT_EQ(s.gdb.cmd("z1," + hex(p.at("after")) + ",4"), "OK");

    // Watchpoints, each from `start`: the stop comes before the instruction that makes the access.
    struct Case {
        int type;
        std::uint32_t addr, len;
        const char *label;  // where it stops
        std::string reply;
    };
    const Case cases[] = {
        {2, WORD, 4, "store", "T05watch:" + hex(WORD) + ";"},
        {3, WORD, 4, "load", "T05rwatch:" + hex(WORD) + ";"},
        {4, WORD + 2, 1, "store", "T05awatch:" + hex(WORD + 2) + ";"},   // a byte inside the word
        {2, STACK - 4, 4, "push", "T05watch:" + hex(STACK - 4) + ";"},   // the upper word of an STM
        {2, WORD + 4, 4, "after", "T05hwbreak:;"},  // a store whose condition fails: no stop
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("Z") + std::to_string(c.type) + " at " + hex(c.addr) + ", stops at " + c.label);
        ASSERT_EQ(s.set_reg(REG_PC, p.at("start")), "OK");
        std::string z = hex(static_cast<std::uint32_t>(c.type)) + "," + hex(c.addr) + "," + hex(c.len);
        EXPECT_EQ(s.gdb.cmd("Z" + z), "OK");
        EXPECT_EQ(s.gdb.cmd("Z1," + hex(p.at("after")) + ",4"), "OK");
        EXPECT_EQ(s.gdb.cmd("c"), c.reply);
        EXPECT_EQ(s.reg(REG_PC), p.at(c.label));
        EXPECT_EQ(s.gdb.cmd("z" + z), "OK");
        EXPECT_EQ(s.gdb.cmd("z1," + hex(p.at("after")) + ",4"), "OK");
    }

    // Stopped by a write watchpoint, the word still holds its old value; the step over the
    // store (the watchpoint removed, as GDB does) writes it.
    ASSERT_EQ(s.set_reg(REG_PC, p.at("start")), "OK");
    ASSERT_EQ(s.gdb.cmd("M" + hex(WORD) + ",4:efbeadde"), "OK");
    ASSERT_EQ(s.gdb.cmd("Z2," + hex(WORD) + ",4"), "OK");
    ASSERT_EQ(s.gdb.cmd("c"), "T05watch:" + hex(WORD) + ";");
    EXPECT_EQ(s.mem(WORD, 4), "efbeadde");
    ASSERT_EQ(s.gdb.cmd("z2," + hex(WORD) + ",4"), "OK");
    EXPECT_EQ(s.gdb.cmd("s"), "T05");
    EXPECT_EQ(s.mem(WORD, 4), le_hex(s.reg(3)));
    EXPECT_EQ(s.reg(3), 1u);

    // The firmware's fatal-error routine stops the target as an abort, where it starts.
    ASSERT_EQ(s.set_reg(REG_PC, p.at("crash")), "OK");
    EXPECT_EQ(s.gdb.cmd("c"), "T06");
    EXPECT_EQ(s.reg(REG_PC), p.at("fatalerror"));

    s.gdb.send("k");
    EXPECT_TRUE(s.vboard.child().wait(10).has_value());
}

// Watchpoints on every access, on both engines: ARM and Thumb code, byte, halfword, word and
// block transfers, SWP's read and its write; an instruction whose condition fails does not stop.
// The stop comes before the instruction, with the first watched byte it touches.
TEST(GdbProtocol, WatchpointsSeeEveryLoadAndStoreOfArmAndThumbCode) {
    const Program &p = access_program();
    struct Case {
        int type;
        std::uint32_t addr, len;
        const char *label;  // where it stops
        const char *kind;   // the reply's ("": the run reaches its end)
        std::uint32_t at;   // the reply's address
    };
    const Case cases[] = {
        {2, WORD, 4, "strb_at", "watch", WORD + 2},              // a byte store into the word
        {3, WORD + 0x108, 4, "ldm_at", "rwatch", WORD + 0x108},  // an LDM covering the word
        {4, WORD + 0x104, 8, "ldm_at", "awatch", WORD + 0x104},
        {2, WORD, 1, "swp_at", "watch", WORD},                   // (strne before it: its condition fails)
        {3, WORD + 2, 2, "ldrh_at", "rwatch", WORD + 2},
        {3, WORD, 1, "swp_at", "rwatch", WORD},                  // SWP's read
        {2, WORD + 4, 4, "t_str", "watch", WORD + 4},            // Thumb STR
        {2, STACK - 8, 4, "t_push", "watch", STACK - 8},         // the middle word of a PUSH
        {4, STACK - 4, 4, "t_push", "awatch", STACK - 4},
        {3, STACK - 12, 4, "t_pop", "rwatch", STACK - 12},       // POP, not the PUSH before it
        {3, WORD + 0x104, 4, "ldm_at", "rwatch", WORD + 0x104},
        {2, WORD + 0x100, 16, "t_done", "", 0},                  // only read, never written
    };
    for (const char *cpu : {"arm7tdmi", "unicorn"}) {
        SCOPED_TRACE(cpu);
        Session s({"--cpu", cpu}, p);
        for (const char *end : {"done", "t_done"}) EXPECT_EQ(s.gdb.cmd("Z1," + hex(p.at(end)) + ",2"), "OK");
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string("Z") + std::to_string(c.type) + " at " + hex(c.addr) + "," + hex(c.len) + ", stops at " + c.label);
            ASSERT_EQ(s.set_reg(REG_PC, p.at("start")), "OK");  // (then ARM state: a word-aligned pc)
            ASSERT_EQ(s.set_reg(REG_CPSR, 0xd3), "OK");
            std::string z = hex(static_cast<std::uint32_t>(c.type)) + "," + hex(c.addr) + "," + hex(c.len);
            EXPECT_EQ(s.gdb.cmd("Z" + z), "OK");
            EXPECT_EQ(s.gdb.cmd("c"), *c.kind ? "T05" + std::string(c.kind) + ":" + hex(c.at) + ";" : "T05hwbreak:;");
            EXPECT_EQ(s.reg(REG_PC), p.at(c.label));
            EXPECT_EQ(s.gdb.cmd("z" + z), "OK");
        }
        // Stopped before a PUSH by a write watchpoint, the stack still holds its old words; the
        // step over it (the watchpoint removed, as GDB does) writes them.
        ASSERT_EQ(s.set_reg(REG_PC, p.at("start")), "OK");
        ASSERT_EQ(s.set_reg(REG_CPSR, 0xd3), "OK");
        ASSERT_EQ(s.gdb.cmd("M" + hex(STACK - 12) + ",c:000000000000000000000000"), "OK");
        ASSERT_EQ(s.gdb.cmd("Z2," + hex(STACK - 4) + ",4"), "OK");
        ASSERT_EQ(s.gdb.cmd("c"), "T05watch:" + hex(STACK - 4) + ";");
        EXPECT_EQ(s.mem(STACK - 12, 12), "000000000000000000000000");
        ASSERT_EQ(s.gdb.cmd("z2," + hex(STACK - 4) + ",4"), "OK");
        EXPECT_EQ(s.gdb.cmd("s"), "T05");
        EXPECT_EQ(s.reg(REG_PC), p.at("t_pop"));
        EXPECT_EQ(s.mem(STACK - 12, 8), le_hex(0x55) + le_hex(s.reg(4)));
        s.gdb.send("k");
        EXPECT_TRUE(s.vboard.child().wait(10).has_value());
    }
}

TEST(GdbProtocol, CtrlCTimeStandsStillDetachReconnectAndKill) {
    Session s;
    EXPECT_EQ(s.gdb.cmd("QStartNoAckMode"), "OK");
    s.gdb.send("c");
    EXPECT_FALSE(s.gdb.receive(0.1).has_value()) << "the target runs";
    s.gdb.send_raw("\x03");
    EXPECT_EQ(s.gdb.receive(5).value_or("none"), "T02");

    std::string t1 = s.monitor_time();
    EXPECT_NE(t1.find("virtual time"), std::string::npos) << t1;
    ::usleep(100000);
    EXPECT_EQ(s.monitor_time(), t1) << "virtual time stands still while the target is halted";
    s.gdb.send("c");
    ::usleep(50000);
    s.gdb.send_raw("\x03");
    EXPECT_EQ(s.gdb.receive(5).value_or("none"), "T02");
    std::string t2 = s.monitor_time();
    EXPECT_NE(t2, t1);

    // Detached, the board runs on; a new connection finds it halted, later.
    EXPECT_EQ(s.gdb.cmd("D"), "OK");
    EXPECT_TRUE(s.gdb.closed(5));
    ::usleep(50000);
    ASSERT_FALSE(s.vboard.child().wait(0).has_value()) << "vboard ended at the detach";
    RspClient again(s.vboard.port());
    EXPECT_EQ(again.cmd("?"), "T05");
    again.send("qRcmd," + hex_text("time"));
    std::string t3 = unhex(again.receive().value_or("O").substr(1));
    EXPECT_EQ(again.receive().value_or(""), "OK");
    EXPECT_NE(t3, t2) << "the board ran while no debugger was attached";

    again.send("k");
    auto st = s.vboard.child().wait(10);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0);
    EXPECT_NE(s.vboard.child().text().find("the debugger ended the run"), std::string::npos) << s.vboard.child().text();
}

TEST(GdbProtocol, AKillDuringAScenarioEndsTheRunAsASuccess) {
    VboardUnderGdb vboard({"--script", tests_dir() + "/scenarios/gdb_wheel.yaml", elf_path()});
    RspClient gdb(vboard.port());
    EXPECT_EQ(gdb.cmd("?"), "T05");
    gdb.send("k");
    auto st = vboard.child().wait(10);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0);
    EXPECT_NE(vboard.child().text().find("the debugger ended the run at 0.000000 s (after 0 steps)"), std::string::npos)
        << vboard.child().text();
}

// `monitor reset` in the middle of a scenario: the chip starts again, and so does the scenario,
// from its first step. Here at the clock dialog, after the touch-screen calibration: the steps
// left would find the board back at the calibration; the whole scenario runs again and passes.
TEST(GdbProtocol, AResetStartsTheScenarioAgainFromItsFirstStep) {
    Scratch s;
    const std::string json = (s.dir / "r.json").string();
    VboardUnderGdb vboard({"--script", tests_dir() + "/scenarios/reach_main_screen.yaml", "--json", json, elf_path()});
    RspClient gdb(vboard.port());
    EXPECT_EQ(gdb.cmd("?"), "T05");
    const std::uint32_t dialog = vb::Image::load_file(elf_path()).symbol("iniciar_reloj2")->addr;
    EXPECT_EQ(gdb.cmd("Z0," + hex(dialog) + ",4"), "OK");
    ASSERT_EQ(gdb.cmd("c", 60).substr(0, 3), "T05");
    EXPECT_EQ(gdb.cmd("z0," + hex(dialog) + ",4"), "OK");
    gdb.send("qRcmd," + hex_text("reset"));
    for (auto reply = gdb.receive(); reply && *reply != "OK";) reply = gdb.receive();
    gdb.send("c");
    EXPECT_EQ(gdb.receive(60).value_or("<none>"), "W00");
    const auto st = vboard.child().wait(10);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0) << vboard.child().text();
    EXPECT_NE(vboard.child().text().find("vboard: the debugger reset the board: the scenario starts again from its first step"),
              std::string::npos) << vboard.child().text();
    const std::string report = slurp(json);
    EXPECT_NE(report.find("\"outcome\": \"passed\""), std::string::npos) << report;
}

TEST(GdbProtocol, TheEndOfTheRunIsTheProgramsExit) {
    Session s({"--until", "0.01"});
    EXPECT_EQ(s.gdb.cmd("c"), "W00");
    auto st = s.vboard.child().wait(10);
    ASSERT_TRUE(st.has_value());
    EXPECT_EQ(*st, 0);
}

TEST(GdbCommandLine, BadPortsAreRefusedWithOneLine) {
    // A port someone else listens on.
    int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(busy, 1), 0);
    socklen_t n = sizeof a;
    ::getsockname(busy, reinterpret_cast<sockaddr *>(&a), &n);
    const std::string port = std::to_string(ntohs(a.sin_port));

    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"--gdb", port}, "vboard: --gdb " + port + ": port " + port + " on 127.0.0.1 is in use\n"},
        {{"--gdb", "65536"}, "vboard: --gdb 65536: expected a TCP port, 0 to 65535\n"},
        {{"--gdb", "x"}, "vboard: --gdb x: expected a TCP port, 0 to 65535\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back(program().path);
        Child vb(vboard_path(), args);
        auto st = vb.wait(10);
        ASSERT_TRUE(st.has_value());
        EXPECT_EQ(*st, 1) << c.args[1];
        EXPECT_EQ(vb.text(), c.says);
    }
    ::close(busy);
}

}  // namespace
}  // namespace qarn
