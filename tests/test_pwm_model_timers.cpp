// The PWM timer model on its own, on a stand-in for the board: clocks, counting, underflows,
// reloads, the TCON field of each timer and the odd cases the firmware leans on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/pwm_timers.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

constexpr vtime TICK_10K = us(100);  // prescaler 199, divider 1/32 at 64 MHz: 10 kHz

class PwmModel : public vbtest::ModelTest<PwmTimers> {
protected:
    PwmTimers &pwm = model;

    // Timer 3 at 10 kHz loaded with `count`, started with or without auto-reload.
    void start3(std::uint16_t count, bool reload) {
        wr(chip::PWM_TIMERS + PwmTimers::TCFG0, 199u << 8);
        wr(chip::PWM_TIMERS + PwmTimers::TCFG1, 4u << 12);
        wr(chip::PWM_TIMERS + PwmTimers::tcntb(3), count);
        wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x20000 | (reload ? 0x80000 : 0));
        wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x10000 | (reload ? 0x80000 : 0));
    }
    void at(vtime t) { soc.run_until(t); }
};

TEST_F(PwmModel, OneShotCountsDownReadsZeroAfterItsCountAndInterruptsOnceAtTheUnderflow) {
    start3(50, false);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 50u);  // loaded at once
    at(10 * TICK_10K - 1);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 41u);
    at(10 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 40u);
    at(50 * TICK_10K - 1);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 1u);
    at(50 * TICK_10K);  // a 50-count delay polled on TCNTO lasts exactly 5 ms
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 0u);
    EXPECT_TRUE(soc.irqs.empty());
    at(seconds(10));
    EXPECT_EQ(soc.irq_times(SRC_TIMER3), std::vector<vtime>{51 * TICK_10K});
    EXPECT_EQ(soc.irqs.size(), 1u);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 0u);  // stays at 0, stopped
    EXPECT_FALSE(pwm.counting(3));
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::TCON) & 0xf0000, 0x10000u);  // the start bit still reads 1

    // Rewriting TCON with the start bit still set (another timer's field changed) does not
    // restart it; clearing and setting it again does, from the 0 it holds: one clock.
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x10000 | 0x100);
    at(seconds(11));
    EXPECT_EQ(soc.irq_times(SRC_TIMER3).size(), 1u);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x10000);
    at(seconds(12));
    EXPECT_EQ(soc.irq_times(SRC_TIMER3).back(), seconds(11) + TICK_10K);
}

TEST_F(PwmModel, AutoReloadPeriodIsCountPlusOneAndANewBufferIsTakenAtTheNextReload) {
    start3(9, true);  // 10 clocks a period
    at(25 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 4u);  // 9 8 ... 0 | 9 8 ... 0 | 9 8 7 6 5 4
    wr(chip::PWM_TIMERS + PwmTimers::tcntb(3), 4);              // during the third period
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 4u);  // the running count is not touched
    at(60 * TICK_10K);
    std::vector<vtime> expect = {10 * TICK_10K, 20 * TICK_10K, 30 * TICK_10K,
                                 35 * TICK_10K, 40 * TICK_10K, 45 * TICK_10K,
                                 50 * TICK_10K, 55 * TICK_10K, 60 * TICK_10K};
    EXPECT_EQ(soc.irq_times(SRC_TIMER3), expect);

    // Auto-reload cleared while running: the period in progress is the last one.
    at(62 * TICK_10K);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x10000);
    at(seconds(1));
    EXPECT_EQ(soc.irq_times(SRC_TIMER3).back(), 65 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 0u);
}

TEST_F(PwmModel, ManualUpdateLoadsAtOnceAndStartResumesFromTheHeldCount) {
    start3(1000, false);
    at(100 * TICK_10K);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0);                     // stop: the count is kept
    at(500 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 900u);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x10000);               // resume
    at(600 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 800u);
    wr(chip::PWM_TIMERS + PwmTimers::tcntb(3), 30);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x20000);               // load while it ran
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 30u);
    wr(chip::PWM_TIMERS + PwmTimers::tcntb(3), 40);                // held by the update bit: follows the buffer
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 40u);
    at(700 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 40u);    // held, not counting
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x10000);
    at(740 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 0u);
    EXPECT_TRUE(soc.irqs.empty());
}

TEST_F(PwmModel, CountBufferZeroDoesNotStandStill) {
    // Auto-reload: an underflow on every timer clock.
    start3(0, true);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 0u);
    at(10 * TICK_10K);
    ASSERT_EQ(soc.irq_times(SRC_TIMER3).size(), 10u);
    for (unsigned k = 0; k < 10; ++k) EXPECT_EQ(soc.irq_times(SRC_TIMER3)[k], (k + 1) * TICK_10K);

    // One-shot: one underflow, one clock after the start, then it stops.
    soc.irqs.clear();
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0);
    vtime t0 = soc.now();
    start3(0, false);
    at(t0 + seconds(1));
    EXPECT_EQ(soc.irq_times(SRC_TIMER3), std::vector<vtime>{t0 + TICK_10K});
}

