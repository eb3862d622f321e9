// The real-time clock: calendar in BCD registers, tick interrupt.
//
// The calendar registers take writes only while RTCEN (RTCCON bit 0) is set; this module sets it
// around its own accesses and always leaves it clear. Reads go from the year down to the seconds:
// a carry between two reads can pair an old year, month, day or hour with new seconds of 0, so a
// read that gives 0 seconds is made again.

#include "rtc.h"

#include "api.h"
#include "power.h"
#include "irq_guard.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

namespace {

// The calendar rtc_init sets (BCD): 13-01-01, weekday 3, 00:00:00.
constexpr uint8 INITYEAR = 0x13;
constexpr uint8 INITMON = 0x01;
constexpr uint8 INITDAY = 0x01;   // day of the month
constexpr uint8 INITDATE = 0x03;  // day of the week
constexpr uint8 INITHOUR = 0x00;
constexpr uint8 INITMIN = 0x00;
constexpr uint8 INITSEC = 0x00;

constexpr uint8 RTCEN = 0x01;
constexpr uint8 TICK_ENABLE = 0x80;

uint8 to_bcd(uint8 v)
{
    return static_cast<uint8>((v / 10) * 16 + v % 10);
}

uint8 from_bcd(uint8 r)
{
    return static_cast<uint8>(((r >> 4) & 0xff) * 10 + (r & 0xf));
}

void write_enable()
{
    RTCCON |= RTCEN;
}

void write_disable()
{
    RTCCON &= static_cast<uint8>(~RTCEN);
}

void read_calendar(rtc_time_t *t)
{
    t->year = from_bcd(BCDYEAR);
    t->mon = from_bcd(BCDMON);
    t->mday = from_bcd(BCDDAY);
    t->wday = from_bcd(BCDDATE);
    t->hour = from_bcd(BCDHOUR);
    t->min = from_bcd(BCDMIN);
    t->sec = from_bcd(BCDSEC);
}

}  // namespace

API void rtc_init(void)
{
    power_on(RTC);
    TICNT = 0;
    RTCALM = 0;
    RTCRST = 0;
    RTCCON = RTCEN;
    BCDYEAR = INITYEAR;
    BCDMON = INITMON;
    BCDDAY = INITDAY;
    BCDDATE = INITDATE;
    BCDHOUR = INITHOUR;
    BCDMIN = INITMIN;
    BCDSEC = INITSEC;
    ALMYEAR = 0;
    ALMMON = 0;
    ALMDAY = 0;
    ALMHOUR = 0;
    ALMMIN = 0;
    ALMSEC = 0;
    write_disable();
}

API void rtc_puttime(rtc_time_t *rtc_time)
{
    write_enable();
    BCDYEAR = to_bcd(rtc_time->year);
    BCDMON = to_bcd(rtc_time->mon);
    BCDDAY = to_bcd(rtc_time->mday);
    BCDDATE = to_bcd(rtc_time->wday);
    BCDHOUR = to_bcd(rtc_time->hour);
    BCDMIN = to_bcd(rtc_time->min);
    BCDSEC = to_bcd(rtc_time->sec);
    write_disable();
}

API void rtc_gettime(rtc_time_t *rtc_time)
{
    write_enable();
    read_calendar(rtc_time);
    if (rtc_time->sec == 0)
        read_calendar(rtc_time);
    write_disable();
}

API void rtc_open(void (*isr)(void), uint8 tick_count)
{
    pISR_TICK = isr;
    I_ISPC = BIT_TICK;
    reg_clear(INTMSK, BIT_GLOBAL | BIT_TICK);
    TICNT = static_cast<uint8>(tick_count | TICK_ENABLE);
}

API void rtc_close(void)
{
    TICNT = 0;
    reg_set(INTMSK, BIT_TICK);
    pISR_TICK = isr_TICK_dummy;
}
