// Scenario steps on the virtual board running the real image: each input step reaches its model
// and line, each observing step sees the board, and `vboard --script` reports the outcome in its
// exit status with the step's file and line.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/board.h"
#include "machine/image.h"
#include "machine/s3c44b0x.h"
#include "machine/wallpaper.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/ports.h"
#include "devices/pushbuttons.h"
#include "devices/touchpanel.h"
#include "devices/uart.h"
#include "app/scenario/board_target.h"

namespace fs = std::filesystem;
namespace chip = vb::s3c44b0x;
using namespace vb;

namespace {

// Runs scenario steps in two ways: in process, on a Board loaded with the firmware image, and
// through the vboard program started by the shell. The in-process tests feed YAML to the fixture's
// run, then look at the device models, the bus registers and the port pins to see what the steps
// did. The program tests judge by exit status and standard error, with contains picking out parts
// of the messages. Temporary paths carry the process id, so test processes running side by side do
// not share files.
const fs::path SCENARIOS = fs::path(QARN_TESTS_DIR) / "scenarios";

// Each test gets a board of its own with the image loaded. Calls of run within a test continue on
// that board, so time, held keys and register contents carry over from one call to the next.
class ScenarioBoard : public ::testing::Test {
protected:
    Board board;
    void SetUp() override { board.load(Image::load_file(QARN_ELF)); }

    // The text comes from memory; "t.yaml" is the name it is parsed under.
    scenario::Result run(const std::string &yaml) {
        return scenario::run(board, scenario::parse_text(yaml, "t.yaml", SCENARIOS));
    }
    // Gives the level of bit n of the port: true is high, which for the keypad and button lines
    // tested here means idle.
    bool pin(Port p, unsigned n) const { return (board.port_pins(p) >> n) & 1; }
};

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

}  // namespace

TEST_F(ScenarioBoard, InputStepsReachTheirModelAndLine) {
    auto &keys = *board.device<Keypad>();
    auto &panel = *board.device<TouchPanel>();
    auto &buttons = *board.device<PushButtons>();
    ASSERT_TRUE(run("- wait: 10ms").ok);
    // The lines have to be seen high before anything is pressed, or the low levels expected below
    // would prove nothing.
    ASSERT_TRUE(pin(Port::G, 1) && pin(Port::G, 6) && pin(Port::G, 7)) << "lines idle high";

    struct Case {
        const char *steps;
        std::function<void()> check;
    };
    // The order matters: each case starts from what the one before left. Key 5 is still down when
    // E is pressed, so bits 5 and 14 are both set, and the case after that releases the two.
    const Case cases[] = {
        {"- press: 5", [&] { EXPECT_EQ(keys.keys_down(), 1u << 5); EXPECT_FALSE(pin(Port::G, 1)); }},
        {"- press: E", [&] { EXPECT_EQ(keys.keys_down(), (1u << 5) | (1u << 14)); }},
        {"- release: 5\n- release: E", [&] { EXPECT_EQ(keys.keys_down(), 0u); EXPECT_TRUE(pin(Port::G, 1)); }},
        {"- key: {key: 9, hold: 20ms}", [&] { EXPECT_EQ(keys.keys_down(), 0u); }},
        {"- touch-down: {x: 10, y: 200}",
         [&] { EXPECT_TRUE(panel.touched()); EXPECT_EQ(panel.x(), 10u); EXPECT_EQ(panel.y(), 200u); }},
        {"- touch-up", [&] { EXPECT_FALSE(panel.touched()); }},
        {"- button-down: left", [&] {
             // The left button pulls only G6 low; G7 belongs to the right one and stays high until
             // the next case.
             EXPECT_TRUE(buttons.pressed(Side::Left));
             EXPECT_FALSE(pin(Port::G, 6));
             EXPECT_TRUE(pin(Port::G, 7));
         }},
        {"- button-down: right", [&] { EXPECT_FALSE(pin(Port::G, 7)); }},
        {"- button-up: left\n- button: {side: right, hold: 1ms}", [&] {
             // Left was released by its own step, right by the end of its 1 ms hold, so both lines
             // are high again when the run returns.
             EXPECT_TRUE(pin(Port::G, 6));
             EXPECT_TRUE(pin(Port::G, 7));
         }},
    };
    for (const Case &c : cases) {
        scenario::Result r = run(c.steps);
        // Stops at the first step that fails, because the later cases build on its effect.
        ASSERT_TRUE(r.ok) << c.steps << "\n" << r.message;
        SCOPED_TRACE(c.steps);
        c.check();
    }
}

