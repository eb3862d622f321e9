// Scenario steps under the debugger (see gdb_target.h).
#include "app/gdb_target.h"

namespace vb {

bool GdbTarget::run_until(vtime deadline, const std::function<bool()> &cond) {
    if (!stub_) return BoardTarget::run_until(deadline, cond);
    return BoardTarget::run_until(deadline, [&] {
        stub_->service();
        return cond && cond();
    });
}

}  // namespace vb
