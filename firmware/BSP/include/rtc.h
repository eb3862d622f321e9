// The real-time clock: the calendar as plain numbers (the chip keeps two BCD digits a field)
// and the periodic tick interrupt.
#ifndef RTC_H
#define RTC_H

#include "common_types.h"

#define RTC_OK      0
#define RTC_FAILURE 1

/* A calendar in plain numbers; year is its last two digits, wday the day of the week 1 to 7. */
typedef struct {
    uint8 sec;
    uint8 min;
    uint8 hour;
    uint8 mday;
    uint8 wday;
    uint8 mon;
    uint8 year;
} rtc_time_t;

extern "C" {

/* Clock on, calendar set to 13-01-01 00:00:00 weekday 3, alarm, round reset and tick off. */
void rtc_init(void);
/* Write / read all seven fields. Fields are not checked: each must be below 100. */
void rtc_puttime(rtc_time_t *rtc_time);
void rtc_gettime(rtc_time_t *rtc_time);
/* Install isr on the tick interrupt and start the tick: every (tick_count + 1)/128 s,
 * tick_count 0 to 127. The routine acknowledges BIT_TICK itself. */
void rtc_open(void (*isr)(void), uint8 tick_count);
/* Stop the tick and put the default routine back in its slot. */
void rtc_close(void);

}

#endif
