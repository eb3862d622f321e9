// Keypad driver: the board's 4×4 keypad, read through external bank 3, and the keypad line
// (port G pin 1, EINT1), low while any key is down. Every wait is a busy loop on that line.
#ifndef KEYPAD_H
#define KEYPAD_H

#include "common_types.h"

// Scan codes: 4 × row + column.
#define KEYPAD_KEY0 0x0
#define KEYPAD_KEY1 0x1
#define KEYPAD_KEY2 0x2
#define KEYPAD_KEY3 0x3
#define KEYPAD_KEY4 0x4
#define KEYPAD_KEY5 0x5
#define KEYPAD_KEY6 0x6
#define KEYPAD_KEY7 0x7
#define KEYPAD_KEY8 0x8
#define KEYPAD_KEY9 0x9
#define KEYPAD_KEYA 0xa
#define KEYPAD_KEYB 0xb
#define KEYPAD_KEYC 0xc
#define KEYPAD_KEYD 0xd
#define KEYPAD_KEYE 0xe
#define KEYPAD_KEYF 0xf

#define KEYPAD_FAILURE 0xff  // no key found
#define KEYPAD_TIMEOUT 0xfe  // the time allowed ran out

#define KEY_DOWN 1
#define KEY_UP   0

extern "C" {

void keypad_init(void);

// The code of the pressed key (the lowest one with several down), or KEYPAD_FAILURE. No wait.
uint8 keypad_scan(void);
// KEY_DOWN while the key of `scancode` is pressed; KEY_UP otherwise and for codes above 15.
uint8 keypad_status(uint8 scancode);

void keypad_wait_keydown(uint8 scancode);  // returns with that key still down
void keypad_wait_keyup(uint8 scancode);    // returns after that key has been pressed and released
void keypad_wait_any_keydown(void);
void keypad_wait_any_keyup(void);

uint8 keypad_getchar(void);
// As keypad_getchar; the press lasted *ms milliseconds (at most 6553).
uint8 keypad_getchartime(uint16 *ms);
// As keypad_getchar, or KEYPAD_TIMEOUT when press and release take longer than `ms` in all
// (`ms` is taken as 1 to 6553).
uint8 keypad_timeout_getchar(uint16 ms);

void keypad_open(void (*isr)(void));
void keypad_close(void);

}

#endif
