// The vboard program: bad input gets one line on standard error and exit status 1, a run prints
// the console as the library's board does, the firmware's fatal-error report ends the run with
// status 3, Ctrl-C with 130 and SIGTERM with 143 (both with every output written), a closed
// standard output with 1.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <functional>

#include "machine/snapshot.h"

#include "harness.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

std::string bin_of(const std::string &source) {
    auto b = assemble(source);
    return std::string(b.begin(), b.end());
}

// UART0 at 115200 8N1 from 64 MHz, then `body`; `putc` sends r1.
const std::string UART_SETUP = R"(
    b start
putc:
    ldr r2, =0x01d00000
1:  ldr r3, [r2, #0x18]
    tst r3, #0x200
    bne 1b
    strb r1, [r2, #0x20]
    bx lr
puts:                       @ r0: string
    push {r4, lr}
    mov r4, r0
2:  ldrb r1, [r4], #1
    cmp r1, #0
    popeq {r4, pc}
    bl putc
    b 2b
start:
    ldr r0, =0x01d30000
    mov r1, #0
    str r1, [r0]            @ watchdog off
    ldr r0, =0x01d80000
    ldr r1, =0x38021
    str r1, [r0]
    ldr sp, =0x0c7ff100
    ldr r0, =0x01d00000
    mov r1, #1
    str r1, [r0, #8]
    mov r1, #3
    str r1, [r0]
    mov r1, #33
    str r1, [r0, #0x28]
    mov r1, #5
    str r1, [r0, #4]
)";

TEST(VboardCli, BadInputGetsOneLineAndStatusOne) {
    Scratch s;
    std::string text = s.file("notes.txt", "this is not a firmware image\n");
    std::string empty = s.file("empty.bin", "");
    std::string huge = s.file("huge.bin", bin_of("b .\n") + std::string(vb::Image::FLASH_SIZE, '\0'));
    std::string bin = s.file("ok.bin", bin_of("b .\n"));
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{}, "no image"},
        {{(s.dir / "missing.elf").string()}, "cannot read: No such file or directory"},
        {{s.dir.string()}, "is a directory"},
        {{"/bin/true"}, "not an ARM image"},  // (a host program: an ELF for another machine)
        {{text}, "not an ARM image"},
        {{empty}, "not an ARM image"},
        {{huge}, "does not fit"},
        {{"--frobnicate", bin}, "unknown option --frobnicate"},
        {{"--boot", "sideways", bin}, "--boot sideways"},
        {{"--boot", "loader", bin}, "needs the ELF"},
        {{"--until", "soon", bin}, "--until soon"},
        {{"--until", "-1", bin}, "--until -1"},
        {{"--until", "1.2.3", bin}, "--until 1.2.3"},
        {{"--until=", bin}, "--until"},
        {{bin, "--until"}, "--until needs a value"},
        {{"--uart", (s.dir / "no" / "such" / "dir").string(), bin}, "cannot write"},
        {{bin, elf_path()}, "more than one image"},
        {{"--until", "1", "s", bin}, "--until 1 s: write the time and its unit together (--until 1s)"},
        {{"--cpi", "0", bin}, "--cpi 0"},
        {{"--jtag", "70000", bin}, "--jtag 70000: expected a TCP port, 0 to 65535"},
        {{"--gdb", "0", "--gdb-send-timeout", "0", bin}, "--gdb-send-timeout 0: expected whole milliseconds from 1ms to 3600s"},
        {{"--gdb", "0", "--gdb-send-timeout", "1.0005", bin}, "--gdb-send-timeout 1.0005: expected whole milliseconds"},
        {{"--gdb", "0", "--gdb-send-timeout", "3601", bin}, "--gdb-send-timeout 3601: expected whole milliseconds"},
        {{"--gdb", "0", "--gdb-send-timeout", "soon", bin}, "--gdb-send-timeout soon: not a number of seconds"},
        {{"--gdb-send-timeout", "2s", bin}, "--gdb-send-timeout 2s: the GDB stub's time-out: give --gdb"},
        {{"--cpi", "fast", bin}, "--cpi fast"},
        {{"--cpu", "arm9", bin}, "--cpu arm9"},
        {{"--profile", (s.dir / "no" / "such" / "dir" / "p.out").string(), bin}, "cannot write"},
        {{"--profile", "a.out", "--profile", "b.out", bin}, "--profile given twice"},
        // A near miss names the option meant; a short option is not taken for an image.
        {{"--untill", "1", bin}, "unknown option --untill (did you mean --until?)"},
        {{"--scrennshot", "x.png", bin}, "(did you mean --screenshot?)"},
        {{"-u", "1", bin}, "unknown option -u (did you mean --until, --uart or --uart1?)"},
        {{"--until", "1h", bin}, "--until 1h: bad duration \"1h\": unknown unit"},
        // An output whose name says another format is refused before the run.
        {{"--screenshot", (s.dir / "no" / "x.png").string(), "--until", "1", bin}, "x.png: cannot write: No such file or directory"},
        {{"--screenshot", (s.dir / "x.jpg").string(), bin}, "x.jpg: writes a PNG picture (or PGM), so the file's name must end in *.png or *.pgm"},
        {{"--record", (s.dir / "x.png").string(), bin}, "x.png: writes an animated GIF"},
        {{"--vcd", (s.dir / "x.txt").string(), bin}, "must end in *.vcd"},
        {{"--junit", (s.dir / "r.xml").string(), bin}, "--junit " + (s.dir / "r.xml").string() + ": the outcome of a scenario: give --script or --demo"},
        {{"--json", (s.dir / "r.txt").string(), bin}, "r.txt: writes JSON, so the file's name must end in *.json"},
        {{"--eeprom", s.file("short.rom", std::string(100, '\0')), bin}, "short.rom: 100 bytes, the EEPROM holds 512"},
        {{"--eeprom", s.dir.string(), bin}, "is a directory"},
        {{"--flash-writable", "--until", "0.1", elf_path()}, "is an ELF file, not a flash image: give the raw image (.bin)"},
        {{"--uart1", (s.dir / "no" / "such" / "dir").string(), bin}, "--uart1 " + (s.dir / "no" / "such" / "dir").string() + ": cannot write"},
        // A missing file: its name and the system's reason.
        {{"--script", (s.dir / "my_ride.yaml").string(), bin}, "my_ride.yaml: cannot read: No such file or directory"},
        // Bad text with a line break or another control character in it stays on the one line.
        {{"--until", "1\n2", bin}, "--until 1\\n2: "},
        {{"--rtc", "2026-06-15\r\x1b[2J", bin}, "--rtc 2026-06-15\\r\\x1b[2J: not a date"},
        {{(s.dir / "two\nlines.elf").string()}, "two\\nlines.elf: cannot read"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += " " + a;
        SCOPED_TRACE("vboard" + shown);
        ProgramRun r = run_vboard(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.err.rfind("vboard: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// The EEPROM's file keeps what the program saved from one run to the next (the chip tour counts
// its runs in it); UART1 goes to its own file.
TEST(VboardCli, EepromFileCarriesSettingsFromRunToRunAndUart1HasItsFile) {
    Scratch s;
    const std::string rom = (s.dir / "board.rom").string(), u1 = (s.dir / "uart1.txt").string();
    for (unsigned run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        ProgramRun r = run_vboard({"--eeprom", rom, "--uart1", u1, "--until", "0.2", QARN_CHIP_TOUR});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("eeprom ok, run 0") + char('0' + run)), std::string::npos) << r.out;
        const std::string bytes = slurp(rom);
        ASSERT_EQ(bytes.size(), 512u);
        EXPECT_EQ(static_cast<std::uint8_t>(bytes[0x1f0]), run);
        EXPECT_EQ(slurp(u1).rfind("chip tour\n", 0), 0u);
    }
}

// What the firmware programs in flash reaches the raw image with --flash-writable, and only then.
TEST(VboardCli, FlashWritableLetsTheProgrammedFlashReachTheImage) {
    Scratch s;
    const std::string tour = slurp(QARN_CHIP_TOUR_BIN);
    ASSERT_GT(tour.size(), 64u);
    const std::string image = s.file("tour.bin", tour);
    ProgramRun r = run_vboard({"--until", "0.2", image});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("flash 00bf2782 ok"), std::string::npos) << r.out;
    EXPECT_EQ(slurp(image), tour) << "for the run only";
    r = run_vboard({"--flash-writable", "--until", "0.2", image});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string after = slurp(image);
    ASSERT_EQ(after.size(), 0x1f0020u) << "up to the last programmed word";
    EXPECT_EQ(after.substr(0, tour.size()), tour);
    EXPECT_EQ(after.substr(0x1f0000, 4), std::string("\x00\x5a\x11\x5a", 4));
    EXPECT_EQ(after[0x1effff], '\xff');
}

TEST(VboardCli, PrintsTheConsoleOfTheBoardUntilTheGivenTime) {
    Firmware fw(vb::Boot::Reset);
    fw.run_for(ms(250));
    const std::string console = fw.console();
    ASSERT_NE(console.find("Qarn Firmware"), std::string::npos);

    ProgramRun r = run_vboard({"--until", "0.25", elf_path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, console);
    EXPECT_EQ(run_vboard({"--until=0.25", bin_path()}).out, console) << "the raw image";

    Firmware loader(vb::Boot::Loader);
    loader.run_for(ms(250));
    EXPECT_EQ(run_vboard({"--boot", "loader", "--until", "0.25", elf_path()}).out, loader.console());

    Scratch s;
    fs::path file = s.dir / "console.txt";
    r = run_vboard({"--uart", file.string(), "--until", "0.25", elf_path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(file), console);

    r = run_vboard({"--until", "0.000001", elf_path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "a microsecond: not one character yet";
}

// The cycle model's options: a profile in the callgrind format and its summary, a flat figure
// per instruction; and a Thumb loop on the spot lets --until end the run (no block is free).
TEST(VboardCli, ProfileAndFlatCostAndAThumbLoop) {
    Scratch s;
    fs::path file = s.dir / "run.callgrind";
    ProgramRun r = run_vboard({"--profile", file.string(), "--profile-summary", "--until", "0.25", elf_path()});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string cg = slurp(file);
    EXPECT_EQ(cg.rfind("# callgrind format\n", 0), 0u);
    EXPECT_NE(cg.find("events: Cycles\n"), std::string::npos);
    EXPECT_NE(cg.find("fn=main\n"), std::string::npos);
    EXPECT_NE(r.err.find("cycles in all"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("function (exclusive cycles)"), std::string::npos) << r.err;

    ProgramRun flat = run_vboard({"--cpi", "2", "--until", "0.25", elf_path()});
    EXPECT_EQ(flat.status, 0) << flat.err;
    EXPECT_NE(flat.out.find("Qarn Firmware"), std::string::npos);

    std::string thumb = s.file("thumb.bin", bin_of("b start\n start: adr r0, th + 1\n bx r0\n .thumb\n th: b th\n"));
    r = run_vboard({"--until", "0.01", thumb});
    EXPECT_EQ(r.status, 0) << r.err;
}

// --cpu: the same firmware on either engine prints the same console.
TEST(VboardCli, EitherEngineRunsTheFirmware) {
    const std::string ours = run_vboard({"--until", "0.25", elf_path()}).out;
    EXPECT_NE(ours.find("Qarn Firmware"), std::string::npos);
    EXPECT_EQ(run_vboard({"--cpu", "arm7tdmi", "--until", "0.25", elf_path()}).out, ours);
    ProgramRun theirs = run_vboard({"--cpu", "unicorn", "--until", "0.25", elf_path()});
    EXPECT_EQ(theirs.status, 0) << theirs.err;
    EXPECT_EQ(theirs.out, ours);
}

// Unicorn's library is loaded only for the Unicorn engine: without it the board runs on ours,
// --version says it is missing, and --cpu unicorn ends with one line naming it and its package.
TEST(VboardCli, WithoutUnicornsLibraryOnlyTheUnicornEngineIsRefused) {
    ::setenv("QARN_UNICORN_LIBRARY", "/nonexistent/libunicorn.so.2", 1);
    const ProgramRun ours = run_vboard({"--until", "0.25", elf_path()});
    const ProgramRun version = run_vboard({"--version"});
    const ProgramRun theirs = run_vboard({"--cpu", "unicorn", "--until", "0.25", elf_path()});
    ::unsetenv("QARN_UNICORN_LIBRARY");
    EXPECT_EQ(ours.status, 0) << ours.err;
    EXPECT_NE(ours.out.find("Qarn Firmware"), std::string::npos);
    EXPECT_EQ(version.status, 0);
    EXPECT_NE(version.out.find("Unicorn not found (/nonexistent/libunicorn.so.2: "), std::string::npos) << version.out;
    EXPECT_EQ(theirs.status, 1);
    EXPECT_EQ(theirs.out, "");
    EXPECT_TRUE(std::regex_match(theirs.err, std::regex("vboard: /nonexistent/libunicorn.so.2: [^\n]*libunicorn2\n")))
        << theirs.err;
}

// --until takes a duration with its unit as a scenario does, or a bare number of seconds.
TEST(VboardCli, UntilTakesSecondsOrADurationWithItsUnit) {
    const std::string at_250ms = run_vboard({"--until", "0.25", elf_path()}).out;
    ASSERT_NE(at_250ms, "");
    for (const char *t : {"250ms", "250000us", "0.25s"}) {
        ProgramRun r = run_vboard({"--until", t, elf_path()});
        EXPECT_EQ(r.status, 0) << t << ": " << r.err;
        EXPECT_EQ(r.out, at_250ms) << t;
    }
    EXPECT_EQ(run_vboard({"--until", "1us", elf_path()}).out, "") << "a microsecond, not a second";
}

// `make run` builds what it runs and nothing more (the test suites are `make test`'s), into a
// log of its own: what make would do, asked without doing it.
TEST(VboardCli, MakeRunBuildsOnlyTheProgramAndTheImage) {
    Scratch s;
    const fs::path out = s.dir / "make.txt";
    const std::string cmd = "make -n -C '" + std::string(QARN_SOURCE_DIR) + "' run BUILD='" + (s.dir / "b").string() +
                            "' > '" + out.string() + "' 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(out);
    const std::string plan = slurp(out);
    std::size_t builds = 0;
    std::istringstream in(plan);
    for (std::string line; std::getline(in, line);) {
        if (line.find("cmake --build") == std::string::npos) continue;
        ++builds;
        EXPECT_NE(line.find("--target vboard firmware wallpapers 2>&1 | tee " + (s.dir / "b" / "build.log").string()),
                  std::string::npos) << line;
    }
    EXPECT_EQ(builds, 1u) << plan;
}

// --version: the program's version, the commit it was built from and the emulator's version.
TEST(VboardCli, VersionNamesTheBuildAndTheEmulator) {
    ProgramRun r = run_vboard({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(^vboard \d+\.\d+\.\d+ \(git [0-9a-f]{7,}(-dirty)?\), Unicorn \d+\.\d+\.\d+\n$)")))
        << r.out;
}

// The fatal-error report: from the firmware's `fatalerror` (an ELF) or, without symbols, from
// the console's text; the run ends after the report has reached the console.
TEST(VboardCli, FatalErrorReportEndsTheRunWithStatusThree) {
    Scratch s;
    const std::string blink = "3: b 3b\n";
    std::string elf = (s.dir / "fatal.elf").string();
    assemble_elf(UART_SETUP + R"(
        ldr r0, =banner
        bl puts
        ldr r0, =message
        bl fatalerror
    fatalerror:
        mov r5, r0
        ldr r0, =prefix
        bl puts
        mov r0, r5
        bl puts
    )" + blink + R"(
        .ltorg
    banner: .asciz "booting\n"
    prefix: .asciz "\n\n*** ERROR FATAL: "
    message: .asciz "ejecutando isr_TIMER2_dummy"
    )", elf);
    ProgramRun r = run_vboard({"--until", "5", elf});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "booting\n\n\n*** ERROR FATAL: ejecutando isr_TIMER2_dummy");
    EXPECT_NE(r.err.find("fatal error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ejecutando isr_TIMER2_dummy"), std::string::npos) << r.err;

    std::string bin = s.file("fatal.bin", bin_of(UART_SETUP + R"(
        ldr r0, =text
        bl puts
    )" + blink + R"(
        .ltorg
    text: .asciz "\n\n*** ERROR FATAL: ejecutando isr_SWI_dummy"
    )"));
    r = run_vboard({"--until", "5", bin});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(r.out, "\n\n*** ERROR FATAL: ejecutando isr_SWI_dummy");
    EXPECT_NE(r.err.find("ejecutando isr_SWI_dummy"), std::string::npos) << r.err;
}

// vboard IMAGE ARGS... with its standard output into a pipe (and its standard error into
// `err_file`); `reader` reads the pipe, then the pipe is closed and the status returned.
int run_on_pipe(const std::vector<std::string> &args, const std::string &err_file,
                const std::function<void(int fd, pid_t pid)> &reader) {
    int out[2];
    if (pipe(out) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");  // a plain run on the terminal, not in a window
        unsetenv("WAYLAND_DISPLAY");
        dup2(out[1], 1);
        int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        close(out[0]);
        close(out[1]);
        std::string prog = vboard_path();
        std::vector<char *> argv{prog.data()};
        std::vector<std::string> a = args;
        for (auto &x : a) argv.push_back(x.data());
        argv.push_back(nullptr);
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    close(out[1]);
    reader(out[0], pid);
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
}

// Ctrl-C and SIGTERM end an open-ended run the same way: every output finished and written (the
// GIF to its trailer, the VCD, the screenshot, the state), the status 128 and the signal.
TEST(VboardCli, WithoutAnEndTimeItRunsUntilInterruptedOrTerminated) {
    for (auto [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        SCOPED_TRACE(sig);
        Scratch s;
        const std::string gif = (s.dir / "run.gif").string(), vcd = (s.dir / "run.vcd").string(),
                          png = (s.dir / "end.png").string(), state = (s.dir / "end.qst").string();
        const int got = run_on_pipe({"--record", gif, "--vcd", vcd, "--screenshot", png, "--save-state", state, elf_path()},
                                    (s.dir / "err.txt").string(), [&](int fd, pid_t pid) {
            // The banner's last line shows that the board is running; then the signal.
            std::string text;
            char buf[256];
            ssize_t n;
            while (text.find("Dir. de fin", text.find("Datos globales")) == std::string::npos &&
                   (n = read(fd, buf, sizeof buf)) > 0)
                text.append(buf, static_cast<std::size_t>(n));
            kill(pid, sig);
            while (read(fd, buf, sizeof buf) > 0) {
            }
        });
        EXPECT_EQ(got, status) << slurp(s.dir / "err.txt");
        // ... and it said as it started how the run ends, for whoever wonders why it does not.
        EXPECT_EQ(slurp(s.dir / "err.txt").rfind("vboard: running headless until interrupted (Ctrl-C); --until TIME ends the run\n", 0),
                  0u) << slurp(s.dir / "err.txt");
        const std::string g = slurp(gif), v = slurp(vcd), p = slurp(png);
        ASSERT_GT(g.size(), 100u);
        EXPECT_EQ(g.back(), ';') << "the GIF's trailer";
        EXPECT_NE(v.find("$enddefinitions"), std::string::npos);
        EXPECT_EQ(p.rfind("\x89PNG", 0), 0u);
        vb::vtime t = 0;
        std::string error;
        EXPECT_TRUE(vb::state_file_time(state, t, error)) << error;
        EXPECT_GT(t, 0u);
    }
}

// A standard output closed by its reader (| head -c1, | true) is a failed write: one line, the other
// outputs complete, status 1.
TEST(VboardCli, AClosedStandardOutputIsAWriteError) {
    Scratch s;
    const std::string png = (s.dir / "end.png").string(), err = (s.dir / "err.txt").string();
    // (closed before the first write: a reader that closes after some output races the run,
    // which may write all of its 600 bytes first)
    const int got = run_on_pipe({"--until", "3", "--screenshot", png, elf_path()}, err, [](int, pid_t) {});
    const std::string e = slurp(err);
    EXPECT_EQ(got, 1) << e;
    EXPECT_NE(e.find("vboard: standard output: cannot write: Broken pipe\n"), std::string::npos) << e;
    EXPECT_EQ(e.find("standard output"), e.rfind("standard output")) << "said once: " << e;
    EXPECT_EQ(slurp(png).rfind("\x89PNG", 0), 0u) << "the screenshot is written all the same";
}

}  // namespace
}  // namespace qarn
