// What a failing step leaves behind: a folder (out/failure/, or under --out) holding the moment
// of failure, to look at and to open again.
//
//   state.qst     the whole board at the start of the failing step (vboard --load-state)
//   console.log   everything the console printed
//   panel.gif     the panel through the last seconds before the failure (at least 5 s, from the
//                 state kept that far back: the steps are played again from it, on a board of
//                 their own, which reproduces the failure, bit for bit)
//   lines.vcd     the board's lines and interrupt states over the same stretch
//   seen.png      the panel as the failure found it
//   failure.txt   where, the step, what was expected and what was seen, and the files
//   replay.sh     vboard --load-state failure/state.qst --window --gdb 0 IMAGE: that moment in
//                 the window, with GDB attached
//
//   vb::scenario::BoardTarget t(board, {.keep_states = true});
//   auto r = vb::scenario::run(t, sc);
//   if (!r.ok && r.failed) write_failure_bundle(t, sc, r, {"out/failure", ...});
#pragma once
#include <filesystem>
#include <string>

#include "app/scenario/board_target.h"

namespace vb::scenario {

struct FailureBundleOptions {
    std::filesystem::path dir = "out/failure";
    std::string program = "vboard";  // as replay.sh starts it
    std::string image;               // the image file, as replay.sh names it
    BoardOptions board;              // the board the steps are played again on (--cpi...)
    RunOptions run;                  // as the run had them (until)
};

struct FailureBundle {
    std::string error;      // "" or what could not be written
    bool reproduced = false;  // the steps played again failed the same way at the same time
    std::string replay_message;  // how the steps played again ended
};

FailureBundle write_failure_bundle(const BoardTarget &target, const Scenario &sc, const Result &r,
                                   const FailureBundleOptions &opt);

}  // namespace vb::scenario
