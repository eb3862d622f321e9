// The real-time clock model on its own, on a stand-in for the board: the BCD calendar and its
// carries, write access, the tick period, the alarm, and the --rtc date text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "devices/rtc.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

class RtcModel : public vbtest::ModelTest<Rtc, 1> {
protected:
    Rtc &rtc = model;

    // Write a calendar through the registers, as firmware does (BCD values).
    void put(std::uint8_t y, std::uint8_t mo, std::uint8_t d, std::uint8_t wd, std::uint8_t h,
             std::uint8_t mi, std::uint8_t s) {
        // RTCEN has to be set first, since the model drops calendar writes without it.
        wr(chip::RTC + Rtc::RTCCON, 1);
        wr(chip::RTC + Rtc::BCDYEAR, y);
        wr(chip::RTC + Rtc::BCDMON, mo);
        wr(chip::RTC + Rtc::BCDDAY, d);
        wr(chip::RTC + Rtc::BCDDATE, wd);
        wr(chip::RTC + Rtc::BCDHOUR, h);
        wr(chip::RTC + Rtc::BCDMIN, mi);
        wr(chip::RTC + Rtc::BCDSEC, s);
        // RTCEN is left clear, so a test that writes a calendar or alarm register after put must
        // set it again.
        wr(chip::RTC + Rtc::RTCCON, 0);
    }
    // The order is that of put's parameters, so the result compares directly with the vector a
    // case was written from.
    std::vector<std::uint8_t> regs() {
        return {rd(chip::RTC + Rtc::BCDYEAR), rd(chip::RTC + Rtc::BCDMON),  rd(chip::RTC + Rtc::BCDDAY),
                rd(chip::RTC + Rtc::BCDDATE), rd(chip::RTC + Rtc::BCDHOUR), rd(chip::RTC + Rtc::BCDMIN),
                rd(chip::RTC + Rtc::BCDSEC)};
    }
    // Takes an absolute time, not a duration; relative waits add soc.now() themselves.
    void at(vtime t) { soc.run_until(t); }
};

