// A down-counter on a divided clock, as the chip's timers have them (the PWM timers, the
// watchdog, the RTC's tick counter). Nothing ticks: the count is computed from the tick at which
// it was loaded, and the model schedules one event for the expiry.
//
// The counter's clock has `div` periods of a source clock of `hz` per tick; tick k comes at
// ref + k × div / hz seconds, rounded up to the picosecond (the first moment that sees it).
// Loaded with c at tick L, it reads c - (k - L) at tick k, down to 0, and then stays at 0.
// When it expires depends on the counter:
// - `Zero::Underflow`: the tick after the one that brought it to 0 (tick L + c + 1), so a
//   period lasts c + 1 ticks and a count of 0 expires on the very next tick.
// - `Zero::Expire`: the tick that brings it to 0 (tick L + c); a count of 0 counts as 1.
// What follows an expiry is the model's: `reload` for a counter that goes on in phase (tick L
// becomes the expiry tick), `start` for one that starts afresh, or `stop`.
//
// Plain data: copy, compare and save it as it is.
#pragma once
#include <cstdint>

#include "core/state.h"
#include "core/vtime.h"

namespace vb {

struct DownCounter {
    enum class Zero : std::uint8_t { Underflow, Expire };

    Zero zero = Zero::Underflow;
    bool running = false;        // false: it holds `loaded`, no clock
    std::uint32_t loaded = 0;    // the count at tick `load_tick` (or the held count)
    std::uint64_t load_tick = 0;
    vtime ref = 0;               // tick 0 of the clock
    std::uint64_t div = 0;       // source periods per tick; 0 = no clock
    std::uint32_t hz = 0;        // the source clock

    bool operator==(const DownCounter &) const = default;
    // Read back: only what start(), hold() and reload() leave (a running counter has a clock).
    friend void io_field(StateIO &io, DownCounter &c) {
        io(c.zero, c.running, c.loaded, c.load_tick, c.ref, c.div, c.hz);
        if (!io.loading()) return;
        if (c.zero != Zero::Underflow && c.zero != Zero::Expire) io.fail("holds a counter of no kind");
        if (c.running && (c.div == 0 || c.hz == 0)) io.fail("holds a counter running without a clock");
        if (c.running && c.expiry_tick() < c.load_tick) io.fail("holds a counter that expires before it was loaded");
    }

    // Load `count` now and count from here on a clock whose tick 0 is now. Without a clock
    // (`div` or `hz` 0) it holds the count.
    void start(vtime now, std::uint64_t clock_div, std::uint32_t clock_hz, std::uint32_t count) {
        ref = now;
        div = clock_div;
        hz = clock_hz;
        loaded = count;
        load_tick = 0;
        running = div != 0 && hz != 0;
    }
    // Load `count` at the last tick at or before `now` of a clock that runs on from `phase`.
    void start_in_phase(vtime phase, vtime now, std::uint64_t clock_div, std::uint32_t clock_hz,
                        std::uint32_t count) {
        start(phase, clock_div, clock_hz, count);
        if (running) load_tick = ticks_at(now);
    }
    // Hold `count` (no clock).
    void hold(std::uint32_t count) {
        loaded = count;
        running = false;
    }
    // At the expiry: go on in phase from `count`.
    void reload(std::uint32_t count) {
        load_tick = expiry_tick();
        loaded = count;
    }

    vtime tick_time(std::uint64_t k) const {
        unsigned __int128 num = static_cast<unsigned __int128>(k) * div * PS_PER_S + (hz - 1);
        return ref + static_cast<vtime>(quotient(num, hz));
    }
    // Whole ticks from tick 0 to `t`.
    std::uint64_t ticks_at(vtime t) const {
        unsigned __int128 num = static_cast<unsigned __int128>(t - ref) * hz;
        return static_cast<std::uint64_t>(quotient(num, static_cast<unsigned __int128>(div) * PS_PER_S));
    }
    // n / d, in one machine word when both fit in one (a model reads its counter often).
    static unsigned __int128 quotient(unsigned __int128 n, unsigned __int128 d) {
        if (!((n | d) >> 64)) return static_cast<std::uint64_t>(n) / static_cast<std::uint64_t>(d);
        return n / d;
    }

    std::uint64_t expiry_tick() const {
        if (zero == Zero::Underflow) return load_tick + loaded + 1;
        return load_tick + (loaded ? loaded : 1);
    }
    // When it expires; NEVER while it holds.
    vtime expiry() const { return running ? tick_time(expiry_tick()) : NEVER; }
    bool expired(vtime now) const { return running && ticks_at(now) >= expiry_tick(); }

    // What the counter reads at `now`, or at tick `k` (running).
    std::uint32_t count(vtime now) const { return running ? count_at_tick(ticks_at(now)) : loaded; }
    std::uint32_t count_at_tick(std::uint64_t k) const {
        std::uint64_t gone = k - load_tick;
        return gone >= loaded ? 0 : static_cast<std::uint32_t>(loaded - gone);
    }
};

}  // namespace vb
