// Peripheral clocks in CLKCON. Each device number is the number of its clock bit.
#ifndef POWER_H
#define POWER_H

#include "common_types.h"

#define TIMER 3
#define ZDMA  4
#define SIO   5
#define LCD   6
#define BDMA  7
#define UART0 8
#define UART1 9
#define GPIO  10
#define RTC   11
#define ADC   12
#define IIC   13
#define IIS   14

extern "C" {

/* Switch a device's clock on or off; numbers that are not devices are ignored. The BDMA clock is
 * shared: on with any peripheral but ZDMA, off once the last of them is off. */
void power_on(uint8 device);
void power_off(uint8 device);
uint8 power_status(uint8 device);   /* bit `device` of CLKCON; 0 above 31 */

}

#endif
