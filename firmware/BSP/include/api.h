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

#endif
