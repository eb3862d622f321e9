// The scenario checks that read the panel and the board as a firmware developer sees them: the
// panel's text read with the firmware's font, figures with units, what the cycle model measures.
// Each check passes, fails with its message, and the failure says what was seen.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "app/scenario/board_target.h"
#include "app/scenario/figures.h"
#include "app/scenario/panel_text.h"
#include "app/scenario/results.h"
#include "app/record/screenshot.h"
#include "core/format.h"
#include "harness.h"
#include "machine/snapshot.h"

namespace {

using namespace vb;

// The firmware at its main screen, a wheel of 32 cm radius turning at about 46 km/h once the
// right push button has been held (as in the demo ride).
class ScenarioChecks : public ::testing::Test {
protected:
    qarn::Firmware fw{vb::Boot::Reset};
    void SetUp() override { fw.load_state(qarn::main_screen_state(vb::Boot::Reset)); }

    scenario::Result run(const std::string &yaml) {
        return scenario::run(fw.board(), scenario::parse_text(yaml, "t.yaml"));
    }
    static std::string speed_up() { return "- button: {side: right, hold: 6s}\n- wait: 2s\n"; }
};

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// A step and how it ends on the firmware at its main screen: held, or failed saying `message`
// in what it expected or saw.
struct CheckCase {
    const char *step;
    bool ok;
    const char *message;
};

// Each case from the board as `state` has it (the main screen unless given), after `before`;
// `more` looks further at the result.
void expect_outcomes(std::initializer_list<CheckCase> cases, const std::string &state = "",
                     const std::string &before = "",
                     const std::function<void(const CheckCase &, const scenario::Result &)> &more = {}) {
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.step);
        qarn::Firmware f{vb::Boot::Reset};
        f.load_state(state.empty() ? qarn::main_screen_state(vb::Boot::Reset) : state);
        scenario::Result r = scenario::run(f.board(), scenario::parse_text(before + c.step, "t.yaml"));
        EXPECT_EQ(r.ok, c.ok) << r.message;
        if (!c.ok) {
            EXPECT_TRUE(contains(r.expected + " / " + r.seen, c.message)) << r.message;
        }
        if (more) more(c, r);
    }
}

// The firmware riding at about 46 km/h, the stopwatch running: saved once for the timing checks.
const std::string &riding_state() {
    static qarn::Scratch scratch;
    static const std::string path = [] {
        qarn::Firmware f{vb::Boot::Reset};
        f.load_state(qarn::main_screen_state(vb::Boot::Reset));
        scenario::Result r = scenario::run(
            f.board(), scenario::parse_text("- button: {side: right, hold: 3s}\n- wait: 1s\n", "ride.yaml"));
        EXPECT_TRUE(r.ok) << r.message;
        std::string p = (scratch.dir / "riding.qst").string(), error;
        EXPECT_TRUE(save_state_file(f.board(), p, error)) << error;
        return p;
    }();
    return path;
}

// Steps the parser refuses, each with part of its message.
void expect_refused(std::initializer_list<std::pair<const char *, const char *>> cases) {
    for (const auto &[step, message] : cases) {
        SCOPED_TRACE(step);
        try {
            scenario::parse_text(step, "t.yaml");
            ADD_FAILURE() << "accepted";
        } catch (const scenario::Error &e) {
            EXPECT_TRUE(contains(e.what(), message)) << e.what();
        }
    }
}

TEST_F(ScenarioChecks, TextOfThePanelReadWithTheFirmwaresFont) {
    expect_outcomes({
        {"- expect: {text: \"Km/h\", at: [250, 134]}", true, ""},
        {"- expect: {text: \"Km/h\", at: [250, 134], size: 1}", true, ""},
        {"- expect: {text: \"Velocidad:\", at: [194, 90]}", true, ""},
        {"- wait-text: {text: \"Km/h\", at: [250, 134], timeout: 100ms}", true, ""},
        // One pixel to the right: no cell is a glyph there.
        {"- expect: {text: \"Km/h\", at: [251, 134], size: 1}", false, "\"????\" in normal size"},
        {"- expect: {text: \"Km/h\", at: [250, 134], size: 2}", false, "in double size"},
        {"- expect: {text: \"Km/s\", at: [250, 134]}", false, "\"Km/h\" in normal size"},
        {"- wait-text: {text: \"99\", at: [210, 122], size: 2, timeout: 50ms}", false, "in double size"},
    });
}

