/*
 * Models six down counters on the virtual clock. A running timer lives in its DownCounter with one
 * event at its expiry; a stopped one keeps its value in `count`. Events, TCNTOn reads and writes
 * to TCON or the clock settings settle overdue underflows through catch_up() before anything else
 * changes. A changed clock goes through reclock(), which freezes the count and restarts from it,
 * and the CLKCON gate is compared with `gate_` at events and register accesses.
 */
#include "devices/pwm_timers.h"
#include "core/format.h"

#include <string>

namespace vb {

PwmTimers::PwmTimers(Soc &soc, std::uint32_t base, Lines lines)
    : Device("pwm-timers"), soc_(soc), lines_(lines), regs_(soc, "pwm-timers", base, REGS),
      ev_{{soc.sched(), *this, 0}, {soc.sched(), *this, 1}, {soc.sched(), *this, 2},
          {soc.sched(), *this, 3}, {soc.sched(), *this, 4}, {soc.sched(), *this, 5}},
      reported_(soc) {
    soc_.map(base, SIZE, *this);
    soc_.on_mclk_change([this] { reclock_all(); });
}

void PwmTimers::reset() {
    for (auto &e : ev_) e.cancel();
    for (auto &t : t_) t = Timer{};
    regs_.reset(r_);
    gate_ = soc_.clock_enabled(CLK_TIMER);
    reported_.rearm_all();
}

// MCLK periods per clock of timer n, 0 when TCFG1 selects no usable clock.
std::uint64_t PwmTimers::raw_divisor(unsigned n) const {
    // With prescaler 255 and selector 3, d is 2 << 3 = 16 and the result 256 * 16 = 4096.
    // Selectors that match neither branch leave d at 0, which makes the product 0 too.
    std::uint32_t pre = prescaler(n).get(r_[R_TCFG0]);
    std::uint32_t mux = PwmTimers::mux(n).get(r_[R_TCFG1]);
    std::uint32_t d = 0;
    if (mux < 4)
        d = 2u << mux;
    else if (mux < 8 && (n < 4 || mux == 4))
        d = 32;
    return static_cast<std::uint64_t>(pre + 1) * d;
}

std::uint64_t PwmTimers::divisor(unsigned n) {
    std::uint64_t d = raw_divisor(n);
    if (d == 0) {
        std::uint32_t mux = PwmTimers::mux(n).get(r_[R_TCFG1]);
        reported_(CLOCK_REPORT + n, [&] {
            return "pwm-timers: timer " + std::to_string(n) + " clock selector " + hex(mux) + " in TCFG1 is " +
                   (n >= 4 && mux == 5 ? "the external TCLK, unconnected" : "reserved") + ": the timer does not count";
        });
    }
    return d;
}

void PwmTimers::underflow(unsigned n) {
    Timer &t = t_[n];
    ++t.underflows;
    soc_.irq_pulse(lines_.timer[n]);
    // The reload bit and both buffers are read at the underflow itself, so TCON must still hold
    // the setting that applied then.
    if (reload_bit(n).in(r_[R_TCON])) {
        t.ctr.reload(cntb(n));
        t.tcmp = cmpb(n);
    } else {
        ev_[n].cancel();
        t.ctr.running = false;
        // The start bit still reads 1 here; this flag is what keeps reclock() from setting the
        // timer going again.
        t.stopped_at_zero = true;
        t.count = 0;
    }
}

PwmTimers::Output PwmTimers::output(unsigned n) const {
    const Timer &t = t_[n];
    // Valid for timers 0 to 4 only: in timer 5's field this bit is auto-reload.
    const bool inverted = bit(field_shift(n) + 2).in(r_[R_TCON]);
    Output o;
    const std::uint32_t c = t.ctr.running ? t.ctr.count(soc_.now()) : t.count;
    // Loaded with 9 and compare value 3, the level is low for counts 9 to 4 and turns high 6 ticks
    // after the load. Since c > tcmp, the subtraction below cannot wrap.
    o.level = (c <= t.tcmp) != inverted;
    // Running above the compare value: it goes high at the tick that brings the count to it.
    if (t.ctr.running && c > t.tcmp) o.next = t.ctr.tick_time(t.ctr.load_tick + (t.ctr.loaded - t.tcmp));
    return o;
}

void PwmTimers::state(StateIO &io) {
    io_registers(io, regs_, r_);
        io(t_, ev_, gate_, reported_);
    if (!io.loading()) return;
    // A loaded state must agree with itself: a running timer has its event exactly at its expiry
    // and not in the past, a stopped one has none pending.
    for (unsigned n = 0; n < COUNT; ++n) {
        const Timer &t = t_[n];
        // (a counter behind its time would be caught up one underflow at a time)
        if (t.ctr.running ? t.ctr.expiry() < soc_.now() || ev_[n].when() != t.ctr.expiry() : ev_[n].pending())
            io.fail("holds timer " + std::to_string(n) + " with its underflow not where its count has it");
        // Counts are returned as 16 bits, so a larger load would be cut off: 65536 would read as
        // 0.
        if (t.ctr.running && t.ctr.loaded > 0xffff) io.fail("holds timer " + std::to_string(n) + " counting from above 65535");
    }
}

void PwmTimers::catch_up(unsigned n) {
    Timer &t = t_[n];
    bool any = false;
    // Several periods may have passed. With a buffer of 4, a period is 5 ticks, so 12 ticks after
    // a load this runs two underflows and leaves the count at 2.
    while (t.ctr.expired(soc_.now())) {
        underflow(n);
        any = true;
    }
    // One event is set after the loop, for the first expiry still ahead, and the watcher is told
    // once however many underflows ran.
    if (any) schedule(n);
    if (any && output_watch_) output_watch_(n);
}

std::uint16_t PwmTimers::current(unsigned n) {
    const Timer &t = t_[n];
    if (t.ctr.running) {  // (before its expiry nothing is caught up: the count from one look at the clock)
        const std::uint64_t k = t.ctr.ticks_at(soc_.now());
        if (k < t.ctr.expiry_tick()) return static_cast<std::uint16_t>(t.ctr.count_at_tick(k));
    }
    catch_up(n);
    if (!t.ctr.running) return t.count;
    return static_cast<std::uint16_t>(t.ctr.count(soc_.now()));
}

std::uint16_t PwmTimers::count(unsigned n) { return current(n); }

void PwmTimers::schedule(unsigned n) {
    Timer &t = t_[n];
    // Cancelled before the running test, so that a stopped timer leaves no event behind.
    ev_[n].cancel();
    if (!t.ctr.running) return;
    ev_[n].at(t.ctr.expiry());
}

void PwmTimers::on_event(unsigned n) {
    // A gate change is settled first; it may already have caught up or frozen this timer, and then
    // catch_up() finds nothing to do.
    check_gate();
    catch_up(n);
    // If no underflow was due, catch_up() has set no new event, and a timer still running would
    // lose its next underflow.
    if (!ev_[n].pending()) schedule(n);
}

void PwmTimers::freeze(unsigned n) {
    Timer &t = t_[n];
    if (!t.ctr.running) return;
    // Must come before `running` is cleared, because current() returns the old stored `count` for
    // a stopped timer.
    t.count = current(n);
    if (!t.ctr.running) return;  // the catch-up stopped it at zero
    t.ctr.running = false;
    ev_[n].cancel();
}

void PwmTimers::run_from(unsigned n, std::uint16_t value) {
    Timer &t = t_[n];
    ev_[n].cancel();
    // Stored as well as loaded, since with a divisor of 0 the counter does not run and `count` is
    // what is read and resumed from.
    t.count = value;
    // Started, but without a clock, it holds its count.
    t.ctr.start(soc_.now(), gate_ ? divisor(n) : 0, soc_.mclk_hz(), value);
    if (t.ctr.running) schedule(n);
}

// Whether timer n should be counting: started, not held by its manual-update bit, and not
// stopped at zero by an underflow without auto-reload.
void PwmTimers::reclock(unsigned n) {
    Timer &t = t_[n];
    const std::uint32_t tcon = r_[R_TCON];
    bool active = start_bit(n).in(tcon) && !update_bit(n).in(tcon) && !t.stopped_at_zero;
    if (!active) return;
    std::uint64_t div = gate_ ? divisor(n) : 0;
    std::uint32_t hz = soc_.mclk_hz();
    // An unchanged clock leaves the tick phase alone, so changing one timer's divider does not
    // disturb the others.
    if (t.ctr.running && div == t.ctr.div && hz == t.ctr.hz) return;
    freeze(n);
    // freeze() may have run a final underflow without auto-reload, which must not be followed by a
    // restart.
    if (t.stopped_at_zero) return;
    run_from(n, t.count);
}

void PwmTimers::reclock_all() {
    bool gate = soc_.clock_enabled(CLK_TIMER);
    if (gate != gate_) {
        // Underflows already due are run before `gate_` changes; reclock() then reads the new
        // value to stop or resume the timers.
        for (unsigned n = 0; n < COUNT; ++n) catch_up(n);
        gate_ = gate;
        // Once the clock is back, the next gated period gets its own report of an ignored write.
        if (gate) reported_.rearm(GATE_REPORT);
    }
    for (unsigned n = 0; n < COUNT; ++n) reclock(n);
}

void PwmTimers::check_gate() {
    if (soc_.clock_enabled(CLK_TIMER) != gate_) reclock_all();
}

void PwmTimers::write_tcon(std::uint32_t value) {
    std::uint32_t old = r_[R_TCON];
    for (unsigned n = 0; n < COUNT; ++n) catch_up(n);  // what happened so far, old settings
    r_[R_TCON] = value;
    for (unsigned n = 0; n < COUNT; ++n) {
        Timer &t = t_[n];
        bool start = start_bit(n).in(value), update = update_bit(n).in(value);
        bool was_started = start_bit(n).in(old), was_held = update_bit(n).in(old);
        if (update) {
            // Stops the counter and its event first, as freeze() writes `count` and would
            // otherwise overwrite the buffer value taken next.
            freeze(n);
            t.count = cntb(n);
            t.tcmp = cmpb(n);
            t.stopped_at_zero = false;
            if (start)
                reported_(HOLD_REPORT + n, [n] {
                    return "pwm-timers: timer " + std::to_string(n) +
                           " started with its manual-update bit set: held at its count buffer";
                });
        } else if (!start) {
            freeze(n);
            t.stopped_at_zero = false;
        } else if (!was_started || was_held) {
            // Reached when the start bit rises or the hold ends: for timer 0, writing 2 and then 1
            // to TCON loads the buffer and runs from it. A timer already started and not held
            // matches no branch, so rewriting TCON neither shifts its phase nor revives it after a
            // stop at zero.
            t.stopped_at_zero = false;
            run_from(n, t.count);
        }
    }
}

bool PwmTimers::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) -> std::uint32_t {
        check_gate();
        for (unsigned n = 0; n < COUNT; ++n)
            if (row == row_tcnto(n)) return current(n);
        return r_[row];
    });
}

