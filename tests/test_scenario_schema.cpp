// The JSON Schema of scenario files (docs/scenario.schema.json), as editors with a YAML language
// server use it, checked with Debian's python3-jsonschema against every scenario file of the
// repository and against the parser on each form: what one accepts the other accepts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "app/scenario/scenario.h"
#include "app/scenario/steps.h"
#include "harness.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

// Reads file names on standard input, one a line; prints "OK" or "INVALID <path>: <message>"
// for each, in order.
constexpr const char *CHECKER = R"(
import json, sys, yaml, jsonschema
schema = json.load(open(sys.argv[1]))
jsonschema.Draft7Validator.check_schema(schema)
v = jsonschema.Draft7Validator(schema)
for name in sys.stdin.read().splitlines():
    try:
        doc = yaml.safe_load(open(name))
    except Exception as e:
        print("INVALID - not YAML: %s" % str(e).replace("\n", " "))
        continue
    err = jsonschema.exceptions.best_match(v.iter_errors(doc))
    if err is None:
        print("OK")
    else:
        print("INVALID /%s: %s" % ("/".join(str(p) for p in err.absolute_path), err.message[:200].replace("\n", " ")))
)";

const std::string SCHEMA = std::string(QARN_SOURCE_DIR) + "/docs/scenario.schema.json";

class ScenarioSchema : public ::testing::Test {
protected:
    void SetUp() override {
        if (run_shell("python3 -c 'import jsonschema, yaml' 2>/dev/null") != 0)
            GTEST_SKIP() << "python3-jsonschema or python3-yaml is not installed (tools/install-deps.sh installs them)";
    }
    static int run_shell(const std::string &cmd) { return std::system(cmd.c_str()); }

    // The schema's verdict on each file, in order.
    std::vector<std::string> verdicts(const std::vector<std::string> &files) {
        const std::string script = scratch.file("check.py", CHECKER);
        std::string list;
        for (const auto &f : files) list += f + "\n";
        const std::string names = scratch.file("files.txt", list);
        const fs::path out = scratch.dir / "verdicts.txt";
        const int rc = run_shell("python3 '" + script + "' '" + SCHEMA + "' < '" + names + "' > '" + out.string() +
                                 "' 2>&1");
        std::istringstream in(slurp(out));
        std::vector<std::string> v;
        for (std::string line; std::getline(in, line);) v.push_back(line);
        EXPECT_EQ(rc, 0) << slurp(out);
        return v;
    }
    static std::string parser_says(const std::string &file) {
        try {
            vb::scenario::parse_file(file);
            return "OK";
        } catch (const vb::scenario::Error &e) {
            return e.what();
        }
    }

    Scratch scratch;
};

// Strict validators (ajv in strict mode) refuse a keyword of one type in a schema that does not
// say the type: `required` without "type": "object" ("missing type \"object\" for keyword
// \"required\""), `items` without "array", `minimum` without a number, `pattern` without a
// string; and a `required` name its subschema does not define in `properties`. Every subschema
// here says its type and defines what it requires; ajv itself, where installed, compiles it.
TEST_F(ScenarioSchema, StrictValidatorsTakeIt) {
    constexpr const char *STRICT = R"(
import json, sys
need = {"object": ("required", "properties", "additionalProperties", "patternProperties", "minProperties", "maxProperties"),
        "array": ("items", "minItems", "maxItems"), "string": ("pattern", "minLength", "maxLength"),
        "number": ("minimum", "maximum", "exclusiveMinimum", "exclusiveMaximum", "multipleOf")}
def walk(x, path):
    if isinstance(x, dict):
        t = x.get("type")
        types = set(t if isinstance(t, list) else [t])
        if "integer" in types: types.add("number")
        for kind, words in need.items():
            for w in words:
                if w in x and kind not in types: print("%s: missing type \"%s\" for keyword \"%s\"" % (path, kind, w))
        for name in x.get("required", []):
            if name not in x.get("properties", {}): print("%s: required property \"%s\" is not defined" % (path, name))
        for k, v in x.items():
            if k not in ("const", "enum", "default", "examples"): walk(v, path + "/" + k)
    elif isinstance(x, list):
        for i, v in enumerate(x): walk(v, "%s/%d" % (path, i))
walk(json.load(open(sys.argv[1])), "#")
)";
    const std::string script = scratch.file("strict.py", STRICT);
    const fs::path out = scratch.dir / "strict.txt";
    EXPECT_EQ(run_shell("python3 '" + script + "' '" + SCHEMA + "' > '" + out.string() + "' 2>&1"), 0);
    EXPECT_EQ(slurp(out), "");
    if (run_shell("command -v ajv >/dev/null 2>&1") == 0) {
        EXPECT_EQ(run_shell("ajv compile --strict=true -s '" + SCHEMA + "' > '" + out.string() + "' 2>&1"), 0) << slurp(out);
    }
}

