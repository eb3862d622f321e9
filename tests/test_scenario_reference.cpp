// The step reference of docs/scenarios.md and docs/scenario.schema.json are made from the table of
// step kinds: the files must be what the table makes of them, and every example of the table must
// be a step the parser reads as that kind. After a change of the table,
//   QARN_UPDATE_DOCS=1 build/tests/qarn_tests --gtest_filter='ScenarioReference.*'
// writes both files afresh (then the tests pass and git shows the change).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "app/scenario/figures.h"
#include "app/scenario/scenario.h"
#include "app/scenario/steps.h"

namespace {

using namespace vb::scenario;

const std::string DOCS = std::string(QARN_SOURCE_DIR) + "/docs/scenarios.md";
const std::string VARIABLES = std::string(QARN_SOURCE_DIR) + "/docs/firmware-variables.md";
const std::string SCHEMA = std::string(QARN_SOURCE_DIR) + "/docs/scenario.schema.json";

std::string slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// "" when the texts are equal, else the first line that differs in each.
std::string first_difference(const std::string &have, const std::string &want) {
    if (have == want) return "";
    std::istringstream a(have), b(want);
    std::string la, lb;
    for (int line = 1;; ++line) {
        bool ea = !std::getline(a, la), eb = !std::getline(b, lb);
        if (ea || eb || la != lb)
            return "line " + std::to_string(line) + "\n  the file: " + (ea ? "(its end)" : la) +
                   "\n  the table: " + (eb ? "(its end)" : lb) + "\n(QARN_UPDATE_DOCS=1 writes it afresh)";
    }
}

bool updating() { return std::getenv("QARN_UPDATE_DOCS") != nullptr; }

void update(const std::string &path, const std::string &text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string begin_marker(Group g) { return std::string("<!-- steps: ") + group_name(g) + " -->\n"; }
const std::string END_MARKER = "<!-- end of steps -->";

TEST(ScenarioReference, DocsStepTablesAreTheTablesOfKinds) {
    std::string docs = slurp(DOCS);
    ASSERT_FALSE(docs.empty()) << DOCS;
    for (Group g : {Group::Running, Group::Inputs, Group::Waiting, Group::Checking, Group::Printing, Group::Files}) {
        SCOPED_TRACE(group_name(g));
        const std::string begin = begin_marker(g);
        std::size_t a = docs.find(begin);
        ASSERT_NE(a, std::string::npos) << "docs/scenarios.md has no " << begin;
        a += begin.size();
        std::size_t b = docs.find(END_MARKER, a);
        ASSERT_NE(b, std::string::npos) << "no " << END_MARKER << " after " << begin;
        const std::string want = step_reference(g);
        if (updating()) docs.replace(a, b - a, want);
        else EXPECT_EQ(first_difference(docs.substr(a, b - a), want), "");
    }
    if (updating()) update(DOCS, docs);
}

TEST(ScenarioReference, FiguresOfTheDocsAreTheTableOfFigures) {
    std::string docs = slurp(VARIABLES);
    const std::string begin = "<!-- figures -->\n", end = "<!-- end of figures -->";
    std::size_t a = docs.find(begin), b = docs.find(end);
    ASSERT_TRUE(a != std::string::npos && b != std::string::npos && a < b) << VARIABLES;
    a += begin.size();
    if (updating()) update(VARIABLES, docs.replace(a, b - a, figures_reference()));
    else EXPECT_EQ(first_difference(docs.substr(a, b - a), figures_reference()), "");
}

TEST(ScenarioReference, SchemaFileIsTheTableOfKinds) {
    const std::string want = schema_json();
    if (updating()) update(SCHEMA, want);
    EXPECT_EQ(first_difference(slurp(SCHEMA), want), "");
}

// Each example is one step of its own row; every row but `include` runs.
TEST(ScenarioReference, EveryExampleIsAStepOfItsKind) {
    for (const StepKind &k : step_kinds()) {
        SCOPED_TRACE(std::string(k.name) + (k.form ? std::string(" ") + k.form : ""));
        EXPECT_TRUE(k.short_example || k.full_example) << "a kind with no form in the reference";
        EXPECT_NE(k.what, nullptr);
        if (std::string(k.name) == "include") continue;
        EXPECT_NE(k.run, nullptr);
        for (const char *ex : {k.short_example, k.full_example}) {
            if (!ex) continue;
            SCOPED_TRACE(ex);
            try {
                // (as a file of docs/: the pictures of the examples are docs/screens/)
                Scenario sc = parse_text(std::string(ex) + "\n", "example.yaml", std::string(QARN_SOURCE_DIR) + "/docs");
                ASSERT_EQ(sc.steps.size(), 1u);
                EXPECT_EQ(sc.steps[0].kind, &k);
            } catch (const Error &e) {
                ADD_FAILURE() << e.what();
            }
        }
    }
}

}  // namespace
