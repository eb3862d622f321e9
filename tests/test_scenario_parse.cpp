// Scenario files: what the parser accepts, what it makes of it, and what it rejects (with the
// file and line) before anything runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "app/scenario/scenario.h"
#include "app/scenario/steps.h"

namespace fs = std::filesystem;
using namespace vb;
using namespace vb::scenario;

namespace {

// A directory of scenario files of the test's own, removed at the end.
class ScenarioDir : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              (std::string("qarn-scn-") + info->test_suite_name() + "-" + info->name() + "-" +
               std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path write(const std::string &name, const std::string &text) {
        fs::path p = dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }
};

std::string gesture(const Step &s) {
    return "hold " + format_duration(s.hold) + " gap " + format_duration(s.gap) +
           (s.times > 1 ? " x" + std::to_string(s.times) : "");
}

// The fields that matter for each kind of step, as one line.
std::string summary(const Step &s) {
    auto d = [](vtime t) { return format_duration(t); };
    auto side = [](Side x) { return std::string(x == Side::Left ? "left" : "right"); };
    const std::string k = kind_name(s.kind);
    const std::string form = s.kind->form ? s.kind->form : "";
    const std::string at = std::to_string(s.x) + "," + std::to_string(s.y);
    if (k == "wait") return k + " " + d(s.duration);
    if (k == "key" || k == "touch" || k == "button")
        return k + " " + (k == "key" ? std::to_string(s.key) : k == "touch" ? at : side(s.side)) + " " + gesture(s);
    if (k == "press" || k == "release") return k + " " + std::to_string(s.key);
    if (k == "touch-down") return k + " " + at;
    if (k == "touch-up") return k;
    if (k == "button-down" || k == "button-up") return k + " " + side(s.side);
    if (k == "wait-uart") return k + " [" + s.str + "] timeout " + d(s.timeout);
    if (k == "wait-pixel") return k + " " + at + " grey " + std::to_string(s.grey) + " timeout " + d(s.timeout);
    if (k == "wait-symbol") return k + " " + s.str + " " + s.bounds.describe() + " timeout " + d(s.timeout);
    if (k == "screenshot" || k == "save-state" || k == "load-state") return k + " " + s.str;
    if (form == "symbol") return "expect symbol " + s.str + " " + s.bounds.describe();
    if (form == "uart-contains") return "expect uart [" + s.str + "]";
    if (form == "led") return "expect led " + side(s.side) + (s.lit ? " lit" : " dark");
    if (form == "pixel") return "expect pixel " + at + " grey " + std::to_string(s.grey);
    if (k == "uart-send" || k == "uart1-send") return k + " [" + s.str + "]";
    return "?";
}

std::string parse_one(const std::string &yaml) {
    Scenario sc = parse_text(yaml, "t.yaml");
    if (sc.steps.size() != 1) return "steps: " + std::to_string(sc.steps.size());
    return summary(sc.steps[0]);
}

}  // namespace

TEST(ScenarioDuration, AcceptsUnitsAndDecimals) {
    struct Case { const char *text; vtime ps; };
    const Case cases[] = {
        {"250ms", ms(250)}, {"2s", seconds(2)}, {"1.5s", ms(1500)}, {"500us", us(500)},
        {"0ms", 0}, {"2 s", seconds(2)}, {"0.001s", ms(1)}, {"0.5us", 500 * PS_PER_NS},
        {"3500ms", ms(3500)}, {"007s", seconds(7)},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_duration(c.text), c.ps) << c.text;
}

TEST(ScenarioDuration, RejectsWhatIsNotADuration) {
    const char *bad[] = {"2", "ms", "2min", "-1s", "1.s", ".5s", "1e3ms", "", "1.5.2s", "2 sec",
                         "2S", "0.0000000000001s", "99999999999999999999s", "5000000s"};
    for (const char *b : bad) EXPECT_THROW(parse_duration(b), std::invalid_argument) << b;
}

