// A scenario's outcome for machines: JUnit XML for a CI server (--junit), JSON (--json, and the
// headless demo's summary.json).
//
//   JUnit   one <testsuite> of one <testcase>, named after the scenario's `name:` (or its file);
//           a failing step is a <failure> whose message is "FILE:LINE: step failed: STEP" and
//           whose text says what was expected and what was seen; a scenario the board cannot
//           run, a fatal error of the firmware or a halt of the board is an <error>; the
//           console is the case's <system-out>. `time` is the host's seconds; the virtual time
//           is a property.
//   JSON    {"scenario", "name", "description", "outcome" (passed, cut, failed, rejected,
//           interrupted), "exit_status", "steps_done", "steps_total", "virtual_time_s",
//           "virtual_time_ps", "failure": null or {"file", "line", "step", "expected", "seen",
//           "message"}} and, for the demo, "ride": the summary's figures.
#pragma once
#include <string>

#include "core/vtime.h"
#include "app/scenario/scenario.h"

namespace vb {

struct RideFigures;

struct RunReport {
    const scenario::Scenario *scenario = nullptr;
    scenario::Result result;
    int exit_status = 0;
    bool interrupted = false;
    std::string console;              // what the console printed
    double host_seconds = 0;          // how long the run took
    const RideFigures *ride = nullptr;  // the demo's figures, when known
    std::string extra_json;           // more members of the JSON object ("\"pictures\": [...]"), or ""

    // "passed", "cut", "failed", "rejected" or "interrupted".
    std::string outcome() const;
};

std::string junit_xml(const RunReport &r);
std::string json_report(const RunReport &r);

// JSON string and XML text escaping.
std::string json_string(const std::string &s);
std::string xml_text(const std::string &s);

// Writes the whole text to the file, every step checked (core/files.h); "" or
// "FILE: cannot write: reason".
std::string write_text_file(const std::string &path, const std::string &text);

}  // namespace vb
