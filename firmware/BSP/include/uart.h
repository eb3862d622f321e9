// Serial console on UART0: 115200 bit/s, 8 data bits, no parity, 1 stop bit, polled.
// No character is converted in either direction.
#ifndef UART_H
#define UART_H

#include "common_types.h"

extern "C" {

void uart0_init(void);

void uart0_putchar(char ch);
char uart0_getchar(void);           /* waits for a character; no echo */

void uart0_puts(const char *s);     /* up to the terminating NUL */
void uart0_putint(int32 i);         /* signed decimal, no leading zeros or spaces */
void uart0_puthex(uint32 i);        /* lower-case hexadecimal, no prefix, no leading zeros */

/* Reads a line up to a line feed, which is not stored, into s of `size` characters: at most
 * size - 1 characters are kept, then the NUL; the rest of a longer line is read and dropped. */
void uart0_gets(char *s, uint32 size);
int32 uart0_getint(void);           /* a line as a decimal number, '-' in front for negative */
uint32 uart0_gethex(void);          /* a line as a hexadecimal number */

}

#endif
