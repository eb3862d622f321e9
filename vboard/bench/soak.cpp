// vboard-soak: a long ride of the firmware on the virtual board, with its books kept.
//
//   vboard-soak IMAGE HOURS [SEED]      (make soak HOURS=N)
//
// From reset through the start-up dialogs (reach_main_screen.yaml), then HOURS of virtual time
// of a ride driven from a seeded generator (the same seed, the same ride): the wheel at changing
// speeds through the push buttons, the stopwatch running from the start with a split every few
// minutes, storms of short push-button presses, screen changes with keys A and B, touches on
// any screen (every 50th shows the hidden picture for 5 s). Keys C, D and E (resets, dialogs)
// are not used, so the trip distance only grows.
//
// The books. Three interrupt sources feed the ride's figures: the wheel (timer 4), the
// stopwatch (timer 1) and the time base (the RTC tick). For each, the board's side gives the
// periods that elapsed (timer underflows; for the tick, the virtual time over its period) and
// the firmware's side the runs of its routine (wheelTickHandler, crono_ISR, isr_tick, counted
// at their first instruction) and its variables. At the end:
//   distance    distancia and distanciaTotal grew by exactly revolutions x longitud
//   time base   `time` grew by exactly the tick routine's runs
//   stopwatch   the hundredths shown (minutes, seconds, hundredths) grew by exactly the timer-1
//               routine's runs
//   periods     every period was served by one run of its routine, except those that fell
//               into the touch routine's waits (300 ms a split, 5 s for the picture), where a
//               request already pending absorbs the next: those are counted apart, and any
//               loss elsewhere is a failure.
//   stacks      each mode's peak use against its size (the board watches the image's stacks)
// Figures and a progress line go to standard error as the ride goes; the summary to standard
// output. Exit status 0 when the books balance, 1 when they do not, 2 on bad input.
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include "app/scenario/scenario.h"
#include "app/scenario/board_target.h"
#include "core/random.h"
#include "machine/board.h"
#include "machine/image.h"
#include "machine/wallpaper.h"
#include "devices/intc.h"
#include "devices/pwm_timers.h"
#include "devices/rtc.h"

#ifndef QARN_SCENARIO_DIR
#define QARN_SCENARIO_DIR "tests/scenarios"
#endif

namespace {

using vb::vtime;
using host_clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string &why, int status = 2) {
    std::fprintf(stderr, "vboard-soak: %s\n", why.c_str());
    std::exit(status);
}


std::string hms(vtime t) {
    const std::uint64_t s = t / vb::PS_PER_S;
    char b[32];
    std::snprintf(b, sizeof b, "%" PRIu64 ":%02" PRIu64 ":%02" PRIu64, s / 3600, s / 60 % 60, s % 60);
    return b;
}

// The time base: the start-up sequence opens the tick with count 4, (4 + 1)/128 s.
constexpr vtime TICK_PERIOD = 5 * vb::Rtc::EDGE;
constexpr std::uint32_t WATCHED = 1u << vb::SRC_TICK | 1u << vb::SRC_TIMER1 | 1u << vb::SRC_TIMER4;
constexpr std::uint32_t STOPWATCH_WRAP = 256 * 6000;  // hundredths until the minutes byte wraps

class Ride {
public:
    Ride(vb::Board &b) : b_(b), pwm_(*b.device<vb::PwmTimers>()) {
        for (const char *name : {"ci", "pantalla", "estado", "contador", "longitud", "distancia", "distanciaTotal",
                                 "time", "minutos_crono", "segundos_crono", "decimas_crono"})
            addr(name);
        b_.core().add_breakpoint(addr("wheelTickHandler"), [this] { ++wheel_runs_; return false; });
        b_.core().add_breakpoint(addr("crono_ISR"), [this] { ++crono_runs_; return false; });
        b_.core().add_breakpoint(addr("isr_tick"), [this] { ++tick_runs_; return false; });
        b_.intc().on_state_change([this] {
            const bool pending = (b_.intc().pending() >> vb::SRC_TICK) & 1;
            if (pending && !tick_pending_ && want_first_tick_) {
                want_first_tick_ = false;
                first_tick_at_ = b_.now();
                tick_runs_at_first_ = tick_runs_;
            }
            tick_pending_ = pending;
        });
    }

