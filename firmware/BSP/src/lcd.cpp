// LCD driver: controller set-up, the frame buffer, pixels, lines, frames, text and wallpapers.
#include "lcd.h"
#include "numfmt.h"

#include "api.h"
#include "font8x16.h"
#include "power.h"
#include "s3c44b0x.h"

#define LCD_ROW_BYTES (LCD_WIDTH / 2)

/* Digit buffers of the number routines: sign, 10 digits and NUL; 8 hex digits and NUL. */

extern "C" {
// Carried in the image as zero bytes (a white screen until the first drawing), between the
// initialised and the zero-initialised data; the link script keeps it inside one 4 MB window,
// which the controller needs since it takes address bits 27 to 22 of the whole frame from one
// field.
alignas(4) uint8 lcd_buffer[LCD_BUFFER_SIZE] __attribute__((section(".lcdbuffer")));
}

namespace {

uint8 state;  // ON while the video output is enabled; set by lcd_init

// The pixel store of every drawing routine. Off-screen pixels are dropped: without this a
// pixel past the right edge would land in the next row and one below the last row outside the
// buffer, in other variables.
inline void store_pixel(uint32 x, uint32 y, uint8 c) {
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return;
    uint8 *p = &lcd_buffer[y * LCD_ROW_BYTES + x / 2];
    if (x & 1)
        *p = static_cast<uint8>((*p & 0xF0) | (c & 0x0F));
    else
        *p = static_cast<uint8>((*p & 0x0F) | (c << 4));
}

#define LCD_PUTPIXEL(x, y, c) store_pixel((x), (y), (c))

void draw_cell(uint32 x, uint32 y, uint8 color, char ch) {
    const uint8 *glyph = &font[static_cast<uint8>(ch) * FONT_GLYPH_BYTES];
    for (uint32 r = 0; r < 16; ++r)
        for (uint32 k = 0; k < 8; ++k)
            LCD_PUTPIXEL(x + k, y + r, (glyph[r] & (0x80u >> k)) ? color : WHITE);
}

// Every font pixel as a 2x2 block.
void draw_cell_x2(uint32 x, uint32 y, uint8 color, char ch) {
    const uint8 *glyph = &font[static_cast<uint8>(ch) * FONT_GLYPH_BYTES];
    for (uint32 r = 0; r < 32; ++r)
        for (uint32 k = 0; k < 16; ++k)
            LCD_PUTPIXEL(x + k, y + r, (glyph[r / 2] & (0x80u >> (k / 2))) ? color : WHITE);
}

void draw_string(uint32 x, uint32 y, uint8 color, const char *s, bool x2) {
    const uint32 pitch = x2 ? 16 : 8;
    for (; *s != '\0' && x < LCD_WIDTH; ++s, x += pitch) {
        if (x2)
            draw_cell_x2(x, y, color, *s);
        else
            draw_cell(x, y, color, *s);
    }
}

}  // namespace

