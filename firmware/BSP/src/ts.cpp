// Touch-screen driver.
//
// Port E pins 7..4 drive the panel: 0x60 energises the x plate and the x reading comes on
// converter input 1, 0x90 the y plate with the y reading on input 0, and at rest (0xb0) a touch
// pulls the touch line low. The x reading grows to the right and the y reading upwards; the
// calibration takes the readings at the top-left and bottom-right corners and checks them on a
// cross at the centre of the screen.

#include "ts.h"

#include "adc.h"
#include "api.h"
#include "lcd.h"
#include "irq_guard.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "system.h"
#include "timers.h"

namespace {

constexpr uint32 TS_LINE = 1u << 2;  // PDATG: 0 while the panel is pressed
constexpr uint32 DRIVE_X = 0x60;
constexpr uint32 DRIVE_Y = 0x90;
constexpr uint32 DRIVE_REST = 0xb0;
constexpr uint16 MAX_MS = 6553;  // 6553 × 10 still fits timer 3's 16-bit count

constexpr uint16 CROSS_X = 160, CROSS_Y = 120;

uint8 state;  // set by ts_init

inline bool touched()
{
    return (PDATG & TS_LINE) == 0;
}

inline void wait_touch()
{
    while (!touched()) {
    }
}

inline void wait_release()
{
    while (touched()) {
    }
}

// The 4×4 corner marker with its top-left pixel at (x, y).
void draw_marker(uint16 x, uint16 y, uint8 color)
{
    for (uint16 i = 0; i < 4; ++i) lcd_draw_hline(x, static_cast<uint16>(x + 3), static_cast<uint16>(y + i), color, 1);
}

void draw_cross(uint8 color)
{
    lcd_draw_hline(CROSS_X - 5, CROSS_X + 5, CROSS_Y, color, 1);
    lcd_draw_vline(CROSS_Y - 5, CROSS_Y + 5, CROSS_X, color, 1);
}

void puts_black(uint16 x, uint16 y, const char *s)
{
    lcd_puts(x, y, BLACK, s);
}

}  // namespace

