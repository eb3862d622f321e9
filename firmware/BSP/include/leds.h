// The board's two LEDs, on port B pins 9 (left) and 10 (right), lit while their pin is 0.
// Every operation takes a mask: bit 0 the left LED, bit 1 the right one, 3 both.
#ifndef LEDS_H
#define LEDS_H

#include "common_types.h"

#define LEFT_LED  1
#define RIGHT_LED 2

extern "C" {

void leds_init(void);               /* both pins outputs, both LEDs dark */
void led_on(uint8 led);
void led_off(uint8 led);
void led_toggle(uint8 led);
/* LEFT_LED, RIGHT_LED: 1 lit, 0 dark; the mask 3: both bits as they stand (0 to 3). */
uint8 led_status(uint8 led);

}

#endif