TEST_F(ScenarioBoard, UartSendFeedsTheConsoleReceiver) {
    // Once the firmware has set up UART0, the characters arrive at the line's pace.
    scenario::Result r = run("- wait-uart: {text: \"Qarn Firmware\", timeout: 2s}\n"
                             "- uart-send: \"AB\"\n- wait: 1ms\n");
    ASSERT_TRUE(r.ok) << r.message;
    // The low four bits of UFSTAT count the received characters waiting. They are read before
    // URXH, since reading a character takes it out of the FIFO and lowers the count.
    EXPECT_EQ(board.core().bus_read(chip::UART0 + Uart::UFSTAT, 4) & 0xf, 2u);
    EXPECT_EQ(board.core().bus_read(chip::UART0 + Uart::URXH, 1), static_cast<std::uint32_t>('A'));
}

TEST_F(ScenarioBoard, Uart1SendFeedsUart1sReceiver) {
    const std::uint32_t u1 = chip::UART1;
    // The test sets UART1 up itself through the bus. The FIFO is turned on so that two characters
    // can wait and be counted, and the receiver is enabled last, once format and divisor are in
    // place.
    board.core().bus_write(u1 + Uart::REGS[Uart::R_UFCON].offset, 1);
    board.core().bus_write(u1 + Uart::REGS[Uart::R_ULCON].offset, 3);
    board.core().bus_write(u1 + Uart::REGS[Uart::R_UBRDIV].offset, 27);
    board.core().bus_write(u1 + Uart::REGS[Uart::R_UCON].offset, 5);
    scenario::Result r = run("- uart1-send: \"xy\"\n- wait: 2ms\n");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(board.core().bus_read(u1 + Uart::REGS[Uart::R_UFSTAT].offset, 4) & 0xf, 2u);
    EXPECT_EQ(board.core().bus_read(u1 + Uart::REGS[Uart::R_URXH].offset, 1), static_cast<std::uint32_t>('x'));
    EXPECT_EQ(board.core().bus_read(chip::UART0 + Uart::UFSTAT, 4) & 0xf, 0u) << "nothing for UART0";
}

TEST_F(ScenarioBoard, ObservingStepsSeeTheConsoleSymbolsAndLeds) {
    scenario::Result r = run(R"(
- wait-uart: {text: "Embest S3CEV40", timeout: 2s}
- expect: {uart-contains: "Qarn Firmware"}
- wait-symbol: {name: mclk, equals: 64000000, timeout: 2s}
- expect: {symbol: mclk, min: 63999999, max: 64000000}
)");
    ASSERT_TRUE(r.ok) << r.message;
    // The clock symbol has already reached 64000000, so this check must fail, and its message must
    // give the value seen in decimal and in hex.
    r = run("- expect: {symbol: mclk, equals: 8000000}");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.message, "`mclk` = 64000000 (0x03d09000)")) << r.message;

    // The left LED is port B pin 9, the right one pin 10, lit while the pin is low.
    board.core().bus_write(chip::PORTS + Ports::PCONB, board.core().bus_read(chip::PORTS + Ports::PCONB) & ~0x600u);
    // Both LED bits (0x600) are set first, which turns both off, then bit 9 (0x200) is cleared:
    // only the left one is lit, whatever the firmware had left there.
    board.core().bus_write(chip::PORTS + Ports::PDATB,
                           (board.core().bus_read(chip::PORTS + Ports::PDATB) | 0x600u) & ~0x200u);
    EXPECT_TRUE(run("- expect: {led: left, lit: true}\n- expect: {led: right, lit: false}").ok);
    // The same with bit 10 (0x400): setting both bits first also turns the left LED off again.
    board.core().bus_write(chip::PORTS + Ports::PDATB,
                           (board.core().bus_read(chip::PORTS + Ports::PDATB) | 0x600u) & ~0x400u);
    EXPECT_TRUE(run("- expect: {led: left, lit: false}\n- expect: {led: right, lit: true}").ok);
}