    std::uint32_t addr(const char *name) const {
        const vb::Symbol *s = b_.symbol(name);
        if (!s) fail(std::string("the image has no symbol ") + name);
        return s->addr;
    }
    std::uint32_t u8(const char *name) const {
        std::uint8_t v = 0;
        b_.core().read_memory(addr(name), &v, 1);
        return v;
    }
    std::uint32_t u32(const char *name) const { return b_.core().read32(addr(name)); }

    // Runs scenario steps (YAML list items); a failing step ends the soak.
    void steps(const std::string &yaml) {
        const vb::scenario::Scenario sc = vb::scenario::parse_text(yaml, "soak");
        const vb::scenario::Result r = vb::scenario::run(b_, sc);
        if (!r.ok) fail("the ride stopped: " + r.message, 1);
    }

    // Runs on until no watched request is pending or in service: every period so far served.
    void settle() {
        const vb::Intc &ic = b_.intc();
        if (!b_.core().run_until([&] { return ((ic.pending() | ic.in_service()) & WATCHED) == 0; },
                                 b_.now() + vb::seconds(10), vb::us(2)))
            fail("the interrupts did not settle within 10 s", 1);
    }

    struct Books {
        std::uint64_t wheel_periods, wheel_runs, crono_periods, crono_runs, tick_periods, tick_runs;
        std::uint64_t wheel_lost() const { return wheel_periods - wheel_runs; }
        std::uint64_t crono_lost() const { return crono_periods - crono_runs; }
        std::uint64_t tick_lost() const { return tick_periods - tick_runs; }
    };
    // At a settled moment, counted from the start of the books.
    Books books() const {
        Books k{};
        k.wheel_periods = pwm_.underflows(4) - wheel_periods0_;
        k.wheel_runs = wheel_runs_ - wheel_runs0_;
        k.crono_periods = pwm_.underflows(1) - crono_periods0_;
        k.crono_runs = crono_runs_ - crono_runs0_;
        // Requests of the tick from the first one after the start, by the clock.
        k.tick_periods = want_first_tick_ ? 0 : (b_.now() - first_tick_at_) / TICK_PERIOD + 1;
        k.tick_runs = want_first_tick_ ? 0 : tick_runs_ - tick_runs_at_first_;
        return k;
    }

    std::uint32_t stopwatch() const {
        return u8("minutos_crono") * 6000 + u8("segundos_crono") * 100 + u8("decimas_crono");
    }

    // Opens the books at a settled moment.
    void open_books() {
        settle();
        wheel_periods0_ = pwm_.underflows(4);
        wheel_runs0_ = wheel_runs_;
        crono_periods0_ = pwm_.underflows(1);
        crono_runs0_ = crono_runs_;
        tick_runs0_ = tick_runs_;
        want_first_tick_ = true;
        distancia0_ = u32("distancia");
        total0_ = u32("distanciaTotal");
        time0_ = u32("time");
        stopwatch0_ = stopwatch();
    }

    vb::Board &b_;
    vb::PwmTimers &pwm_;
    std::uint64_t wheel_runs_ = 0, crono_runs_ = 0, tick_runs_ = 0;
    std::uint64_t wheel_periods0_ = 0, wheel_runs0_ = 0, crono_periods0_ = 0, crono_runs0_ = 0, tick_runs0_ = 0;
    bool tick_pending_ = false, want_first_tick_ = false;
    vtime first_tick_at_ = 0;
    std::uint64_t tick_runs_at_first_ = 0;
    std::uint32_t distancia0_ = 0, total0_ = 0, time0_ = 0, stopwatch0_ = 0;
};