// One second later, from the start value to the expected registers (year, month, day of the
// month, day of the week, hour, minute, second, all BCD).
TEST_F(RtcModel, CalendarCarriesThroughMonthLengthsLeapYearsAndTheCentury) {
    struct Case {
        const char *what;
        std::vector<std::uint8_t> from, to;
    };
    // The weekday runs from 1 (Sunday) to 7 (Saturday) and steps at midnight along with the day.
    // Year 00 counts as 2000, a leap year, so 28 Feb goes on to the 29th.
    const Case cases[] = {
        {"a plain second", {0x13, 0x01, 0x01, 0x03, 0x00, 0x00, 0x09}, {0x13, 0x01, 0x01, 0x03, 0x00, 0x00, 0x10}},
        {"minute and hour", {0x13, 0x06, 0x15, 0x07, 0x09, 0x59, 0x59}, {0x13, 0x06, 0x15, 0x07, 0x10, 0x00, 0x00}},
        {"28 Feb, leap year", {0x12, 0x02, 0x28, 0x03, 0x23, 0x59, 0x59}, {0x12, 0x02, 0x29, 0x04, 0x00, 0x00, 0x00}},
        {"29 Feb, leap year", {0x12, 0x02, 0x29, 0x04, 0x23, 0x59, 0x59}, {0x12, 0x03, 0x01, 0x05, 0x00, 0x00, 0x00}},
        {"28 Feb, common year", {0x13, 0x02, 0x28, 0x05, 0x23, 0x59, 0x59}, {0x13, 0x03, 0x01, 0x06, 0x00, 0x00, 0x00}},
        {"28 Feb, year 00", {0x00, 0x02, 0x28, 0x02, 0x23, 0x59, 0x59}, {0x00, 0x02, 0x29, 0x03, 0x00, 0x00, 0x00}},
        {"30 Apr", {0x13, 0x04, 0x30, 0x03, 0x23, 0x59, 0x59}, {0x13, 0x05, 0x01, 0x04, 0x00, 0x00, 0x00}},
        {"30 Jan is not the end", {0x13, 0x01, 0x30, 0x04, 0x23, 0x59, 0x59}, {0x13, 0x01, 0x31, 0x05, 0x00, 0x00, 0x00}},
        {"weekday 7 wraps to 1", {0x13, 0x01, 0x05, 0x07, 0x23, 0x59, 0x59}, {0x13, 0x01, 0x06, 0x01, 0x00, 0x00, 0x00}},
        {"31 Dec 99", {0x99, 0x12, 0x31, 0x06, 0x23, 0x59, 0x59}, {0x00, 0x01, 0x01, 0x07, 0x00, 0x00, 0x00}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Rounds down to a whole second and adds one: from 0 the first case starts at 1 s, and
        // from its end at 2 s the next starts at 3 s. The divider's seconds fall on these
        // boundaries, so the calendar written there stands for one full second.
        vtime t0 = soc.now() / PS_PER_S * PS_PER_S + PS_PER_S;  // on a second boundary
        at(t0);
        put(c.from[0], c.from[1], c.from[2], c.from[3], c.from[4], c.from[5], c.from[6]);
        EXPECT_EQ(regs(), c.from);
        // One picosecond before the boundary nothing may have moved; on it the whole carry must
        // show at once.
        at(t0 + PS_PER_S - 1);
        EXPECT_EQ(regs(), c.from);
        at(t0 + PS_PER_S);
        EXPECT_EQ(regs(), c.to);
    }
}

TEST_F(RtcModel, LongRunsCountEverySecondAndWritingTheSecondsKeepsTheDividerPhase) {
    // Starting half way through a second makes the write time differ from the divider's phase, so
    // a write that restarted the divider would show.
    at(ms(500));
    put(0x13, 0x01, 0x01, 0x03, 0x00, 0x00, 0x10);
    at(ms(1000));  // the divider's second, 0.5 s after the write
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDSEC), 0x11);
    // From 00:00:11 on the 1st, three days, one hour and 61 seconds lead to 01:01:12 on the 4th,
    // and weekday 3 becomes 6. The calendar is compared in plain binary, not BCD.
    at(ms(1000) + seconds(3 * 86400 + 3600 + 61));
    EXPECT_EQ(rtc.calendar(), (Rtc::DateTime{13, 1, 4, 6, 1, 1, 12}));
}

TEST_F(RtcModel, CalendarAndAlarmWritesNeedRtcen) {
    put(0x13, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00);
    wr(chip::RTC + Rtc::BCDMIN, 0x45);   // RTCEN is clear again
    wr(chip::RTC + Rtc::ALMMIN, 0x30);
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDMIN), 0x00);
    EXPECT_EQ(rd(chip::RTC + Rtc::ALMMIN), 0x00);
    EXPECT_EQ(soc.reports.size(), 1u);  // once, not on every write
    wr(chip::RTC + Rtc::TICNT, 0x84);    // the control registers do not need it
    wr(chip::RTC + Rtc::RTCALM, 0x41);
    EXPECT_EQ(rd(chip::RTC + Rtc::TICNT), 0x84);
    EXPECT_EQ(rd(chip::RTC + Rtc::RTCALM), 0x41);
    wr(chip::RTC + Rtc::RTCCON, 1);
    wr(chip::RTC + Rtc::BCDMIN, 0x45);
    // All ones go in and 0x3f comes back: the hour register keeps six bits.
    wr(chip::RTC + Rtc::BCDHOUR, 0xff);  // only the register's bits are kept
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDMIN), 0x45);
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDHOUR), 0x3f);
    EXPECT_EQ(rd(chip::RTC + Rtc::RTCCON), 1);
}

