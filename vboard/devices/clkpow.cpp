#include "devices/clkpow.h"

#include "devices/regs.h"

namespace vb {

ClockPower::ClockPower(Soc &soc) : Device("clkpow"), soc_(soc) {
    reset();
    soc_.map(BASE, SIZE, *this);
}

void ClockPower::reset() {
    pllcon_ = 0x38080;
    clkcon_ = 0x7ff8;
    clkslow_ = 0x9;
    locktime_ = 0xfff;
    mclk_ = mclk_for(pllcon_, clkslow_);
}

std::uint32_t ClockPower::mclk_for(std::uint32_t pllcon, std::uint32_t clkslow) {
    if (clkslow & 0x10) {
        std::uint32_t v = clkslow & 0xf;
        return v ? CLKIN / (2 * v) : CLKIN;
    }
    std::uint64_t mdiv = (pllcon >> 12) & 0xff, pdiv = (pllcon >> 4) & 0x3f, sdiv = pllcon & 3;
    return static_cast<std::uint32_t>((mdiv + 8) * CLKIN / ((pdiv + 2) << sdiv));
}

void ClockPower::recompute(bool relock) {
    std::uint32_t hz = mclk_for(pllcon_, clkslow_);
    vtime stall = 0;
    if (relock && !(clkslow_ & 0x10)) stall = cycles_to_ps(locktime_ & 0xfff, CLKIN);
    if (hz == mclk_ && stall == 0) return;
    mclk_ = hz;
    if (hooks_.mclk_changed) hooks_.mclk_changed(stall);
}

bool ClockPower::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    std::uint32_t r;
    switch (addr & ~3u) {
    case PLLCON: r = pllcon_; break;
    case CLKCON: r = clkcon_; break;
    case CLKSLOW: r = clkslow_; break;
    case LOCKTIME: r = locktime_; break;
    default: return false;
    }
    value = lane_read(r, addr, size);
    return true;
}

bool ClockPower::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    switch (addr & ~3u) {
    case PLLCON:
        pllcon_ = lane_merge(pllcon_, addr, size, value) & 0xff3f3;
        recompute(true);
        return true;
    case CLKCON: {
        clkcon_ = lane_merge(clkcon_, addr, size, value) & 0x7fff;
        if (hooks_.gates_changed) hooks_.gates_changed();
        if (clkcon_ & 1) {
            if (!reported_stop_) {
                reported_stop_ = true;
                soc_.report("clkpow: CLKCON STOP bit set: stop mode is not modelled, taken as idle mode");
            }
        }
        if ((clkcon_ & 5) && hooks_.idle) hooks_.idle();
        return true;
    }
    case CLKSLOW:
        clkslow_ = lane_merge(clkslow_, addr, size, value) & 0x3f;
        recompute(false);
        return true;
    case LOCKTIME:
        locktime_ = lane_merge(locktime_, addr, size, value) & 0xfff;
        return true;
    default: return false;
    }
}

}  // namespace vb
