// The scenario runner on a scripted stand-in board: when each input reaches the board, when a
// waiting step ends, what a failing step reports, the checks made before the first step, the cut
// at --until and a board that stops.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/scenario/scenario.h"

namespace fs = std::filesystem;
using namespace vb;
using namespace vb::scenario;

namespace {

// A board whose outputs follow a script of timed changes; its inputs are logged with their time.
class ScriptedBoard : public Target {
public:
    std::vector<std::string> log;
    std::vector<std::pair<vtime, std::string>> console_at;  // text printed at a time
    struct Change { vtime at; std::string name; std::uint64_t value; };
    std::vector<Change> symbol_changes;
    std::map<std::string, Symbol> symbols;
    std::function<int(unsigned, unsigned, vtime)> pixel = [](unsigned, unsigned, vtime) { return 0; };
    bool left_led = false, right_led = false;
    vtime stops_at = NEVER;
    std::string screenshot_error;
    std::vector<fs::path> screenshots;

    vtime now() const override { return t_; }
    bool run_until(vtime deadline, const std::function<bool()> &cond) override {
        EXPECT_GT(deadline, t_) << "asked to run to a time already passed";
        while (t_ < deadline) {
            t_ = std::min(t_ + ms(1), deadline);  // conditions are seen within 1 ms
            if (t_ >= stops_at) {
                t_ = stops_at;
                halted_ = "fatal error: ejecutando isr_SWI_dummy";
                return false;
            }
            apply();
            if (cond && cond()) return true;
        }
        return false;
    }
    std::string halted() const override { return halted_; }

    bool has_keypad = true;
    void press_key(unsigned c) override {
        if (!has_keypad) throw std::runtime_error("this board has no keypad model");
        note("press " + std::to_string(c));
    }
    void release_key(unsigned c) override { note("release " + std::to_string(c)); }
    void touch_down(unsigned x, unsigned y) override {
        note("touch " + std::to_string(x) + "," + std::to_string(y));
    }
    void touch_up() override { note("touch-up"); }
    void button(Side s, bool down) override {
        note(std::string("button ") + (s == Side::Left ? "left" : "right") + (down ? " down" : " up"));
    }
    std::string uart_text() const override { return console_; }
    void uart_send(std::string_view text) override { note("send " + std::string(text)); }
    void uart1_send(std::string_view text) override { note("send1 " + std::string(text)); }
    int panel_pixel(unsigned x, unsigned y) const override { return pixel(x, y, t_); }
    std::optional<Symbol> symbol(const std::string &name) const override {
        auto it = symbols.find(name);
        if (it == symbols.end()) return std::nullopt;
        return it->second;
    }
    bool led_lit(Side s) const override { return s == Side::Left ? left_led : right_led; }
    std::string screenshot(const fs::path &p) override {
        note("screenshot " + p.string());
        screenshots.push_back(p);
        return screenshot_error;
    }

private:
    vtime t_ = 0;
    std::string console_, halted_;
    void note(const std::string &what) { log.push_back(format_duration(t_) + " " + what); }
    void apply() {
        for (auto it = console_at.begin(); it != console_at.end();)
            if (it->first <= t_) console_ += it->second, it = console_at.erase(it);
            else ++it;
        for (auto it = symbol_changes.begin(); it != symbol_changes.end();)
            if (it->at <= t_) symbols[it->name].value = it->value, it = symbol_changes.erase(it);
            else ++it;
    }
};

Result run_text(ScriptedBoard &b, const std::string &yaml, RunOptions opt = {}) {
    return run(b, parse_text(yaml, "f.yaml"), opt);
}

bool contains(const std::string &s, const std::string &part) {
    return s.find(part) != std::string::npos;
}

}  // namespace

