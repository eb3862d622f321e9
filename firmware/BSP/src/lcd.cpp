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

// Words and half-words of the frame buffer and of the pictures, which are byte arrays.
typedef uint32 __attribute__((may_alias)) word;
typedef uint16 __attribute__((may_alias)) half;

// The pixel store of single pixels and of text cells that reach past an edge. Off-screen pixels
// are dropped: without this a pixel past the right edge would land in the next row and one below
// the last row outside the buffer, in other variables.
inline void store_pixel(uint32 x, uint32 y, uint8 c) {
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return;
    uint8 *p = &lcd_buffer[y * LCD_ROW_BYTES + x / 2];
    if (x & 1)
        *p = static_cast<uint8>((*p & 0xF0) | (c & 0x0F));
    else
        *p = static_cast<uint8>((*p & 0x0F) | (c << 4));
}

#define LCD_PUTPIXEL(x, y, c) store_pixel((x), (y), (c))

// A colour in every nibble of a word.
inline uint32 colour_word(uint8 c) { return (c & 0x0Fu) * 0x11111111u; }

// ---- runs of bytes and rectangles ----

// `n` words from the word-aligned `p` in each of `rows` rows (one or more), eight at a time with
// one multiple store. Kept out of line: the eight registers of the store are its own.
__attribute__((noinline)) void fill_words(word *p, uint32 n, uint32 rows, uint32 v) {
    register uint32 r2 asm("r2") = v, r3 asm("r3") = v, r4 asm("r4") = v, r5 asm("r5") = v;
    register uint32 r6 asm("r6") = v, r7 asm("r7") = v, r8 asm("r8") = v, r9 asm("r9") = v;
    word *q;
    uint32 count;
    asm volatile(
        "1: mov    %[q], %[p]\n\t"
        "   movs   %[count], %[n], lsr #3\n\t"
        "   beq    3f\n\t"
        "2: stmia  %[q]!, {r2-r9}\n\t"
        "   subs   %[count], %[count], #1\n\t"
        "   bne    2b\n\t"
        "3: ands   %[count], %[n], #7\n\t"
        "   beq    5f\n\t"
        "4: str    r2, [%[q]], #4\n\t"
        "   subs   %[count], %[count], #1\n\t"
        "   bne    4b\n\t"
        "5: add    %[p], %[p], #160\n\t"
        "   subs   %[rows], %[rows], #1\n\t"
        "   bne    1b"
        : [p] "+r"(p), [rows] "+r"(rows), [q] "=&r"(q), [count] "=&r"(count)
        : [n] "r"(n), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r6), "r"(r7), "r"(r8), "r"(r9)
        : "memory", "cc");
}
static_assert(LCD_ROW_BYTES == 160, "fill_words steps a row of 160 bytes");

// One byte in each of `rows` rows from `p` down: (byte AND keep) OR bits.
inline void fill_column(uint8 *p, uint32 rows, uint8 keep, uint8 bits) {
    do {
        *p = static_cast<uint8>((*p & keep) | bits);
        p += LCD_ROW_BYTES;
    } while (--rows != 0);
}

// The same byte in each of `rows` rows from `p` down.
inline void set_column(uint8 *p, uint32 rows, uint8 v) {
    do {
        *p = v;
        p += LCD_ROW_BYTES;
    } while (--rows != 0);
}

// Every pixel with x from x0 to x1 and y from y0 to y1 (all included) set to colour c, the
// rectangle cut at the screen's edges; nothing when it is empty or off the screen. The rows are
// 160 bytes, a whole number of words, so every row splits up the same way: a lone nibble at
// either end, whole bytes up to a word boundary and after the last word, words between. The
// nibbles and single bytes are stored a column at a time, the words a row at a time.
void fill_rect(int32 x0, int32 y0, int32 x1, int32 y1, uint8 c) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > LCD_WIDTH - 1) x1 = LCD_WIDTH - 1;
    if (y1 > LCD_HEIGHT - 1) y1 = LCD_HEIGHT - 1;
    if (x0 > x1 || y0 > y1) return;
    const uint32 v = colour_word(c);
    const uint8 v8 = static_cast<uint8>(v);
    const uint32 rows = static_cast<uint32>(y1 - y0 + 1);
    uint8 *const top = &lcd_buffer[static_cast<uint32>(y0) * LCD_ROW_BYTES];
    if (x0 & 1) fill_column(top + x0 / 2, rows, 0xF0, v8 & 0x0F);
    if (!(x1 & 1)) fill_column(top + x1 / 2, rows, 0x0F, v8 & 0xF0);
    // Whole bytes from the first even x to the last odd one.
    uint32 first = static_cast<uint32>(x0 + 1) / 2;
    const uint32 last = static_cast<uint32>(x1 + 1) / 2;
    for (; first < last && (first & 3) != 0; ++first) set_column(top + first, rows, v8);
    const uint32 words = (last - first) / 4;  // 0 when first has reached last
    for (uint32 i = first + 4 * words; i < last; ++i) set_column(top + i, rows, v8);
    if (words != 0) fill_words(reinterpret_cast<word *>(top + first), words, rows, v);
}