TEST(ScenarioParse, EveryStepKindWithItsFieldsAndDefaults) {
    struct Case { const char *yaml; const char *summary; };
    const Case cases[] = {
        {"- wait: 2s", "wait 2 s"},
        {"- key: F", "key 15 hold 150 ms gap 150 ms"},
        {"- key: 0", "key 0 hold 150 ms gap 150 ms"},
        {"- key: a", "key 10 hold 150 ms gap 150 ms"},
        {"- key: {key: C, hold: 3500ms}", "key 12 hold 3500 ms gap 150 ms"},
        {"- key: {key: 1, times: 10}", "key 1 hold 150 ms gap 150 ms x10"},
        {"- key: {key: 1, times: 3, hold: 50ms, gap: 1s}", "key 1 hold 50 ms gap 1 s x3"},
        {"- press: 5", "press 5"},
        {"- release: {key: 9}", "release 9"},
        {"- touch: {x: 160, y: 120}", "touch 160,120 hold 150 ms gap 150 ms"},
        {"- touch: {x: 319, y: 239, hold: 1s}", "touch 319,239 hold 1 s gap 150 ms"},
        {"- touch-down: {x: 0, y: 0}", "touch-down 0,0"},
        {"- touch-up", "touch-up"},
        {"- touch-up:", "touch-up"},
        {"- button: {side: left, hold: 2s}", "button left hold 2 s gap 150 ms"},
        {"- button: right", "button right hold 150 ms gap 150 ms"},
        {"- touch: {x: 5, y: 6, times: 2, gap: 0ms}", "touch 5,6 hold 150 ms gap 0 s x2"},
        {"- button: {side: left, gap: 1s}", "button left hold 150 ms gap 1 s"},
        {"- button-down: right", "button-down right"},
        {"- button-up: {side: left}", "button-up left"},
        {"- wait-uart: \"Hola\\n\"", "wait-uart [Hola\n] timeout 10 s"},
        {"- wait-uart: {text: OK, timeout: 500ms}", "wait-uart [OK] timeout 500 ms"},
        {"- wait-pixel: {x: 10, y: 20, grey: 15}", "wait-pixel 10,20 grey 15 timeout 10 s"},
        {"- wait-symbol: {name: contador, equals: 1}", "wait-symbol contador == 1 timeout 10 s"},
        {"- wait-symbol: {name: v, min: 3, timeout: 2s}", "wait-symbol v >= 3 timeout 2 s"},
        {"- wait-symbol: {name: v, min: -2, max: 0x10}", "wait-symbol v in [-2, 16] timeout 10 s"},
        {"- screenshot: out/menu.png", "screenshot out/menu.png"},
        {"- screenshot: a.PGM", "screenshot a.PGM"},
        {"- expect: {symbol: distancia, max: 0b101}", "expect symbol distancia <= 5"},
        {"- expect: {uart-contains: \"ERROR\"}", "expect uart [ERROR]"},
        {"- expect: {led: right, lit: false}", "expect led right dark"},
        {"- expect: {pixel: [5, 6], grey: 0}", "expect pixel 5,6 grey 0"},
        {"- uart-send: \"r\\r\"", "uart-send [r\r]"},
        {"- uart1-send: \"AT\\r\"", "uart1-send [AT\r]"},
        {"- save-state: out/main.qst", "save-state out/main.qst"},
        {"- load-state: main.qst", "load-state main.qst"},
    };
    for (const Case &c : cases) EXPECT_EQ(parse_one(c.yaml), c.summary) << c.yaml;
}

TEST(ScenarioParse, StepsKeepTheirLineAndTheirTextAsWritten) {
    Scenario sc = parse_text("# a comment\n"
                             "- wait: 1s\n"
                             "\n"
                             "- key:\n"
                             "    key: C\n"
                             "    hold: 3s\n",
                             "demo.yaml");
    ASSERT_EQ(sc.steps.size(), 2u);
    EXPECT_EQ(sc.steps[0].where, "demo.yaml:2");
    EXPECT_EQ(sc.steps[1].where, "demo.yaml:4");
    EXPECT_EQ(sc.steps[1].text, "key: {key: C, hold: 3s}");
}