TEST_F(ScenarioSchema, EveryScenarioFileOfTheRepositoryFollowsIt) {
    std::vector<std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(QARN_SOURCE_DIR)) {
        const std::string p = e.path().string();
        if (p.find("/build") != std::string::npos || p.find("/.git") != std::string::npos) continue;
        if (e.is_regular_file() && (e.path().extension() == ".yaml" || e.path().extension() == ".yml"))
            files.push_back(p);
    }
    ASSERT_GE(files.size(), 8u);
    const auto v = verdicts(files);
    ASSERT_EQ(v.size(), files.size());
    bool malformed_seen = false;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        if (fs::path(files[i]).filename() == "scenario_malformed.yaml") {
            // The file that vboard rejects at its 5th step (line 9: x 320 is off the panel).
            malformed_seen = true;
            EXPECT_EQ(v[i].rfind("INVALID /4", 0), 0u) << v[i];
            continue;
        }
        EXPECT_EQ(v[i], "OK");
        EXPECT_EQ(parser_says(files[i]), "OK");
    }
    EXPECT_TRUE(malformed_seen);
}

// One form at a time: the schema and the parser agree on what is a scenario.
TEST_F(ScenarioSchema, AgreesWithTheParserOnEachForm) {
    struct Case {
        const char *yaml;
        bool valid;
    } cases[] = {
        {"- wait: 2s\n- key: F\n- key: {key: C, hold: 3500ms}\n- key: {key: 1, times: 10, gap: 50ms}\n", true},
        {"- press: 5\n- release: {key: 5}\n- touch-up\n- touch-up: {}\n", true},
        {"- touch: {x: 319, y: 239, hold: 1s}\n- touch-down: {x: 0, y: 0}\n", true},
        {"- button: left\n- button: {side: right, hold: 2s}\n- button-down: left\n- button-up: {side: left}\n", true},
        {"- wait-uart: \"hola\"\n- wait-uart: {text: x, timeout: 5s}\n- wait-pixel: {x: 1, y: 2, grey: 15}\n", true},
        {"- wait-symbol: {name: ci, min: 1, max: 3, timeout: 1s}\n- expect: {symbol: ci, equals: 0x10}\n", true},
        {"- expect: {uart-contains: t}\n- expect: {led: left, lit: true}\n- expect: {pixel: [3, 4], grey: 0}\n", true},
        {"- screenshot: out/menu.PNG\n- uart-send: \"a\\r\"\n", true},
        {"name: A ride\ndescription: Two keys.\nsteps:\n  - key: B\n  - key: A\n", true},
        {"steps:\n  - wait: 1s\n", true},
        {"- wait: 2\n", false},                                // a duration needs its unit
        {"- wait: 2min\n", false},
        {"- key: G\n", false},
        {"- key: {key: 1, hold: 1s, colour: red}\n", false},   // an unknown field
        {"- touch: {x: 320, y: 0}\n", false},
        {"- wait-pixel: {x: 1, y: 1, grey: 16}\n", false},
        {"- wait-symbol: {name: ci, equals: 1, min: 0}\n", false},
        {"- expect: {symbol: ci}\n", false},
        {"- expect: {led: left, lit: true, pixel: [1, 1]}\n", false},
        {"- screenshot: x.jpg\n", false},
        {"- key: A\n  wait: 1s\n", false},                      // two kinds in one step
        {"- frobnicate: 1\n", false},
        {"name: A ride\n", false},                              // a title but no steps
        {"name: x\nsteps: [wait: 1s]\ncolour: red\n", false},
        {"42\n", false},
    };
    std::vector<std::string> files;
    for (std::size_t i = 0; i < std::size(cases); ++i)
        files.push_back(scratch.file("case" + std::to_string(i) + ".yaml", cases[i].yaml));
    const auto v = verdicts(files);
    ASSERT_EQ(v.size(), files.size());
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].yaml);
        EXPECT_EQ(v[i] == "OK", cases[i].valid) << "schema: " << v[i];
        const std::string parser = parser_says(files[i]);
        EXPECT_EQ(parser == "OK", cases[i].valid) << "parser: " << parser;
    }
}

// The examples of the reference, each a one-step scenario: the schema takes every one.
TEST_F(ScenarioSchema, AcceptsEveryExampleOfTheReference) {
    std::vector<std::string> files, examples;
    for (const auto &k : vb::scenario::step_kinds())
        for (const char *ex : {k.short_example, k.full_example})
            if (ex) {
                examples.push_back(ex);
                files.push_back(scratch.file("example" + std::to_string(files.size()) + ".yaml", std::string(ex) + "\n"));
            }
    const auto v = verdicts(files);
    ASSERT_EQ(v.size(), files.size());
    for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(v[i], "OK") << examples[i];
}

}  // namespace
}  // namespace qarn