TEST(ScenarioRun, InputsReachTheBoardAtTheirTimes) {
    ScriptedBoard b;
    Result r = run_text(b, R"(
- key: {key: C, hold: 3500ms}
- press: 5
- wait: 250ms
- touch: {x: 160, y: 120}
- release: 5
- button: {side: right, hold: 2s, gap: 0ms}
- touch-down: {x: 1, y: 2}
- button-down: left
- wait: 500us
- button-up: left
- touch-up
- key: 0
- uart-send: "hola\r"
- key: {key: 7, times: 2, hold: 10ms, gap: 20ms}
)");
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_FALSE(r.cut);
    EXPECT_EQ(r.steps_done, 14u);
    // A gesture is down for `hold`, then up for `gap` (150 ms each by default) before the next step.
    EXPECT_EQ(r.end, ms(6560) + us(500));
    EXPECT_EQ(b.log, (std::vector<std::string>{
                         "0 s press 12", "3500 ms release 12", "3650 ms press 5",
                         "3900 ms touch 160,120", "4050 ms touch-up", "4200 ms release 5",
                         "4200 ms button right down", "6200 ms button right up",
                         "6200 ms touch 1,2", "6200 ms button left down",
                         "6200500 us button left up", "6200500 us touch-up",
                         "6200500 us press 0", "6350500 us release 0", "6500500 us send hola\r",
                         "6500500 us press 7", "6510500 us release 7", "6530500 us press 7",
                         "6540500 us release 7"}));
}

TEST(ScenarioRun, WaitingStepsEndWhenTheConditionFirstHolds) {
    ScriptedBoard b;
    b.console_at = {{ms(100), "boot\n"}, {ms(300), "OK\n"}, {ms(700), "OK again\n"}};
    b.symbols["contador"] = {0, 4};
    b.symbol_changes = {{ms(820), "contador", 3}};
    b.pixel = [](unsigned x, unsigned y, vtime t) { return x == 10 && y == 20 && t >= ms(900) ? 15 : 0; };
    std::vector<vtime> starts;
    RunOptions opt;
    opt.on_step = [&](const Step &, vtime t) { starts.push_back(t); };
    Result r = run_text(b, R"(
- wait-uart: "OK"
- wait-uart: "OK"
- wait-symbol: {name: contador, min: 3}
- wait-symbol: {name: contador, equals: 3}
- wait-pixel: {x: 10, y: 20, grey: 15}
- expect: {uart-contains: "boot"}
)", opt);
    ASSERT_TRUE(r.ok) << r.message;
    // The second wait-uart needs a second "OK": the first one was used by the first wait.
    EXPECT_EQ(starts, (std::vector<vtime>{0, ms(300), ms(700), ms(820), ms(820), ms(900)}));
    EXPECT_EQ(r.end, ms(900));
}

TEST(ScenarioRun, AFailingStepSaysWhereWhatWasExpectedAndWhatWasSeen) {
    struct Case {
        const char *step;
        std::vector<std::string> parts;
        vtime end;
    };
    const Case cases[] = {
        {"- wait-uart: {text: Adios, timeout: 2s}",
         {"f.yaml:3: step failed: wait-uart: {text: Adios, timeout: 2s}",
          "expected: the console prints \"Adios\" within 2 s", "seen:     \"boot\\nOK\\n\"",
          "at 3.300000 s"},
         seconds(3)},
        {"- wait-symbol: {name: contador, equals: 7}",
         {"f.yaml:3", "`contador` == 7 within 10 s", "seen:     `contador` = 3 (0x00000003)"},
         seconds(11)},
        {"- wait-pixel: {x: 1, y: 2, grey: 15, timeout: 10ms}",
         {"pixel (1, 2) shows grey 15 within 10 ms", "seen:     grey 5"}, seconds(1) + ms(10)},
        {"- wait-pixel: {x: 300, y: 2, grey: 0, timeout: 10ms}",
         {"seen:     nothing: the panel is not driven"}, seconds(1) + ms(10)},
        {"- expect: {symbol: contador, min: 4, max: 9}",
         {"expected: `contador` in [4, 9]", "seen:     `contador` = 3"}, seconds(1)},
        {"- expect: {uart-contains: \"ERROR\"}",
         {"expected: the console has printed \"ERROR\"", "seen:     \"boot\\nOK\\n\""}, seconds(1)},
        {"- expect: {led: left, lit: true}",
         {"expected: the left LED lit", "seen:     the left LED dark"}, seconds(1)},
        {"- expect: {pixel: [1, 2], grey: 0}",
         {"expected: pixel (1, 2) shows grey 0", "seen:     grey 5"}, seconds(1)},
    };
    for (const Case &c : cases) {
        ScriptedBoard b;
        b.console_at = {{ms(100), "boot\n"}, {ms(300), "OK\n"}};
        b.symbols["contador"] = {3, 4};
        b.pixel = [](unsigned x, unsigned, vtime) { return x >= 300 ? -1 : 5; };
        Result r = run_text(b, std::string("- wait: 1s\n- key: 1\n") + c.step + "\n- wait: 1s\n");
        EXPECT_FALSE(r.ok) << c.step;
        EXPECT_FALSE(r.rejected) << c.step;
        EXPECT_EQ(r.steps_done, 2u) << c.step;
        EXPECT_EQ(r.end, c.end + ms(300)) << c.step;  // after the key: 150 ms down, 150 ms up
        for (const std::string &p : c.parts)
            EXPECT_TRUE(contains(r.message, p)) << c.step << "\n  wanted: " << p
                                                << "\n  message: " << r.message;
    }
}

