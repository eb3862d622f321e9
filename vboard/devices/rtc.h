// The chip's real-time clock: the BCD calendar, the alarm and the periodic tick.
//
// Registers (bytes, at the low byte of each word): RTCCON, RTCALM, ALMSEC ... ALMYEAR, RTCRST,
// BCDSEC, BCDMIN, BCDHOUR, BCDDAY (day of the month), BCDDATE (day of the week, 1 to 7),
// BCDMON, BCDYEAR (two digits), TICNT. Each keeps only the bits the chip gives it (BCDSEC 7,
// BCDHOUR 6, BCDDATE 3, ...); the other bits read 0.
//
// Time. The clock runs from its own 32.768 kHz crystal, not from MCLK: every 1/128 s an edge
// of its divider chain, every 128 edges a second, counted from power-on (or from the end of a
// clock reset, RTCCON bit 3, which holds the divider and the calendar while it is set). At each
// second the calendar counts in BCD: seconds to 59, minutes to 59, hours to 23, the day of the
// month to the length of the month (February 29 days when the year's two digits are divisible
// by 4, 00 included, as the chip's leap-year logic has it), the day of the week 1 to 7 together
// with the day of the month, months to 12, years 00 to 99. The chip does not check what is
// written: a field that is not BCD counts on from its value read as digits (0x1a as 20), and a
// field at or beyond its last value goes to its first one with a carry. Writing BCDSEC does not restart the divider: the next second comes when it
// would have come anyway. The calendar is brought up to date when it is read or written, never
// ticked.
//
// Access. The calendar registers and the alarm registers ALMSEC ... ALMYEAR take writes only
// while RTCEN (RTCCON bit 0) is set; a write without it is ignored and reported. Reads are
// always served. RTCCON bits 1 and 2 (clock and counter selects) are test modes of the chip;
// setting them is reported and has no other effect. RTCALM, RTCRST and TICNT are always
// writable. While CLKCON gates the RTC's bus clock off, the time keeping goes on (the chip's
// clock domain is separate), but register accesses are not served: writes are ignored and
// reads give 0, and the first such access is reported.
//
// Tick. TICNT bit 7 enables the tick interrupt (source TICK); bits 6:0 hold n. A write with the
// bit set loads the tick counter with n, and it interrupts after every n + 1 edges of 1/128 s,
// the first time at the (n + 1)-th edge after the write, so the period is (n + 1)/128 s.
//
// Alarm. With RTCALM bit 6 set and at least one of its field enables (bit 0 seconds, 1 minutes,
// 2 hours, 3 day of the month, 4 month, 5 year) set, the alarm source RTC is pulsed at each
// second whose calendar matches every enabled alarm register. While an alarm is armed the model
// brings the calendar up to date once a second, so the request comes on time.
//
// Round reset. A write to RTCRST with bit 3 set resets the seconds to 0 at once, carrying into
// the minutes when the seconds were over the boundary that bits 2:0 select (3: 30 s, 4: 40 s,
// 5: 50 s; other values carry nothing).
//
// A reset of the chip clears RTCCON, RTCALM, RTCRST and TICNT and puts the alarm registers back
// to their reset values (day and month 1, the rest 0); the calendar is kept, as the
// battery-backed clock keeps it.
#pragma once
#include <cstdint>
#include <string>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/down_counter.h"
#include "devices/registers.h"

