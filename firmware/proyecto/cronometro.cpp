// Stopwatch and split capture.
//
// Timer 1 interrupts every 10 ms and advances hundredths, seconds and minutes; key 1 starts and
// stops the stopwatch on its screen. Every touch of the screen is counted, and on the stopwatch
// screen a running stopwatch gets a split row; the 50th touch shows the hidden picture for 5 s.
//
// The touch routine waits inside the interrupt (300 ms before a split, 5000 ms at the picture).
// It waits with the touch line masked but the processor's IRQ enabled, in system mode on a stack
// of its own (from _touch_stack_top down to _touch_stack_base, set by the link script), so the
// time base, the wheel, the buttons and the stopwatch are served meanwhile; the split shows the
// counters as they stood at the touch.

#include "api.h"
#include "irq_guard.h"
#include "lcd.h"
#include "pantallas.h"
#include "proyecto.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "keypad.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 TCON_T1 = 0xfu << 8;
constexpr uint32 T1_RELOAD = 0x8;       // auto-reload, stopped
constexpr uint32 T1_LOAD = 0xa;         // manual update, auto-reload
constexpr uint32 T1_RUN = 0x9;          // start, auto-reload
constexpr uint32 T1_UPDATE = 0x2;       // manual update, one-shot
// At 64 MHz / 1 / 32 = 2 MHz, 20000 counts make 10 ms; the timer counts its buffer value and
// then once more before it reloads, so the buffer holds one less.
constexpr uint32 CUENTA_10MS = 20000 - 1;

constexpr uint8 TOQUES_PREMIO = 50;
constexpr uint16 ESPERA_PREMIO_MS = 5000;
constexpr uint16 ESPERA_TOMA_MS = 300;

// Minutes from 100 on take a third cell left of the usual two, still inside the panel frame.
constexpr uint16 MIN_X3 = 178;

// mm:ss in double size at row y, then :hh in normal size 12 pixels lower.
void pinta_tiempo(uint16 y, uint8 mi, uint8 se, uint8 ce)
{
    if (mi >= 100) {
        lcd_putint_x2(MIN_X3, y, BLACK, mi);
    } else {
        lcd_putchar_x2(MIN_X3, y, BLACK, ' ');  // a blank cell: keeps the third cell clear
        dos_cifras_x2(194, y, mi);
    }
    lcd_putchar_x2(226, y, BLACK, ':');
    dos_cifras_x2(242, y, se);
    lcd_putchar(274, y + 12, BLACK, ':');
    dos_cifras(282, y + 12, ce);
}

}  // namespace

