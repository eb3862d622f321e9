// Two builds of the firmware on one scenario (vboard-diff): both boards run the scenario's steps
// side by side on the virtual clock, the inputs reaching both at the same times, and are compared
// every `quantum` of virtual time until the first moment they differ: in the panel, in a named
// figure (app/scenario/figures.h), in the console, or in a line of the value-change dump
// (app/record/vcd.h). Board A runs the steps exactly as it would alone; the runs are
// deterministic, so that moment is the same on every run.
//
//   vb::DiffResult d = vb::diff_run(a, b, sc, {});
//   if (d.differ) std::printf("%s\n", d.message.c_str());   // both pictures in d.picture_a/_b
#pragma once
#include <filesystem>
#include <string>

#include "app/scenario/scenario.h"
#include "core/vtime.h"

namespace vb {

class Board;

struct DiffOptions {
    vtime quantum = ms(1);                     // how often the boards are compared
    std::filesystem::path out_dir = "out/diff";  // where both pictures go when they differ
};

struct DiffResult {
    bool differ = false;
    vtime at = 0;            // the first comparison that saw a difference
    std::string what;        // "the panel", "figure speed_kmh", "the console", "line board.led_left"
    std::string detail;      // both sides of it
    std::string message;     // all of it, one paragraph
    std::string picture_a, picture_b;  // the panels then
    scenario::Result run;    // the scenario on board A, up to there
};

DiffResult diff_run(Board &a, Board &b, const scenario::Scenario &sc, const DiffOptions &opt = {});

}  // namespace vb
