// The timer module's delays, stopwatch and time-out, run as ARM code on the virtual board:
// the calibrated software delays at two per-instruction costs, the calibration's arithmetic on
// forced measurements, the stopwatch's range and the time-out's edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/clkpow.h"
#include "devices/keypad.h"
#include "devices/pwm_timers.h"
#include "harness.h"

namespace {

using namespace qarn;
using vb::PwmTimers;

constexpr std::uint32_t TCON = chip::PWM_TIMERS + PwmTimers::TCON;
constexpr std::uint32_t TCNTO3 = chip::PWM_TIMERS + PwmTimers::tcnto(3);

// The processor waits in `b .` in SDRAM between the test's calls, with IRQ as asked.
void park(Firmware &fw, bool irq) {
    std::uint32_t a = fw.scratch(4);
    fw.write32(a, 0xeafffffe);
    fw.core().set_reg(vb::PC, a);
    std::uint32_t cpsr = fw.core().reg(vb::CPSR);
    fw.core().set_reg(vb::CPSR, irq ? cpsr & ~0x80u : cpsr | 0x80u);
}

vtime elapsed_of(Firmware &fw, const std::string &fn, std::uint32_t arg, vtime limit = seconds(10)) {
    vb::CallResult r = fw.try_call(fn, {arg}, limit);
    if (!r.returned) throw HarnessError(fn + ": " + r.error);
    return r.elapsed;
}

// ---- software delays: calibrated against timer 3, whatever an instruction costs ----

class SoftwareDelay : public ::testing::TestWithParam<unsigned> {};

TEST_P(SoftwareDelay, LastsWhatItSaysWithinOnePercent) {
    vb::BoardOptions opt;
    opt.cycles_per_instruction = GetParam();
    Firmware fw(vb::Boot::Loader, opt);
    fw.call("sys_init", {}, seconds(2));
    fw.call("timers_init", {}, seconds(2));
    struct Case {
        const char *fn;
        std::uint32_t n;
        vtime expect;
        double tolerance;
    };
    const Case cases[] = {
        {"sw_delay_ms", 30, ms(30), 0.01},        {"sw_delay_ms", 1, ms(1), 0.01},
        {"sw_delay_s", 1, seconds(1), 0.01},      {"timer3_delay_ms", 30, ms(30), 0.005},
        {"timer3_delay_s", 1, seconds(1), 0.005},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.n) + ")");
        double got = static_cast<double>(elapsed_of(fw, c.fn, c.n));
        EXPECT_NEAR(got / static_cast<double>(c.expect), 1.0, c.tolerance);
    }
    for (const char *fn : {"sw_delay_ms", "sw_delay_s", "timer3_delay_ms", "timer3_delay_s"}) {
        SCOPED_TRACE(std::string(fn) + "(0)");
        EXPECT_LT(elapsed_of(fw, fn, 0), us(5));
    }
}

INSTANTIATE_TEST_SUITE_P(Timers, SoftwareDelay, ::testing::Values(1u, 3u),
                         [](const auto &info) { return "cost" + std::to_string(info.param); });

