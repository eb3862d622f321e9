// Scenario steps under the debugger: the steps' runs go through the GDB stub, which looks at its
// socket between the board's slices and serves GDB for as long as GDB holds the target (virtual
// time stands still meanwhile). A reset by GDB (`monitor reset`, `run`) takes the board back to
// its start, so the scenario starts again from its first step too: run_restarting() does that.
//
//   vb::GdbTarget target(board, &stub);
//   auto r = vb::run_restarting(target, sc, ro, [] { /* say so */ });
#pragma once
#include "app/gdbstub.h"
#include "app/scenario/board_target.h"

namespace vb {

class GdbTarget : public scenario::BoardTarget {
public:
    // Without a stub (nullptr) the steps run as on a plain board.
    GdbTarget(Board &board, GdbStub *stub, scenario::BoardTargetOptions opt = {})
        : BoardTarget(board, opt), stub_(stub), board_(board), resets_(board.core().resets()) {}
    bool run_until(vtime deadline, const std::function<bool()> &cond) override;
    // A reset by GDB since the scenario (last) started stops its run, as from outside.
    std::string halted() const override;
    std::string stopped() const override;
    bool reset_by_debugger() const;

protected:
    friend scenario::Result run_restarting(GdbTarget &, const scenario::Scenario &, const scenario::RunOptions &,
                                           const std::function<void()> &);
    GdbStub *stub_;
    Board &board_;
    unsigned resets_;  // the board's resets when the scenario (last) started
};

// scenario::run on the target, from its first step again after each reset by GDB (`restarted`
// is told before each new start).
scenario::Result run_restarting(GdbTarget &target, const scenario::Scenario &sc, const scenario::RunOptions &ro,
                                const std::function<void()> &restarted);

}  // namespace vb
