/*
 * Keeps the system registers through KeptRegisters and checks SYSCFG's cache mode at construction,
 * on reset, after a state load and after a write at its address.
 */
#include "devices/sysctl.h"

#include "core/format.h"

namespace vb {

SysCtl::SysCtl(Soc &soc, std::uint32_t base) : KeptRegisters(soc, "sysctl", base, REGS), reports_(soc) {
    // Two windows are mapped because SBUSCON lies 0x40000 above the base, far from the three
    // registers in the first 0x0c bytes.
    soc.map(base + SYSCFG, 0x0c, *this);
    soc.map(base + SBUSCON, 0x04, *this);
    apply();
}

bool SysCtl::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    const bool hit = KeptRegisters::write(addr, size, value);
    if (addr == base() + SYSCFG) apply();
    return hit;
}

void SysCtl::reset() {
    KeptRegisters::reset();
    apply();
}

void SysCtl::state(StateIO &io) {
    KeptRegisters::state(io);
    io(reports_);
    if (io.loading()) apply();
}

void SysCtl::apply() {
    const std::uint32_t cfg = value(SYSCFG);
    const unsigned cm = CM.get(cfg);
    if (cm == CM_RESERVED) {
        reports_(cm, [&] {
            return "sysctl: SYSCFG " + hex32(cfg) + " sets the reserved cache mode 10, taken as the 8 KB cache";
        });
    }
}

}  // namespace vb
