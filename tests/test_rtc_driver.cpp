// The real-time clock driver run as ARM code on the virtual board: the start calendar, the
// round trip of a record, the second read when a carry falls between the reads, the end of
// February, and the tick interrupt.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/rtc.h"
#include "harness.h"

namespace {

using namespace qarn;
using vb::ClockPower;
using vb::Intc;
using vb::Rtc;

constexpr std::uint32_t PISR_TICK = 0x0c7fff70;
constexpr std::uint32_t BIT_TICK = 1u << 20, BIT_GLOBAL = 1u << 26;
constexpr std::uint32_t VECTOR_TICK = 0x34;

// rtc_time_t: sec, min, hour, mday, wday, mon, year.
struct Record {
    std::uint8_t sec, min, hour, mday, wday, mon, year;
    bool operator==(const Record &) const = default;
};

std::string show(const Record &r) {
    char b[64];
    std::snprintf(b, sizeof b, "%02u-%02u-%02u (%u) %02u:%02u:%02u", r.year, r.mon, r.mday, r.wday, r.hour,
                  r.min, r.sec);
    return b;
}

class RtcDriver : public FirmwareTest {
protected:
    void SetUp() override {
        call("sys_init", {}, seconds(2));
        rtc = board().device<Rtc>();
        ASSERT_NE(rtc, nullptr);
        rec = scratch(8);
        // The processor waits in `b .` between the test's calls, IRQ enabled.
        std::uint32_t loop = scratch(4);
        write32(loop, 0xeafffffe);
        core().set_reg(vb::PC, loop);
        core().set_reg(vb::CPSR, core().reg(vb::CPSR) & ~0x80u);
    }
    void put(const Record &r) {
        put_bytes(rec, {r.sec, r.min, r.hour, r.mday, r.wday, r.mon, r.year});
        call("rtc_puttime", {rec});
    }
    Record get() {
        call("rtc_gettime", {rec});
        auto b = bytes(rec, 7);
        return {b[0], b[1], b[2], b[3], b[4], b[5], b[6]};
    }
    std::uint32_t reg(std::uint32_t a) { return core().bus_read(a, 1); }

