#include "devices/clkpow.h"

namespace vb {

ClockPower::ClockPower(Soc &soc, std::uint32_t base)
    : Device("clkpow"), soc_(soc), regs_(soc, "clkpow", base, REGS), reported_(soc) {
    reset();
    soc_.map(base, SIZE, *this);
}

void ClockPower::reset() {
    regs_.reset(r_);
    mclk_ = mclk_for(r_[R_PLLCON], r_[R_CLKSLOW]);
}

std::uint32_t ClockPower::mclk_for(std::uint32_t pllcon, std::uint32_t clkslow) {
    if (SLOW_BIT.in(clkslow)) {
        std::uint32_t v = SLOW_VAL.get(clkslow);
        return v ? CLKIN / (2 * v) : CLKIN;
    }
    std::uint64_t mdiv = MDIV.get(pllcon), pdiv = PDIV.get(pllcon), sdiv = SDIV.get(pllcon);
    return static_cast<std::uint32_t>((mdiv + 8) * CLKIN / ((pdiv + 2) << sdiv));
}

void ClockPower::recompute(bool relock) {
    std::uint32_t hz = mclk_for(r_[R_PLLCON], r_[R_CLKSLOW]);
    vtime stall = 0;
    if (relock && !SLOW_BIT.in(r_[R_CLKSLOW])) stall = cycles_to_ps(LOCK_COUNT.get(r_[R_LOCKTIME]), CLKIN);
    if (hz == mclk_ && stall == 0) return;
    mclk_ = hz;
    if (hooks_.mclk_changed) hooks_.mclk_changed(stall);
}

bool ClockPower::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) { return r_[row]; });
}

bool ClockPower::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    // A byte store: the ARM7TDMI drives its byte on all four lanes of the data bus, and LOCKTIME
    // latches the word it sees there.
    if (size == 1 && addr == regs_.addr(R_LOCKTIME)) {
        size = 4;
        value = (value & 0xff) * 0x01010101u;
    }
    return regs_.write(addr, size, value, r_, [this](unsigned row, std::uint32_t v) {
        r_[row] = v;
        switch (row) {
        case R_PLLCON: recompute(true); break;
        case R_CLKSLOW: recompute(false); break;
        case R_CLKCON:
            if (hooks_.gates_changed) hooks_.gates_changed();
            if (STOP.in(v))
                reported_(0, [] { return "clkpow: CLKCON STOP bit set: stop mode is not modelled, taken as idle mode"; });
            if ((STOP.in(v) || IDLE.in(v)) && hooks_.idle) hooks_.idle();
            break;
        default: break;
        }
    });
}

}  // namespace vb
