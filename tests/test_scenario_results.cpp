// A scenario's outcome for machines: --junit writes JUnit XML and --json JSON from --script and
// --demo, and the demo leaves summary.json beside summary.txt. Both are read back by Python's
// own XML and JSON parsers, as a CI server would read them.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>

#include "app/scenario/results.h"
#include "harness.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

// What Python's parsers make of the files: one "key=value" line per fact the script prints.
std::string python(const Scratch &s, const std::string &script, const std::vector<std::string> &files) {
    const std::string py = s.file("read.py", script);
    std::string cmd = "python3 '" + py + "'";
    for (const auto &f : files) cmd += " '" + f + "'";
    const fs::path out = s.dir / "python.txt";
    cmd += " > '" + out.string() + "' 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << slurp(out);
    return slurp(out);
}

constexpr const char *READ_JUNIT = R"(
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
suite = root.find("testsuite")
print("root=%s tests=%s failures=%s errors=%s" % (root.tag, suite.get("tests"), suite.get("failures"), suite.get("errors")))
for case in root.iter("testcase"):
    print("case=%s" % case.get("name"))
    for tag in ("failure", "error"):
        for f in case.iter(tag):
            print("%s=%s type=%s" % (tag, f.get("message"), f.get("type")))
            print("text=%s" % f.text.replace("\n", "|"))
for out in root.iter("system-out"):
    print("console=%s" % ("Qarn Firmware" in (out.text or "")))
)";

constexpr const char *READ_JSON = R"(
import sys, json
for name in sys.argv[1:]:
    d = json.load(open(name))
    f = d["failure"]
    print("outcome=%s status=%d done=%d total=%d name=%s time=%s" % (d["outcome"], d["exit_status"], d["steps_done"],
          d["steps_total"], d["name"], abs(d["virtual_time_ps"] - d["virtual_time_s"] * 1e12) < 1e6 or d["virtual_time_ps"]))
    if f: print("failure=%s:%d %s | %s | %s" % (f["file"].split("/")[-1], f["line"], f["step"], f["expected"], f["seen"]))
    if "ride" in d and d["ride"]: print("ride=%d m, %d km/h; pictures=%d" % (d["ride"]["trip_distance_m"], d["ride"]["top_speed_kmh"], len(d["pictures"])))
)";

TEST(ScenarioResults, AFailingStepInJUnitAndJson) {
    Scratch s;
    const std::string sc = s.file("leds.yaml", "name: The right LED\ndescription: It lights.\nsteps:\n"
                                               "  - wait: 100ms\n  - expect: {led: right, lit: true}\n  - wait: 1s\n");
    const std::string xml = (s.dir / "r.xml").string(), json = (s.dir / "r.json").string();
    const ProgramRun r = run_vboard({"--script", sc, "--junit", xml, "--json", json, elf_path()}, &s);
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string junit = python(s, READ_JUNIT, {xml});
    EXPECT_NE(junit.find("root=testsuites tests=1 failures=1 errors=0"), std::string::npos) << junit;
    EXPECT_NE(junit.find("case=The right LED"), std::string::npos) << junit;
    EXPECT_NE(junit.find("failure=" + sc + ":5: step failed: expect: {led: right, lit: true} type=step"), std::string::npos)
        << junit;
    EXPECT_NE(junit.find("expected: the right LED lit|  seen:     the right LED dark"), std::string::npos) << junit;
    EXPECT_NE(junit.find("console=True"), std::string::npos) << junit;
    const std::string j = python(s, READ_JSON, {json});
    EXPECT_NE(j.find("outcome=failed status=2 done=1 total=3 name=The right LED time=True"), std::string::npos) << j;
    EXPECT_NE(j.find("failure=leds.yaml:5 expect: {led: right, lit: true} | the right LED lit | the right LED dark"),
              std::string::npos) << j;
}

