// Converter driver: the chip's 10-bit analogue-to-digital converter, polled. A sample is the
// average of five conversions of one input.
#ifndef ADC_H
#define ADC_H

#include "common_types.h"

#define ADC_AIN0 0
#define ADC_AIN1 1
#define ADC_AIN2 2
#define ADC_AIN3 3
#define ADC_AIN4 4
#define ADC_AIN5 5
#define ADC_AIN6 6
#define ADC_AIN7 7

extern "C" {

void adc_init(void);  // prescaler set, converter asleep and unclocked, OFF
void adc_on(void);
void adc_off(void);
uint8 adc_status(void);
// Input `ch` (0 to 7), 0 to 1023; only while the converter is on.
uint16 adc_getSample(uint8 ch);
void adc_open(void (*isr)(void));
void adc_close(void);

}

#endif