// The speed in double size, right-aligned: two digits from x 210. (Six seconds of the right
// button bring the index to 51; the firmware measures a revolution in whole ticks of 5/128 s,
// so the speed it shows is 46 or 61 km/h as the revolutions fall against the ticks.)
TEST_F(ScenarioChecks, TheSpeedShownAsText) {
    scenario::Result r = run(speed_up() + "- expect: {figure: speed_kmh, min: 40, max: 65}\n");
    ASSERT_TRUE(r.ok) << r.message;
    const auto speed = fw.core().read32(fw.addr("velocidadKH")) >> 6;
    ASSERT_GE(speed, 10u);
    ASSERT_LE(speed, 99u);
    const std::string digits = std::to_string(speed);
    r = run("- wait-text: {text: \"" + digits + "\", at: [210, 122], size: 2, timeout: 1s}\n");
    EXPECT_TRUE(r.ok) << r.message;
    r = run("- expect: {text: \"" + digits + "\", at: [194, 122], size: 2}\n");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(contains(r.seen, "\" " + digits.substr(0, 1) + "\" in double size")) << r.seen;
}

TEST_F(ScenarioChecks, FiguresWithTheirUnits) {
    expect_outcomes({
        {"- expect: {figure: screen, equals: main}", true, ""},
        {"- expect: {figure: wheel_circumference_m, min: 1.99, max: 2.03}", true, ""},  // a radius of 32 cm
        {"- expect: {figure: trip_distance_m, equals: 0}", true, ""},
        {"- expect: {figure: screen, equals: records}", false, "`screen` = main (pantalla = 0)"},
        {"- expect: {figure: wheel_circumference_m, max: 1.5}", false, "<= 1.5 m"},
        {"- expect: {figure: speed_kmh, min: 1}", false, "`speed_kmh` = 0 km/h (velocidadKH = 0)"},
    });
}

// A second of riding, then the check: what the cycle model and the board's watches measured.
TEST_F(ScenarioChecks, TimingOfInterruptsRoutinesAndStacks) {
    expect_outcomes(
        {
            {"- expect: {irq-latency: TIMER4, max: 100us}", true, ""},
            {"- expect: {irq-latency: TIMER4, max: 0.001us}", false, "interrupts"},
            {"- expect: {irq-latency: EINT0, max: 100us}", false, "no EINT0 interrupt was taken since the step before"},
            {"- expect: {cycles: wheelTickHandler, max: 100000, mean: 100000}", true, ""},
            {"- expect: {cycles: wheelTickHandler, mean: 1}", false, "calls"},
            {"- expect: {stack: irq, max: 256}", true, ""},
            {"- expect: {stack: irq, max: 1}", false, "bytes used at most"},
            {"- expect: {irq-off: 1ms}", true, ""},
            {"- expect: {irq-off: 0.001us}", false, "stretches"},
            // Over steps of its own: only what they did counts.
            {"- expect: {irq-latency: TIMER4, max: 100us, during: [{wait: 1s}]}", true, ""},
            {"- expect: {irq-off: 0.001us, during: [{wait: 300ms}, {key: B}]}", false, "during its 2 steps"},
        },
        riding_state(), "- wait: 1s\n",
        [](const CheckCase &c, const scenario::Result &r) {
            ASSERT_EQ(r.measurements.size(), 1u) << r.message;
            EXPECT_EQ(r.measurements[0].held, c.ok);
            if (!c.ok) {
                EXPECT_EQ(r.measurements[0].text, r.seen);
            }
        });
    // A step of its own that fails fails the check, saying what that step expected.
    expect_outcomes({{"- expect: {cycles: wheelTickHandler, max: 10000, during: [{wait: 1s}, {expect: {symbol: pantalla, "
                      "equals: 1}}]}",
                      false, "`pantalla` == 1"}},
                    riding_state());
}

// Each figure goes to the results: a JUnit property and a member of the JSON.
TEST_F(ScenarioChecks, TimingFiguresInTheResults) {
    fw.load_state(riding_state());
    auto sc = scenario::parse_text("- wait: 1s\n- expect: {cycles: wheelTickHandler, max: 100000}\n", "t.yaml");
    RunReport rep;
    rep.scenario = &sc;
    rep.result = scenario::run(fw.board(), sc);
    ASSERT_TRUE(rep.result.ok) << rep.result.message;
    const scenario::Measurement &m = rep.result.measurements.at(0);
    EXPECT_EQ(m.name, "cycles wheelTickHandler");
    EXPECT_EQ(m.unit, "cycles");
    EXPECT_GT(m.value, 10);
    EXPECT_TRUE(contains(junit_xml(rep), "<property name=\"cycles wheelTickHandler (t.yaml:2)\" value=\"" +
                                             scenario::number_text(m.value) + " cycles\"/>"))
        << junit_xml(rep);
    EXPECT_TRUE(contains(json_report(rep), "\"name\": \"cycles wheelTickHandler\", \"value\": " +
                                               scenario::number_text(m.value) + ", \"unit\": \"cycles\", \"held\": true"))
        << json_report(rep);
}

