// Converter driver. The conversion clock is MCLK / (2 × (ADCPSR + 1)): 1.6 MHz at 64 MHz with
// the prescaler 19, so a conversion of 16 clocks takes 10 us.

#include "adc.h"

#include "api.h"
#include "power.h"
#include "irq_guard.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 CON_START = 1u << 0;
constexpr uint32 CON_SLEEP = 1u << 5;
constexpr uint32 CON_FLAG = 1u << 6;  // end of conversion, read only
constexpr uint32 ADC_PRESCALER = 19;
constexpr uint16 WAKE_MS = 10;    // from sleep to the first conversion
constexpr uint16 SETTLE_MS = 10;  // after selecting an input
constexpr uint32 CONVERSIONS = 5;

uint8 state;  // set by adc_init

}  // namespace

extern "C" {

API void adc_init(void)
{
    reg_set(CLKCON, 0x1080);  // BDMA and ADC clocks
    ADCPSR = ADC_PRESCALER;
    adc_off();
}

API void adc_on(void)
{
    power_on(ADC);
    ADCCON &= ~CON_SLEEP;
    sw_delay_ms(WAKE_MS);
    state = ON;
}

API void adc_off(void)
{
    ADCCON |= CON_SLEEP;
    power_off(ADC);
    state = OFF;
}

API uint8 adc_status(void)
{
    return state;
}

API uint16 adc_getSample(uint8 ch)
{
    ADCCON = static_cast<uint32>(ch) << 2;  // input selected, awake, no start
    sw_delay_ms(SETTLE_MS);
    uint32 sum = 0;
    for (uint32 i = 0; i < CONVERSIONS; ++i) {
        ADCCON |= CON_START;
        while (ADCCON & CON_START) {  // until the conversion has begun
        }
        while (!(ADCCON & CON_FLAG)) {  // until it is done
        }
        sum += ADCDAT & 0x3ff;
    }
    return static_cast<uint16>(sum / CONVERSIONS);
}

API void adc_open(void (*isr)(void))
{
    pISR_ADC = isr;
    I_ISPC = BIT_ADC;
    reg_clear(INTMSK, BIT_ADC | BIT_GLOBAL);
}

API void adc_close(void)
{
    reg_set(INTMSK, BIT_ADC);
    pISR_ADC = isr_ADC_dummy;
}

}