TEST_F(RtcModel, TickComesEveryNPlusOne128thsOfASecond) {
    for (unsigned n : {0u, 4u, 127u}) {
        SCOPED_TRACE("count " + std::to_string(n));
        soc.irqs.clear();
        vtime t0 = soc.now();
        // Bit 7 enables the tick and the low seven bits hold the count, so a count of 4 is written
        // as 0x84.
        wr(chip::RTC + Rtc::TICNT, static_cast<std::uint8_t>(0x80 | n));
        at(t0 + seconds(3));
        auto t = soc.irq_times(SRC_TICK);
        ASSERT_GE(t.size(), 3u);
        vtime period = (n + 1) * Rtc::EDGE;  // 1/128 s, 5/128 s = 39.0625 ms, 1 s
        // The first tick is only bounded, to at most one period after the write; from there on the
        // spacing must be exact.
        EXPECT_GT(t[0], t0);
        EXPECT_LE(t[0] - t0, period);
        for (std::size_t k = 1; k < t.size(); ++k) EXPECT_EQ(t[k] - t[k - 1], period);
        // Counts the ticks from the first one up to and including the end of the run. With a count
        // of 127 and the first tick 1 s after t0, that is 2 s / 1 s + 1 = 3.
        EXPECT_EQ(t.size(), (t0 + seconds(3) - t[0]) / period + 1);
        wr(chip::RTC + Rtc::TICNT, static_cast<std::uint8_t>(n));  // enable bit clear: the tick stops
        std::size_t ticks = soc.irq_times(SRC_TICK).size();
        at(soc.now() + seconds(2));
        EXPECT_EQ(soc.irq_times(SRC_TICK).size(), ticks);
    }
    // The list was cleared at the start of the last pass, so this looks at that pass: nothing but
    // the tick source may have interrupted.
    for (auto &[src, t] : soc.irqs) EXPECT_EQ(src, SRC_TICK);
}

TEST_F(RtcModel, AlarmInterruptsOnEachMatchOfTheEnabledFields) {
    // Midnight is written at time 0, so the calendar's time of day equals the virtual time in the
    // expectations below.
    put(0x13, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00);
    wr(chip::RTC + Rtc::RTCCON, 1);
    wr(chip::RTC + Rtc::ALMSEC, 0x05);
    wr(chip::RTC + Rtc::ALMMIN, 0x01);
    wr(chip::RTC + Rtc::RTCCON, 0);
    // Bit 6 is the overall enable and bit 0 selects the seconds. The minute written above is not
    // selected yet and must not matter.
    wr(chip::RTC + Rtc::RTCALM, 0x41);              // seconds only: once a minute
    at(seconds(200));
    EXPECT_EQ(soc.irq_times(SRC_RTC), (std::vector<vtime>{seconds(5), seconds(65), seconds(125), seconds(185)}));
    soc.irqs.clear();
    // It is now 00:03:20, so this hour's 00:01:05 has passed and the next match is 01:01:05, at
    // 3665 s.
    wr(chip::RTC + Rtc::RTCALM, 0x43);              // seconds and minutes: xx:01:05, once an hour
    at(seconds(3600 + 64));
    EXPECT_TRUE(soc.irqs.empty());
    at(seconds(3600 + 65));
    EXPECT_EQ(soc.irq_times(SRC_RTC), std::vector<vtime>{seconds(3600 + 65)});
    soc.irqs.clear();
    wr(chip::RTC + Rtc::RTCALM, 0x03);              // fields without ALMEN: nothing
    // The run passes 02:01:05 and 03:01:05, two matches that would interrupt if ALMEN were set.
    at(seconds(3 * 3600 + 100));
    EXPECT_TRUE(soc.irqs.empty());
}

TEST_F(RtcModel, ClockResetHoldsTheCalendarAndRestartsTheDivider) {
    put(0x13, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00);
    at(ms(1500));
    // Holds the clock in reset from 1.5 s on: the seconds stay at 01 however long it lasts.
    wr(chip::RTC + Rtc::RTCCON, 0x08);
    at(seconds(10));
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDSEC), 0x01);
    wr(chip::RTC + Rtc::RTCCON, 0x00);
    // Released at 10 s, the divider counts a full second anew. Had it kept its half second from
    // before, the carry would come at 10.5 s.
    at(seconds(11) - 1);
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDSEC), 0x01);
    at(seconds(11));
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDSEC), 0x02);
}