// ---- text ----

// The four frame-buffer bytes of eight pixels, bit 7 of the index leftmost: a set bit is a
// nibble 0xF, in memory order (a little-endian word). ANDed with a colour word they become the
// pixels, ink where a bit is set, WHITE elsewhere.
struct Expand8 {
    uint32 w[256];
    constexpr Expand8() : w() {
        for (uint32 g = 0; g < 256; ++g)
            for (uint32 k = 0; k < 8; ++k)
                if (g & (0x80u >> k)) w[g] |= (k & 1 ? 0x0Fu : 0xF0u) << (8 * (k / 2));
    }
};
constexpr Expand8 EXPAND8;

// Four font pixels at double width: a set bit is a whole byte, bit 3 of the index leftmost.
struct Expand4x2 {
    uint32 w[16];
    constexpr Expand4x2() : w() {
        for (uint32 g = 0; g < 16; ++g)
            for (uint32 k = 0; k < 4; ++k)
                if (g & (0x8u >> k)) w[g] |= 0xFFu << (8 * k);
    }
};
constexpr Expand4x2 EXPAND4X2;

// Five font pixels at double width one nibble to the right, as the four bytes that hold the
// right half of the first and the left half of the fifth: bit 4 of the index leftmost.
struct Expand5x2Odd {
    uint32 w[32];
    constexpr Expand5x2Odd() : w() {
        for (uint32 g = 0; g < 32; ++g)
            for (uint32 k = 0; k < 4; ++k) {
                if (g & (0x10u >> k)) w[g] |= 0xF0u << (8 * k);
                if (g & (0x08u >> k)) w[g] |= 0x0Fu << (8 * k);
            }
    }
};
constexpr Expand5x2Odd EXPAND5X2_ODD;

// Four bytes at `p` in memory order, with the widest stores allowed where `p` is `align` bytes
// past a word boundary.
template <uint32 align>
inline void put4(uint8 *p, uint32 v) {
    if constexpr (align == 0) {
        *reinterpret_cast<word *>(p) = v;
    } else if constexpr (align == 2) {
        reinterpret_cast<half *>(p)[0] = static_cast<uint16>(v);
        reinterpret_cast<half *>(p)[1] = static_cast<uint16>(v >> 16);
    } else {
        p[0] = static_cast<uint8>(v);
        *reinterpret_cast<half *>(p + 1) = static_cast<uint16>(v >> 8);
        p[3] = static_cast<uint8>(v >> 24);
    }
}

// The left pixel of a byte kept, the right one set from the ink bit.
inline void put_right_nibble(uint8 *p, bool ink, uint32 cw) {
    *p = static_cast<uint8>((*p & 0xF0) | (ink ? cw & 0x0F : 0));
}

// The cell pixel by pixel, for a cell that reaches past an edge.
template <uint32 scale>
void draw_cell_clipped(uint32 x, uint32 y, uint8 color, const uint8 *glyph) {
    for (uint32 r = 0; r < 16 * scale; ++r)
        for (uint32 k = 0; k < 8 * scale; ++k)
            LCD_PUTPIXEL(x + k, y + r, (glyph[r / scale] & (0x80u >> (k / scale))) ? color : WHITE);
}

// A glyph row is a font byte; it becomes four frame-buffer bytes (five from an odd x, the outer
// two shared with the neighbours), stored a row at a time. `align`: where the first whole byte
// lies in its word, the same in every row.
template <uint32 align>
void cell_rows(uint8 *p, const uint8 *glyph, uint32 cw, bool odd) {
    if (!odd) {
        for (uint32 r = 0; r < 16; ++r, p += LCD_ROW_BYTES)
            put4<align>(p, EXPAND8.w[glyph[r]] & cw);
    } else {
        for (uint32 r = 0; r < 16; ++r, p += LCD_ROW_BYTES) {
            const uint32 g = glyph[r];
            put_right_nibble(p, g & 0x80, cw);
            put4<align>(p + 1, (EXPAND8.w[(g << 1) & 0xFF] & cw) | (uint32(p[4] & 0x0F) << 24));
        }
    }
}

