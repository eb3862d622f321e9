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

std::uint32_t Watchdog::count() const { return cnt_.count(soc_.now()); }

void Watchdog::anchor(std::uint32_t count) {
    expiry_.cancel();
    if (!running()) {
        cnt_.hold(count & 0xffff);
        return;
    }
    cnt_.start(soc_.now(), period_cycles(), soc_.mclk_hz(), count & 0xffff);
    if (cnt_.running) expiry_.at(cnt_.expiry());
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
