// Start-up main: system set-up with the banner, the console again, the LEDs, then wait.

#include "leds.h"
#include "system.h"
#include "uart.h"

int main(void)
{
    sys_init();
    uart0_init();
    leds_init();
    for (;;)
        asm volatile("");
}