TEST(ScenarioRun, SymbolsAreCheckedBeforeTheFirstStep) {
    struct Case { const char *step; const char *problem; };
    const Case cases[] = {
        {"- wait-symbol: {name: contadr, equals: 1}", "no symbol `contadr` in the image"},
        {"- expect: {symbol: tabla, equals: 1}", "`tabla` is 12 bytes long"},
        {"- expect: {symbol: main, equals: 1}", "`main` is 0 bytes long"},
        {"- expect: {symbol: pantalla, equals: 256}", "equals 256 can never hold"},
        {"- expect: {symbol: pantalla, max: -129}", "max -129 can never hold: a symbol of 1 byte holds [-128, 127]"},
        {"- wait-symbol: {name: pantalla, min: 300}", "min 300 can never hold"},
    };
    for (const Case &c : cases) {
        ScriptedBoard b;
        b.symbols = {{"pantalla", {0, 1}}, {"tabla", {0, 12}}, {"main", {0, 0}}};
        Result r = run_text(b, std::string("- key: 1\n- wait: 1s\n") + c.step + "\n");
        EXPECT_TRUE(r.rejected) << c.step;
        EXPECT_FALSE(r.ok) << c.step;
        EXPECT_TRUE(b.log.empty()) << c.step << ": a step ran before the check";
        EXPECT_EQ(b.now(), 0u) << c.step;
        EXPECT_TRUE(contains(r.message, "f.yaml:3: ")) << r.message;
        EXPECT_TRUE(contains(r.message, c.problem)) << c.step << "\n  message: " << r.message;
    }
}

TEST(ScenarioRun, SymbolValuesCompareByTheirWidthAndTheSignOfTheBounds) {
    struct Case { const char *bounds; std::uint64_t raw; unsigned size; bool holds; };
    const Case cases[] = {
        {"equals: 255", 0xff, 1, true},
        {"equals: -1", 0xff, 1, true},
        {"equals: -1", 0xffff, 2, true},
        {"equals: -1", 0xff, 2, false},  // 255 in a half-word is not -1
        {"min: -2, max: 0", 0xfe, 1, true},
        {"min: -2, max: 0", 0x02, 1, false},
        {"min: 0, max: 254", 0xff, 1, false},
        {"max: 127", 0x80, 1, false},  // unsigned bounds read 0x80 as 128
        {"max: -100", 0x80, 1, true},  // a negative bound reads it as -128
        {"equals: -1", 0xffffffffffffffffull, 8, true},
        {"equals: 18446744073709551615", 0xffffffffffffffffull, 8, true},
        {"min: 0x80000000", 0x80000000, 4, true},
        {"min: -5", 0x80000000, 4, false},  // -2147483648
        {"min: -5, max: 5", 0xfffffffb, 4, true},
    };
    for (const Case &c : cases) {
        Scenario sc = parse_text(std::string("- expect: {symbol: v, ") + c.bounds + "}", "b.yaml");
        EXPECT_EQ(sc.steps.at(0).bounds.holds(c.raw, c.size), c.holds)
            << c.bounds << " on " << c.raw << " of " << c.size << " bytes";
    }
}

