#include "pwm_timers.h"

#include <cstdio>
#include <string>

namespace vb {

namespace {
constexpr std::uint32_t TCON_MASK = 0x07ffff1f;  // timer 0 with dead zone, 1 to 4, 5 (3 bits)

std::string hex(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", v);
    return buf;
}
}  // namespace

PwmTimers::PwmTimers(Soc &soc)
    : Device("pwm-timers"), soc_(soc),
      ev_{{soc.sched(), *this, 0}, {soc.sched(), *this, 1}, {soc.sched(), *this, 2},
          {soc.sched(), *this, 3}, {soc.sched(), *this, 4}, {soc.sched(), *this, 5}} {
    soc_.map(BASE, SIZE, *this);
    soc_.on_mclk_change([this] { reclock_all(); });
}

void PwmTimers::reset() {
    for (auto &e : ev_) e.cancel();
    for (auto &t : t_) t = Timer{};
    tcfg0_ = tcfg1_ = tcon_ = 0;
    gate_ = soc_.clock_enabled(CLK_TIMER);
    reported_gate_ = false;
}

// MCLK periods per clock of timer n, 0 when TCFG1 selects no usable clock.
std::uint64_t PwmTimers::raw_divisor(unsigned n) const {
    std::uint32_t pre = (tcfg0_ >> (8 * (n / 2))) & 0xff;
    std::uint32_t mux = (tcfg1_ >> (4 * n)) & 0xf;
    std::uint32_t d = 0;
    if (mux < 4)
        d = 2u << mux;
    else if (mux < 8 && (n < 4 || mux == 4))
        d = 32;
    return static_cast<std::uint64_t>(pre + 1) * d;
}

std::uint64_t PwmTimers::divisor(unsigned n) {
    Timer &t = t_[n];
    std::uint64_t d = raw_divisor(n);
    if (d == 0) {
        std::uint32_t mux = (tcfg1_ >> (4 * n)) & 0xf;
        if (!t.reported_clock) {
            t.reported_clock = true;
            soc_.report("pwm-timers: timer " + std::to_string(n) + " clock selector " + hex(mux) +
                        " in TCFG1 is " + (n >= 4 && mux == 5 ? "the external TCLK, unconnected" : "reserved") +
                        ": the timer does not count");
        }
    }
    return d;
}

void PwmTimers::underflow(unsigned n) {
    Timer &t = t_[n];
    ++t.underflows;
    soc_.irq_pulse(static_cast<Source>(SRC_TIMER0 - n));
    if (tcon_ & reload_bit(n)) {
        t.ctr.reload(t.tcntb);
        t.tcmp = t.tcmpb;
    } else {
        ev_[n].cancel();
        t.ctr.running = false;
        t.stopped_at_zero = true;
        t.count = 0;
    }
}

void PwmTimers::catch_up(unsigned n) {
    Timer &t = t_[n];
    bool any = false;
    while (t.ctr.expired(soc_.now())) {
        underflow(n);
        any = true;
    }
    if (any) schedule(n);
}

std::uint16_t PwmTimers::current(unsigned n) {
    catch_up(n);
    const Timer &t = t_[n];
    if (!t.ctr.running) return t.count;
    return static_cast<std::uint16_t>(t.ctr.count(soc_.now()));
}

std::uint16_t PwmTimers::count(unsigned n) { return current(n); }

void PwmTimers::schedule(unsigned n) {
    Timer &t = t_[n];
    ev_[n].cancel();
    if (!t.ctr.running) return;
    ev_[n].at(t.ctr.expiry());
}

void PwmTimers::on_event(unsigned n) {
    check_gate();
    catch_up(n);
    if (!ev_[n].pending()) schedule(n);
}

void PwmTimers::freeze(unsigned n) {
    Timer &t = t_[n];
    if (!t.ctr.running) return;
    t.count = current(n);
    if (!t.ctr.running) return;  // the catch-up stopped it at zero
    t.ctr.running = false;
    ev_[n].cancel();
}

void PwmTimers::run_from(unsigned n, std::uint16_t value) {
    Timer &t = t_[n];
    ev_[n].cancel();
    t.count = value;
    // Started, but without a clock, it holds its count.
    t.ctr.start(soc_.now(), gate_ ? divisor(n) : 0, soc_.mclk_hz(), value);
    if (t.ctr.running) schedule(n);
}

// Whether timer n should be counting: started, not held by its manual-update bit, and not
// stopped at zero by an underflow without auto-reload.
void PwmTimers::reclock(unsigned n) {
    Timer &t = t_[n];
    bool active = (tcon_ & start_bit(n)) && !(tcon_ & update_bit(n)) && !t.stopped_at_zero;
    if (!active) return;
    std::uint64_t div = gate_ ? divisor(n) : 0;
    std::uint32_t hz = soc_.mclk_hz();
    if (t.ctr.running && div == t.ctr.div && hz == t.ctr.hz) return;
    freeze(n);
    if (t.stopped_at_zero) return;
    run_from(n, t.count);
}

void PwmTimers::reclock_all() {
    bool gate = soc_.clock_enabled(CLK_TIMER);
    if (gate != gate_) {
        for (unsigned n = 0; n < COUNT; ++n) catch_up(n);
        gate_ = gate;
        if (gate) reported_gate_ = false;
    }
    for (unsigned n = 0; n < COUNT; ++n) reclock(n);
}

void PwmTimers::check_gate() {
    if (soc_.clock_enabled(CLK_TIMER) != gate_) reclock_all();
}

void PwmTimers::write_tcon(std::uint32_t value) {
    value &= TCON_MASK;
    std::uint32_t old = tcon_;
    for (unsigned n = 0; n < COUNT; ++n) catch_up(n);  // what happened so far, old settings
    tcon_ = value;
    for (unsigned n = 0; n < COUNT; ++n) {
        Timer &t = t_[n];
        bool start = value & start_bit(n), update = value & update_bit(n);
        bool was_started = old & start_bit(n), was_held = old & update_bit(n);
        if (update) {
            freeze(n);
            t.count = t.tcntb;
            t.tcmp = t.tcmpb;
            t.stopped_at_zero = false;
            if (start && !t.reported_hold) {
                t.reported_hold = true;
                soc_.report("pwm-timers: timer " + std::to_string(n) +
                            " started with its manual-update bit set: held at its count buffer");
            }
        } else if (!start) {
            freeze(n);
            t.stopped_at_zero = false;
        } else if (!was_started || was_held) {
            t.stopped_at_zero = false;
            run_from(n, t.count);
        }
    }
}

bool PwmTimers::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    if (size != 4 || addr < BASE || addr >= BASE + SIZE || (addr & 3)) return false;
    check_gate();
    switch (addr) {
    case TCFG0: value = tcfg0_; return true;
    case TCFG1: value = tcfg1_; return true;
    case TCON: value = tcon_; return true;
    default: break;
    }
    for (unsigned n = 0; n < COUNT; ++n) {
        if (addr == tcntb(n)) { value = t_[n].tcntb; return true; }
        if (n < 5 && addr == tcmpb(n)) { value = t_[n].tcmpb; return true; }
        if (addr == tcnto(n)) { value = current(n); return true; }
    }
    return false;
}

