/*
 * Runs a countdown from a start time and a rate, with a single event for its end. Everything that
 * alters the countdown goes through anchor(), which replaces the pending event: reset, an MCLK
 * change, writes to WTCON or WTCNT, and the reload in expire().
 */
#include "devices/watchdog.h"

namespace vb {

Watchdog::Watchdog(Soc &soc, std::uint32_t base, Source irq, std::function<void()> reset_board)
    : Device("watchdog"), soc_(soc), irq_(irq), reset_board_(std::move(reset_board)),
      regs_(soc, "watchdog", base, REGS),
      expiry_(soc.sched(), *this, 0) {
    soc_.map(base, SIZE, *this);
    soc_.on_mclk_change([this] {
        // Carries the count reached so far over to the new clock rate.
        if (running()) anchor(count());
    });
    reset();
}

void Watchdog::reset() {
    expiry_.cancel();
    regs_.reset(r_);
    anchor(r_[R_WTCNT]);
}

std::uint64_t Watchdog::period_cycles() const {
    std::uint64_t pre = PRESCALER.get(r_[R_WTCON]) + 1ULL;
    std::uint64_t factor = 16ULL << FACTOR.get(r_[R_WTCON]);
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
    if (INT_ENABLE.in(r_[R_WTCON])) soc_.irq_pulse(irq_);
    if (RESET_ENABLE.in(r_[R_WTCON])) {
        soc_.report("watchdog: expired, resetting the board");
        if (reset_board_) reset_board_();
        // With reset enabled, the reload from WTDAT is skipped.
        return;
    }
    anchor(r_[R_WTDAT]);
}

bool Watchdog::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) { return row == R_WTCNT ? count() : r_[row]; });
}

bool Watchdog::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    return regs_.write(addr, size, value, r_, [this](unsigned row, std::uint32_t v) {
        std::uint32_t c = count();
        r_[row] = v;
        // A WTCON write continues from the current count under the new settings; a WTDAT write
        // waits for the next reload.
        if (row == R_WTCON) anchor(c);
        if (row == R_WTCNT) anchor(v);
    });
}

}  // namespace vb