TEST_F(ScenarioChecks, TimingOfWhatTheImageLacksIsRefusedBeforeTheRun) {
    struct Case {
        const char *step, *message;
    } cases[] = {
        {"- expect: {irq-latency: TIMER9, max: 1us}", "t.yaml:1: no interrupt source `TIMER9` (sources: ADC, RTC,"},
        {"- expect: {cycles: distancia, max: 10}", "t.yaml:1: no routine `distancia` in the image"},
        {"- expect: {stack: user, max: 10}", "t.yaml:1: no mode stack `user` in the image (stacks: "},
    };
    for (const Case &c : cases) {
        scenario::Result r = run(c.step);
        EXPECT_TRUE(r.rejected) << c.step;
        EXPECT_TRUE(contains(r.message, c.message)) << r.message;
    }
}

// A failing step leaves the moment of failure: the board's state at the step's start, which
// loaded again makes the step fail the same way at the same time, the last seconds played again
// as a GIF and a VCD, and a line that opens it in the window with GDB.
TEST(ScenarioFailureBundle, HoldsTheMomentOfFailure) {
    qarn::Scratch s;
    const std::string check = "- expect: {figure: screen, equals: stopwatch}\n";
    const std::string sc = s.file("t.yaml", "- key: B\n- wait: 500ms\n" + check);
    qarn::ProgramRun run = qarn::run_vboard(
        {"--load-state", qarn::main_screen_state(vb::Boot::Reset), "--script", sc, "--out", "o", QARN_ELF}, &s);
    ASSERT_EQ(run.status, 2) << run.err;
    EXPECT_TRUE(contains(run.err, "the moment of failure is in o/failure/ (o/failure/replay.sh opens it")) << run.err;
    const auto dir = s.dir / "o" / "failure";
    for (const char *f : {"state.qst", "console.log", "panel.gif", "lines.vcd", "seen.png", "failure.txt", "replay.sh"})
        EXPECT_TRUE(std::filesystem::is_regular_file(dir / f)) << f;
    const std::string text = qarn::slurp(dir / "failure.txt");
    EXPECT_TRUE(contains(text, "seen:     `screen` = records (pantalla = 1)")) << text;
    EXPECT_TRUE(contains(text, "failed the same way at the same time")) << text;
    EXPECT_TRUE(contains(qarn::slurp(dir / "lines.vcd"), "$enddefinitions"));
    EXPECT_TRUE(contains(qarn::slurp(dir / "replay.sh"),
                         "--load-state '" + (dir / "state.qst").string() + "' --window --gdb 0 '" + QARN_ELF + "'"));

    // The state, loaded by the program, is the failing step's moment.
    const std::string again = s.file("again.yaml", check);
    qarn::ProgramRun rerun =
        qarn::run_vboard({"--load-state", (dir / "state.qst").string(), "--script", again, "--out", "o2", QARN_ELF}, &s);
    ASSERT_EQ(rerun.status, 2) << rerun.err;
    auto failure_of = [](const std::string &err) { return err.substr(err.find("  expected:"), err.find(" of virtual time") - err.find("  expected:")); };
    EXPECT_EQ(failure_of(rerun.err), failure_of(run.err));
}

// What print says, one line a step (the text lines below their heading).
TEST_F(ScenarioChecks, PrintSaysWhatItWasAskedFor) {
    scenario::Result r = run("- print: screen\n- print: time\n- print: {symbol: pantalla}\n- print: {pixel: [250, 134]}\n"
                             "- print: text\n");
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.printed.size(), 5u);
    const std::string at = " at " + vb::seconds_text(fw.board().now(), 6);
    EXPECT_EQ(r.printed[0], "t.yaml:1: screen = main (pantalla = 0)" + at);
    EXPECT_EQ(r.printed[1], "t.yaml:2: time = " + vb::seconds_text(fw.board().now(), 6));
    EXPECT_EQ(r.printed[2], "t.yaml:3: `pantalla` = 0 (0x00)" + at);
    EXPECT_TRUE(contains(r.printed[3], "t.yaml:4: pixel (250, 134) = grey ")) << r.printed[3];
    EXPECT_TRUE(contains(r.printed[4], "t.yaml:5: the panel's text" + at + "\n")) << r.printed[4];
    EXPECT_TRUE(contains(r.printed[4], "\n    at [250, 134]: \"Km/h\"")) << r.printed[4];
    EXPECT_TRUE(contains(r.printed[4], "\n    at [194, 90]: \"Velocidad:\"")) << r.printed[4];
}