// Each mode stack's peak use since power-on against its size, as the board watched it.
std::string stack_peaks(const vb::Board &b) {
    if (b.stacks().empty()) return "not known (the image names no stacks)";
    std::string s;
    for (const auto &u : b.stacks())
        s += (s.empty() ? "" : ", ") + u.name + " " + std::to_string(u.peak()) + " of " + std::to_string(u.size()) +
             " B" + (u.overflowed ? " (WENT BELOW ITS BASE)" : "");
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3 || argc > 4) {
        std::fprintf(stderr, "usage: vboard-soak IMAGE HOURS [SEED]\n");
        return 2;
    }
    char *end = nullptr;
    const double hours = std::strtod(argv[2], &end);
    if (end == argv[2] || *end || !(hours > 0) || hours > 1000) fail(std::string("HOURS ") + argv[2] + ": expected 0 to 1000");
    const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 0) : 1;
    const vtime ride = static_cast<vtime>(hours * 3600.0) * vb::PS_PER_S;

    try {
        vb::Image img = vb::Image::load_file(argv[1]);
        vb::Board b;
        b.load(img, vb::Boot::Reset);
        const vb::WallpaperPlacement placed = vb::place_wallpapers(b, vb::default_wallpaper_dir(), {});
        if (!placed.ok) fail(placed.error);
        const auto host0 = host_clock::now();
        auto host_s = [&] { return std::chrono::duration<double>(host_clock::now() - host0).count(); };

        const vb::scenario::Result reach = vb::scenario::run_file(b, std::string(QARN_SCENARIO_DIR) + "/reach_main_screen.yaml");
        if (!reach.ok) fail("reach_main_screen.yaml: " + reach.message, 1);
        Ride r(b);
        // Rolling, and the stopwatch running.
        r.steps("- button: {side: right, times: 20, hold: 200ms, gap: 200ms}\n- wait: 2s\n"
                "- key: B\n- key: B\n- wait-symbol: {name: pantalla, equals: 2, timeout: 2s}\n"
                "- key: 1\n- wait-symbol: {name: estado, equals: 1, timeout: 2s}\n- wait: 100ms\n");
        r.open_books();
        const vtime start = b.now(), stop = start + ride;
        std::fprintf(stderr, "vboard-soak: %s of ride from %s of virtual time, seed %" PRIu64 "\n", hms(ride).c_str(),
                     hms(start).c_str(), seed);

        vb::Random rnd{seed * 0x9e3779b97f4a7c15ULL + 1};
        unsigned splits = 0, touches = 0, storms = 0, screens = 0, speed_changes = 0;
        std::uint64_t lost_in_waits[3] = {}, lost_elsewhere[3] = {};
        vtime next_split = start + vb::seconds(120), next_line = start;
        const vtime LINE = vb::seconds(300);
        unsigned max_index = 0, min_index = 99;

        while (b.now() < stop) {
            bool touch = false;
            std::string y;
            if (b.now() >= next_split) {
                // A split: on the stopwatch screen, a touch (the screen is reached key by key).
                if (r.u8("pantalla") != 2) {
                    y = "- key: B\n";
                } else {
                    y = "- touch: {x: " + std::to_string(20 + rnd.below(280)) + ", y: " + std::to_string(20 + rnd.below(200)) + "}\n";
                    touch = true;
                    ++splits;
                    next_split = b.now() + vb::seconds(120 + rnd.below(180));
                }
            } else {
                const unsigned ci = r.u8("ci");
                const auto pick = rnd.below(100);
                if (pick < 30) {
                    // A new speed, stepped with one button press per index.
                    const auto target = static_cast<unsigned>(3 + rnd.below(68));
                    const unsigned n = target > ci ? target - ci : ci - target;
                    if (n) {
                        y = "- button: {side: " + std::string(target > ci ? "right" : "left") + ", times: " +
                            std::to_string(n) + ", hold: 200ms, gap: 200ms}\n";
                        ++speed_changes;
                    }
                } else if (pick < 40 && ci >= 15) {
                    // A storm: presses shorter than the press delay, on both buttons.
                    const std::string side = rnd.chance(50) ? "left" : "right";
                    y = "- button: {side: " + side + ", times: " + std::to_string(10 + rnd.below(30)) + ", hold: " +
                        std::to_string(2 + rnd.below(20)) + "ms, gap: " + std::to_string(5 + rnd.below(40)) + "ms}\n";
                    ++storms;
                } else if (pick < 65) {
                    y = rnd.chance(50) ? "- key: A\n" : "- key: B\n";
                    ++screens;
                } else if (pick < 72) {
                    y = "- touch: {x: " + std::to_string(20 + rnd.below(280)) + ", y: " + std::to_string(20 + rnd.below(200)) + "}\n";
                    touch = true;
                }
                y += "- wait: " + std::to_string(2 + rnd.below(40)) + "s\n";
            }
            if (touch) {
                ++touches;
                y += "- wait: 6s\n";  // past the longest wait of the touch routine
            }
            const Ride::Books before = r.books();
            r.steps(y);
            r.settle();
            const Ride::Books after = r.books();
            const std::uint64_t lost[3] = {after.wheel_lost() - before.wheel_lost(), after.crono_lost() - before.crono_lost(),
                                           after.tick_lost() - before.tick_lost()};
            for (int i = 0; i < 3; ++i) {
                (touch ? lost_in_waits : lost_elsewhere)[i] += lost[i];
                if (!touch && lost[i])
                    std::fprintf(stderr, "vboard-soak: %s: %" PRIu64 " %s lost outside the touch routine\n",
                                 hms(b.now() - start).c_str(), lost[i], i == 0 ? "revolutions" : i == 1 ? "hundredths" : "ticks");
            }
            const unsigned ci = r.u8("ci");
            max_index = std::max(max_index, ci);
            min_index = std::min(min_index, ci);
            if (b.now() >= next_line) {
                next_line += LINE;
                const double h = host_s(), v = static_cast<double>(b.now() - start) / vb::PS_PER_S;
                std::fprintf(stderr,
                             "soak: %s of %s  host %.0f s (%.1fx)  revolutions %" PRIu64 "  hundredths %" PRIu64
                             "  ticks %" PRIu64 "  speed index %u  splits %u  touches %u  storms %u  screens %u\n",
                             hms(b.now() - start).c_str(), hms(ride).c_str(), h, h > 0 ? v / h : 0.0, after.wheel_runs,
                             after.crono_runs, after.tick_runs, ci, splits, touches, storms, screens);
            }
        }

        r.settle();
        const Ride::Books k = r.books();
        const std::uint32_t longitud = r.u32("longitud");
        const std::uint32_t d = r.u32("distancia") - r.distancia0_, total = r.u32("distanciaTotal") - r.total0_;
        const std::uint32_t want_d = static_cast<std::uint32_t>(k.wheel_runs * longitud);  // modulo 2^32, as the firmware
        const std::uint32_t ticks = r.u32("time") - r.time0_;
        const std::uint32_t shown = (r.stopwatch() + STOPWATCH_WRAP - r.stopwatch0_) % STOPWATCH_WRAP;
        const std::uint32_t want_shown = static_cast<std::uint32_t>(k.crono_runs % STOPWATCH_WRAP);
        const bool ok_d = d == want_d && total == want_d;
        const bool ok_t = ticks == static_cast<std::uint32_t>(k.tick_runs);
        const bool ok_s = shown == want_shown;
        const bool ok_l = lost_elsewhere[0] == 0 && lost_elsewhere[1] == 0 && lost_elsewhere[2] == 0;
        bool ok_stacks = true;
        for (const auto &u : b.stacks()) ok_stacks = ok_stacks && !u.overflowed;
        const double h = host_s();
        auto mark = [](bool ok) { return ok ? "ok" : "FAILED"; };
        std::printf("Qarn soak ride: %s of virtual time (seed %" PRIu64 ") in %.0f s of host time, %.1fx real time\n",
                    hms(ride).c_str(), seed, h, h > 0 ? static_cast<double>(ride) / vb::PS_PER_S / h : 0.0);
        std::printf("  inputs       %u speed changes (index %u to %u), %u button storms, %u screen changes, %u touches"
                    " (%u splits)\n", speed_changes, min_index, max_index, storms, screens, touches, splits);
        std::printf("  distance     %s: distancia +%u, distanciaTotal +%u = %" PRIu64 " revolutions x longitud %u\n",
                    mark(ok_d), d, total, k.wheel_runs, longitud);
        std::printf("  time base    %s: time +%u = %" PRIu64 " runs of isr_tick; %" PRIu64 " ticks of 5/128 s elapsed\n",
                    mark(ok_t), ticks, k.tick_runs, k.tick_periods);
        std::printf("  stopwatch    %s: +%u hundredths shown = %" PRIu64 " runs of crono_ISR; %" PRIu64
                    " timer-1 periods elapsed\n", mark(ok_s), shown, k.crono_runs, k.crono_periods);
        std::printf("  periods      %s: %" PRIu64 " revolutions, %" PRIu64 " hundredths, %" PRIu64
                    " ticks absorbed during the touch routine's waits; %" PRIu64 ", %" PRIu64 ", %" PRIu64 " elsewhere\n",
                    mark(ok_l), lost_in_waits[0], lost_in_waits[1], lost_in_waits[2], lost_elsewhere[0],
                    lost_elsewhere[1], lost_elsewhere[2]);
        std::printf("  stack peaks  %s\n", stack_peaks(b).c_str());
        std::fflush(stdout);
        return ok_d && ok_t && ok_s && ok_l && ok_stacks ? 0 : 1;
    } catch (const std::exception &e) {
        fail(e.what());
    }
}
