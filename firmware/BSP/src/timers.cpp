// Time services on the PWM timer block.
//
// Timer 3 serves one user at a time: the software-delay calibration, the timer-3 delays, the
// stopwatch and the time-out all load it anew. Timer 0 is the optional periodic interrupt.
// TCFG0, TCFG1, TCON, CLKCON and INTMSK are shared with other drivers: every change here is a
// read-modify-write of this module's own field; only timers_init writes them whole.

#include "timers.h"

#include "api.h"
#include "power.h"
#include "irq_guard.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"

// Passes of the delay loop in a millisecond and in a second, set by the calibration. Not static,
// so that they can be looked at by name.
constinit uint32 loop_ms = 0;
constinit uint32 loop_s = 0;

namespace {

constexpr uint32 CALIBRATION_PASSES = 1000000;

// TCON fields
constexpr uint32 T0_FIELD = 0xf, T3_FIELD = 0xf0000;
constexpr uint32 T3_UPDATE = 0x20000, T3_START = 0x10000;

// The delay loop: a 32-bit counter in memory, decremented until it reads 0. The calibration and
// every software delay run this one function, so a pass costs in a delay what it cost when it
// was measured. noipa keeps the compiler from inlining it or making a copy specialised for a
// constant argument; the counter is volatile and the barrier keeps each pass as written.
__attribute__((noipa)) void delay_loop(uint32 passes)
{
    volatile uint32 counter = passes;
    while (counter != 0) {
        counter = counter - 1;
        asm volatile("" ::: "memory");
    }
}

// Loads timer 3 with `count` and starts it once, without auto-reload, and waits until the count
// shows. A count of 0 never shows: then the timer stands at 0 at once (a time-out of 0 has
// already expired) and there is nothing to wait for.
void timer3_arm(uint16 count)
{
    TCNTB3 = count;
    reg_update(TCON, T3_FIELD, T3_UPDATE);
    reg_update(TCON, T3_FIELD, T3_START);
    if (count == 0)
        return;
    while (TCNTO3 == 0) {
    }
}

// Timer 3 at MCLK / (prescaler + 1) / divider: TCFG0 bits 15:8, TCFG1 bits 15:12.
void timer3_clock(uint8 prescaler, uint8 divider)
{
    reg_update(TCFG0, 0xff00u, static_cast<uint32>(prescaler) << 8);
    reg_update(TCFG1, 0xf000u, static_cast<uint32>(divider) << 12);
}

// Timer 3 at 10 kHz: one count every 0.1 ms.
void timer3_clock_10khz()
{
    timer3_clock(static_cast<uint8>(static_cast<uint8>(mclk / 320000) - 1), 4);
}

// Times 1000000 passes of the delay loop on the stopwatch. A measurement of 0 ticks is taken as
// 1, and a rate beyond 32 bits as the largest one.
void sw_delay_init()
{
    timer3_start();
    delay_loop(CALIBRATION_PASSES);
    uint32 ticks = timer3_stop();
    if (ticks == 0)
        ticks = 1;
    uint64 per_s = 10000000000ull / ticks;  // ticks of 0.1 ms for 10^6 passes
    loop_s = per_s > 0xffffffffull ? 0xffffffffu : static_cast<uint32>(per_s);
    loop_ms = loop_s / 1000;
}

// Timer 0's interrupt: routine in its slot, pending request cleared, source unmasked.
void timer0_attach(void (*isr)(void))
{
    reg_set(CLKCON, 0x88);  // timer and BDMA clocks
    pISR_TIMER0 = isr;
    I_ISPC = BIT_TIMER0;
    reg_clear(INTMSK, BIT_GLOBAL | BIT_TIMER0);
}

void timer0_field(uint32 bits)
{
    reg_update(TCON, T0_FIELD, bits & T0_FIELD);
}

}  // namespace

API void timers_init(void)
{
    power_on(TIMER);
    TCFG0 = 0;
    TCFG1 = 0;
    TCNTB0 = 0;
    TCMPB0 = 0;
    TCNTB1 = 0;
    TCMPB1 = 0;
    TCNTB2 = 0;
    TCMPB2 = 0;
    TCNTB3 = 0;
    TCMPB3 = 0;
    TCNTB4 = 0;
    TCMPB4 = 0;
    TCNTB5 = 0;
    TCON = 0x02222202;  // manual update of all six: the zeros are loaded
    TCON = 0;           // all stopped
    sw_delay_init();
}

API void sw_delay_ms(uint16 n)
{
    delay_loop(n * loop_ms);
}

API void sw_delay_s(uint16 n)
{
    delay_loop(n * loop_s);
}

API void timer3_delay_ms(uint16 n)
{
    for (; n > 0; --n) {
        timer3_clock(0, 0);  // MCLK / 2
        timer3_arm(static_cast<uint16>(mclk / 2000));
        while (TCNTO3 != 0) {
        }
    }
}

API void timer3_delay_s(uint16 n)
{
    for (; n > 0; --n) {
        timer3_clock(0x3f, 4);  // MCLK / 64 / 32
        timer3_arm(static_cast<uint16>(mclk >> 11));
        while (TCNTO3 != 0) {
        }
    }
}

API void timer3_start(void)
{
    timer3_clock_10khz();
    timer3_arm(0xffff);
}

API uint16 timer3_stop(void)
{
    reg_clear(TCON, T3_START);
    return static_cast<uint16>(0xffff - TCNTO3);
}

API void timer3_start_timeout(uint16 n)
{
    timer3_clock_10khz();
    timer3_arm(n);
}

API uint16 timer3_timeout(void)
{
    return TCNTO3 == 0 ? 1 : 0;
}

API void timer0_open_tick(void (*isr)(void), uint16 tps)
{
    timer0_attach(isr);
    if (tps > 0) {
        uint32 prescaler, divider, count;
        if (tps <= 10) {
            prescaler = 0x31, divider = 4, count = 40000 / tps;        // 40 kHz
        } else if (tps <= 100) {
            prescaler = 4, divider = 4, count = 400000 / tps;          // 400 kHz
        } else if (tps <= 1000) {
            prescaler = 0, divider = 3, count = 4000000 / tps;         // 4 MHz
        } else {
            prescaler = 0, divider = 0, count = 32000000 / tps;        // 32 MHz
        }
        reg_update(TCFG0, 0xffu, prescaler);
        reg_update(TCFG1, 0xfu, divider);
        TCNTB0 = count;
    }
    timer0_field(0xa);  // manual update, auto-reload
    timer0_field(0x9);  // start, auto-reload
}

API void timer0_open_ms(void (*isr)(void), uint16 ms, uint8 mode)
{
    timer0_attach(isr);
    reg_update(TCFG0, 0xffu, 0xc7);  // 10 kHz
    reg_update(TCFG1, 0xfu, 4);
    TCNTB0 = static_cast<uint16>(ms * 10);
    uint32 reload = static_cast<uint32>(mode & TIMER_INTERVAL) << 3;
    timer0_field(reload | 2);
    timer0_field(reload | 1);
}

API void timer0_close(void)
{
    // Stopped first: a running timer that reloads a count buffer of 0 interrupts at every tick
    // of its clock, faster than its routine returns, and the program would never get further.
    timer0_field(0);
    TCNTB0 = 0;
    TCMPB0 = 0;
    timer0_field(2);
    timer0_field(0);
    reg_set(INTMSK, BIT_TIMER0);
    pISR_TIMER0 = isr_TIMER0_dummy;
}