// A region against a reference picture: the panel's own screenshot holds, one pixel changed in
// it is found where it is, and the seen and difference pictures are written.
TEST_F(ScenarioChecks, RegionAgainstAReferencePicture) {
    qarn::Scratch s;
    scenario::RunOptions ro;
    ro.out_dir = s.dir;
    auto run_in = [&](const std::string &yaml) {
        return scenario::run(fw.board(), scenario::parse_text(yaml, "t.yaml", s.dir), ro);
    };
    ASSERT_TRUE(run_in("- screenshot: panel.png\n").ok);
    scenario::Result r = run_in("- expect: {picture: panel.png}\n- expect: {picture: panel.png, region: [194, 90, 279, 105]}\n"
                                "- wait-picture: {picture: panel.png, region: [0, 0, 9, 9], timeout: 1ms}\n");
    EXPECT_TRUE(r.ok) << r.message;

    // The reference with one pixel of "Velocidad:" turned: white where the panel is black.
    unsigned w = 0, h = 0;
    std::vector<std::uint8_t> px;
    std::string error;
    ASSERT_TRUE(vb::read_grey_png((s.dir / "panel.png").string(), w, h, px, error)) << error;
    unsigned x = 194, y = 96;  // a row through the letters
    while (x < 279 && px[y * w + x] != 0) ++x;  // the first ink of the row
    ASSERT_EQ(px[y * w + x], 0) << "no ink in the row of \"Velocidad:\"";
    px[y * w + x] = 255;
    ASSERT_TRUE(vb::write_grey_image((s.dir / "changed.png").string(), w, h, px, error)) << error;
    r = run_in("- expect: {picture: changed.png, region: [194, 90, 279, 105]}\n");
    ASSERT_FALSE(r.ok);
    const std::string at = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
    EXPECT_TRUE(contains(r.seen, "1 of 1376 pixels differ, within [" + std::to_string(x) + ", " + std::to_string(y) +
                                     ", " + std::to_string(x) + ", " + std::to_string(y) + "], the first at " + at +
                                     ": grey 15, the picture's 0"))
        << r.seen;
    EXPECT_TRUE(std::filesystem::is_regular_file(s.dir / "changed-seen.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(s.dir / "changed-diff.png"));
    unsigned dw = 0, dh = 0;
    std::vector<std::uint8_t> diff;
    ASSERT_TRUE(vb::read_grey_png((s.dir / "changed-diff.png").string(), dw, dh, diff, error)) << error;
    EXPECT_EQ(dw, 86u);
    EXPECT_EQ(dh, 16u);
    EXPECT_EQ(std::count(diff.begin(), diff.end(), 0), 1) << "one black pixel: the difference";

    expect_refused({
        {"- expect: {picture: /nonexistent/x.png}", "picture: /nonexistent/x.png: cannot read"},
        {"- expect: {picture: x.png, region: [10, 10, 5, 20]}", "the second corner is left of or above the first"},
        {"- expect: {picture: x.png, region: [0, 0, 320, 5]}", "x1 320 is out of range 0..319"},
    });
    try {
        scenario::parse_text("- expect: {picture: panel.png, region: [0, 0, 9, 9]}\n- expect: {picture: changed-diff.png}\n",
                             "t.yaml", s.dir);
        ADD_FAILURE() << "a picture of another size accepted";
    } catch (const scenario::Error &e) {
        EXPECT_TRUE(contains(e.what(), "t.yaml:2: expect: picture: changed-diff.png is 86x16: a picture of the region "
                                       "(320x240) or of the whole panel (320x240)"))
            << e.what();
    }
}

// The step the window copies for a point of the panel holds when it runs, there and then.
TEST_F(ScenarioChecks, TheStepForAPointOfThePanelHolds) {
    scenario::BoardTarget t(fw.board());
    scenario::PanelFont font;
    ASSERT_TRUE(font.load(*t.symbol_bytes("font")));
    const auto greys = t.panel_greys();
    struct Case {
        unsigned x, y;
        const char *step;
    } cases[] = {
        {252, 140, "- expect: {text: \"Km/h\", at: [250, 134]}"},
        {230, 130, "- expect: {text: \"0\", at: [226, 122], size: 2}"},
        {0, 0, "- wait-pixel: {x: 0, y: 0, grey: "},
    };
    for (const Case &c : cases) {
        const std::string step = scenario::step_at(greys, font, c.x, c.y);
        EXPECT_EQ(step.rfind(c.step, 0), 0u) << step;
        scenario::Result r = run(step);
        EXPECT_TRUE(r.ok) << step << ": " << r.message;
    }
}

// vboard --check: the scenario checked against the image, not run, with --script's messages.
TEST(ScenarioProgramCheck, SaysWhatScriptWouldRefuseWithoutRunning) {
    struct Case {
        const char *yaml;
        int status;
        const char *message;
    } cases[] = {
        {"- wait: 1s\n- expect: {figure: speed_kmh, max: 10}\n- expect: {cycles: crono_ISR, max: 400}\n", 0,
         "t.yaml: 3 steps, ready to run on this image"},
        {"- wait: 1s\n- expect: {symbol: nada, equals: 1}\n", 1, "t.yaml:2: no symbol `nada` in the image"},
        {"- expect: {irq-latency: TIMER7, max: 1us}\n", 1, "t.yaml:1: no interrupt source `TIMER7`"},
        {"- wait: 1\n", 1, "t.yaml:1: wait: the time to wait: bad duration \"1\": a unit is needed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.yaml);
        qarn::Scratch s;
        const std::string file = s.file("t.yaml", c.yaml);
        qarn::ProgramRun check = qarn::run_vboard({"--check", file, QARN_ELF}, &s);
        EXPECT_EQ(check.status, c.status) << check.err;
        EXPECT_TRUE(contains(check.err, c.message)) << check.err;
        EXPECT_FALSE(contains(check.err, "vboard: stack")) << check.err;
        if (c.status != 0) {
            qarn::ProgramRun script = qarn::run_vboard({"--script", file, QARN_ELF}, &s);
            EXPECT_EQ(script.status, c.status);
            EXPECT_TRUE(contains(script.err, c.message)) << script.err;
        }
    }
}

TEST(ScenarioFigureParse, RefusesWhatNoFigureCanHold) {
    expect_refused({
        {"- expect: {figure: speed, min: 1}", "unknown figure `speed` (figures: trip_distance_m,"},
        {"- expect: {figure: screen, min: 1}", "`screen` is a state: give equals, one of main, records, stopwatch"},
        {"- expect: {figure: screen, equals: menu}", "`screen` is one of main, records, stopwatch, not \"menu\""},
        {"- expect: {figure: speed_kmh, equals: fast}", "equals: \"fast\" is not a number"},
        {"- expect: {figure: speed_kmh, min: 5, max: 2}", "min is above max"},
        {"- expect: {figure: speed_kmh}", "missing field `equals` (or `min`/`max`)"},
    });
}

TEST(ScenarioTextParse, RefusesTextThatCannotBeOnThePanel) {
    expect_refused({
        {"- expect: {text: \"abc\", at: [300, 0], size: 1}", "runs past the panel's edge"},
        {"- expect: {text: \"a\", at: [0, 230]}", "runs past the panel's edge"},
        {"- expect: {text: \"a\", at: [0, 0], size: 3}", "size 3 is out of range 1..2"},
        {"- expect: {text: \"\\t\", at: [0, 0]}", "printable ASCII"},
        {"- wait-text: {text: \"a\"}", "missing field `at`"},
        {"- expect: {cycles: f}", "missing field `max` (or `mean`)"},
        {"- expect: {stack: irq, max: -1}", "max -1 is below 0"},
        {"- expect: {irq-off: 10}", "a unit is needed"},
        {"- print: speed", "`speed` is no figure (figures: trip_distance_m,"},
        {"- print: {symbol: a, pixel: [1, 1]}", "prints one thing"},
        {"- print: {}", "prints one thing"},
        {"- expect: {irq-off: 1us, during: []}", "during: a list of steps"},
        {"- expect: {irq-off: 1us, during: [{tuch: 1}]}", "unknown step `tuch`"},
    });
}

}  // namespace
