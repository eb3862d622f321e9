/*
 * Keeps a BCD calendar lazily: sync applies, one at a time, the seconds passed since origin_ that
 * applied_ does not yet count, stepping the calendar and checking the alarm at each. Served
 * register accesses and the calendar's setter and getter sync before they touch the fields. Two
 * scheduler events drive the interrupts, one at each tick expiry and one at each second while an
 * alarm is armed. A change of CLKRST has to sync first, since seconds_due depends on that bit.
 */
#include "devices/rtc.h"
#include "core/format.h"

namespace vb {

namespace {

constexpr std::uint8_t RTCEN = 1u << 0, CLKSEL = 1u << 1, CNTSEL = 1u << 2, CLKRST = 1u << 3;
constexpr std::uint8_t ALMEN = 1u << 6, ALM_FIELDS = 0x3f;
constexpr std::uint8_t TICK_ENABLE = 0x80;
constexpr std::uint8_t SRSTEN = 1u << 3;


// Unchecked digits still give a number, at most 165 for 0xff. encode needs v below 100 to fit two
// digits, which count ensures by wrapping at `last` and set_calendar by taking % 100.
unsigned decode(std::uint8_t r) { return (r >> 4) * 10u + (r & 0xfu); }
std::uint8_t encode(unsigned v) { return static_cast<std::uint8_t>((v / 10) * 16 + v % 10); }

bool leap(unsigned year2) { return year2 % 4 == 0; }

unsigned month_length(unsigned mon, unsigned year2) {
    static constexpr unsigned LEN[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The month register can hold 0 or 13 and more, which would index outside the table.
    if (mon < 1 || mon > 12) return 31;
    return mon == 2 && leap(year2) ? 29 : LEN[mon - 1];
}

// One count of a BCD field running from `first` to `last`; true when it wrapped (a carry).
bool count(std::uint8_t &r, unsigned first, unsigned last) {
    unsigned v = decode(r);
    // Values already past the end wrap too: an hour of 0x3f decodes to 45 and goes to 0 with a
    // carry.
    if (v >= last) {
        r = encode(first);
        return true;
    }
    r = encode(v + 1);
    return false;
}

}  // namespace

Rtc::Rtc(Soc &soc, std::uint32_t base, Lines lines)
    : Device("rtc"), soc_(soc), lines_(lines), tick_ev_(soc.sched(), *this, TICK_DUE),
      alarm_ev_(soc.sched(), *this, SECOND_DUE),
      regs_(soc, "rtc", base, REGS), reported_(soc) {
    soc_.map(base, SIZE, *this);
}

void Rtc::on_event(unsigned kind) {
    if (kind == TICK_DUE) {
        ++ticks_;
        soc_.irq_pulse(lines_.tick);
        // The reload comes first, since schedule_tick(false) takes the next expiry from the
        // counter as it stands.
        tick_cnt_.reload(ticnt_ & 0x7fu);
        schedule_tick(false);
    } else {
        sync();
        schedule_alarm();
    }
}

void Rtc::reset() {
    // Seconds up to now are applied under the old alarm settings, before these are cleared.
    sync();
    // The loop stops short of BCDSEC, so the calendar survives; TICNT follows the calendar in Row
    // and is set separately.
    for (unsigned row = R_RTCCON; row <= R_RTCRST; ++row) cell(row) = static_cast<std::uint8_t>(regs_[row].reset);
    ticnt_ = static_cast<std::uint8_t>(regs_[R_TICNT].reset);
    schedule_tick(true);
    schedule_alarm();
    reported_.rearm_all();
}

std::uint64_t Rtc::seconds_due() const {
    // While the clock is held nothing is due, so sync leaves the calendar alone.
    if (rtccon_ & CLKRST) return applied_;
    return (soc_.now() - origin_) / PS_PER_S;
}

void Rtc::sync() {
    std::uint64_t due = seconds_due();
    // Single steps let the alarm be compared at every second passed, even after a long gap.
    while (applied_ < due) {
        ++applied_;
        step_second();
        check_alarm();
    }
}

void Rtc::step_second() {
    if (!count(cal_[SEC], 0, 59)) return;
    if (!count(cal_[MIN], 0, 59)) return;
    if (!count(cal_[HOUR], 0, 23)) return;
    // The weekday's own wrap is dropped; only the day of the month carries into the month.
    count(cal_[DATE], 1, 7);
    // The length is that of the month being left: 28 February 2013 wraps to 1 and carries, while
    // in 2012 the day goes on to 29.
    if (!count(cal_[DAY], 1, month_length(decode(cal_[MON]), decode(cal_[YEAR])))) return;
    if (!count(cal_[MON], 1, 12)) return;
    count(cal_[YEAR], 0, 99);
}

void Rtc::check_alarm() {
    if (!(rtcalm_ & ALMEN) || !(rtcalm_ & ALM_FIELDS)) return;
    // DATE lies between DAY and MON in Field but has no enable bit, so a bit number cannot serve
    // as the field index.
    static constexpr Field ORDER[] = {SEC, MIN, HOUR, DAY, MON, YEAR};  // RTCALM bits 0..5
    unsigned bit = 1;
    for (Field f : ORDER) {
        if ((rtcalm_ & bit) && alm_[f] != cal_[f]) return;
        bit <<= 1;
    }
    ++alarms_;
    soc_.irq_pulse(lines_.alarm);
}

void Rtc::schedule_tick(bool restart) {
    tick_ev_.cancel();
    if (!(ticnt_ & TICK_ENABLE) || (rtccon_ & CLKRST)) return;
    if (restart) tick_cnt_.start_in_phase(origin_, soc_.now(), 1, 128, ticnt_ & 0x7fu);
    tick_ev_.at(tick_cnt_.expiry());
}

void Rtc::schedule_alarm() {
    alarm_ev_.cancel();
    if (!(rtcalm_ & ALMEN) || !(rtcalm_ & ALM_FIELDS) || (rtccon_ & CLKRST)) return;
    // At origin_ + 5.3 s seconds_due is 5, so the event falls on the next boundary, origin_ + 6 s.
    alarm_ev_.at(origin_ + (seconds_due() + 1) * PS_PER_S);
}

void Rtc::write_rtccon(std::uint8_t value) {
    value &= 0x0f;
    sync();
    bool was_held = rtccon_ & CLKRST, held = value & CLKRST;
    if (value & (CLKSEL | CNTSEL))
        reported_(TEST_REPORT, [&] { return "rtc: RTCCON " + hex(value) + " selects a test mode of the clock; not modelled"; });
    rtccon_ = value;
    if (was_held && !held) {  // the divider starts afresh
        // Both change together: with applied_ left at 500, the calendar would stand still until
        // more than 500 s after the new origin.
        origin_ = soc_.now();
        applied_ = 0;
    }
    // Rewriting RTCCON with CLKRST unchanged must not restart a running tick count.
    if (was_held != held) {
        schedule_tick(true);
        schedule_alarm();
    }
}

std::uint8_t &Rtc::cell(unsigned row) {
    switch (row) {
    case R_RTCCON: return rtccon_;
    case R_RTCALM: return rtcalm_;
    case R_ALMSEC: return alm_[SEC];
    case R_ALMMIN: return alm_[MIN];
    case R_ALMHOUR: return alm_[HOUR];
    case R_ALMDAY: return alm_[DAY];
    case R_ALMMON: return alm_[MON];
    case R_ALMYEAR: return alm_[YEAR];
    case R_RTCRST: return rtcrst_;
    case R_TICNT: return ticnt_;
    // TICNT needs its own case above, as its row comes after BCDYEAR and would index past cal_.
    default: return cal_[row - R_BCDSEC];  // BCDSEC .. BCDYEAR in the order of Field
    }
}

bool Rtc::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    unsigned row = 0;
    RegisterBlock::Hit hit = regs_.decode(addr, size, false, row);
    value = 0;
    if (hit != RegisterBlock::Hit::Ok) return hit != RegisterBlock::Hit::None;
    if (!soc_.clock_enabled(CLK_RTC)) {
        reported_(GATE_REPORT, [addr] { return "rtc: read of " + hex(addr) + " while CLKCON gates the RTC clock off: 0"; });
        return true;
    }
    sync();
    value = cell(row);
    return true;
}

bool Rtc::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    unsigned row = 0;
    RegisterBlock::Hit hit = regs_.decode(addr, size, true, row);
    if (hit != RegisterBlock::Hit::Ok) return hit != RegisterBlock::Hit::None;
    if (!soc_.clock_enabled(CLK_RTC)) {
        reported_(GATE_REPORT, [addr] {
            return "rtc: write to " + hex(addr) + " while CLKCON gates the RTC clock off: ignored";
        });
        return true;
    }
    auto v = static_cast<std::uint8_t>(regs_.written(row, cell(row), value));
    // Passed seconds go in before the new value; otherwise a later sync would count them on top of
    // it.
    sync();
    switch (row) {
    case R_RTCCON: write_rtccon(v); return true;
    case R_RTCALM:
        rtcalm_ = v;
        schedule_alarm();
        return true;
    case R_RTCRST: {
        rtcrst_ = v;
        if (rtcrst_ & SRSTEN) {
            unsigned boundary = 0;
            switch (rtcrst_ & 7) {
            case 3: boundary = 30; break;
            case 4: boundary = 40; break;
            case 5: boundary = 50; break;
            default: break;
            }
            // With boundary 30, 31 s carries into the minutes and 30 s does not; boundary 0 never
            // carries.
            bool carry = boundary && decode(cal_[SEC]) > boundary;
            cal_[SEC] = 0;
            if (carry) {  // counting on from 59 gives the 0 and the carry into the minutes
                cal_[SEC] = encode(59);
                step_second();
            }
        }
        return true;
    }
    case R_TICNT:
        ticnt_ = v;
        schedule_tick(true);
        return true;
    default: break;
    }
    if (!(rtccon_ & RTCEN)) {  // the calendar and the alarm registers
        reported_(LOCK_REPORT, [&] {
            return "rtc: write of " + hex(value & 0xff) + " to " + hex(addr) + " with RTCEN clear: ignored";
        });
        return true;
    }
    // No rescheduling is needed: an armed alarm wakes every second anyway and compares the values
    // held then.
    cell(row) = v;
    return true;
}

