// Wheel emulator: timer 4 raises one interrupt per emulated wheel revolution, and the two push
// buttons make the emulated bicycle slower (left) or faster (right), speed index 0 to 99.
#ifndef WHEELEMULATOR_H
#define WHEELEMULATOR_H

#include "common_types.h"
#include "s3cev40.h"

// Interrupt bit of the emulated wheel; the installed revolution routine acknowledges with it.
#define BIT_WHEELEMULATOR BIT_TIMER4

extern "C" {

// Installs `isr` on timer 4 and (re)starts the emulator, idle, at `initialSpeedIndex` (above 99
// is taken as 99). Index 0 is a standing wheel: timer 4 stays stopped and no revolution arrives.
// Runs in the main program.
void startWheelEmulator(void (*isr)(void), uint8 initialSpeedIndex);

}

#endif
