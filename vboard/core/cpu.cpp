#include "core/cpu.h"

namespace vb {

bool valid_mode(std::uint32_t cpsr) {
    switch (cpsr & CPSR_MODE) {
    case MODE_USR: case MODE_FIQ: case MODE_IRQ: case MODE_SVC: case MODE_ABT: case MODE_UND: case MODE_SYS: return true;
    default: return false;
    }
}

const char *cpu_name(CpuKind k) { return k == CpuKind::Arm7tdmi ? "arm7tdmi" : "unicorn"; }

std::optional<CpuKind> cpu_from_name(const std::string &name) {
    if (name == "arm7tdmi") return CpuKind::Arm7tdmi;
    if (name == "unicorn") return CpuKind::Unicorn;
    return std::nullopt;
}

CpuRegisters::Bank CpuRegisters::bank_of(unsigned mode) {
    switch (mode & CPSR_MODE) {
    case MODE_FIQ: return FIQ;
    case MODE_IRQ: return IRQ;
    case MODE_SVC: return SVC;
    case MODE_ABT: return ABT;
    case MODE_UND: return UND;
    default: return USR;
    }
}

std::uint32_t CpuRegisters::get(unsigned mode, Reg n) const {
    const Bank b = bank_of(mode);
    if (n <= R7) return r[n];
    if (n <= R12) return r8_12[b == FIQ][n - R8];
    switch (n) {
    case SP: return sp[b];
    case LR: return lr[b];
    case PC: return pc;
    case CPSR: return cpsr;
    case SPSR: return spsr[b];
    default: return 0;
    }
}

void CpuRegisters::set(unsigned mode, Reg n, std::uint32_t v) {
    const Bank b = bank_of(mode);
    if (n <= R7) r[n] = v;
    else if (n <= R12) r8_12[b == FIQ][n - R8] = v;
    else if (n == SP) sp[b] = v;
    else if (n == LR) lr[b] = v;
    else if (n == PC) pc = v;
    else if (n == CPSR) cpsr = v;
    else if (n == SPSR && b != USR) spsr[b] = v;
}

namespace {
constexpr Mode BANKED_MODES[] = {MODE_USR, MODE_FIQ, MODE_IRQ, MODE_SVC, MODE_ABT, MODE_UND};
constexpr Reg BANKED_REGS[] = {R8, R9, R10, R11, R12, SP, LR, SPSR};
}  // namespace

CpuRegisters Cpu::registers() const {
    CpuRegisters x;
    for (unsigned i = 0; i < 8; ++i) x.r[i] = reg(static_cast<Reg>(i));
    x.pc = reg(PC);
    x.cpsr = reg(CPSR);
    for (Mode m : BANKED_MODES)
        for (Reg r : BANKED_REGS)
            if (r != SPSR || m != MODE_USR) x.set(m, r, banked(m, r));
    return x;
}

// (the CPSR first: the banks of its mode are then written through it like the others)
void Cpu::set_registers(const CpuRegisters &x) {
    set_reg(CPSR, x.cpsr);
    for (Mode m : BANKED_MODES)
        for (Reg r : BANKED_REGS)
            if (r != SPSR || m != MODE_USR) set_banked(m, r, x.get(m, r));
    for (unsigned i = 0; i < 8; ++i) set_reg(static_cast<Reg>(i), x.r[i]);
    set_reg(PC, x.pc);
}

std::uint32_t CpuRegisterView::reg(unsigned r) const {
    if (!(have_ >> r & 1)) {
        v_[r] = cpu_.reg(static_cast<Reg>(r));
        have_ |= 1u << r;
    }
    return v_[r];
}

std::uint32_t CpuRegisterView::user_reg(unsigned r) const { return cpu_.banked(MODE_USR, static_cast<Reg>(r)); }

arm7::Accesses accesses_now(const Cpu &cpu, const arm7::Decoded &d, std::uint32_t pc) {
    if (!arm7::transfers_data(d)) return {};
    return arm7::data_accesses(d, pc, cpu.reg(CPSR), CpuRegisterView(cpu));
}

}  // namespace vb
