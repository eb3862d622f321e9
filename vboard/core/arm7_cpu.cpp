#include "core/arm7_cpu.h"

namespace vb {

namespace {

arm7::Mode mode_of(unsigned m) { return static_cast<arm7::Mode>(m & CPSR_MODE); }

}  // namespace

Arm7Cpu::Arm7Cpu(arm7::Bus &bus) : core_(bus) {}

void Arm7Cpu::map(const Memory::Region &r, bool writable) { core_.map_memory(r.base, r.size, r.host, r.size, writable); }

std::uint32_t Arm7Cpu::reg(Reg r) const {
    if (r == CPSR) return core_.cpsr();
    if (r == SPSR) return core_.spsr(mode_of(core_.cpsr()));
    return core_.reg(r);
}

void Arm7Cpu::set_reg(Reg r, std::uint32_t v) {
    if (r == CPSR) core_.set_cpsr(v);
    else if (r == SPSR) core_.set_spsr(mode_of(core_.cpsr()), v);
    else core_.set_reg(r, v);
}

std::uint32_t Arm7Cpu::banked(Mode m, Reg r) const {
    if (r == SPSR) return core_.spsr(mode_of(m));
    if (r == CPSR) return core_.cpsr();
    if (r == PC) return core_.reg(15);
    return core_.banked(mode_of(m), r);
}

void Arm7Cpu::set_banked(Mode m, Reg r, std::uint32_t v) {
    if (r == SPSR) core_.set_spsr(mode_of(m), v);
    else if (r == CPSR) core_.set_cpsr(v);
    else if (r == PC) core_.set_reg(15, v);
    else core_.set_banked(mode_of(m), r, v);
}

void Arm7Cpu::invalidate(std::uint32_t addr, std::uint64_t len) {
    if (len >= 0x100000000ULL - addr) core_.invalidate_all();
    else core_.invalidate(addr, static_cast<std::uint32_t>(len));
}

}  // namespace vb