// Every font pixel as a 2x2 block: each glyph row gives eight bytes (nine from an odd x) stored
// in two screen rows.
template <uint32 align>
void cell_rows_x2(uint8 *p, const uint8 *glyph, uint32 cw, bool odd) {
    for (uint32 r = 0; r < 16; ++r) {
        const uint32 g = glyph[r];
        if (!odd) {
            const uint32 a = EXPAND4X2.w[g >> 4] & cw, b = EXPAND4X2.w[g & 0xF] & cw;
            put4<align>(p, a);
            put4<align>(p + 4, b);
            p += LCD_ROW_BYTES;
            put4<align>(p, a);
            put4<align>(p + 4, b);
            p += LCD_ROW_BYTES;
        } else {
            const uint32 a = EXPAND5X2_ODD.w[g >> 3] & cw;
            const uint32 b = EXPAND5X2_ODD.w[(g << 1) & 0x1F] & cw;
            for (uint32 twice = 0; twice < 2; ++twice, p += LCD_ROW_BYTES) {
                put_right_nibble(p, g & 0x80, cw);
                put4<align>(p + 1, a);
                put4<align>(p + 5, b | (uint32(p[8] & 0x0F) << 24));
            }
        }
    }
}

// One cell at (x, y), clipped as a whole: a cell inside the screen row by row, one that reaches
// past an edge pixel by pixel.
template <uint32 scale>
void draw_cell(uint32 x, uint32 y, uint8 color, char ch) {
    const uint8 *glyph = &font[static_cast<uint8>(ch) * FONT_GLYPH_BYTES];
    if (x + 8 * scale > LCD_WIDTH || y + 16 * scale > LCD_HEIGHT) {
        draw_cell_clipped<scale>(x, y, color, glyph);
        return;
    }
    const uint32 cw = colour_word(color);
    uint8 *p = &lcd_buffer[y * LCD_ROW_BYTES + x / 2];
    const bool odd = x & 1;
    auto rows = scale == 1 ? cell_rows<0> : cell_rows_x2<0>;
    switch ((reinterpret_cast<uint32>(p) + odd) & 3) {
    case 0: break;
    case 2: rows = scale == 1 ? cell_rows<2> : cell_rows_x2<2>; break;
    default: rows = scale == 1 ? cell_rows<1> : cell_rows_x2<1>; break;
    }
    rows(p, glyph, cw, odd);
}

void draw_string(uint32 x, uint32 y, uint8 color, const char *s, bool x2) {
    const uint32 pitch = x2 ? 16 : 8;
    for (; *s != '\0' && x < LCD_WIDTH; ++s, x += pitch) {
        if (x2)
            draw_cell<2>(x, y, color, *s);
        else
            draw_cell<1>(x, y, color, *s);
    }
}

// ---- wallpapers ----