bool PwmTimers::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    const bool known = regs_.write(addr, size, value, r_, [&](unsigned row, std::uint32_t v) {
        check_gate();
        if (!gate_) {
            reported_(GATE_REPORT, [addr] {
                return "pwm-timers: write to " + hex(addr) + " while CLKCON gates the timer clock off: ignored";
            });
            return;
        }
        switch (row) {
        case R_TCFG0:
        case R_TCFG1:
            for (unsigned n = 0; n < COUNT; ++n) catch_up(n);
            r_[row] = v;
            // Rearmed before reclock(), which may call divisor(), so an unusable selector is
            // reported again after each write here.
            for (unsigned n = 0; n < COUNT; ++n) reported_.rearm(CLOCK_REPORT + n);
            for (unsigned n = 0; n < COUNT; ++n) reclock(n);
            return;
        case R_TCON: write_tcon(v); return;
        default: break;
        }
        r_[row] = v;
        for (unsigned n = 0; n < COUNT; ++n) {  // a held counter follows its buffer
            if (!update_bit(n).in(r_[R_TCON])) continue;
            if (row == row_tcntb(n)) t_[n].count = cntb(n);
            // Timer 5 has no compare buffer; row_tcmpb(5) would be 19, the row of TCNTO5.
            if (n < 5 && row == row_tcmpb(n)) t_[n].tcmp = cmpb(n);
        }
    });
    // Also called for a write that was ignored for its width or the gate, so a call does not prove
    // that an output changed.
    if (known && output_watch_) output_watch_(COUNT);
    return known;
}

vtime PwmTimers::tick_period(unsigned n) const {
    // Uses raw_divisor() so that asking reports nothing, and asks for the gate directly because
    // `gate_` may be out of date.
    std::uint64_t d = raw_divisor(n);
    std::uint32_t hz = soc_.mclk_hz();
    if (d == 0 || hz == 0 || !soc_.clock_enabled(CLK_TIMER)) return 0;
    return cycles_to_ps(d, hz);
}

}  // namespace vb
