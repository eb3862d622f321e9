// Touch-screen driver: the resistive panel over the LCD, measured through the converter and
// mapped to screen coordinates by a calibration made at every start-up. The touch line (port G
// pin 2, EINT2) is low while the panel is pressed and port E rests at 0xb0.
#ifndef TS_H
#define TS_H

#include "common_types.h"

#define TS_OK      1
#define TS_TIMEOUT 0xfe
#define TS_FAILURE 0xff

#define PX_ERROR 5  // pixels a calibration check touch may lie off the cross centre

extern "C" {

void ts_init(void);  // arms the touch line and runs the interactive calibration; leaves OFF
void ts_on(void);
void ts_off(void);
uint8 ts_status(void);

void ts_wait_down(void);  // returns 20 ms after a touch, the panel still pressed
void ts_wait_up(void);    // returns once the touch has been released
void ts_getpos(uint16 *x, uint16 *y);
// As ts_getpos; the touch lasted *ms milliseconds (at most 6553).
void ts_getpostime(uint16 *x, uint16 *y, uint16 *ms);
// TS_OK, or TS_TIMEOUT when touch and release take longer than `ms` in all (`ms` is taken as 1
// to 6553). Without a touch *x and *y stay 0.
uint8 ts_timeout_getpos(uint16 *x, uint16 *y, uint16 ms);

void ts_open(void (*isr)(void));
void ts_close(void);

}

#endif