TEST(ScenarioParse, MalformedFilesAreRejectedWithTheLine) {
    struct Case { const char *bad_step; const char *problem; };
    const Case cases[] = {
        {"- jump: 1s", "unknown step `jump`"},
        {"- wait: 2", "a unit is needed"},
        {"- wait: 2min", "unknown unit \"min\""},
        {"- wait:", "the time to wait is missing"},
        {"- key: G", "bad key name \"G\""},
        {"- key: 10", "bad key name \"10\""},
        {"- key: {hold: 1s}", "missing field `key`"},
        {"- key: {key: 1, hold: 1s, time: 2s}", "unknown field `time`"},
        {"- key: 1\n  hold: 2s", "a step has one kind, this one has 2"},
        {"- press: {key: 1, hold: 1s}", "unknown field `hold`"},
        {"- key: {key: 1, times: 0}", "times 0 is out of range 1..1000"},
        {"- key: {key: 1, key: 2}", "field `key` given twice"},
        {"- touch: {x: 320, y: 0}", "x 320 is out of range 0..319"},
        {"- touch: {x: 0, y: 240}", "y 240 is out of range 0..239"},
        {"- touch: {x: -1, y: 0}", "x -1 is out of range"},
        {"- touch: {x: 1}", "missing field `y`"},
        {"- touch: {x: 1.5, y: 2}", "is not an integer"},
        {"- touch-down: {x: 1, y: 2, hold: 1s}", "unknown field `hold`"},
        {"- button-down: {side: left, gap: 1s}", "unknown field `gap`"},
        {"- touch-up: {x: 1}", "unknown field `x`"},
        {"- touch-up: now", "takes no value"},
        {"- button: middle", "side must be left or right"},
        {"- button: {side: left, hold: forever}", "hold: bad duration"},
        {"- button-up", "side is missing"},
        {"- wait-uart: \"\"", "is empty"},
        {"- wait-uart: {text: a, timeout: 3}", "timeout: bad duration"},
        {"- wait-pixel: {x: 1, y: 2}", "missing field `grey`"},
        {"- wait-pixel: {x: 1, y: 2, grey: 16}", "grey 16 is out of range 0..15"},
        {"- wait-symbol: {name: v}", "missing field `equals` (or `min`/`max`)"},
        {"- wait-symbol: {name: v, equals: 1, min: 0}", "not both"},
        {"- wait-symbol: {name: v, min: 5, max: 4}", "min 5 is above max 4"},
        {"- wait-symbol: {equals: 1}", "missing field `name`"},
        {"- wait-symbol: {name: v, equals: 0x1g}", "is not an integer"},
        {"- wait-symbol: {name: v, equals: 0x10000000000000000}", "does not fit 64 bits"},
        {"- screenshot: out/menu.jpg", ".png or .pgm"},
        {"- expect: {symbol: v}", "missing field `equals`"},
        {"- expect: {led: left}", "missing field `lit`"},
        {"- expect: {led: left, lit: maybe}", "lit must be true or false"},
        {"- expect: {pixel: [1], grey: 2}", "pixel is [x, y]"},
        {"- expect: {pixel: [1, 2], grey: 2, x: 1}", "unknown field `x`"},
        {"- expect: {led: left, lit: true, uart-contains: x}", "one thing at a time"},
        {"- expect: {colour: red}", "expects one of symbol"},
        {"- expect: 3", "expected a map"},
        {"- uart-send: {text: a}", "must be a single value"},
        {"- [wait, 1s]", "a step is a map"},
        {"- wait: 1s: 2s", "not valid YAML"},
    };
    for (const Case &c : cases) {
        std::string yaml = std::string("- wait: 1s\n- key: 1\n") + c.bad_step + "\n- wait: 1s\n";
        try {
            parse_text(yaml, "bad.yaml");
            ADD_FAILURE() << "accepted: " << c.bad_step;
        } catch (const Error &e) {
            EXPECT_EQ(e.file(), "bad.yaml") << c.bad_step;
            EXPECT_EQ(e.line(), 3) << c.bad_step << "\n" << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos)
                << c.bad_step << "\n  message: " << e.what();
        }
    }
}