// Both engines run the middle of a software delay or of a polling loop at once; the board
// cannot tell: from reset through the boot's delays (the tick interrupting them), a key pressed,
// held (the keypad's line polled) and released, the same state of every device and the core,
// memory, panel, console, time and instruction count. (Unicorn, slower, a shorter stretch.)
TEST(SoftwareDelaySkip, TheBoardEndsAsItDoesRunningEveryIteration) {
    struct Case {
        vb::CpuKind cpu;
        vtime boot, hold, after;
    } cases[] = {{vb::CpuKind::Arm7tdmi, seconds(3), ms(1500), seconds(1)},
                 {vb::CpuKind::Unicorn, seconds(1), ms(300), ms(500)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(vb::cpu_name(c.cpu));
        vb::BoardOptions on, off;
        on.cpu = off.cpu = c.cpu;
        on.watch_stacks = off.watch_stacks = c.cpu == vb::CpuKind::Arm7tdmi;  // (Unicorn: watched stores run)
        off.fast_forward_delays = false;
        Firmware skipping(vb::Boot::Reset, on), running(vb::Boot::Reset, off);
        for (Firmware *f : {&skipping, &running}) {
            f->run_for(c.boot);
            f->board().device<vb::Keypad>()->press(1);
            f->run_for(c.hold);
            f->board().device<vb::Keypad>()->release(1);
            f->run_for(c.after);
        }
        EXPECT_EQ(board_difference(skipping.board(), running.board()), "");
        EXPECT_EQ(skipping.console(), running.console());
        EXPECT_EQ(skipping.now(), running.now());
        EXPECT_EQ(skipping.core().instructions(), running.core().instructions());
        EXPECT_EQ(skipping.core().cycles(), running.core().cycles());
    }
}

// The interpreter leaves out a polling loop's reads while the register cannot change (the
// keypad driver waiting for its line); the board cannot tell. Keys go down and up as events at
// odd times and by the host between runs, runs end inside the waits at every phase, the
// interrupts of the timers and of the keypad line come between: the same state of every device
// and the core, memory, panel, console, time and instruction count, also halfway.
TEST(PollingLoopSkip, TheBoardEndsAsItDoesReadingEveryTime) {
    vb::BoardOptions off;
    off.fast_forward_delays = false;
    Firmware skipping(vb::Boot::Reset), reading(vb::Boot::Reset, off);
    for (Firmware *f : {&skipping, &reading}) {
        vb::Keypad &k = *f->board().device<vb::Keypad>();
        f->load_state(main_screen_state(vb::Boot::Reset));
        const vtime t = f->now();  // key A at the main screen: its wait for the key to come up
        f->board().sched().at(t + us(12345) + 7, [&k] { k.press(0xa); });
        f->board().sched().at(t + ms(251) + 3, [&k] { k.release(0xa); });
        for (unsigned i = 0; i < 90; ++i) f->run_for(ms(7) + 12345 * i);
        k.press(0xb);
        for (unsigned i = 0; i < 40; ++i) f->run_for(us(997) + 333 * i);
        k.release(0xb);
        f->run_for(ms(500));
    }
    EXPECT_EQ(board_difference(skipping.board(), reading.board()), "");
    EXPECT_EQ(skipping.console(), reading.console());
    EXPECT_EQ(skipping.now(), reading.now());
    EXPECT_EQ(skipping.core().instructions(), reading.core().instructions());
    EXPECT_EQ(skipping.core().cycles(), reading.core().cycles());
    // the keypad driver's own waits, keys going down and up while each waits
    for (Firmware *f : {&skipping, &reading}) {
        vb::Keypad &k = *f->board().device<vb::Keypad>();
        f->call("keypad_init", {}, seconds(2));
        const vtime t = f->now();
        f->board().sched().at(t + ms(3) + 1, [&k] { k.press(9); });
        f->board().sched().at(t + ms(90) + 5, [&k] { k.release(9); });
        f->board().sched().at(t + ms(400) + 11, [&k] { k.press(9); });
        f->board().sched().at(t + ms(700) + 13, [&k] { k.release(9); });
        f->call("keypad_wait_keyup", {9}, seconds(3));
    }
    EXPECT_EQ(board_difference(skipping.board(), reading.board()), "");
    EXPECT_EQ(skipping.now(), reading.now());
    EXPECT_EQ(skipping.core().instructions(), reading.core().instructions());
}

// ---- the calibration's arithmetic, on forced measurements ----

class TimersFirmware : public FirmwareTest {
protected:
    void SetUp() override { call("sys_init", {}, seconds(2)); }
};

// When the calibration stops the stopwatch (the write that clears timer 3's start bit after it
// was started), timer 3 is made to show `ticks` elapsed.
TEST_F(TimersFirmware, CalibrationTurnsTheMeasuredTicksIntoLoopRates) {
    struct Case {
        std::uint32_t ticks;
        std::uint32_t loop_s, loop_ms;
    };
    const Case cases[] = {
        {250, 40000000, 40000},               // 10^6 passes in 25 ms
        {937, 10672358, 10672},
        {3, 3333333333u, 3333333},
        {2, 0xffffffffu, 4294967},            // 5 * 10^9 passes a second do not fit: the most
        {0, 0xffffffffu, 4294967},            // nothing measured: taken as one tick, no division by 0
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("ticks " + std::to_string(c.ticks));
        bool started = false, forcing = false;
        int forced = 0;
        int id = core().add_bus_observer([&](const vb::BusAccess &a) {
            if (forcing || !a.write || a.addr != TCON) return;
            if ((a.value & 0xf0000) == 0x10000) {
                started = true;
            } else if (started && !(a.value & 0x10000)) {
                started = false;
                forcing = true;
                core().bus_write(chip::PWM_TIMERS + PwmTimers::tcntb(3), 0xffff - c.ticks);
                std::uint32_t tcon = core().bus_read(TCON) & ~0xf0000u;
                core().bus_write(TCON, tcon | 0x20000);
                core().bus_write(TCON, tcon | 0x10000);
                forcing = false;
                ++forced;
            }
        });
        call("timers_init", {}, seconds(2));
        core().remove_bus_observer(id);
        ASSERT_EQ(forced, 1);
        EXPECT_EQ(var("loop_s"), c.loop_s);
        EXPECT_EQ(var("loop_ms"), c.loop_ms);
    }
}

TEST_F(TimersFirmware, InitStopsAllSixTimersWithTheirCountsAtZero) {
    // Timers 1, 4 and 5 left running periodically, as the stopwatch screen and the wheel leave them.
    for (unsigned n : {1u, 4u, 5u}) core().bus_write(chip::PWM_TIMERS + PwmTimers::tcntb(n), 500 + n);
    core().bus_write(TCON, 0x06a00a00);
    core().bus_write(TCON, 0x05900900);
    call("timers_init", {}, seconds(2));
    auto *pwm = board().device<PwmTimers>();
    ASSERT_NE(pwm, nullptr);
    for (unsigned n = 0; n < PwmTimers::COUNT; ++n) {
        EXPECT_FALSE(pwm->counting(n)) << n;
        if (n != 3) {  // timer 3 holds the calibration's count
            EXPECT_EQ(pwm->count(n), 0u) << n;
        }
    }
    EXPECT_NE(core().bus_read(chip::CLKPOW + vb::ClockPower::CLKCON) & (1u << 3), 0u);  // the timer clock on
}

// ---- the stopwatch: 0.1 ms units, saturating at 0xffff ----

TEST_F(TimersFirmware, StopwatchMeasuresInTenthsOfAMillisecondUpTo0xffff) {
    park(*this, false);
    struct Case {
        vtime gap;
        std::uint32_t lo, hi;
    };
    const Case cases[] = {
        {0, 0, 1},
        {ms(250), 2499, 2501},
        {us(6553400), 65533, 65535},
        {ms(6600), 0xffff, 0xffff},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("gap " + std::to_string(c.gap / us(1)) + " us");
        call("timer3_start");
        run_for(c.gap);
        std::uint32_t got = call("timer3_stop");
        EXPECT_GE(got, c.lo);
        EXPECT_LE(got, c.hi);
        // Stopped: it reads the same later.
        run_for(ms(10));
        EXPECT_EQ(0xffffu - (core().bus_read(TCNTO3) & 0xffff), got);
    }
}

// ---- the time-out: expires n x 0.1 ms after it was armed ----

TEST_F(TimersFirmware, TimeoutExpiresAfterItsCountAndAZeroCountHasExpiredAtOnce) {
    park(*this, false);
    for (std::uint32_t n : {0u, 1u, 50u, 0xffffu}) {
        SCOPED_TRACE("n = " + std::to_string(n));
        // The arming returns even for 0 (there is no count to wait for).
        vtime took = elapsed_of(*this, "timer3_start_timeout", n, ms(100));
        EXPECT_LT(took, us(5));
        vtime expiry = n * us(100);
        if (n > 0) {
            run_for(expiry - us(3));
            EXPECT_EQ(call("timer3_timeout"), 0u);
        }
        run_for(us(6));
        EXPECT_EQ(call("timer3_timeout"), 1u);
        run_for(ms(20));
        EXPECT_EQ(call("timer3_timeout"), 1u);  // and stays expired
    }
}

}  // namespace