extern "C" {

constinit uint8 toma_decimas = 0;
constinit uint8 toma_segundos = 0;
constinit uint8 toma_minutos = 0;

void touch_enter(void);
void touch_body(void);
void touch_leave(void);

API void timer_crono_init(void)
{
    TCFG0 = 0;
    TCFG1 = 0x20;
    TCNTB1 = 0;
    TCMPB1 = 0;
    reg_update(TCON, TCON_T1, T1_RELOAD << 8);
    TCON = 0;
}

API void timer_crono_open_ms(void (*isr)(void))
{
    pISR_TIMER1 = isr;
    I_ISPC = BIT_TIMER1;
    reg_clear(INTMSK, BIT_GLOBAL | BIT_TIMER1);
    TCFG1 = 0x40;
    TCNTB1 = CUENTA_10MS;
    reg_update(TCON, TCON_T1, T1_LOAD << 8);
    reg_update(TCON, TCON_T1, T1_RUN << 8);
}

API void timer_crono_close_ms(void)
{
    TCNTB1 = 0;
    TCMPB1 = 0;
    reg_update(TCON, TCON_T1, T1_UPDATE << 8);
    reg_update(TCON, TCON_T1, 0);
    reg_set(INTMSK, BIT_TIMER1);
    pISR_TIMER1 = isr_TIMER1_dummy;
}

API_SRAM void crono_ISR(void)
{
    if (decimas_crono <= 98) {
        decimas_crono = decimas_crono + 1;
    } else {
        decimas_crono = 0;
        if (segundos_crono <= 58) {
            segundos_crono = segundos_crono + 1;
        } else {
            segundos_crono = 0;
            minutos_crono = minutos_crono + 1;
        }
    }
    I_ISPC = BIT_TIMER1;
}

API void init_ISR_touchpad(void (*isr)(void))
{
    pISR_TOUCHPAD = isr;
    I_ISPC = BIT_TOUCHPAD;
    reg_clear(INTMSK, BIT_GLOBAL | BIT_TOUCHPAD);
}

API void showCronometro(void)
{
    FRESH();
    if (keypad_status(KEYPAD_KEY1) == KEY_DOWN) {
        keypad_wait_keyup(KEYPAD_KEY1);
        if (estado == 0) {
            estado = 1;
            instante = 30;
            decimas_crono = 0;
            segundos_crono = 0;
            minutos_crono = 0;
        } else {
            lcd_half_clear();
            pintaCuadro();
            estado = 0;
        }
    }
    FRESH();
    if (estado == 1) {
        pinta_tiempo(192, minutos_crono, segundos_crono, decimas_crono);
    } else {
        lcd_putint_x2(194, 192, BLACK, 0);
        lcd_putint_x2(210, 192, BLACK, 0);
        lcd_putchar_x2(226, 192, BLACK, ':');
        lcd_putint_x2(242, 192, BLACK, 0);
        lcd_putint_x2(258, 192, BLACK, 0);
        lcd_putchar(274, 204, BLACK, ':');
        lcd_putint(282, 204, BLACK, 0);
        lcd_putint(290, 204, BLACK, 0);
    }
}

API void showTomaCronometro(void)
{
    if (estado != 1) return;
    pinta_tiempo(instante, toma_minutos, toma_segundos, toma_decimas);
    if (instante > 119)
        instante = 30;
    else
        instante = static_cast<uint8>(instante + 32);
}

// IRQ mode, IRQ off: hold the touch line off, release the controller for the other sources and
// take the counters of the split.
API void touch_enter(void)
{
    INTMSK |= BIT_TOUCHPAD;
    I_ISPC = BIT_TOUCHPAD;
    toma_decimas = decimas_crono;
    toma_segundos = segundos_crono;
    toma_minutos = minutos_crono;
}

// System mode, IRQ on: the routine's own work, waits included.
API void touch_body(void)
{
    contador = static_cast<uint8>(contador + 1);
    if (contador == TOQUES_PREMIO) {
        lcd_putWallpaper(reinterpret_cast<const uint8 *>(EXTRA));
        sw_delay_ms(ESPERA_PREMIO_MS);
        lcd_putWallpaper(reinterpret_cast<const uint8 *>(MENU));
        lcd_half_clear();
        pintaCuadro();
        pantalla = 0;
        contador = 0;
    }
    if (pantalla == 2) {
        sw_delay_ms(ESPERA_TOMA_MS);
        showTomaCronometro();
    }
}

// IRQ mode, IRQ off: a touch during the wait is dropped, and the line listens again.
API void touch_leave(void)
{
    I_ISPC = BIT_TOUCHPAD;
    INTMSK &= ~BIT_TOUCHPAD;
}

// Entered from the touch line's slot in IRQ mode. The IRQ-mode state (return address, SPSR and
// the work registers) stays on the IRQ stack while the body runs in system mode, where an IRQ
// that nests banks its own LR and SPSR and leaves ours alone.
API __attribute__((naked)) void touchpad_ISR(void)
{
    asm volatile(
        "sub    lr, lr, #4\n\t"
        "stmfd  sp!, {r0-r3, r12, lr}\n\t"
        "mrs    r0, spsr\n\t"
        "stmfd  sp!, {r0, r1}\n\t"          // SPSR, and a pad for 8-byte alignment
        "bl     touch_enter\n\t"
        "msr    cpsr_c, #0x5f\n\t"          // system mode, IRQ enabled (FIQ stays off)
        "ldr    sp, =_touch_stack_top\n\t"   // the link script's system-mode stack
        "bl     touch_body\n\t"
        "msr    cpsr_c, #0xdf\n\t"          // IRQ off, then back to IRQ mode
        "msr    cpsr_c, #0x92\n\t"
        "bl     touch_leave\n\t"
        "ldmfd  sp!, {r0, r1}\n\t"
        "msr    spsr_cxsf, r0\n\t"
        "ldmfd  sp!, {r0-r3, r12, pc}^\n\t"
        ".ltorg\n\t");
}

}
