// The ARM7TDMI's debug logic on the board's core (see debug_port.h).
#include "core/debug_port.h"

#include "core/core.h"

namespace vb {

DebugPort::DebugPort(Core &core, std::uint32_t idcode) : core_(core), tap_(idcode, this) {
    tap_.set_report([this](const std::string &line) { core_.report(line); });
}

DebugPort::~DebugPort() {
    if (checking_) core_.set_instruction_check({});
    core_.hold(false);
}

bool DebugPort::thumb() const { return core_.reg(CPSR) & CPSR_T; }

void DebugPort::debug_state(bool entered, std::uint32_t pc, bool thumb) {
    core_.hold(entered);
    if (entered) return;
    std::uint32_t cpsr = core_.reg(CPSR);
    core_.set_reg(CPSR, thumb ? cpsr | CPSR_T : cpsr & ~CPSR_T);
    core_.set_reg(PC, pc & ~(thumb ? 1u : 3u));
}

void DebugPort::system_reset(bool asserted) {
    if (asserted == reset_held_) return;
    reset_held_ = asserted;
    core_.reset();
    tap_.core_reset();
    core_.hold(asserted);
    if (!asserted && tap_.debug_request()) tap_.enter_debug(jtag::DebugEntry::Request, core_.reg(PC), thumb());
}

void DebugPort::update_check() {
    // The fetch units' registers: the check is on while one of them is enabled.
    std::vector<std::uint32_t> units;
    for (unsigned base : {jtag::WP0_ADDR, jtag::WP1_ADDR}) {
        const std::uint32_t ctrl = tap_.ice_read(base + 4), mask = tap_.ice_read(base + 5);
        const bool may_fetch = !(ctrl & jtag::WP_NOPC) || (mask & jtag::WP_NOPC);
        if ((ctrl & jtag::WP_ENABLE) && may_fetch)
            for (unsigned k = 0; k < 6; ++k) units.push_back(tap_.ice_read(base + k));
        else if ((ctrl & jtag::WP_ENABLE) && !data_reported_) {
            data_reported_ = true;
            core_.report("EmbeddedICE: a watchpoint unit set for data accesses is not watched on this board "
                         "(breakpoints on instruction fetches are)");
        }
    }
    const bool want = !units.empty();
    if (want == checking_ && units == fetch_units_) return;
    fetch_units_ = units;
    checking_ = want;
    if (!want) {
        core_.set_instruction_check({});
        return;
    }
    core_.set_instruction_check([this](std::uint32_t pc) {
        const bool t = thumb();
        std::uint32_t insn = 0;
        core_.read_memory(pc, &insn, t ? 2 : 4);
        const bool user = (core_.reg(CPSR) & 0x1f) == MODE_USR;
        if (!tap_.matches({pc, insn, t ? 2u : 4u, false, true, user})) return false;
        bp_hit_ = true;
        bp_pc_ = pc;
        return true;
    });
}

void DebugPort::service() {
    if (reset_held_) return;
    if (bp_hit_) {
        bp_hit_ = false;
        if (!tap_.in_debug() && core_.reg(PC) == bp_pc_)
            tap_.enter_debug(jtag::DebugEntry::Breakpoint, bp_pc_, thumb());
    }
    if (tap_.debug_request()) tap_.enter_debug(jtag::DebugEntry::Request, core_.reg(PC), thumb());
    if (!tap_.in_debug()) update_check();
}

}  // namespace vb
