// Marks the definition of a module's interface routine: it stays in the image even when no
// firmware code calls it, since the virtual board's tests call interface routines by name.
//
//     API void led_on(uint8 led) { ... }
//
// The routines so marked share one section that the link script keeps whole (the compiler in use
// ignores the `retain` attribute, so garbage collection cannot be told per function).
#ifndef API_H
#define API_H

#define API __attribute__((used, section(".text.api")))

// Marks a routine that runs in the chip's internal SRAM instead of SDRAM: the frequent and the
// longest interrupt routines, whose instructions are fetched there in one cycle each instead of
// two 16-bit SDRAM transfers. The link script places the section at 0x10000000 with its bytes in the
// image after the code; sys_init copies it into place before any routine is installed. A routine
// so marked calls nothing in SDRAM (the distance is beyond a branch's reach).
#define API_SRAM __attribute__((used, section(".iram")))

#endif
