// A scenario's outcome for machines: --junit writes JUnit XML and --json JSON from --script and
// --demo, and the demo leaves summary.json beside summary.txt. Both are read back by Python's
// own XML and JSON parsers, as a CI server would read them.
#include <gtest/gtest.h>

#include <filesystem>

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
print("root=%s tests=%s failures=%s errors=%s" % (root.tag, root.get("tests"), root.get("failures"), root.get("errors")))
for case in root.iter("testcase"):
    print("case=%s" % case.get("name"))
    for tag in ("failure", "error"):
        for f in case.iter(tag):
            print("%s=%s type=%s" % (tag, f.get("message"), f.get("type")))
            print("text=%s" % f.text.replace("\n", "|"))
    out = case.find("system-out")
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
}

}  // namespace
}  // namespace qarn
