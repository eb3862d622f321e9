// Scenario steps under the debugger: the steps' runs go through the GDB stub, which looks at its
// socket between the board's slices and serves GDB for as long as GDB holds the target (virtual
// time stands still meanwhile).
//
//   vb::GdbTarget target(board, &stub);
//   auto r = vb::scenario::run(target, sc);
#pragma once
#include "app/gdbstub.h"
#include "app/scenario/board_target.h"

namespace vb {

class GdbTarget : public scenario::BoardTarget {
public:
    // Without a stub (nullptr) the steps run as on a plain board.
    GdbTarget(Board &board, GdbStub *stub, scenario::BoardTargetOptions opt = {})
        : BoardTarget(board, opt), stub_(stub) {}
    bool run_until(vtime deadline, const std::function<bool()> &cond) override;

protected:
    GdbStub *stub_;
};

}  // namespace vb
