// Timer 0's operations run as ARM code on the virtual board: the rate table, the millisecond
// interrupt in its two modes, and closing. The interrupts are counted at their entry into the
// processor, with a routine of the test in the slot that acknowledges and returns.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/pwm_timers.h"
#include "harness.h"

namespace {

using namespace qarn;
using vb::PwmTimers;

constexpr std::uint32_t TCFG0 = chip::PWM_TIMERS + PwmTimers::TCFG0, TCFG1 = chip::PWM_TIMERS + PwmTimers::TCFG1,
                        TCON = chip::PWM_TIMERS + PwmTimers::TCON;
constexpr std::uint32_t TCNTB0 = chip::PWM_TIMERS + PwmTimers::tcntb(0),
                        TCMPB0 = chip::PWM_TIMERS + PwmTimers::tcmpb(0);
constexpr std::uint32_t INTMSK = chip::INTC + vb::Intc::INTMSK, CLKCON = chip::CLKPOW + vb::ClockPower::CLKCON;
constexpr std::uint32_t PISR_TIMER0 = 0x0c7fff54;
constexpr std::uint32_t BIT_TIMER0 = 1u << 13, BIT_GLOBAL = 1u << 26;
constexpr std::uint32_t VECTOR_TIMER0 = 0x60;

class Timer0 : public FirmwareTest {
protected:
    void SetUp() override {
        call("sys_init", {}, seconds(2));
        isr = put_irq_ack_routine(BIT_TIMER0);
        core().add_exception_observer([this](const vb::ExceptionEntry &e) {
            if (e.kind == vb::Exception::Irq && e.vector == VECTOR_TIMER0) entries.push_back(e.time);
        });
        // The processor waits in `b .` with IRQ enabled between the test's calls.
        std::uint32_t loop = scratch(4);
        write32(loop, 0xeafffffe);
        core().set_reg(vb::PC, loop);
        core().set_reg(vb::CPSR, core().reg(vb::CPSR) & ~0x80u);
    }
    std::uint32_t isr = 0;
    std::vector<vtime> entries;
};

// The rate table: prescaler, divider and count for each band of rates, the other timers'
// fields kept, and interrupts that come tps times a second (within 1%: the counts truncate).
TEST_F(Timer0, OpenTickProgramsTheRateTableAndInterruptsAtThatRate) {
    struct Case {
        std::uint32_t tps, prescaler, divider, count;
    };
    const Case cases[] = {
        {1, 49, 4, 40000},   {10, 49, 4, 4000},   {11, 4, 4, 36363},     {100, 4, 4, 4000},
        {101, 0, 3, 39603},  {1000, 0, 3, 4000},  {1001, 0, 0, 31968},   {65535, 0, 0, 488},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("tps " + std::to_string(c.tps));
        core().bus_write(TCFG0, 0xdeab3c77);
        core().bus_write(TCFG1, 0x00334447);
        core().bus_write(TCON, 0x00000a10);  // timer 1 held at its buffer, timer 0's dead zone on
        std::uint32_t mask = core().bus_read(INTMSK) | BIT_TIMER0 | BIT_GLOBAL;
        core().bus_write(INTMSK, mask);
        entries.clear();
        Writes w(board());
        call("timer0_open_tick", {isr, c.tps});
        EXPECT_EQ(core().bus_read(TCFG0), 0xdeab3c00 | c.prescaler);
        EXPECT_EQ(core().bus_read(TCFG1), 0x00334440 | c.divider);
        EXPECT_EQ(core().bus_read(TCNTB0), c.count);
        EXPECT_EQ(core().bus_read(INTMSK), mask & ~(BIT_TIMER0 | BIT_GLOBAL));
        EXPECT_EQ(read32(PISR_TIMER0), isr);
        EXPECT_EQ(core().bus_read(CLKCON) & 0x88, 0x88u);
        auto tcon = w.to(TCON);
        ASSERT_GE(tcon.size(), 2u);
        EXPECT_EQ(tcon[tcon.size() - 2].value, 0x00000a1au);  // load, auto-reload
        EXPECT_EQ(tcon.back().value, 0x00000a19u);            // start, auto-reload

        vtime period = seconds(1) / c.tps;
        run_for(period * 7 / 2);
        ASSERT_GE(entries.size(), 3u);
        double rate = static_cast<double>(entries.size() - 1) * 1e12 /
                      static_cast<double>(entries.back() - entries.front());
        EXPECT_NEAR(rate / c.tps, 1.0, 0.01);
        call("timer0_close");
    }
}

TEST_F(Timer0, OpenTickAtRateZeroRestartsWithTheSettingsItHad) {
    call("timer0_open_tick", {isr, 100});
    call("timer0_close");  // count buffer 0, stopped
    core().bus_write(TCNTB0, 4000);
    std::uint32_t tcfg0 = core().bus_read(TCFG0), tcfg1 = core().bus_read(TCFG1);
    entries.clear();
    call("timer0_open_tick", {isr, 0});
    EXPECT_EQ(core().bus_read(TCFG0), tcfg0);
    EXPECT_EQ(core().bus_read(TCFG1), tcfg1);
    EXPECT_EQ(core().bus_read(TCNTB0), 4000u);
    run_for(ms(105));
    EXPECT_EQ(entries.size(), 10u);  // 100 a second, as before
}

// Milliseconds at 10 kHz: once, or every ms; the count keeps the low 16 bits of ms x 10.
TEST_F(Timer0, OpenMsInterruptsOnceOrEveryPeriod) {
    struct Case {
        std::uint32_t ms, mode, count;
        vtime run;
        std::size_t interrupts;
    };
    const Case cases[] = {
        {250, 1, 2500, ms(1100), 4},   // TIMER_INTERVAL
        {250, 0, 2500, ms(1100), 1},   // TIMER_ONE_SHOT
        {1, 1, 10, ms(10), 9},
        {6553, 0, 65530, ms(100), 0},  // the longest: 6.5531 s
        {6554, 0, 4, ms(100), 1},      // 65540 does not fit: 4 counts, half a millisecond
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.ms) + " ms, mode " + std::to_string(c.mode));
        entries.clear();
        call("timer0_open_ms", {isr, c.ms, c.mode});
        vtime t0 = now();
        EXPECT_EQ(core().bus_read(TCNTB0), c.count);
        EXPECT_EQ(core().bus_read(TCFG0) & 0xff, 0xc7u);
        EXPECT_EQ(core().bus_read(TCFG1) & 0xf, 4u);
        EXPECT_EQ(core().bus_read(TCON) & 0xf, c.mode ? 0x9u : 0x1u);
        run_for(c.run);
        ASSERT_EQ(entries.size(), c.interrupts);
        vtime first = (c.count + 1) * us(100);  // the underflow after the count has run down
        if (c.interrupts) {
            EXPECT_NEAR(static_cast<double>(entries[0] - t0), static_cast<double>(first), 2e6);
        }
        call("timer0_close");
    }
}

TEST_F(Timer0, CloseStopsTheTimerMasksItAndPutsTheDefaultRoutineBack) {
    call("timer0_open_tick", {isr, 1000});
    run_for(ms(5));
    ASSERT_FALSE(entries.empty());
    call("timer0_close");
    entries.clear();
    run_for(ms(20));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(read32(PISR_TIMER0), addr("isr_TIMER0_dummy"));
    EXPECT_NE(core().bus_read(INTMSK) & BIT_TIMER0, 0u);
    EXPECT_EQ(core().bus_read(TCON) & 0xf, 0u);
    EXPECT_EQ(core().bus_read(TCNTB0), 0u);
    EXPECT_EQ(core().bus_read(TCMPB0), 0u);
    EXPECT_NE(core().bus_read(CLKCON) & (1u << 3), 0u);  // the timer clock stays on
    EXPECT_FALSE(board().device<PwmTimers>()->counting(0));
}

}  // namespace