void Rtc::set_calendar(const DateTime &dt) {
    sync();
    // The order must be that of Field, which also matches the rows from R_BCDSEC used for the
    // masks.
    const unsigned f[FIELDS] = {dt.sec, dt.min, dt.hour, dt.mday, dt.wday, dt.mon, dt.year};
    for (unsigned i = 0; i < FIELDS; ++i) cal_[i] = encode(f[i] % 100) & static_cast<std::uint8_t>(REGS[R_BCDSEC + i].writable);
}

Rtc::DateTime Rtc::calendar() {
    sync();
    DateTime dt;
    dt.sec = decode(cal_[SEC]);
    dt.min = decode(cal_[MIN]);
    dt.hour = decode(cal_[HOUR]);
    dt.mday = decode(cal_[DAY]);
    dt.wday = decode(cal_[DATE]);
    dt.mon = decode(cal_[MON]);
    dt.year = decode(cal_[YEAR]);
    return dt;
}

bool Rtc::parse(const std::string &text, DateTime &dt) {
    unsigned y, mo, d, h, mi, s;
    int used = 0;
    // %n is not counted among the 6 conversions; it gives the length consumed, so trailing text is
    // refused.
    if (std::sscanf(text.c_str(), "%4u-%2u-%2u %2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 ||
        static_cast<std::size_t>(used) != text.size())
        return false;
    if (y < 2000 || y > 2099 || mo < 1 || mo > 12 || d < 1 || d > month_length(mo, y % 100) ||
        h > 23 || mi > 59 || s > 59)
        return false;
    unsigned days = 0;  // since Saturday 2000-01-01
    for (unsigned yy = 2000; yy < y; ++yy) days += leap(yy % 100) ? 366 : 365;
    for (unsigned m = 1; m < mo; ++m) days += month_length(m, y % 100);
    days += d - 1;
    // Day 0 gives 7, Saturday; 2013-01-01 is day 4749, and (4749 + 6) % 7 + 1 = 3, Tuesday.
    dt = DateTime{y % 100, mo, d, (days + 6) % 7 + 1, h, mi, s};
    return true;
}

}  // namespace vb
