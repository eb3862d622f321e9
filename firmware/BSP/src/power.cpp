// Peripheral clocks.
//
// CLKCON bits 3 to 14 gate the peripherals' clocks (bits 0 to 2 are the chip's power-mode
// controls). The BDMA clock (bit 7) is also needed by the other peripherals but ZDMA, and the
// GPIO clock (bit 10) by those that use port pins; power_on adds them, power_off switches BDMA off
// once none of them is left on, and never touches GPIO on another device's behalf.

#include "power.h"

#include "api.h"
#include "irq_guard.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 BDMA_BIT = 1u << BDMA;
constexpr uint32 GPIO_BIT = 1u << GPIO;
constexpr uint32 BDMA_USERS = 0x7f68;  // bits 3, 5, 6, 8 to 14

enum class Group { none, peripheral, port, dma };

Group group_of(uint8 device)
{
    switch (device) {
    case TIMER: case SIO: case LCD: case UART0: case UART1: case ADC: case IIC: case IIS:
        return Group::peripheral;
    case GPIO: case RTC:
        return Group::port;
    case ZDMA: case BDMA:
        return Group::dma;
    default:
        return Group::none;
    }
}

}  // namespace

API void power_on(uint8 device)
{
    uint32 extra;
    switch (group_of(device)) {
    case Group::peripheral: extra = BDMA_BIT | GPIO_BIT; break;
    case Group::port:       extra = BDMA_BIT; break;
    case Group::dma:        extra = 0; break;
    default:                return;
    }
    reg_set(CLKCON, (1u << device) | extra);
}

API void power_off(uint8 device)
{
    switch (group_of(device)) {
    case Group::none:
        return;
    case Group::dma:
        reg_clear(CLKCON, 1u << device);
        return;
    default: {
        uint32 held = irq_hold();
        uint32 v = CLKCON & ~(1u << device);
        if ((v & BDMA_USERS) == 0)
            v &= ~BDMA_BIT;
        CLKCON = v;
        irq_release(held);
        return;
    }
    }
}

API uint8 power_status(uint8 device)
{
    if (device > 31)
        return 0;
    return (CLKCON >> device) & 1;
}