TEST_F(RtcModel, ChipResetStopsTheTickAndKeepsTheCalendar) {
    put(0x13, 0x05, 0x17, 0x06, 0x12, 0x34, 0x56);
    wr(chip::RTC + Rtc::TICNT, 0x84);
    at(ms(100));
    // The third tick, due at about 117 ms, must not come, while the seconds still go from 56 to 58
    // by 2 s.
    rtc.reset();
    at(seconds(2));
    EXPECT_EQ(soc.irq_times(SRC_TICK).size(), 2u);  // 39 and 78 ms, before the reset
    EXPECT_EQ(rd(chip::RTC + Rtc::TICNT), 0);
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDMIN), 0x34);
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDSEC), 0x58);
}

TEST_F(RtcModel, GatedBusClockServesNoAccessButTimeGoesOn) {
    put(0x13, 0x01, 0x01, 0x03, 0x00, 0x00, 0x00);
    soc.clkcon &= ~(1u << CLK_RTC);
    // Lost because the bus clock is gated: RTCCON reads 0 once the clock is back. This write and
    // the read after it make one report between them.
    wr(chip::RTC + Rtc::RTCCON, 1);
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDYEAR), 0);
    EXPECT_EQ(soc.reports.size(), 1u);
    at(seconds(5));
    soc.clkcon |= 1u << CLK_RTC;
    EXPECT_EQ(rd(chip::RTC + Rtc::RTCCON), 0);
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDSEC), 0x05);
    std::uint32_t v;
    EXPECT_FALSE(rtc.read(chip::RTC + Rtc::RTCCON + 4, 1, v));  // a hole
    // The registers are the low bytes of their words, reached by byte accesses only.
    soc.reports.clear();
    // Inside a register's word the model answers true even for a wrong offset or width, but reads
    // 0 and ignores writes; false is left for addresses without a register.
    EXPECT_TRUE(rtc.read(chip::RTC + Rtc::BCDSEC + 1, 1, v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(rtc.read(chip::RTC + Rtc::BCDSEC, 4, v));
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(rtc.write(chip::RTC + Rtc::BCDMIN, 2, 0x30));
    EXPECT_EQ(rd(chip::RTC + Rtc::BCDMIN), 0x00);
    EXPECT_EQ(soc.reports, (std::vector<std::string>{
                               "rtc: 1-byte read of BCDSEC (0x01d70071) gives 0: the register takes 1-byte accesses at 0x01d70070",
                               "rtc: 2-byte write to BCDMIN (0x01d70074) ignored: the register takes 1-byte accesses at 0x01d70074",
                           })) << "a read of BCDSEC of another width: not reported again";
}

TEST(RtcDateText, ParsesADateAndTimeAndFindsItsWeekday) {
    struct Case {
        const char *text;
        bool ok;
        Rtc::DateTime dt;
    };
    // The year is kept as two digits: 2000 gives 0 and 2099 gives 99, while 1999 is refused. The
    // seconds are required and nothing may follow them.
    const Case cases[] = {
        {"2013-01-01 00:00:00", true, {13, 1, 1, 3, 0, 0, 0}},      // a Tuesday: 3
        {"2000-01-01 12:30:45", true, {0, 1, 1, 7, 12, 30, 45}},    // a Saturday
        {"2024-02-29 23:59:59", true, {24, 2, 29, 5, 23, 59, 59}},  // a Thursday
        {"2099-12-31 08:05:09", true, {99, 12, 31, 5, 8, 5, 9}},
        {"2023-02-29 10:00:00", false, {}},
        {"1999-12-31 23:59:59", false, {}},
        {"2013-13-01 00:00:00", false, {}},
        {"2013-01-01 24:00:00", false, {}},
        {"2013-01-01 00:00", false, {}},
        {"2013-01-01 00:00:00x", false, {}},
        {"", false, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // Filled with distinct values beforehand, so a refused text can be seen to leave the
        // result untouched.
        Rtc::DateTime dt{1, 2, 3, 4, 5, 6, 7};
        EXPECT_EQ(Rtc::parse(c.text, dt), c.ok);
        EXPECT_EQ(dt, c.ok ? c.dt : (Rtc::DateTime{1, 2, 3, 4, 5, 6, 7}));
    }
}

}  // namespace