TEST_F(ScenarioBoard, PixelStepsAndScreenshotsSeeThePanel) {
    // The calibration's first screen: the 4x4 marker at the top-left corner on white.
    fs::path shot = fs::temp_directory_path() / ("qarn-scn-board-" + std::to_string(::getpid()) + ".pgm");
    // The marker covers 0 to 3 on both axes, so (3, 3) is its last pixel and (4, 4) the first one
    // outside. Grey 15 is black and 0 is white.
    scenario::Result r = run("- wait-pixel: {x: 3, y: 3, grey: 15, timeout: 20s}\n"
                             "- expect: {pixel: [0, 0], grey: 15}\n"
                             "- expect: {pixel: [4, 4], grey: 0}\n"
                             "- screenshot: " + shot.string() + "\n");
    ASSERT_TRUE(r.ok) << r.message;
    std::ifstream in(shot, std::ios::binary);
    std::string pgm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(shot);
    // A binary PGM with a maximum of 255 has one byte per pixel after this header, so pixel i lies
    // at header.size() + i.
    const std::string header = "P5\n320 240\n255\n";
    ASSERT_EQ(pgm.substr(0, header.size()), header);
    std::vector<std::uint8_t> shown = board.device<Lcd>()->panel();
    std::size_t differ = 0;
    // Bounded by both sizes, so a file cut short is not read past its end; the size check further
    // down catches the missing bytes. The cast is needed because char may be signed: 0xff would
    // otherwise compare as -1, not 255.
    for (std::size_t i = 0; i < shown.size() && header.size() + i < pgm.size(); ++i)
        differ += shown[i] != static_cast<std::uint8_t>(pgm[header.size() + i]);
    EXPECT_EQ(differ, 0u) << "pixels of the screenshot that are not what the panel shows";
    EXPECT_EQ(pgm.size(), header.size() + shown.size());

    // The bottom right corner is white, so asking for black there must fail and report the grey
    // seen.
    r = run("- expect: {pixel: [319, 239], grey: 15}");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.message, "seen:     grey 0")) << r.message;
}

// ---- the program ----------------------------------------------------------------------------

