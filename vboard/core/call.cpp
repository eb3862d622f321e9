// Core::call: a routine of the program run from the host (see core/core.h).
#include <stdexcept>

#include "core/core.h"
#include "core/format.h"

namespace vb {

CallResult Core::call(std::uint32_t addr, std::span<const std::uint32_t> args, vtime limit) {
    seal();
    if (in_call_ || in_run_) throw std::logic_error("Core::call: nested call");
    const CpuRegisters saved = cpu_.registers();
    bool idle_before = idle_;

    std::uint32_t cpsr0 = reg(CPSR);
    cpu_.set_reg(CPSR, (cpsr0 & ~(CPSR_MODE | CPSR_T)) | MODE_SVC);
    std::uint32_t sp = reg(SP);
    if (sp <= map_.ram_base + 0x1000 || sp > map_.ram_base + map_.ram_size) sp = map_.call_stack;
    sp = (sp - 64) & ~7u;
    if (args.size() > 4) {
        sp = (sp - 4 * static_cast<std::uint32_t>(args.size() - 4)) & ~7u;
        for (std::size_t i = 4; i < args.size(); ++i) write32(sp + 4 * static_cast<std::uint32_t>(i - 4), args[i]);
    }
    for (unsigned i = 0; i < 4; ++i) cpu_.set_reg(static_cast<Reg>(i), i < args.size() ? args[i] : 0);
    cpu_.set_reg(SP, sp);
    cpu_.set_reg(LR, Bus::TRAP_ADDR);
    cpu_.set_reg(PC, addr);  // an odd address enters a Thumb routine
    debug_.bp_stop_pc = 1;
    idle_ = false;

    CallResult r;
    vtime start = now();
    in_call_ = true;
    if (arm_ && !debug_.has_breakpoint(Bus::TRAP_ADDR)) arm_->core().add_breakpoint(Bus::TRAP_ADDR);
    Stop s;
    do {
        s = run_until(start + limit);
    } while (s == Stop::Breakpoint);
    in_call_ = false;
    if (arm_ && !debug_.has_breakpoint(Bus::TRAP_ADDR)) arm_->core().remove_breakpoint(Bus::TRAP_ADDR);
    r.elapsed = now() - start;
    if (s == Stop::CallReturn) {
        r.returned = true;
        r.r0 = reg(R0);
        r.r1 = reg(R1);
    } else {
        std::uint32_t pc = reg(PC);
        std::string in = machine_.routine_at(pc);
        r.error = s == Stop::Time ? "did not return within " + seconds_text(limit) + " of virtual time"
                  : s == Stop::Halted ? "the board halted: " + halted_
                                      : std::string("the run was stopped");
        r.error += " (pc " + hex32(pc) + (in.empty() ? std::string() : " in " + in) + ")";
    }
    std::uint32_t flags = reg(CPSR) & (CPSR_I | CPSR_F);
    cpu_.set_registers(saved);
    cpu_.set_reg(CPSR, (reg(CPSR) & ~(CPSR_I | CPSR_F)) | flags);
    idle_ = idle_before;
    debug_.bp_stop_pc = 1;
    return r;
}

}  // namespace vb
