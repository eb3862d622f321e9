/*
 * Latches the low byte written at the base address and hands the old and new values to each
 * watcher; reads are refused.
 */
#include "devices/segs.h"

namespace vb {

Segs::Segs(Soc &soc, std::uint32_t base) : Device("segs"), base_(base) { soc.map(base, SIZE, *this); }

bool Segs::read(std::uint32_t, unsigned, std::uint32_t &) { return false; }

bool Segs::write(std::uint32_t addr, unsigned, std::uint32_t value) {
    if (addr != base_) return false;
    std::uint8_t old = value_;
    value_ = static_cast<std::uint8_t>(value);
    for (auto &w : watchers_) w(old, value_);
    return true;
}

}  // namespace vb
