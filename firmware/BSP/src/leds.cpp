// The two LEDs on port B pins 9 and 10, lit at 0. `state` mirrors the LEDs (bit set: lit); the
// fatal-error loop drives the pins directly and leaves it alone.

#include "leds.h"

#include "api.h"
#include "power.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 LED_SHIFT = 9;  // mask bit k drives port B pin 9 + k

}  // namespace

static constinit uint8 state = 0;

API void leds_init(void)
{
    power_on(GPIO);
    PCONB &= ~((1u << 9) | (1u << 10));  // both pins outputs
    led_off(RIGHT_LED);
    led_off(LEFT_LED);
}

API void led_on(uint8 led)
{
    state |= led;
    PDATB &= ~(uint32(led) << LED_SHIFT);
}

API void led_off(uint8 led)
{
    state &= ~led;
    PDATB |= uint32(led) << LED_SHIFT;
}

API void led_toggle(uint8 led)
{
    state ^= led;
    PDATB ^= uint32(led) << LED_SHIFT;
}

API uint8 led_status(uint8 led)
{
    return (state & led) >> (led == RIGHT_LED ? 1 : 0);
}
