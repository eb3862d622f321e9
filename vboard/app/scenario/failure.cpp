// What a failing step leaves behind (see failure.h).
#include "app/scenario/failure.h"

#include <stdexcept>

#include "app/record/gif.h"
#include "app/record/screenshot.h"
#include "app/record/vcd.h"
#include "app/scenario/results.h"
#include "core/format.h"
#include "machine/snapshot.h"

namespace vb::scenario {

namespace fs = std::filesystem;

namespace {

// A path for the shell, in single quotes.
std::string shell_quoted(const std::string &s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string absolute(const std::string &p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a.lexically_normal().string();
}

}  // namespace

FailureBundle write_failure_bundle(const BoardTarget &target, const Scenario &sc, const Result &r,
                                   const FailureBundleOptions &opt) {
    FailureBundle out;
    auto err = [&](const std::string &e) {
        if (out.error.empty() && !e.empty()) out.error = e;
    };
    const auto &kept = target.checkpoints();
    Board &board = target.board();
    if (!r.failed || kept.empty() || kept.back().step != *r.failed || !board.image()) {
        out.error = "no state was kept of the failing step";
        return out;
    }
    std::error_code ec;
    fs::create_directories(opt.dir, ec);
    if (ec || !fs::is_directory(opt.dir)) {
        out.error = opt.dir.string() + ": cannot create the folder" + (ec ? ": " + ec.message() : std::string());
        return out;
    }
    const fs::path state = opt.dir / "state.qst";
    err(write_text_file((opt.dir / "console.log").string(), board.console()));
    std::string e;
    if (!save_panel(board, (opt.dir / "seen.png").string(), e)) err(e);

    // The board at the start of the failing step, on a board of its own.
    BoardOptions bo = opt.board;
    bo.console_sink = {};
    Board replay(bo);
    replay.load(*board.image(), Boot::Reset);
    replay.core().load_state(kept.back().state);
    if (!save_state_file(replay, state.string(), e)) err(e);

    // The last seconds played again from the oldest state kept, recorded.
    const Checkpoint &from = kept.front();
    replay.core().load_state(from.state);
    try {
        PanelRecorder gif(replay, (opt.dir / "panel.gif").string());
        VcdRecorder vcd(replay, (opt.dir / "lines.vcd").string());
        BoardTargetOptions to = target.options();
        to.keep_states = false;
        BoardTarget t(replay, to);
        RunOptions ro = opt.run;
        ro.on_step = {};
        ro.on_print = {};
        ro.first_step = from.step;
        ro.uart_cursor = from.uart_cursor;
        Result again = run(t, sc, ro);
        out.replay_message = again.message;
        out.reproduced = again.failed == r.failed && again.end == r.end && again.seen == r.seen;
        err(gif.finish());
        err(vcd.finish());
    } catch (const std::exception &x) {
        err(x.what());
    }

    const Step &s = sc.steps[*r.failed];
    const std::string image = absolute(opt.image);
    std::string replay_line = shell_quoted(opt.program) + " --load-state " + shell_quoted(absolute(state.string())) +
                              " --window --gdb 0 " + shell_quoted(image);
    err(write_text_file((opt.dir / "replay.sh").string(),
                        "#!/bin/sh\n"
                        "# The board as the failing step found it (" + s.where + ", " + seconds_text(kept.back().time, 6) +
                            "),\n# in the window with GDB attached on a free port named on standard error\n"
                            "# (gdb-multiarch -x tools/vboard.gdb, then target remote :PORT).\n"
                            "exec " + replay_line + " \"$@\"\n"));
    fs::permissions(opt.dir / "replay.sh", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, ec);
    std::string text = "step failed: " + s.where + ": " + s.text + "\n" + "expected: " + r.expected + "\n" +
                       "seen:     " + r.seen + "\n" + "at:       " + seconds_text(r.end, 6) + " of virtual time\n\n" +
                       "state.qst    the board at the start of the step (" + seconds_text(kept.back().time, 6) + ")\n" +
                       "panel.gif    the panel from " + seconds_text(from.time, 6) + " to the failure\n" +
                       "lines.vcd    the lines and interrupts over the same stretch\n" +
                       "seen.png     the panel at the failure\n" + "console.log  the console\n" +
                       "replay.sh    " + replay_line + "\n\n" +
                       (out.reproduced ? "The steps played again from " + seconds_text(from.time, 6) +
                                             " failed the same way at the same time.\n"
                                       : "The steps played again did not fail the same way: " + out.replay_message + "\n");
    err(write_text_file((opt.dir / "failure.txt").string(), text));
    return out;
}

}  // namespace vb::scenario
