// The ARM7TDMI's debug logic on the board's core (see debug_port.h).
#include "core/debug_port.h"

#include "core/arm_store.h"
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
    // The units' registers: the check is on while one of them is enabled.
    std::vector<std::uint32_t> units;
    for (unsigned base : {jtag::WP0_ADDR, jtag::WP1_ADDR})
        if (tap_.ice_read(base + 4) & jtag::WP_ENABLE)
            for (unsigned k = 0; k < 6; ++k) units.push_back(tap_.ice_read(base + k));
    const bool want = !units.empty();
    if (want == checking_ && units == units_) return;
    units_ = units;
    checking_ = want;
    watch_hit_ = false;
    if (!want) {
        core_.set_instruction_check({});
        return;
    }
    core_.set_instruction_check([this](std::uint32_t pc) { return check(pc); });
}

// Before each instruction: the stop a watchpoint asked for after the previous one, the fetch
// of this one, and the data accesses it is about to make (from its encoding and the registers;
// a load's data from memory).
bool DebugPort::check(std::uint32_t pc) {
    if (watch_hit_) {
        watch_hit_ = false;
        stop_ = {jtag::DebugEntry::Watchpoint, pc};
        return true;
    }
    const std::uint32_t cpsr = core_.reg(CPSR);
    const bool t = cpsr & CPSR_T, user = (cpsr & CPSR_MODE) == MODE_USR;
    std::uint32_t insn = 0;
    core_.read_memory(pc, &insn, t ? 2 : 4);
    if (tap_.matches({pc, insn, t ? 2u : 4u, false, true, user})) {
        stop_ = {jtag::DebugEntry::Breakpoint, pc};
        return true;
    }
    if (!t && !condition_passed(insn, cpsr)) return false;
    auto reg = [&](unsigned n) { return n == 15 ? pc + (t ? 4 : 8) : core_.reg(static_cast<Reg>(n)); };
    const StoreEffect e = t ? decode_thumb_store(static_cast<std::uint16_t>(insn), reg)
                            : decode_store(insn, reg, cpsr & CPSR_C);
    if (!e.transfer || e.size == 0) return false;
    // Each bus access: a single transfer, or one word after the other of a multiple one (a
    // store's words from the registers of its list, in order).
    const unsigned size = e.multiple ? 4 : e.size;
    unsigned next_reg = 0;
    for (std::uint32_t off = 0; off < e.size; off += size) {
        const std::uint32_t addr = e.addr + off;
        std::uint32_t data = 0;
        if (e.store && !e.multiple) {
            data = e.value;
        } else if (e.store) {
            const std::uint32_t list = t ? (insn & 0xff) | ((insn & 0x100) ? 0x4000 : 0) : insn & 0xffff;
            while (next_reg < 16 && !(list & (1u << next_reg))) ++next_reg;
            data = next_reg < 16 ? reg(next_reg++) : 0;
        } else {
            core_.read_memory(addr, &data, size);
        }
        if (tap_.matches({addr, data, size, e.store, false, user})) watch_hit_ = true;
    }
    return false;
}

void DebugPort::service() {
    if (reset_held_) return;
    if (stop_.why != jtag::DebugEntry::None) {
        const Stop s = stop_;
        stop_ = {};
        if (!tap_.in_debug() && core_.reg(PC) == s.pc) tap_.enter_debug(s.why, s.pc, thumb());
    }
    if (tap_.debug_request()) tap_.enter_debug(jtag::DebugEntry::Request, core_.reg(PC), thumb());
    if (!tap_.in_debug()) update_check();
}

}  // namespace vb