    Rtc *rtc = nullptr;
    std::uint32_t rec = 0;
};

TEST_F(RtcDriver, InitSetsItsCalendarWhateverTheClockHeldAndLeavesEverythingElseOff) {
    rtc->set_calendar({24, 6, 30, 1, 12, 34, 56});
    core().bus_write(chip::RTC + Rtc::TICNT, 0x84, 1);
    core().bus_write(chip::RTC + Rtc::RTCALM, 0x41, 1);
    core().bus_write(chip::RTC + Rtc::RTCCON, 0x01, 1);
    core().bus_write(chip::RTC + Rtc::ALMMIN, 0x30, 1);
    call("rtc_init");
    EXPECT_EQ(rtc->calendar(), (Rtc::DateTime{13, 1, 1, 3, 0, 0, 0}));
    EXPECT_EQ(get(), (Record{0, 0, 0, 1, 3, 1, 13}));
    for (std::uint32_t a :
         {chip::RTC + Rtc::RTCCON, chip::RTC + Rtc::TICNT, chip::RTC + Rtc::RTCALM, chip::RTC + Rtc::RTCRST,
          chip::RTC + Rtc::ALMSEC, chip::RTC + Rtc::ALMMIN, chip::RTC + Rtc::ALMHOUR, chip::RTC + Rtc::ALMDAY,
          chip::RTC + Rtc::ALMMON, chip::RTC + Rtc::ALMYEAR})
        EXPECT_EQ(reg(a), 0u) << std::hex << a;
    EXPECT_NE(core().bus_read(chip::CLKPOW + ClockPower::CLKCON) & (1u << 11), 0u);  // the RTC clock
}

// Written and read back field for field; the registers hold BCD with the day of the month in
// BCDDAY and the day of the week in BCDDATE; RTCEN is clear after each operation.
TEST_F(RtcDriver, PutAndGetRoundTripThroughTheBcdRegisters) {
    call("rtc_init");
    const Record cases[] = {
        {0, 0, 0, 1, 1, 1, 0},
        {59, 59, 23, 31, 7, 12, 99},
        {7, 45, 9, 28, 2, 2, 12},
        {30, 10, 18, 15, 5, 8, 24},
    };
    for (const auto &r : cases) {
        SCOPED_TRACE(show(r));
        put(r);
        EXPECT_EQ(reg(chip::RTC + Rtc::RTCCON), 0u);
        auto bcd = [](unsigned v) { return (v / 10) * 16 + v % 10; };
        EXPECT_EQ(reg(chip::RTC + Rtc::BCDSEC), bcd(r.sec));
        EXPECT_EQ(reg(chip::RTC + Rtc::BCDMIN), bcd(r.min));
        EXPECT_EQ(reg(chip::RTC + Rtc::BCDHOUR), bcd(r.hour));
        EXPECT_EQ(reg(chip::RTC + Rtc::BCDDAY), bcd(r.mday));
        EXPECT_EQ(reg(chip::RTC + Rtc::BCDDATE), bcd(r.wday));
        EXPECT_EQ(reg(chip::RTC + Rtc::BCDMON), bcd(r.mon));
        EXPECT_EQ(reg(chip::RTC + Rtc::BCDYEAR), bcd(r.year));
        EXPECT_EQ(get(), r);
        EXPECT_EQ(reg(chip::RTC + Rtc::RTCCON), 0u);
    }
}

// Seconds of 0 make a second pass over all seven registers, and only the second one counts:
// a carry that comes between the reads of the first pass leaves a record that is never mixed.
TEST_F(RtcDriver, ReadingZeroSecondsReadsEverythingAgain) {
    call("rtc_init");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reads;  // address, value
    core().add_bus_observer([&](const vb::BusAccess &a) {
        if (!a.write && a.addr >= chip::RTC + Rtc::BCDSEC && a.addr <= chip::RTC + Rtc::BCDYEAR)
            reads.emplace_back(a.addr, a.value);
    });
    for (std::uint8_t sec : {0, 1, 59}) {
        SCOPED_TRACE("seconds " + std::to_string(sec));
        put({sec, 5, 10, 20, 4, 6, 13});
        reads.clear();
        EXPECT_EQ(get().sec, sec);
        EXPECT_EQ(reads.size(), sec == 0 ? 14u : 7u);
    }

    // A year's last second, and the carry made to fall inside the first pass: right after the
    // first pass has read BCDYEAR, the clock turns over to 2000-01-01 00:00:00.
    put({59, 59, 23, 31, 6, 12, 99});
    bool turned = false;
    int carry = core().add_bus_observer([&](const vb::BusAccess &a) {
        if (!a.write && a.addr == chip::RTC + Rtc::BCDYEAR && !turned) {
            turned = true;
            rtc->set_calendar({.year = 0, .mon = 1, .mday = 1, .wday = 7, .hour = 0, .min = 0, .sec = 0});
        }
    });
    reads.clear();
    Record r = get();
    core().remove_bus_observer(carry);
    ASSERT_EQ(reads.size(), 14u);
    EXPECT_EQ(reads[0], std::make_pair(chip::RTC + Rtc::BCDYEAR, 0x99u));  // the first pass saw the old year
    EXPECT_EQ(reads[6], std::make_pair(chip::RTC + Rtc::BCDSEC, 0x00u));   // and the new seconds
    EXPECT_EQ(r, (Record{0, 0, 0, 1, 7, 1, 0})) << show(r);
}

TEST_F(RtcDriver, LastSecondOfFebruaryTwentyEighthInALeapAndACommonYear) {
    call("rtc_init");
    struct Case {
        Record from, to;
    };
    const Case cases[] = {
        {{59, 59, 23, 28, 3, 2, 12}, {0, 0, 0, 29, 4, 2, 12}},
        {{59, 59, 23, 28, 5, 2, 13}, {0, 0, 0, 1, 6, 3, 13}},
        {{59, 59, 23, 29, 4, 2, 12}, {0, 0, 0, 1, 5, 3, 12}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(show(c.from));
        run_for((now() / seconds(1) + 1) * seconds(1) + ms(1) - now());  // just after a second
        put(c.from);
        run_for(ms(990));
        EXPECT_EQ(get(), c.from);
        run_for(ms(20));
        EXPECT_EQ(get(), c.to);
    }
}

TEST_F(RtcDriver, TickInterruptsEveryNPlusOne128thsOfASecondUntilClosed) {
    call("rtc_init");
    std::uint32_t isr = put_irq_ack_routine(BIT_TICK);
    std::vector<vtime> ticks;
    core().add_exception_observer([&](const vb::ExceptionEntry &e) {
        if (e.kind == vb::Exception::Irq && e.vector == VECTOR_TICK) ticks.push_back(e.time);
    });
    for (std::uint32_t n : {0u, 4u, 127u}) {
        SCOPED_TRACE("count " + std::to_string(n));
        std::uint32_t mask = core().bus_read(chip::INTC + Intc::INTMSK) | BIT_TICK | BIT_GLOBAL;
        core().bus_write(chip::INTC + Intc::INTMSK, mask);
        ticks.clear();
        call("rtc_open", {isr, n});
        EXPECT_EQ(reg(chip::RTC + Rtc::TICNT), 0x80u | n);
        EXPECT_EQ(read32(PISR_TICK), isr);
        EXPECT_EQ(core().bus_read(chip::INTC + Intc::INTMSK), mask & ~(BIT_TICK | BIT_GLOBAL));
        vtime period = (n + 1) * seconds(1) / 128;  // 7.8125 ms, 39.0625 ms, 1 s
        run_for(period * 4 + period / 2);
        ASSERT_GE(ticks.size(), 4u);
        for (std::size_t k = 1; k < ticks.size(); ++k)
            EXPECT_NEAR(static_cast<double>(ticks[k] - ticks[k - 1]), static_cast<double>(period), 1e6);
        call("rtc_close");
        EXPECT_EQ(reg(chip::RTC + Rtc::TICNT), 0u);
        EXPECT_NE(core().bus_read(chip::INTC + Intc::INTMSK) & BIT_TICK, 0u);
        EXPECT_EQ(read32(PISR_TICK), addr("isr_TICK_dummy"));
        std::size_t seen = ticks.size();
        run_for(period * 3);
        EXPECT_EQ(ticks.size(), seen);
    }
}

}  // namespace
