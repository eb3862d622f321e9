// The scenario checks that read the panel and the board as a firmware developer sees them: the
// panel's text read with the firmware's font, figures with units, what the cycle model measures.
// Each check passes, fails with its message, and the failure says what was seen.
#include <gtest/gtest.h>

#include <string>

#include "app/scenario/board_target.h"
#include "harness.h"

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

void expect_outcomes(std::initializer_list<CheckCase> cases) {
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(c.step);
        qarn::Firmware f{vb::Boot::Reset};
        f.load_state(qarn::main_screen_state(vb::Boot::Reset));
        scenario::Result r = scenario::run(f.board(), scenario::parse_text(c.step, "t.yaml"));
        EXPECT_EQ(r.ok, c.ok) << r.message;
        if (!c.ok) {
            EXPECT_TRUE(contains(r.expected + " / " + r.seen, c.message)) << r.message;
        }
    }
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

// The speed in double size, right-aligned: two digits from x 210.
TEST_F(ScenarioChecks, TheSpeedShownAsText) {
    scenario::Result r = run(speed_up() + "- expect: {figure: speed_kmh, min: 40, max: 50}\n");
    ASSERT_TRUE(r.ok) << r.message;
    const auto speed = fw.board().read32(fw.addr("velocidadKH")) >> 6;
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
    });
}

}  // namespace
