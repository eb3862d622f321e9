// Time services on the PWM timer block: busy-wait delays counted by a software loop calibrated
// against timer 3, delays counted by timer 3 itself, a stopwatch and a time-out on timer 3 in
// units of 0.1 ms, and a periodic or delayed interrupt from timer 0.
#ifndef TIMERS_H
#define TIMERS_H

#include "common_types.h"

/* Modes of timer0_open_ms */
#define TIMER_ONE_SHOT 0
#define TIMER_INTERVAL 1

extern "C" {

/* Stops all six timers, loads their buffers with 0 and calibrates the delay loop (about 0.1 s).
 * sw_delay_ms and sw_delay_s must not run before it. */
void timers_init(void);

/* Wait about n ms / n s by counting passes of the calibrated loop; no timer is used. */
void sw_delay_ms(uint16 n);
void sw_delay_s(uint16 n);

/* Wait n ms / n s counted by timer 3. */
void timer3_delay_ms(uint16 n);
void timer3_delay_s(uint16 n);

/* Stopwatch on timer 3: the time between the two calls in units of 0.1 ms, at most 0xffff
 * (6.5535 s; longer measurements give 0xffff). */
void timer3_start(void);
uint16 timer3_stop(void);

/* Time-out on timer 3: timer3_timeout() yields 1 once n x 0.1 ms have passed since
 * timer3_start_timeout(n), else 0. With n = 0 it yields 1 at once. */
void timer3_start_timeout(uint16 n);
uint16 timer3_timeout(void);

/* Timer 0 calls isr (an interrupt routine) tps times a second; tps = 0 restarts timer 0 with the
 * rate it had. */
void timer0_open_tick(void (*isr)(void), uint16 tps);
/* Timer 0 calls isr after ms milliseconds (up to 6553), once (TIMER_ONE_SHOT) or every ms
 * milliseconds (TIMER_INTERVAL). */
void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode);
/* Stops timer 0, masks its interrupt and puts the default routine back in its slot. */
void timer0_close(void);

}

#endif
