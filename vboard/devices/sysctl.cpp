#include "devices/sysctl.h"

#include "core/format.h"

namespace vb {

SysCtl::SysCtl(Soc &soc, std::uint32_t base, std::uint32_t iram)
    : KeptRegisters(soc, "sysctl", base, REGS), soc_(soc), iram_(iram), reports_(soc) {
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
    const std::uint32_t from = sram_from(cm);
    // (the cache's sets go in pairs, each pair a 4 KB page of the core's memory)
    if (from) soc_.set_memory_present(iram_, from, false);
    if (from < IRAM_SIZE) soc_.set_memory_present(iram_ + from, IRAM_SIZE - from, true);
    if (cm != CM_SRAM_8K) {
        reports_(cm, [&] {
            const std::string what = cm == CM_CACHE_4K ? "the 4 KB cache" : cm == CM_CACHE_8K ? "the 8 KB cache"
                                                                                             : "the reserved cache mode 10, taken as the 8 KB cache,";
            return "sysctl: SYSCFG " + hex32(cfg) + " turns on " + what +
                   ", whose lines the board does not model (it fills none; the tags stay as software wrote them): memory is read "
                   "and written as with the cache off, at its uncached cost; the internal memory " +
                   hex32(iram_) + ".." + hex32(iram_ + from - 1) + " holds the cache, not SRAM (an access there aborts)";
        });
    }
    if (WE.in(cfg)) {
        reports_(4, [&] {
            return "sysctl: SYSCFG " + hex32(cfg) +
                   " turns on the write buffer, which the board does not model: a write costs its whole bus cycle";
        });
    }
}

}  // namespace vb