// An alias inside the node it names makes a node that holds itself; aliases of aliases make a
// short text exponentially large. Both are refused at the alias, before any step is read.
TEST(ScenarioParse, AliasesThatHoldTheirOwnNodeOrExpandWithoutBoundAreRefused) {
    std::string bomb = "- wait: 1s\n- wait: &a0 [1s, 1s, 1s, 1s, 1s, 1s, 1s, 1s, 1s]\n";
    for (int level = 1; level <= 9; ++level) {
        bomb += "- wait: &a" + std::to_string(level) + " [";
        for (int i = 0; i < 9; ++i) bomb += (i ? ", *a" : "*a") + std::to_string(level - 1);
        bomb += "]\n";
    }
    struct Case { std::string yaml; int line; const char *problem; };
    const Case cases[] = {
        {"- wait: &a [*a]", 1, "an alias inside the node it names"},
        {"- wait: 1s\n- &s {key: *s}\n", 2, "an alias inside the node it names"},
        {"- wait: 1s\n- &s\n  - *s\n", 3, "an alias inside the node it names"},
        {"&r\nname: loop\nsteps: *r\n", 3, "an alias inside the node it names"},
        {"- include: &i [a.yaml, *i]\n", 1, "an alias inside the node it names"},
        {"- wait: 1s\n- key: {key: &k [1, {x: [*k]}]}\n", 2, "an alias inside the node it names"},
        {bomb, 7, "aliases expand the document by more than 100000 nodes"},
    };
    for (const Case &c : cases) {
        try {
            parse_text(c.yaml, "a.yaml");
            ADD_FAILURE() << "accepted: " << c.yaml;
        } catch (const Error &e) {
            EXPECT_EQ(e.line(), c.line) << c.yaml << "\n" << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
    // A step named once and repeated by its alias is a step like any other.
    const Scenario sc = parse_text("- &hold {key: {key: C, hold: 3s}}\n- wait: 1s\n- *hold\n", "a.yaml");
    ASSERT_EQ(sc.steps.size(), 3u);
    EXPECT_EQ(summary(sc.steps[2]), "key 12 hold 3 s gap 150 ms");
}

TEST(ScenarioParse, AFileThatIsNotAListOfStepsIsRejected) {
    const char *bad[] = {"", "# only a comment\n", "wait: 1s\n", "just words\n",
                         "- wait: 1s\n---\n- wait: 2s\n"};
    for (const char *b : bad) EXPECT_THROW(parse_text(b, "x.yaml"), Error) << b;
    EXPECT_TRUE(parse_text("[]", "x.yaml").steps.empty());
}

// The titled form: a map of `name`, `description` and `steps`; the steps keep their lines.
TEST(ScenarioParse, ATitledScenarioKeepsItsNameAndItsStepsLines) {
    const Scenario sc = parse_text("name: Records\ndescription: Key B.\nsteps:\n  - wait: 1s\n  - key: B\n", "t.yaml");
    EXPECT_EQ(sc.name, "Records");
    EXPECT_EQ(sc.description, "Key B.");
    ASSERT_EQ(sc.steps.size(), 2u);
    EXPECT_EQ(sc.steps[1].line, 5);
    EXPECT_EQ(sc.steps[1].where, "t.yaml:5");
    struct Case { const char *yaml; int line; const char *problem; } cases[] = {
        {"name: Records\n", 1, "missing field `steps`"},
        {"name: R\nsteps:\n  - wait: 1s\ncolour: red\n", 4, "unknown field `colour` (fields: name, description, steps)"},
        {"name: R\nsteps: 5\n", 2, "steps: a list of steps"},
        {"name: \"\"\nsteps: []\n", 1, "name is empty"},
        {"steps:\n  - wait: 1s\n  - key: G\n", 3, "bad key name"},
    };
    for (const Case &c : cases) {
        try {
            parse_text(c.yaml, "t.yaml");
            ADD_FAILURE() << "accepted: " << c.yaml;
        } catch (const Error &e) {
            EXPECT_EQ(e.line(), c.line) << c.yaml << e.what();
            EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
        }
    }
}

TEST_F(ScenarioDir, IncludesResolveRelativeToTheIncludingFile) {
    write("top.yaml", "- wait: 1s\n- include: parts/a.yaml\n- key: F\n");
    write("parts/a.yaml", "- key: 1\n- include: b.yaml\n");  // parts/b.yaml, not ./b.yaml
    write("parts/b.yaml", "- wait: 2s\n");
    write("b.yaml", "- wait: 9s\n");
    Scenario sc = parse_file(dir / "top.yaml");
    std::vector<std::string> got;
    for (const Step &s : sc.steps) got.push_back(summary(s));
    EXPECT_EQ(got, (std::vector<std::string>{"wait 1 s", "key 1 hold 150 ms gap 150 ms", "wait 2 s",
                                             "key 15 hold 150 ms gap 150 ms"}));
    ASSERT_EQ(sc.steps.size(), 4u);
    EXPECT_EQ(sc.steps[2].line, 1);
    EXPECT_NE(sc.steps[2].where.find("b.yaml:1 (included from"), std::string::npos);
    EXPECT_NE(sc.steps[2].where.find("a.yaml:2) (included from"), std::string::npos);
    EXPECT_NE(sc.steps[2].where.find("top.yaml:2)"), std::string::npos) << sc.steps[2].where;
}

TEST_F(ScenarioDir, TheSameFileMayBeIncludedTwiceButNotInsideItself) {
    write("twice.yaml", "- include: w.yaml\n- include: w.yaml\n");
    write("w.yaml", "- wait: 1s\n");
    EXPECT_EQ(parse_file(dir / "twice.yaml").steps.size(), 2u);

    write("a.yaml", "- wait: 1s\n- include: sub/../b.yaml\n");
    write("b.yaml", "- wait: 1s\n- wait: 1s\n- include: a.yaml\n");
    write("self.yaml", "- include: ./self.yaml\n");
    for (auto [file, line] : {std::pair{"a.yaml", 3}, std::pair{"self.yaml", 1}}) {
        try {
            parse_file(dir / file);
            ADD_FAILURE() << file << " accepted";
        } catch (const Error &e) {
            EXPECT_NE(std::string(e.what()).find("include cycle"), std::string::npos) << e.what();
            EXPECT_EQ(e.line(), line) << e.what();
        }
    }
}

TEST_F(ScenarioDir, AFaultInsideAnIncludedFileNamesThatFileAndTheIncludingLine) {
    write("main.yaml", "- wait: 1s\n- include: inc.yaml\n");
    write("inc.yaml", "- wait: 1s\n- key: Z\n");
    try {
        parse_file(dir / "main.yaml");
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(fs::path(e.file()).filename(), "inc.yaml");
        EXPECT_EQ(e.line(), 2);
        EXPECT_NE(std::string(e.what()).find("main.yaml:2)"), std::string::npos) << e.what();
    }

    write("missing.yaml", "- wait: 1s\n- wait: 1s\n- include: nowhere.yaml\n");
    try {
        parse_file(dir / "missing.yaml");
        FAIL() << "accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.line(), 3);
        EXPECT_NE(std::string(e.what()).find("nowhere.yaml"), std::string::npos) << e.what();
    }
    EXPECT_THROW(parse_file(dir / "absent.yaml"), Error);
}
