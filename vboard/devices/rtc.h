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
#include "core/soc.h"
#include "devices/down_counter.h"

namespace vb {

class Rtc : public Device {
public:
    static constexpr std::uint32_t BASE = 0x01d70040;
    static constexpr std::uint32_t SIZE = 0x50;
    static constexpr std::uint32_t RTCCON = 0x01d70040, RTCALM = 0x01d70050,
                                   ALMSEC = 0x01d70054, ALMMIN = 0x01d70058,
                                   ALMHOUR = 0x01d7005c, ALMDAY = 0x01d70060,
                                   ALMMON = 0x01d70064, ALMYEAR = 0x01d70068,
                                   RTCRST = 0x01d7006c, BCDSEC = 0x01d70070,
                                   BCDMIN = 0x01d70074, BCDHOUR = 0x01d70078,
                                   BCDDAY = 0x01d7007c, BCDDATE = 0x01d70080,
                                   BCDMON = 0x01d70084, BCDYEAR = 0x01d70088,
                                   TICNT = 0x01d7008c;
    static constexpr vtime EDGE = PS_PER_S / 128;  // one period of the tick counter's clock

    // A calendar in plain numbers (the registers hold BCD). `year` is its last two digits;
    // `wday` 1 to 7, 1 for Sunday (the firmware's start value 2013-01-01, a Tuesday, is 3).
    struct DateTime {
        unsigned year = 0, mon = 1, mday = 1, wday = 1, hour = 0, min = 0, sec = 0;
        bool operator==(const DateTime &) const = default;
    };

    // Maps its registers on the board's bus.
    explicit Rtc(Soc &soc);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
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

    bool register_of(std::uint32_t addr, std::uint8_t *&reg, std::uint8_t &mask);
    std::uint64_t seconds_due() const;  // second boundaries since `origin_` up to now
    void sync();                        // apply the seconds that have passed
    void step_second();
    void check_alarm();
    void schedule_tick(bool restart);
    void schedule_alarm();
    void write_rtccon(std::uint8_t value);

    Soc &soc_;
    std::uint8_t cal_[FIELDS] = {0, 0, 0, 1, 7, 1, 0};  // 2000-01-01 00:00:00, a Saturday
    std::uint8_t alm_[FIELDS] = {0, 0, 0, 1, 0, 1, 0};  // ALMSEC..ALMYEAR (DATE unused)
    std::uint8_t rtccon_ = 0, rtcalm_ = 0, rtcrst_ = 0, ticnt_ = 0;
    vtime origin_ = 0;          // an edge of the divider: seconds fall at origin_ + k s
    std::uint64_t applied_ = 0; // seconds after origin_ already in the calendar
    DownCounter tick_cnt_{};       // the tick counter, on the divider's 1/128 s edges
    Event tick_ev_, alarm_ev_;
    std::uint64_t ticks_ = 0, alarms_ = 0;
    bool reported_lock_ = false, reported_gate_ = false, reported_test_ = false;
};

}  // namespace vb