// A pass has no failure; a scenario the board cannot run is an error, not a failure.
TEST(ScenarioResults, APassAndARefusal) {
    Scratch s;
    const std::string ok = s.file("ok.yaml", "- wait: 50ms\n- expect: {led: right, lit: false}\n");
    const std::string bad = s.file("bad.yaml", "- expect: {symbol: no_such_variable, equals: 1}\n");
    const std::string xml = (s.dir / "ok.xml").string(), json = (s.dir / "ok.json").string();
    ProgramRun r = run_vboard({"--script", ok, "--junit", xml, "--json", json, elf_path()}, &s);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(python(s, READ_JUNIT, {xml}).find("tests=1 failures=0 errors=0\ncase=ok.yaml\nconsole=True"),
              std::string::npos) << slurp(xml);
    const std::string j = python(s, READ_JSON, {json});
    EXPECT_NE(j.find("outcome=passed status=0 done=2 total=2 name=None"), std::string::npos) << j;
    EXPECT_EQ(j.find("failure="), std::string::npos) << j;

    r = run_vboard({"--script", bad, "--junit", xml, elf_path()}, &s);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string junit = python(s, READ_JUNIT, {xml});
    EXPECT_NE(junit.find("failures=0 errors=1"), std::string::npos) << junit;
    EXPECT_NE(junit.find("no symbol `no_such_variable` in the image type=rejected"), std::string::npos) << junit;

    // An unwritable report is one line and status 1, the run itself done.
    r = run_vboard({"--script", ok, "--json", (s.dir / "no" / "r.json").string(), elf_path()}, &s);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("vboard: --json " + (s.dir / "no" / "r.json").string() + ": cannot write: No such file or directory"),
              std::string::npos) << r.err;
}

// The common JUnit XML schema as CI servers read it (the structure of Ant's JUnit task's XSD):
// <testsuites> of <testsuite package id name timestamp hostname tests failures errors time>,
// each with <properties>, its <testcase name classname time> (at most one <error> or
// <failure type message> in each), then <system-out> and <system-err>; no other attribute.
constexpr const char *JUNIT_XSD = R"(<?xml version="1.0" encoding="UTF-8"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" elementFormDefault="qualified">
  <xs:element name="testsuites">
    <xs:complexType>
      <xs:sequence>
        <xs:element name="testsuite" minOccurs="0" maxOccurs="unbounded">
          <xs:complexType>
            <xs:complexContent>
              <xs:extension base="testsuite">
                <xs:attribute name="package" type="token" use="required"/>
                <xs:attribute name="id" type="xs:int" use="required"/>
              </xs:extension>
            </xs:complexContent>
          </xs:complexType>
        </xs:element>
      </xs:sequence>
    </xs:complexType>
  </xs:element>
  <xs:complexType name="testsuite">
    <xs:sequence>
      <xs:element name="properties">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="property" minOccurs="0" maxOccurs="unbounded">
              <xs:complexType>
                <xs:attribute name="name" type="token" use="required"/>
                <xs:attribute name="value" type="xs:string" use="required"/>
              </xs:complexType>
            </xs:element>
          </xs:sequence>
        </xs:complexType>
      </xs:element>
      <xs:element name="testcase" minOccurs="0" maxOccurs="unbounded">
        <xs:complexType>
          <xs:choice minOccurs="0">
            <xs:element name="error" type="problem"/>
            <xs:element name="failure" type="problem"/>
          </xs:choice>
          <xs:attribute name="name" type="token" use="required"/>
          <xs:attribute name="classname" type="token" use="required"/>
          <xs:attribute name="time" type="xs:decimal" use="required"/>
        </xs:complexType>
      </xs:element>
      <xs:element name="system-out" type="pre"/>
      <xs:element name="system-err" type="pre"/>
    </xs:sequence>
    <xs:attribute name="name" type="token" use="required"/>
    <xs:attribute name="timestamp" type="timestamp" use="required"/>
    <xs:attribute name="hostname" type="token" use="required"/>
    <xs:attribute name="tests" type="xs:int" use="required"/>
    <xs:attribute name="failures" type="xs:int" use="required"/>
    <xs:attribute name="errors" type="xs:int" use="required"/>
    <xs:attribute name="time" type="xs:decimal" use="required"/>
  </xs:complexType>
  <xs:complexType name="problem">
    <xs:simpleContent>
      <xs:extension base="pre">
        <xs:attribute name="message" type="xs:string"/>
        <xs:attribute name="type" type="xs:string" use="required"/>
      </xs:extension>
    </xs:simpleContent>
  </xs:complexType>
  <xs:simpleType name="pre">
    <xs:restriction base="xs:string"><xs:whiteSpace value="preserve"/></xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="token">
    <xs:restriction base="xs:token"><xs:minLength value="1"/></xs:restriction>
  </xs:simpleType>
  <xs:simpleType name="timestamp">
    <xs:restriction base="xs:dateTime">
      <xs:pattern value="[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}"/>
    </xs:restriction>
  </xs:simpleType>