extern "C" {

// The calibration: readings at the top-left corner (Vxmin, Vymax) and at the bottom-right corner
// (Vxmax, Vymin). Kept with external linkage, outside the header, for the test bench.
uint16 Vxmin, Vxmax, Vymin, Vymax;

void ts_scan(uint16 *Vx, uint16 *Vy);
void ts_sample2coord(uint16 Vx, uint16 Vy, uint16 *x, uint16 *y);
void ts_calibrate(void);

API void ts_scan(uint16 *Vx, uint16 *Vy)
{
    PDATE = DRIVE_X;
    *Vx = adc_getSample(ADC_AIN1);
    PDATE = DRIVE_Y;
    *Vy = adc_getSample(ADC_AIN0);
    PDATE = DRIVE_REST;
}

API void ts_sample2coord(uint16 Vx, uint16 Vy, uint16 *x, uint16 *y)
{
    // Equal calibration values on an axis give a quotient of 0 instead of a division by zero.
    if (Vx < Vxmin) {
        *x = 0;
    } else if (Vx > Vxmax) {
        *x = LCD_WIDTH - 1;
    } else {
        uint32 q = Vxmax == Vxmin ? 0 : (uint32)(Vx - Vxmin) * LCD_WIDTH / (uint32)(Vxmax - Vxmin);
        *x = static_cast<uint16>(q >= LCD_WIDTH ? LCD_WIDTH - 1 : q);
    }
    if (Vy < Vymin) {
        *y = LCD_HEIGHT - 1;
    } else if (Vy > Vymax) {
        *y = 0;
    } else {
        uint32 q = Vymax == Vymin ? 0 : (uint32)(Vy - Vymin) * LCD_HEIGHT / (uint32)(Vymax - Vymin);
        *y = static_cast<uint16>(q >= LCD_HEIGHT ? 0 : LCD_HEIGHT - 1 - q);
    }
}

API void ts_calibrate(void)
{
    uint16 x, y;
    lcd_on();
    do {
        lcd_clear();
        puts_black(10, 200, "Calibrando la pantalla tactil...");
        puts_black(10, 216, "Pulse la esquina superior izquierda:");
        draw_marker(0, 0, BLACK);
        wait_touch();
        sw_delay_ms(TS_DOWN_DELAY);
        ts_scan(&Vxmin, &Vymax);
        wait_release();
        draw_marker(0, 0, WHITE);
        puts_black(304, 216, "OK");
        sw_delay_s(1);

        puts_black(10, 216, "Pulse la esquina inferior derecha:     ");
        draw_marker(LCD_WIDTH - 4, LCD_HEIGHT - 4, BLACK);
        wait_touch();
        sw_delay_ms(TS_DOWN_DELAY);
        ts_scan(&Vxmax, &Vymin);
        wait_release();
        draw_marker(LCD_WIDTH - 4, LCD_HEIGHT - 4, WHITE);
        puts_black(288, 216, "OK");
        sw_delay_s(1);

        puts_black(10, 216, "Pulse sobre la cruz:                  ");
        draw_cross(BLACK);
        wait_touch();
        sw_delay_ms(TS_DOWN_DELAY);
        uint16 vx, vy;
        ts_scan(&vx, &vy);
        ts_sample2coord(vx, vy, &x, &y);
        wait_release();
        draw_cross(WHITE);
        puts_black(178, 216, "OK");
        sw_delay_s(1);
    } while (x < CROSS_X - PX_ERROR || x > CROSS_X + PX_ERROR || y < CROSS_Y - PX_ERROR ||
             y > CROSS_Y + PX_ERROR);
    lcd_clear();
    lcd_off();
}

API void ts_init(void)
{
    reg_set(CLKCON, 0x1480);             // BDMA, GPIO and ADC clocks
    PCONE = (PCONE & ~0xff00u) | 0x5500;   // pins 4..7 outputs
    PUPE |= 0xf0;                          // their pull-ups off
    reg_set(PCONG, 0x30);                // pin 2: EINT2
    reg_update(EXTINT, 0x700u, 0x200);   // EINT2 on the falling edge
    lcd_init();
    adc_init();
    PDATE = DRIVE_REST;
    ts_on();
    ts_calibrate();
    ts_off();
}

API void ts_on(void)
{
    adc_on();
    state = ON;
}

API void ts_off(void)
{
    adc_off();
    state = OFF;
}

API uint8 ts_status(void)
{
    return state;
}

API void ts_wait_down(void)
{
    wait_touch();
    sw_delay_ms(TS_DOWN_DELAY);
}

API void ts_wait_up(void)
{
    wait_touch();
    sw_delay_ms(TS_DOWN_DELAY);
    wait_release();
}

API void ts_getpos(uint16 *x, uint16 *y)
{
    uint16 vx, vy;
    wait_touch();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&vx, &vy);
    ts_sample2coord(vx, vy, x, y);
    wait_release();
}

API void ts_getpostime(uint16 *x, uint16 *y, uint16 *ms)
{
    uint16 vx, vy;
    wait_touch();
    timer3_start();
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&vx, &vy);
    ts_sample2coord(vx, vy, x, y);
    wait_release();
    *ms = timer3_stop() / 10;
}

API uint8 ts_timeout_getpos(uint16 *x, uint16 *y, uint16 ms)
{
    uint16 vx, vy;
    *x = 0;
    *y = 0;
    // Outside 1..6553 the count ms × 10 would be 0 or wrap around 16 bits.
    if (ms < 1) ms = 1;
    if (ms > MAX_MS) ms = MAX_MS;
    timer3_start_timeout(static_cast<uint16>(ms * 10));
    while (!touched() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return TS_TIMEOUT;
    sw_delay_ms(TS_DOWN_DELAY);
    ts_scan(&vx, &vy);
    ts_sample2coord(vx, vy, x, y);
    while (touched() && !timer3_timeout()) {
    }
    if (timer3_timeout()) return TS_TIMEOUT;
    return TS_OK;
}

API void ts_open(void (*isr)(void))
{
    pISR_TS = isr;
    I_ISPC = BIT_TS;
    reg_clear(INTMSK, BIT_TS | BIT_GLOBAL);
}

API void ts_close(void)
{
    reg_set(INTMSK, BIT_TS);
    pISR_TS = isr_TS_dummy;
}

}