// The TCON field of each timer: start, manual update and auto-reload at the chip's bits, and
// its own interrupt source. Each case loads 3 and runs periodically for 2 ms.
struct FieldCase {
    unsigned timer;
    std::uint32_t update, start, reload;
    Source src;
};

TEST_F(PwmModel, EachTimerAnswersToItsOwnTconFieldAndSource) {
    const FieldCase cases[] = {
        {0, 1u << 1, 1u << 0, 1u << 3, SRC_TIMER0},   {1, 1u << 9, 1u << 8, 1u << 11, SRC_TIMER1},
        {2, 1u << 13, 1u << 12, 1u << 15, SRC_TIMER2}, {3, 1u << 17, 1u << 16, 1u << 19, SRC_TIMER3},
        {4, 1u << 21, 1u << 20, 1u << 23, SRC_TIMER4}, {5, 1u << 25, 1u << 24, 1u << 26, SRC_TIMER5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("timer " + std::to_string(c.timer));
        pwm.reset();
        soc.irqs.clear();
        vtime t0 = soc.now();
        wr(chip::PWM_TIMERS + PwmTimers::TCFG0, 0);
        wr(chip::PWM_TIMERS + PwmTimers::TCFG1, 0);  // every timer at MCLK/2: 31.25 ns a clock
        for (unsigned n = 0; n < PwmTimers::COUNT; ++n) wr(chip::PWM_TIMERS + PwmTimers::tcntb(n), 100 + n);
        wr(chip::PWM_TIMERS + PwmTimers::tcntb(c.timer), 3);
        wr(chip::PWM_TIMERS + PwmTimers::TCON, c.update | c.reload);
        for (unsigned n = 0; n < PwmTimers::COUNT; ++n)
            EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(n)), n == c.timer ? 3u : 0u) << "timer " << n;
        wr(chip::PWM_TIMERS + PwmTimers::TCON, c.start | c.reload);
        at(t0 + us(2));
        // 4 clocks a period: 125 ns, so 16 underflows in 2 us, all of this timer's source.
        EXPECT_EQ(soc.irq_times(c.src).size(), 16u);
        EXPECT_EQ(soc.irqs.size(), 16u);
    }
    // Bit 27 is not timer 5's auto-reload (it has no inverter, so auto-reload is bit 26).
    pwm.reset();
    soc.irqs.clear();
    vtime t0 = soc.now();
    wr(chip::PWM_TIMERS + PwmTimers::tcntb(5), 3);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, (1u << 25) | (1u << 27));
    wr(chip::PWM_TIMERS + PwmTimers::TCON, (1u << 24) | (1u << 27));
    at(t0 + us(2));
    EXPECT_EQ(soc.irq_times(SRC_TIMER5).size(), 1u);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::TCON), 1u << 24);
}

// Timer clock = MCLK / (prescaler + 1) / divider, the prescaler shared by pairs of timers.
TEST_F(PwmModel, PrescalerPairsAndDividerCodesSetTheTimerClock) {
    struct Case {
        unsigned timer;
        std::uint32_t tcfg0, tcfg1;
        vtime period;
    };
    const Case cases[] = {
        {0, 0x00000031, 0x00000004, us(25)},       // 64 MHz / 50 / 32: 40 kHz
        {1, 0x00000031, 0x00000040, us(25)},       // timer 1 uses the same prescaler 0
        {1, 0x00000031, 0x00000070, us(25)},       // 01xx is 1/32 as well
        {2, 0x00000031, 0x00000000, 31250},        // timer 2: prescaler 1 is 0: MCLK/2
        {3, 0x00000400, 0x00003000, 1250000},      // 64 MHz / 5 / 16: 800 kHz
        {4, 0x00ff0000, 0x00030000, us(64)},       // the wheel's clock: 15625 Hz
        {5, 0x00ff0000, 0x00300000, us(64)},
        {5, 0x00ff0000, 0x00100000, us(16)},       // 1/4
        {4, 0x00000000, 0x00020000, 125000},       // 1/8
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("timer " + std::to_string(c.timer) + " TCFG1 " + std::to_string(c.tcfg1));
        pwm.reset();
        soc.irqs.clear();
        vtime t0 = soc.now();
        wr(chip::PWM_TIMERS + PwmTimers::TCFG0, c.tcfg0);
        wr(chip::PWM_TIMERS + PwmTimers::TCFG1, c.tcfg1);
        EXPECT_EQ(pwm.tick_period(c.timer), c.period);
        wr(chip::PWM_TIMERS + PwmTimers::tcntb(c.timer), 9);
        unsigned sh = c.timer == 0 ? 0 : 4 + 4 * c.timer;
        wr(chip::PWM_TIMERS + PwmTimers::TCON, 2u << sh);
        wr(chip::PWM_TIMERS + PwmTimers::TCON, 1u << sh);
        at(t0 + 10 * c.period - 1);
        EXPECT_TRUE(soc.irqs.empty());
        at(t0 + 10 * c.period);
        EXPECT_EQ(soc.irqs.size(), 1u);
    }
}