namespace {

// What one run of the program left: its exit status, or -1 if the command did not exit normally,
// and all it wrote to standard error.
struct Outcome {
    int status;
    std::string err;
};

// The program in a folder of its own (a failing step leaves its moment in out/failure there).
Outcome vboard(const std::string &args) {
    fs::path exe = QARN_VBOARD;
    fs::path dir = fs::temp_directory_path() / ("qarn-scn-run-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::path err = dir / "err.txt";
    // Changing into the folder first makes relative output such as out/failure land there. The
    // console goes to /dev/null, and standard error to a file so it can be read back.
    std::string cmd = "cd '" + dir.string() + "' && " + exe.string() + " " + args + " --uart /dev/null " + QARN_ELF +
                      " 2>" + err.string();
    int st = std::system(cmd.c_str());
    // Has to be read before the folder is removed, since err.txt lies inside it.
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove_all(dir);
    // std::system returns a wait status, not the exit code, so the code has to be unpacked from
    // it.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, text};
}

}  // namespace

TEST(ScenarioProgram, ExitStatusAndMessageTellTheOutcome) {
    fs::path dir = fs::temp_directory_path() / ("qarn-scn-cli-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto file = [&](const char *name, const char *text) {
        // The stream is a temporary that closes at the end of the statement, so the text is on
        // disk before the path is handed to the program.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    };
    struct Case {
        const char *name, *text;
        const char *extra;  // more options
        int status;
        std::vector<std::string> parts;
    };
    // The exit status tells the outcomes apart: 0 when all steps are done, 1 when the scenario is
    // refused, 2 when a step fails and 5 when --until ends the run. A limit of 0.5 s falls inside
    // the first wait of 1 s, hence cut.yaml:1.
    const Case cases[] = {
        {"ok.yaml", "- wait-uart: {text: \"Qarn\", timeout: 2s}\n- wait: 10ms\n", "", 0,
         {"ok.yaml: 2 steps done"}},
        {"cut.yaml", "- wait: 1s\n- wait: 5s\n", "--until 0.5", 5, {"cut at 0.500000 s", "cut.yaml:1"}},
        {"fails.yaml", "- wait: 10ms\n- expect: {uart-contains: \"nunca\"}\n", "", 2,
         {"fails.yaml:2: step failed: expect: {uart-contains: nunca}", "expected:", "seen:"}},
        {"bad.yaml", "- wait: 10ms\n- key: {key: Q}\n", "", 1, {"bad.yaml:2:", "bad key name"}},
        {"nosym.yaml", "- wait: 10ms\n- wait-symbol: {name: no_such_thing, equals: 1}\n", "", 1,
         {"nosym.yaml:2:", "no symbol `no_such_thing`"}},
    };
    for (const Case &c : cases) {
        Outcome o = vboard(std::string(c.extra) + " --script " + file(c.name, c.text));
        EXPECT_EQ(o.status, c.status) << c.name << "\n" << o.err;
        for (const std::string &p : c.parts) EXPECT_TRUE(contains(o.err, p)) << c.name << ": " << p << "\n" << o.err;
    }
    // This file is never written: a scenario that cannot be read gives status 1, like a refused
    // one, and the message names it.
    Outcome o = vboard("--script " + (dir / "absent.yaml").string());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_TRUE(contains(o.err, "absent.yaml")) << o.err;
    fs::remove_all(dir);
}

// ---- the scenario files of the repository ---------------------------------------------------

TEST(ScenarioFiles, EveryStepKindOnTheWholeFirmware) {
    Board board;
    board.load(Image::load_file(QARN_ELF));
    // The wallpapers are placed after the image is loaded and before the scenario runs.
    ASSERT_TRUE(place_wallpapers(board, QARN_WALLPAPER_DIR, {}).ok);
    fs::path out = fs::temp_directory_path() / ("qarn-scn-every-" + std::to_string(::getpid()));
    scenario::RunOptions opt;
    // Screenshots the scenario takes go to this folder, where the test looks for one of them
    // afterwards.
    opt.out_dir = out;
    scenario::Result r = scenario::run_file(board, SCENARIOS / "scenario_every_step.yaml", opt);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.cut);
    EXPECT_TRUE(fs::is_regular_file(out / "scenario_every_step_main.png"));
    fs::remove_all(out);
}

TEST(ScenarioFiles, AMalformedFileIsRejectedBeforeTheBoardRuns) {
    fs::path console = fs::temp_directory_path() / ("qarn-scn-bad-" + std::to_string(::getpid()) + ".txt");
    fs::path err = console.string() + ".err";
    // The console is sent to a file here, so that any output of the firmware would give away that
    // the board had run.
    std::string cmd = std::string(QARN_VBOARD) + " --script " + (SCENARIOS / "scenario_malformed.yaml").string() +
                      " --uart " + console.string() + " " + QARN_ELF + " 2>" + err.string();
    int st = std::system(cmd.c_str());
    std::ifstream in(err);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << text;
    EXPECT_TRUE(contains(text, "scenario_malformed.yaml:9: touch: x 320 is out of range 0..319")) << text;
    // A missing file and an empty one both count as not run; only console text would show that the
    // firmware got going.
    EXPECT_TRUE(!fs::exists(console) || fs::file_size(console) == 0) << "the board ran";
    fs::remove(console);
    fs::remove(err);
}
