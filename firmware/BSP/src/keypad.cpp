// Keypad driver.
//
// Reading a byte of bank 3 with one of the address lines A1..A4 at 0 selects one row of the
// matrix; bits 3..0 of the byte are its four columns, 0 where a key is down (bit 3 is column 0).
// keypad_scan and keypad_status use two different address sets that select the same rows.

#include "keypad.h"

#include "api.h"
#include "power.h"
#include "irq_guard.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 SCAN_ADDR[4] = {KEYPAD_ADDR + 0x1c, KEYPAD_ADDR + 0x1a, KEYPAD_ADDR + 0x16,
                                 KEYPAD_ADDR + 0x0e};
constexpr uint32 STATUS_ADDR[4] = {KEYPAD_ADDR + 0xfd, KEYPAD_ADDR + 0xfb, KEYPAD_ADDR + 0xf7,
                                   KEYPAD_ADDR + 0xef};

constexpr uint32 KEYPAD_LINE = 1u << 1;  // PDATG: 0 while a key is down
constexpr uint16 MAX_MS = 6553;          // 6553 × 10 still fits timer 3's 16-bit count

inline uint8 read_row(uint32 addr)
{
    return *reinterpret_cast<volatile uint8 *>(addr);
}

inline bool key_down()
{
    return (PDATG & KEYPAD_LINE) == 0;
}

inline void wait_press()
{
    while (!key_down()) {
    }
}

inline void wait_release()
{
    while (key_down()) {
    }
}

}  // namespace

extern "C" {

API void keypad_init(void)
{
    power_on(GPIO);
    PCONB |= 1u << 8;  // pin 8: nGCS3, the chip select of the keypad's bank
    reg_set(PCONG, 0xc);     // pin 1: EINT1
    reg_clear(PUPG, 0x2u);   // pin 1 pulled up
    reg_clear(EXTINT, 0xf0u);
    reg_set(EXTINT, 0x20);    // EINT1 on the falling edge
    timers_init();
}

API uint8 keypad_scan(void)
{
    for (uint8 row = 0; row < 4; ++row) {
        uint8 cols = read_row(SCAN_ADDR[row]) & 0xf;
        if (cols == 0xf) continue;
        for (uint8 col = 0; col < 4; ++col)
            if (!(cols & (0x8 >> col))) return static_cast<uint8>(4 * row + col);
    }
    return KEYPAD_FAILURE;
}

API uint8 keypad_status(uint8 scancode)
{
    if (scancode > KEYPAD_KEYF) return KEY_UP;
    uint8 cols = read_row(STATUS_ADDR[scancode / 4]);
    return (cols & (0x8 >> (scancode % 4))) ? KEY_UP : KEY_DOWN;
}

API void keypad_wait_any_keydown(void)
{
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
}

API void keypad_wait_any_keyup(void)
{
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
}

API uint8 keypad_getchar(void)
{
    wait_press();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    uint8 code = keypad_scan();
    wait_release();
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return code;
}

API void keypad_wait_keydown(uint8 scancode)
{
    for (;;) {
        wait_press();
        sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
        if (keypad_scan() == scancode) return;
        wait_release();
        sw_delay_ms(KEYPAD_KEYUP_DELAY);
    }
}

API void keypad_wait_keyup(uint8 scancode)
{
    for (;;) {
        wait_press();
        sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
        bool mine = keypad_scan() == scancode;
        wait_release();
        sw_delay_ms(KEYPAD_KEYUP_DELAY);
        if (mine) return;
    }
}

API uint8 keypad_getchartime(uint16 *ms)
{
    wait_press();
    timer3_start();
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    uint8 code = keypad_scan();
    wait_release();
    *ms = timer3_stop() / 10;
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return code;
}

API uint8 keypad_timeout_getchar(uint16 ms)
{
    // Outside 1..6553 the count ms × 10 would be 0 or wrap around 16 bits.
    if (ms < 1) ms = 1;
    if (ms > MAX_MS) ms = MAX_MS;
    timer3_start_timeout(static_cast<uint16>(ms * 10));
    while (!key_down() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return KEYPAD_TIMEOUT;
    sw_delay_ms(KEYPAD_KEYDOWN_DELAY);
    uint8 code = keypad_scan();
    while (key_down() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return KEYPAD_TIMEOUT;
    sw_delay_ms(KEYPAD_KEYUP_DELAY);
    return code;
}

API void keypad_open(void (*isr)(void))
{
    pISR_KEYPAD = isr;
    I_ISPC = BIT_KEYPAD;
    reg_clear(INTMSK, BIT_KEYPAD | BIT_GLOBAL);
}

API void keypad_close(void)
{
    reg_set(INTMSK, BIT_KEYPAD);
    pISR_KEYPAD = isr_KEYPAD_dummy;
}

}