bool PwmTimers::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (size != 4 || addr < BASE || addr >= BASE + SIZE || (addr & 3)) return false;
    check_gate();
    bool known = addr == TCFG0 || addr == TCFG1 || addr == TCON;
    for (unsigned n = 0; n < COUNT && !known; ++n)
        known = addr == tcntb(n) || (n < 5 && addr == tcmpb(n));
    if (!known) return false;  // a TCNTOn (read only) or a hole
    if (!gate_) {
        if (!reported_gate_) {
            reported_gate_ = true;
            soc_.report("pwm-timers: write to " + hex(addr) +
                        " while CLKCON gates the timer clock off: ignored");
        }
        return true;
    }
    switch (addr) {
    case TCFG0:
    case TCFG1:
        for (unsigned n = 0; n < COUNT; ++n) catch_up(n);
        if (addr == TCFG0)
            tcfg0_ = value;
        else
            tcfg1_ = value & 0x0fffffff;
        for (auto &t : t_) t.reported_clock = false;
        for (unsigned n = 0; n < COUNT; ++n) reclock(n);
        return true;
    case TCON: write_tcon(value); return true;
    default: break;
    }
    for (unsigned n = 0; n < COUNT; ++n) {
        Timer &t = t_[n];
        bool held = tcon_ & update_bit(n);  // a held counter follows its buffer
        if (addr == tcntb(n)) {
            t.tcntb = static_cast<std::uint16_t>(value);
            if (held) t.count = t.tcntb;
        } else if (addr == tcmpb(n)) {
            t.tcmpb = static_cast<std::uint16_t>(value);
            if (held) t.tcmp = t.tcmpb;
        }
    }
    return true;
}

vtime PwmTimers::tick_period(unsigned n) const {
    std::uint64_t d = raw_divisor(n);
    std::uint32_t hz = soc_.mclk_hz();
    if (d == 0 || hz == 0 || !soc_.clock_enabled(CLK_TIMER)) return 0;
    return cycles_to_ps(d, hz);
}

}  // namespace vb