extern "C" {

API void lcd_init(void) {
    power_on(LCD);

    PCOND = 0xaaaa;  // port D: the LCD data lines and timing signals
    PUPD = 0xff;     // their pull-ups off

    // Frame-rate control patterns of the grey levels.
    DITHMODE = 0x12210;
    DP1_2 = 0xa5a5;
    DP4_7 = 0xba5da65;
    DP3_5 = 0xa5a5f;
    DP2_3 = 0xd6b;
    DP5_7 = 0xeb7b5ed;
    DP3_4 = 0x7dbe;
    DP4_5 = 0x7ebdf;
    DP6_7 = 0x7fdfbfe;

    REDLUT = 0;  // colour tables, unused by the 16-level grey mode
    GREENLUT = 0;
    BLUELUT = 0;

    // No line blank; 80 transfers of 4 pixels a line; 240 lines.
    LCDCON2 = (0u << 21) | ((LCD_WIDTH / 4 - 1) << 10) | (LCD_HEIGHT - 1);
    LCDCON3 = 0;  // no self-refresh

    const uint32 start = reinterpret_cast<uint32>(lcd_buffer);
    // 16 grey levels; bank (address bits 27-22) and upper base (bits 21-1) of the frame start.
    LCDSADDR1 = (2u << 27) | (start >> 1);
    // Byte swap on: bytes in ascending address order; lower base: bits 21-1 of the frame end.
    LCDSADDR2 = (1u << 29) | (((start + LCD_BUFFER_SIZE) & 0x3fffff) >> 1);
    // Page width: one row, in half-words; no offset between rows.
    LCDSADDR3 = LCD_ROW_BYTES / 2;
    // VCLK = MCLK / (2 * 28), 4-bit single scan, no signal inverted, output off.
    LCDCON1 = (28u << 12) | (1u << 5);

    lcd_off();
}

API void lcd_on(void) {
    LCDCON1 |= 1u;
    state = ON;
}

API void lcd_off(void) {
    LCDCON1 &= ~1u;
    state = OFF;
}

API uint8 lcd_status(void) { return state; }

API void lcd_clear(void) {
    for (uint32 i = 0; i < LCD_BUFFER_SIZE; ++i) lcd_buffer[i] = 0;
}

API void lcd_putpixel(uint16 x, uint16 y, uint8 c) { LCD_PUTPIXEL(x, y, c); }

API uint8 lcd_getpixel(uint16 x, uint16 y) {
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return WHITE;
    uint8 b = lcd_buffer[y * LCD_ROW_BYTES + x / 2];
    return (x & 1) ? (b & 0x0F) : (b >> 4);
}

API void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width) {
    const uint32 last = xright < LCD_WIDTH ? xright : LCD_WIDTH - 1;
    for (uint32 row = y; row < uint32(y) + width && row < LCD_HEIGHT; ++row)
        for (uint32 x = xleft; x <= last; ++x) LCD_PUTPIXEL(x, row, color);
}

API void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width) {
    const uint32 last = ydown < LCD_HEIGHT ? ydown : LCD_HEIGHT - 1;
    for (uint32 col = x; col < uint32(x) + width && col < LCD_WIDTH; ++col)
        for (uint32 y = yup; y <= last; ++y) LCD_PUTPIXEL(col, y, color);
}

API void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width) {
    // A frame wider than half its side has filled the box once the rectangles cross; stop there.
    int32 left = xleft, right = xright, top = yup, bottom = ydown;
    for (uint32 n = 0; n < width && left <= right && top <= bottom; ++n, ++left, --right, ++top, --bottom) {
        const auto l = static_cast<uint16>(left), r = static_cast<uint16>(right);
        const auto t = static_cast<uint16>(top), b = static_cast<uint16>(bottom);
        lcd_draw_hline(l, r, t, color, 1);
        lcd_draw_hline(l, r, b, color, 1);
        lcd_draw_vline(t, b, l, color, 1);
        lcd_draw_vline(t, b, r, color, 1);
    }
}

API void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch) { draw_cell(x, y, color, ch); }

API void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s) { draw_string(x, y, color, s, false); }

API void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i) {
    char buf[DEC_DIGITS_SIZE];
    draw_string(x, y, color, format_decimal(buf, i), false);
}

API void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i) {
    char buf[HEX_DIGITS_SIZE];
    draw_string(x, y, color, format_hex(buf, i), false);
}

API void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch) { draw_cell_x2(x, y, color, ch); }

API void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s) { draw_string(x, y, color, s, true); }

API void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i) {
    char buf[DEC_DIGITS_SIZE];
    draw_string(x, y, color, format_decimal(buf, i), true);
}

API void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i) {
    char buf[HEX_DIGITS_SIZE];
    draw_string(x, y, color, format_hex(buf, i), true);
}

API void lcd_putWallpaper(const uint8 *bmp) {
    const uint32 headerSize = bmp[10] | (bmp[11] << 8) | (bmp[12] << 16) | (uint32(bmp[13]) << 24);
    const uint8 *pixels = bmp + headerSize;
    // Rows are stored bottom-up; the complement turns palette index v into grey level 15 - v
    // in both nibbles at once.
    for (uint32 ySrc = 0; ySrc < LCD_HEIGHT; ++ySrc) {
        const uint8 *src = pixels + ySrc * LCD_ROW_BYTES;
        uint8 *dst = &lcd_buffer[(LCD_HEIGHT - 1 - ySrc) * LCD_ROW_BYTES];
        for (uint32 x = 0; x < LCD_ROW_BYTES; ++x) dst[x] = static_cast<uint8>(~src[x]);
    }
}

}  // extern "C"
