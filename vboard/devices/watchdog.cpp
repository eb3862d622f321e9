#include "watchdog.h"

#include "regs.h"

namespace vb {

Watchdog::Watchdog(Soc &soc, std::function<void()> reset_board)
    : Device("watchdog"), soc_(soc), reset_board_(std::move(reset_board)), expiry_(soc.sched(), *this, 0) {
    soc_.map(BASE, SIZE, *this);
    soc_.on_mclk_change([this] {
        if (running()) anchor(count());
    });
    reset();
}

void Watchdog::reset() {
    expiry_.cancel();
    con_ = 0x8021;
    dat_ = 0x8000;
    anchor(0x8000);
}

std::uint64_t Watchdog::period_cycles() const {
    std::uint64_t pre = ((con_ >> 8) & 0xff) + 1;
    std::uint64_t factor = 16ULL << ((con_ >> 3) & 3);
    return pre * factor;
}

std::uint32_t Watchdog::count() const {
    if (!running() || hz_ == 0) return cnt0_;
    std::uint64_t ticks = ps_to_cycles(soc_.now() - t0_, hz_) / period_cycles();
    return ticks >= cnt0_ ? 0 : static_cast<std::uint32_t>(cnt0_ - ticks);
}

void Watchdog::anchor(std::uint32_t count) {
    expiry_.cancel();
    cnt0_ = count & 0xffff;
    t0_ = soc_.now();
    hz_ = soc_.mclk_hz();
    if (!running() || hz_ == 0) return;
    std::uint64_t n = cnt0_ ? cnt0_ : 1;
    expiry_.at(t0_ + cycles_to_ps(n * period_cycles(), hz_));
}

void Watchdog::expire() {
    if (con_ & 0x4) soc_.irq_pulse(SRC_WDT);
    if (con_ & 0x1) {
        soc_.report("watchdog: expired, resetting the board");
        if (reset_board_) reset_board_();
        return;
    }
    anchor(dat_);
}

bool Watchdog::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    std::uint32_t r;
    switch (addr & ~3u) {
    case WTCON: r = con_; break;
    case WTDAT: r = dat_; break;
    case WTCNT: r = count(); break;
    default: return false;
    }
    value = lane_read(r, addr, size);
    return true;
}

bool Watchdog::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    switch (addr & ~3u) {
    case WTCON: {
        std::uint32_t c = count();
        con_ = lane_merge(con_, addr, size, value) & 0xff3d;
        anchor(c);
        return true;
    }
    case WTDAT: dat_ = lane_merge(dat_, addr, size, value) & 0xffff; return true;
    case WTCNT: anchor(lane_merge(count(), addr, size, value)); return true;
    default: return false;
    }
}

}  // namespace vb