TEST(ScenarioRun, UntilCutsTheRunButStepsDueAtThatTimeStillRun) {
    ScriptedBoard b;
    RunOptions opt;
    opt.until = seconds(3);
    Result r = run_text(b, "- wait: 1s\n- expect: {led: left, lit: false}\n- key: {key: 1, hold: 5s}\n"
                           "- expect: {led: left, lit: true}\n", opt);
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.cut);
    EXPECT_EQ(r.steps_done, 2u);
    EXPECT_EQ(r.end, seconds(3));
    EXPECT_TRUE(contains(r.message, "f.yaml:3")) << r.message;

    // A step due exactly at the cut still runs (and here fails).
    ScriptedBoard b2;
    opt.until = seconds(1);
    r = run_text(b2, "- wait: 1s\n- expect: {led: left, lit: true}\n- wait: 1s\n", opt);
    EXPECT_FALSE(r.ok);
    EXPECT_FALSE(r.cut);
    EXPECT_TRUE(contains(r.message, "f.yaml:2: step failed")) << r.message;

    // A waiting step cut before its time-out is a cut, not a failure.
    ScriptedBoard b3;
    opt.until = seconds(2);
    r = run_text(b3, "- wait-uart: never\n", opt);
    EXPECT_TRUE(r.ok && r.cut) << r.message;
    EXPECT_EQ(r.end, seconds(2));
}

TEST(ScenarioRun, ABoardThatStopsFailsTheStepItStoppedIn) {
    for (const char *step : {"- wait: 5s", "- wait-uart: never", "- key: {key: 3, hold: 1s}"}) {
        ScriptedBoard b;
        b.stops_at = ms(1500);
        Result r = run_text(b, std::string("- wait: 1s\n") + step + "\n- wait: 1s\n");
        EXPECT_FALSE(r.ok) << step;
        EXPECT_EQ(r.end, ms(1500)) << step;
        EXPECT_TRUE(contains(r.message, "f.yaml:2: step failed")) << r.message;
        EXPECT_TRUE(contains(r.message, "the board stopped: fatal error: ejecutando isr_SWI_dummy"))
            << r.message;
    }
}

TEST(ScenarioRun, AStepTheBoardCannotTakeFailsWithTheReason) {
    ScriptedBoard b;
    b.has_keypad = false;
    Result r = run_text(b, "- wait: 1s\n- key: 4\n- wait: 1s\n");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.steps_done, 1u);
    EXPECT_TRUE(contains(r.message, "f.yaml:2: step failed: key: 4")) << r.message;
    EXPECT_TRUE(contains(r.message, "this board has no keypad model")) << r.message;
}

TEST(ScenarioRun, ScreenshotsGoUnderTheOutputDirectory) {
    fs::path out = fs::temp_directory_path() / ("qarn-scn-shots-" + std::to_string(::getpid()));
    fs::remove_all(out);
    ScriptedBoard b;
    RunOptions opt;
    opt.out_dir = out;
    Result r = run_text(b, "- screenshot: screens/menu.png\n- screenshot: /tmp/x.pgm\n", opt);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(b.screenshots, (std::vector<fs::path>{out / "screens/menu.png", "/tmp/x.pgm"}));
    EXPECT_TRUE(fs::is_directory(out / "screens"));
    fs::remove_all(out);

    ScriptedBoard b2;
    b2.screenshot_error = "cannot write /nowhere/a.png";
    r = run_text(b2, "- wait: 1s\n- screenshot: /nowhere/a.png\n");
    EXPECT_FALSE(fs::exists("/nowhere")) << "made a directory outside the output directory";
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.message, "f.yaml:2")) << r.message;
    EXPECT_TRUE(contains(r.message, "cannot write /nowhere/a.png")) << r.message;
}