</xs:schema>
)";

// "" when `xml` validates against the schema (xmllint, Debian package libxml2-utils), else what
// xmllint says; "skip" without xmllint.
std::string junit_schema_errors(const Scratch &s, const std::string &xml) {
    if (std::system("command -v xmllint >/dev/null 2>&1") != 0) return "skip";
    const std::string xsd = s.file("junit.xsd", JUNIT_XSD);
    const fs::path out = s.dir / "xmllint.txt";
    const int rc = std::system(("xmllint --noout --schema '" + xsd + "' '" + xml + "' > '" + out.string() + "' 2>&1").c_str());
    return rc == 0 ? "" : slurp(out);
}

// Every way a run of the program can end, in --junit and --json: the outcome, the exit status,
// failure or error of its type, and a JUnit file the common schema takes.
TEST(ScenarioResults, EveryEndOfARunHasItsOutcome) {
    Scratch s;
    struct Case {
        const char *what, *scenario;  // the scenario file's text
        std::vector<std::string> args;
        int status;
        const char *outcome, *junit;  // junit: "failure=... type=T" or "error=... type=T", "" for none
        const char *failure;          // what the JSON's failure says (a part of it), "" for null
    };
    const std::string missing_image = (s.dir / "no-such.elf").string();
    const Case cases[] = {
        {"passed", "- wait: 50ms\n", {}, 0, "passed", "", ""},
        {"failed", "- wait: 50ms\n- expect: {led: right, lit: true}\n", {}, 2, "failed", "type=step", "case.yaml:2 expect"},
        {"cut short", "- wait: 50ms\n- wait: 2s\n", {"--until", "1"}, 5, "cut", "type=cut", ": run cut at 1"},
        {"an unknown step", "- wait: 50ms\n- frobnicate: 1\n", {}, 1, "rejected", "type=rejected", "case.yaml:2 "},
        {"a missing include", "- include: nowhere.yaml\n", {}, 1, "rejected", "type=rejected", "case.yaml:1 "},
        {"a missing image", "- wait: 50ms\n", {"IMAGE", missing_image}, 1, "rejected", "type=rejected", "no-such.elf:0 "},
        {"interrupted", "- wait: 60s\n", {"INTERRUPT"}, 130, "interrupted", "type=interrupted", ": stopped at"},
    };
    constexpr const char *READ = R"(
import sys, json, xml.etree.ElementTree as ET
d = json.load(open(sys.argv[1]))
f = d["failure"]
print("outcome=%s status=%d" % (d["outcome"], d["exit_status"]))
if f: print("failure=%s:%s %s" % (f.get("file", "").split("/")[-1], f.get("line", ""), f.get("step", f["message"])))
root = ET.parse(sys.argv[2]).getroot()
for tag in ("failure", "error"):
    for e in root.iter(tag): print("%s type=%s" % (tag, e.get("type")))
for p in root.iter("property"):
    if p.get("name") == "outcome": print("junit outcome=%s" % p.get("value"))
)";
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string sc = s.file("case.yaml", c.scenario);
        const std::string xml = (s.dir / "r.xml").string(), json = (s.dir / "r.json").string();
        fs::remove(xml), fs::remove(json);
        std::vector<std::string> args = {"--script", sc, "--junit", xml, "--json", json};
        std::string image = elf_path();
        bool interrupt = false;
        for (std::size_t i = 0; i < c.args.size(); ++i) {
            if (c.args[i] == "IMAGE") image = c.args[++i];
            else if (c.args[i] == "INTERRUPT") interrupt = true;
            else args.push_back(c.args[i]);
        }
        args.push_back(image);
        int status = -1;
        std::string err;
        if (interrupt) {  // Ctrl-C a second into the run
            std::string cmd = "timeout --preserve-status -s INT 1 '" + vboard_path() + "'";
            for (const auto &a : args) cmd += " '" + a + "'";
            const int rc = std::system((cmd + " >/dev/null 2>'" + (s.dir / "err").string() + "'").c_str());
            status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
            err = slurp(s.dir / "err");
        } else {
            const ProgramRun r = run_vboard(args, &s);
            status = r.status;
            err = r.err;
        }
        EXPECT_EQ(status, c.status) << err;
        ASSERT_TRUE(fs::exists(xml) && fs::exists(json)) << "no report: " << err;
        const std::string said = python(s, READ, {json, xml});
        EXPECT_NE(said.find("outcome=" + std::string(c.outcome) + " status=" + std::to_string(c.status)), std::string::npos) << said;
        EXPECT_NE(said.find("junit outcome=" + std::string(c.outcome)), std::string::npos) << said;
        if (*c.junit) {
            EXPECT_NE(said.find(c.junit), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find(" type="), std::string::npos) << said;
        }
        if (*c.failure) {
            EXPECT_NE(said.find("failure=" + std::string(c.failure)), std::string::npos) << said;
        } else {
            EXPECT_EQ(said.find("failure="), std::string::npos) << said;
        }
        EXPECT_EQ(said.find("step failed"), std::string::npos) << "only a step's own failure says so: " << said;
        const std::string schema = junit_schema_errors(s, xml);
        if (schema != "skip") {
            EXPECT_EQ(schema, "") << slurp(xml);
        }
    }
}

