// The board's 320x240 LCD panel with 16 grey levels, through the chip's LCD controller.
//
// The frame buffer `lcd_buffer` holds the picture, two pixels a byte: row y occupies the 160
// bytes from y * 160, pixel (x, y) is in byte y * 160 + x / 2, the even x in the high nibble and
// the odd x in the low one. The controller reads it by itself continuously, so anything written
// into it shows at the next scan, also from an interrupt routine.
//
// Drawing clips: a pixel with x >= LCD_WIDTH or y >= LCD_HEIGHT is not stored, so lines, frames
// and text that reach past an edge are cut there. Only the low 4 bits of a colour are used.
#ifndef LCD_H
#define LCD_H

#include "common_types.h"

#define LCD_WIDTH       320
#define LCD_HEIGHT      240
#define LCD_BUFFER_SIZE (LCD_WIDTH * LCD_HEIGHT / 2)

/* Grey levels: 0 shows white, 15 black */
#define WHITE     0x0
#define LIGHTGRAY 0x5
#define DARKGRAY  0xa
#define BLACK     0xf

extern "C" {

extern uint8 lcd_buffer[LCD_BUFFER_SIZE];

/* Controller and output */
void lcd_init(void);                 /* pins and controller set up, output left off */
void lcd_on(void);
void lcd_off(void);
uint8 lcd_status(void);              /* ON or OFF */

/* Pixels, lines and frames */
void lcd_clear(void);                /* all WHITE */
void lcd_putpixel(uint16 x, uint16 y, uint8 c);
uint8 lcd_getpixel(uint16 x, uint16 y);  /* WHITE outside the screen */
/* From xleft to xright (both included) in rows y to y + width - 1. */
void lcd_draw_hline(uint16 xleft, uint16 xright, uint16 y, uint8 color, uint16 width);
/* From yup to ydown (both included) in columns x to x + width - 1. */
void lcd_draw_vline(uint16 yup, uint16 ydown, uint16 x, uint8 color, uint16 width);
/* `width` nested one-pixel rectangles, the outermost on the given corners. */
void lcd_draw_box(uint16 xleft, uint16 yup, uint16 xright, uint16 ydown, uint8 color, uint16 width);

/* Text: (x, y) is the top-left pixel of the first cell. Each cell is overwritten whole: ink in
   `color`, background WHITE. Normal cells are 8x16 pixels, the _x2 ones 16x32. Strings are drawn
   one cell after the other to the right, never wrapped or interpreted. Numbers are left-aligned
   at x: decimal with a '-' when negative, hexadecimal in lower case, no leading zeros. */
void lcd_putchar(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex(uint16 x, uint16 y, uint8 color, uint32 i);
void lcd_putchar_x2(uint16 x, uint16 y, uint8 color, char ch);
void lcd_puts_x2(uint16 x, uint16 y, uint8 color, const char *s);
void lcd_putint_x2(uint16 x, uint16 y, uint8 color, int32 i);
void lcd_puthex_x2(uint16 x, uint16 y, uint8 color, uint32 i);

/* Copies a 320x240, 4-bit, bottom-up BMP file image at `bmp` onto the whole screen; palette
   index v shows as grey level 15 - v. Only the pixel-data offset (bytes 10 to 13) is read. */
void lcd_putWallpaper(const uint8 *bmp);

}

#endif
