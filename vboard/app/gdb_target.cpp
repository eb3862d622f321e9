// Scenario steps under the debugger (see gdb_target.h).
#include "app/gdb_target.h"

namespace vb {

bool GdbTarget::run_until(vtime deadline, const std::function<bool()> &cond) {
    if (!stub_) return BoardTarget::run_until(deadline, cond);
    // The stub is served before the condition is asked, and an empty cond counts as not yet met.
    return BoardTarget::run_until(deadline, [&] {
        stub_->service();
        return cond && cond();
    });
}

namespace {
constexpr const char *RESET_BY_DEBUGGER = "the debugger reset the board";
}

// Compares the core's reset count with the one noted when the scenario started; without a stub the
// answer is false.
bool GdbTarget::reset_by_debugger() const { return stub_ && board_.core().resets() != resets_; }

std::string GdbTarget::halted() const { return reset_by_debugger() ? RESET_BY_DEBUGGER : BoardTarget::halted(); }

std::string GdbTarget::stopped() const { return reset_by_debugger() ? RESET_BY_DEBUGGER : BoardTarget::stopped(); }

scenario::Result run_restarting(GdbTarget &target, const scenario::Scenario &sc, const scenario::RunOptions &ro,
                                const std::function<void()> &restarted) {
    for (;;) {
        // Taken anew for each start: with the old count, the reset just handled would count
        // against the next run too.
        target.resets_ = target.board_.core().resets();
        scenario::Result r = scenario::run(target, sc, ro);
        // A kill ends the run even when a reset came before it.
        if (!target.reset_by_debugger() || (target.stub_ && target.stub_->killed())) return r;
        if (restarted) restarted();
    }
}

}  // namespace vb