// The outcomes only the board or the firmware bring about, and each outcome's JUnit form against
// the schema (xmllint, where installed).
TEST(ScenarioResults, HaltsAndFatalErrorsAreErrorsOfTheirOwn) {
    Scratch s;
    vb::scenario::Scenario sc;
    sc.file = "ride.yaml";
    struct Case {
        int status;
        bool ok, cut;
        const char *outcome, *tag;
    } cases[] = {
        {4, false, false, "halted", "<error message=\"the board stopped\" type=\"halted\">"},
        {3, false, false, "fatal-error", "<error message=\"the board stopped\" type=\"fatal-error\">"},
        {0, true, false, "passed", ""},
        {5, true, true, "cut", "<failure message=\"the board stopped\" type=\"cut\">"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.outcome);
        vb::RunReport rep;
        rep.scenario = &sc;
        rep.result.ok = c.ok;
        rep.result.cut = c.cut;
        rep.result.message = "the board stopped";
        rep.exit_status = c.status;
        EXPECT_EQ(rep.outcome(), c.outcome);
        const std::string x = vb::junit_xml(rep);
        if (*c.tag) {
            EXPECT_NE(x.find(c.tag), std::string::npos) << x;
        }
        EXPECT_NE(vb::json_report(rep).find("\"outcome\": \"" + std::string(c.outcome) + "\""), std::string::npos);
        const std::string schema = junit_schema_errors(s, s.file("r.xml", x));
        if (schema != "skip") {
            EXPECT_EQ(schema, "") << x;
        }
    }
}

// The demo: summary.json beside summary.txt, the same as --json, with the ride's figures.
TEST(ScenarioResults, TheDemoWritesSummaryJson) {
    Scratch s;
    const std::string ride = s.file("ride.yaml", "# --- first\n- wait: 200ms\n- touch: {x: 1, y: 1}\n# --- second\n- wait: 100ms\n");
    const fs::path out = s.dir / "out";
    const std::string json = (s.dir / "demo.json").string(), xml = (s.dir / "demo.xml").string();
    const ProgramRun r = run_vboard({"--demo", ride, "--out", out.string(), "--json", json, "--junit", xml, elf_path()}, &s);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(out / "summary.json"), slurp(json));
    const std::string j = python(s, READ_JSON, {(out / "summary.json").string()});
    EXPECT_NE(j.find("outcome=passed status=0 done=3 total=3"), std::string::npos) << j;
    EXPECT_NE(j.find("ride=0 m, 0 km/h; pictures=2"), std::string::npos) << j;
    EXPECT_NE(python(s, READ_JUNIT, {xml}).find("tests=1 failures=0 errors=0"), std::string::npos);

    // A ride refused before it starts leaves its summary.json too.
    const std::string bad = s.file("bad.yaml", "- wait: 50ms\n- frobnicate: 1\n");
    const ProgramRun refused = run_vboard({"--demo", bad, "--out", out.string(), elf_path()}, &s);
    EXPECT_EQ(refused.status, 1) << refused.err;
    const std::string summary = slurp(out / "summary.json");
    EXPECT_NE(summary.find("\"outcome\": \"rejected\""), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"line\": 2,"), std::string::npos) << summary;
}

}  // namespace
}  // namespace qarn