TEST_F(PwmModel, ChangingTheSharedPrescalerRetimesBothRunningTimersFromThatMoment) {
    wr(chip::PWM_TIMERS + PwmTimers::TCFG0, 0x31);                  // 40 kHz for timers 0 and 1
    wr(chip::PWM_TIMERS + PwmTimers::TCFG1, 0x44);
    wr(chip::PWM_TIMERS + PwmTimers::tcntb(0), 999);
    wr(chip::PWM_TIMERS + PwmTimers::tcntb(1), 999);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x202);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 0x101);
    at(ms(10));                                  // 400 clocks
    wr(chip::PWM_TIMERS + PwmTimers::TCFG0, 0x04);                  // 400 kHz from now on
    EXPECT_EQ(pwm.count(0), 599u);
    EXPECT_EQ(pwm.count(1), 599u);
    at(ms(12));                                  // 600 more clocks of 2.5 us to the underflow
    EXPECT_EQ(soc.irq_times(SRC_TIMER0), std::vector<vtime>{ms(10) + us(1500)});
    EXPECT_EQ(soc.irq_times(SRC_TIMER1), std::vector<vtime>{ms(10) + us(1500)});
}

TEST_F(PwmModel, MclkChangeKeepsTheCountSoFarAndCountsOnAtTheNewRate) {
    start3(1000, false);
    at(100 * TICK_10K);
    soc.set_mclk(32000000);                      // 5 kHz from now on
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 900u);
    at(100 * TICK_10K + 100 * 2 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 800u);
}

TEST_F(PwmModel, GatedClockStopsCountingAndWritesAreReported) {
    start3(1000, false);
    at(100 * TICK_10K);
    soc.clkcon &= ~(1u << CLK_TIMER);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 900u);
    at(seconds(1));
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 900u);
    EXPECT_TRUE(pwm.write(chip::PWM_TIMERS + PwmTimers::tcntb(3), 4, 5));
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcntb(3)), 1000u);
    EXPECT_EQ(soc.reports.size(), 1u);
    soc.clkcon |= 1u << CLK_TIMER;
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 900u);
    at(seconds(1) + 100 * TICK_10K);
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(3)), 800u);
}

TEST_F(PwmModel, AccessesOutsideTheRegistersAreRefused) {
    std::uint32_t v = 0;
    EXPECT_FALSE(pwm.write(chip::PWM_TIMERS + PwmTimers::tcnto(3), 4, 1));  // read only
    EXPECT_FALSE(pwm.write(chip::PWM_TIMERS + PwmTimers::tcnto(5), 4, 1));
    EXPECT_FALSE(pwm.read(chip::PWM_TIMERS + 0x50, 4, v));
    // The block takes words only: another width is ignored (a read gives 0), reported once.
    wr(chip::PWM_TIMERS + PwmTimers::TCFG0, 0x12);
    EXPECT_TRUE(pwm.read(chip::PWM_TIMERS + PwmTimers::TCFG0, 1, v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(pwm.write(chip::PWM_TIMERS + PwmTimers::TCON + 2, 2, 1));
    EXPECT_TRUE(pwm.write(chip::PWM_TIMERS + PwmTimers::TCON + 2, 2, 1));
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::TCON), 0u);
    ASSERT_EQ(soc.reports.size(), 2u);
    EXPECT_EQ(soc.reports[0], "pwm-timers: 1-byte read of TCFG0 (0x01d50000) gives 0: the register takes 4-byte accesses at 0x01d50000");
    EXPECT_EQ(soc.reports[1], "pwm-timers: 2-byte write to TCON (0x01d5000a) ignored: the register takes 4-byte accesses at 0x01d50008");
    soc.reports.clear();
    // TCFG1 5 on timer 4 selects the unconnected external clock: reported, no counting.
    wr(chip::PWM_TIMERS + PwmTimers::TCFG1, 5u << 16);
    wr(chip::PWM_TIMERS + PwmTimers::tcntb(4), 3);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 2u << 20);
    wr(chip::PWM_TIMERS + PwmTimers::TCON, 1u << 20);
    at(seconds(1));
    EXPECT_TRUE(soc.irqs.empty());
    EXPECT_EQ(rd(chip::PWM_TIMERS + PwmTimers::tcnto(4)), 3u);
    ASSERT_EQ(soc.reports.size(), 1u);
    EXPECT_NE(soc.reports[0].find("timer 4"), std::string::npos);
}

}  // namespace