// The 38400 picture bytes from `pixels`, complemented into the frame buffer with its rows in the
// opposite order. The words are read aligned: with the pixels `shift` / 8 bytes past a word
// boundary, each frame-buffer word is the upper part of one source word and the lower part of the
// next, and since the complement of (a >> s | b << t) is (NOT a >> s) AND NOT (b << t), two
// instructions make it. Eight words a load and a store, a row in one stretch of code; the source
// is one run of words, the destination goes up a row after each row.
template <uint32 shift>
void copy_picture(const uint8 *pixels) {
    const word *src = reinterpret_cast<const word *>(reinterpret_cast<uint32>(pixels) & ~3u);
    word *dst = reinterpret_cast<word *>(&lcd_buffer[(LCD_HEIGHT - 1) * LCD_ROW_BYTES]);
    static_assert(LCD_ROW_BYTES == 5 * 32, "a row is five blocks of eight words");
    if constexpr (shift == 0) {
        for (uint32 row = 0; row < LCD_HEIGHT; ++row, dst -= 2 * LCD_ROW_BYTES / 4) {
            asm volatile(
                "   .rept  5\n\t"
                "   ldmia  %0!, {r4-r11}\n\t"
                "   mvn    r4, r4\n\t"
                "   mvn    r5, r5\n\t"
                "   mvn    r6, r6\n\t"
                "   mvn    r7, r7\n\t"
                "   mvn    r8, r8\n\t"
                "   mvn    r9, r9\n\t"
                "   mvn    r10, r10\n\t"
                "   mvn    r11, r11\n\t"
                "   stmia  %1!, {r4-r11}\n\t"
                "   .endr"
                : "+r"(src), "+r"(dst)
                :
                : "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "memory");
        }
    } else {
        register uint32 prev asm("r4") = *src++;
        for (uint32 row = 0; row < LCD_HEIGHT; ++row, dst -= 2 * LCD_ROW_BYTES / 4) {
            asm volatile(
                "   .rept  5\n\t"
                "   ldmia  %0!, {r5-r12}\n\t"
                "   mvn    r4, r4, lsr %[s]\n\t"
                "   bic    r4, r4, r5, lsl %[t]\n\t"
                "   mvn    r5, r5, lsr %[s]\n\t"
                "   bic    r5, r5, r6, lsl %[t]\n\t"
                "   mvn    r6, r6, lsr %[s]\n\t"
                "   bic    r6, r6, r7, lsl %[t]\n\t"
                "   mvn    r7, r7, lsr %[s]\n\t"
                "   bic    r7, r7, r8, lsl %[t]\n\t"
                "   mvn    r8, r8, lsr %[s]\n\t"
                "   bic    r8, r8, r9, lsl %[t]\n\t"
                "   mvn    r9, r9, lsr %[s]\n\t"
                "   bic    r9, r9, r10, lsl %[t]\n\t"
                "   mvn    r10, r10, lsr %[s]\n\t"
                "   bic    r10, r10, r11, lsl %[t]\n\t"
                "   mvn    r11, r11, lsr %[s]\n\t"
                "   bic    r11, r11, r12, lsl %[t]\n\t"
                "   stmia  %1!, {r4-r11}\n\t"
                "   mov    r4, r12\n\t"
                "   .endr"
                : "+r"(src), "+r"(dst), "+r"(prev)
                : [s] "I"(shift), [t] "I"(32 - shift)
                : "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "memory");
        }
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
    fill_words(reinterpret_cast<word *>(lcd_buffer), LCD_BUFFER_SIZE / 4, 1, 0);
}

API void lcd_putpixel(uint16 x, uint16 y, uint8 c) { LCD_PUTPIXEL(x, y, c); }

API uint8 lcd_getpixel(uint16 x, uint16 y) {
    if (x >= LCD_WIDTH || y >= LCD_HEIGHT) return WHITE;
    uint8 b = lcd_buffer[y * LCD_ROW_BYTES + x / 2];
    return (x & 1) ? (b & 0x0F) : (b >> 4);
}

API void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width) {
    fill_rect(xleft, y, xright, int32(y) + width - 1, color);
}

API void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width) {
    fill_rect(x, yup, int32(x) + width - 1, ydown, color);
}

API void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width) {
    // `width` nested one-pixel rectangles: together every pixel of the box closer than `width`
    // to its border. Once the rectangles cross, the box is filled and no more is drawn.
    if (xleft > xright || yup > ydown) return;
    int32 w = width;
    if (w > (xright - xleft) / 2 + 1) w = (xright - xleft) / 2 + 1;
    if (w > (ydown - yup) / 2 + 1) w = (ydown - yup) / 2 + 1;
    if (w == 0) return;
    fill_rect(xleft, yup, xright, yup + w - 1, color);                      // top
    fill_rect(xleft, ydown - w + 1, xright, ydown, color);                  // bottom
    fill_rect(xleft, yup + w, xleft + w - 1, ydown - w, color);             // left
    fill_rect(xright - w + 1, yup + w, xright, ydown - w, color);           // right
}

API void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch) { draw_cell<1>(x, y, color, ch); }

API void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s) { draw_string(x, y, color, s, false); }

API void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i) {
    char buf[DEC_DIGITS_SIZE];
    draw_string(x, y, color, format_decimal(buf, i), false);
}

API void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i) {
    char buf[HEX_DIGITS_SIZE];
    draw_string(x, y, color, format_hex(buf, i), false);
}

API void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch) { draw_cell<2>(x, y, color, ch); }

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
    // The complement turns palette index v into grey level 15 - v in both nibbles at once. The
    // words are read aligned, whatever the pixel-data offset.
    switch (reinterpret_cast<uint32>(pixels) & 3) {
    case 0: copy_picture<0>(pixels); break;
    case 1: copy_picture<8>(pixels); break;
    case 2: copy_picture<16>(pixels); break;
    default: copy_picture<24>(pixels); break;
    }
}

}  // extern "C"