namespace vb {

class Rtc : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x50;
    // Byte registers, each at the low byte of its word. The calendar is not reset with the chip.
    enum Row : unsigned {
        R_RTCCON, R_RTCALM, R_ALMSEC, R_ALMMIN, R_ALMHOUR, R_ALMDAY, R_ALMMON, R_ALMYEAR, R_RTCRST,
        R_BCDSEC, R_BCDMIN, R_BCDHOUR, R_BCDDAY, R_BCDDATE, R_BCDMON, R_BCDYEAR, R_TICNT, ROWS
    };
    static constexpr Register REGS[ROWS] = {
        {"RTCCON", 0x00, 1, Access::RW, 0, 0x0f},   {"RTCALM", 0x10, 1, Access::RW, 0, 0x7f},
        {"ALMSEC", 0x14, 1, Access::RW, 0, 0x7f},   {"ALMMIN", 0x18, 1, Access::RW, 0, 0x7f},
        {"ALMHOUR", 0x1c, 1, Access::RW, 0, 0x3f},  {"ALMDAY", 0x20, 1, Access::RW, 1, 0x3f},
        {"ALMMON", 0x24, 1, Access::RW, 1, 0x1f},   {"ALMYEAR", 0x28, 1, Access::RW, 0, 0xff},
        {"RTCRST", 0x2c, 1, Access::RW, 0, 0x0f},   {"BCDSEC", 0x30, 1, Access::RW, 0, 0x7f},
        {"BCDMIN", 0x34, 1, Access::RW, 0, 0x7f},   {"BCDHOUR", 0x38, 1, Access::RW, 0, 0x3f},
        {"BCDDAY", 0x3c, 1, Access::RW, 1, 0x3f},   {"BCDDATE", 0x40, 1, Access::RW, 7, 0x07},
        {"BCDMON", 0x44, 1, Access::RW, 1, 0x1f},   {"BCDYEAR", 0x48, 1, Access::RW, 0, 0xff},
        {"TICNT", 0x4c, 1, Access::RW, 0, 0xff},
    };
    static constexpr std::uint32_t RTCCON = REGS[R_RTCCON].offset, RTCALM = REGS[R_RTCALM].offset,
                                   ALMSEC = REGS[R_ALMSEC].offset, ALMMIN = REGS[R_ALMMIN].offset,
                                   ALMHOUR = REGS[R_ALMHOUR].offset, ALMDAY = REGS[R_ALMDAY].offset,
                                   ALMMON = REGS[R_ALMMON].offset, ALMYEAR = REGS[R_ALMYEAR].offset,
                                   RTCRST = REGS[R_RTCRST].offset, BCDSEC = REGS[R_BCDSEC].offset,
                                   BCDMIN = REGS[R_BCDMIN].offset, BCDHOUR = REGS[R_BCDHOUR].offset,
                                   BCDDAY = REGS[R_BCDDAY].offset, BCDDATE = REGS[R_BCDDATE].offset,
                                   BCDMON = REGS[R_BCDMON].offset, BCDYEAR = REGS[R_BCDYEAR].offset,
                                   TICNT = REGS[R_TICNT].offset;
    static constexpr vtime EDGE = PS_PER_S / 128;  // one period of the tick counter's clock

    // A calendar in plain numbers (the registers hold BCD). `year` is its last two digits;
    // `wday` 1 to 7, 1 for Sunday (the firmware's start value 2013-01-01, a Tuesday, is 3).
    struct DateTime {
        unsigned year = 0, mon = 1, mday = 1, wday = 1, hour = 0, min = 0, sec = 0;
        bool operator==(const DateTime &) const = default;
    };

    // The interrupt sources of the alarm and of the time tick.
    struct Lines {
        Source alarm, tick;
    };
    // Maps its registers on the board's bus at `base` (RTCCON's address).
    Rtc(Soc &soc, std::uint32_t base, Lines lines);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io(cal_, alm_, rtccon_, rtcalm_, rtcrst_, ticnt_, origin_, applied_, tick_cnt_, tick_ev_, alarm_ev_, ticks_, alarms_, regs_, reported_);
        if (io.loading() && (origin_ > soc_.now() || applied_ > seconds_due()))
            io.fail("holds a calendar ahead of its divider");
    }
    void on_event(unsigned kind) override;

    // Set the calendar from outside the chip (the board's start value, a scenario step). Fields
    // are taken as they are, encoded as BCD; the divider is not touched.
    void set_calendar(const DateTime &dt);
    // The calendar now, decoded.
    DateTime calendar();
    // "YYYY-MM-DD HH:MM:SS" (years 2000 to 2099; the weekday follows from the date) into `dt`.
    // False, with `dt` untouched, when the text is not such a date and time.
    static bool parse(const std::string &text, DateTime &dt);

    // For tests and tracing.
    std::uint64_t ticks() const { return ticks_; }
    std::uint64_t alarms() const { return alarms_; }

private:
    enum Field { SEC, MIN, HOUR, DAY, DATE, MON, YEAR, FIELDS };
    enum EventKind : unsigned { TICK_DUE, SECOND_DUE };

    std::uint8_t &cell(unsigned row);  // where a row's value is kept
    std::uint64_t seconds_due() const;  // second boundaries since `origin_` up to now
    void sync();                        // apply the seconds that have passed
    void step_second();
    void check_alarm();
    void schedule_tick(bool restart);
    void schedule_alarm();
    void write_rtccon(std::uint8_t value);

    Soc &soc_;
    Lines lines_;
    std::uint8_t cal_[FIELDS] = {0, 0, 0, 1, 7, 1, 0};  // 2000-01-01 00:00:00, a Saturday
    std::uint8_t alm_[FIELDS] = {0, 0, 0, 1, 0, 1, 0};  // ALMSEC..ALMYEAR (DATE unused)
    std::uint8_t rtccon_ = 0, rtcalm_ = 0, rtcrst_ = 0, ticnt_ = 0;
    vtime origin_ = 0;          // an edge of the divider: seconds fall at origin_ + k s
    std::uint64_t applied_ = 0; // seconds after origin_ already in the calendar
    DownCounter tick_cnt_{};       // the tick counter, on the divider's 1/128 s edges
    Event tick_ev_, alarm_ev_;
    std::uint64_t ticks_ = 0, alarms_ = 0;
    RegisterBlock regs_;
    enum ReportKey : unsigned { LOCK_REPORT, GATE_REPORT, TEST_REPORT };
    ReportOnce reported_;
};

}  // namespace vb
