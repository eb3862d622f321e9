// A scenario's outcome for machines: JUnit XML for a CI server (--junit), JSON (--json, and the
// headless demo's summary.json).
//
//   Outcomes: passed; cut (short by --until: not passed); failed (a step: which); rejected (the
//   scenario or the image refused before the run: file and line); interrupted (Ctrl-C, the
//   window's stop or close); halted (the board); fatal-error (the firmware's report).
//
//   JUnit   one <testsuite> of one <testcase>, named after the scenario's `name:` (or its file),
//           in the common JUnit XML schema (the Ant task's: no attribute of its own); a failing
//           step is a <failure type="step"> whose message is "FILE:LINE: step failed: STEP" and
//           whose text says what was expected and what was seen; a run cut short is a
//           <failure type="cut">; a scenario refused, an interrupt, a fatal error of the firmware
//           or a halt of the board is an <error> of that type. The console is the suite's
//           <system-out>. `time` is the host's seconds; the virtual time, the steps done and
//           the outcome are properties.
//   JSON    {"scenario", "name", "description", "outcome", "exit_status", "steps_done",
//           "steps_total", "virtual_time_s", "virtual_time_ps", "failure": null or {"file",
//           "line", "where", "step", "expected", "seen", "message"} (a failing step), {"file",
//           "line", "message"} (a refusal) or {"message"}} and, for the demo, "ride": the
//           summary's figures.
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
    // A refusal before the run (result.rejected): where ("" and 0 when it has no place).
    std::string rejected_file;
    int rejected_line = 0;

    // "passed", "cut", "failed", "rejected", "interrupted", "halted" or "fatal-error".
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
