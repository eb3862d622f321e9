// Decimal and hexadecimal digits of a number, for the console and the screen.
//
// The digits are written backwards from the end of the caller's buffer, which lives on the
// caller's stack, so an interrupt routine formatting a number meanwhile has buffers of its own.
// Both return the first character of the NUL-terminated text.
#ifndef NUMFMT_H
#define NUMFMT_H

#include "common_types.h"

#define DEC_DIGITS_SIZE 12  // sign, ten digits, NUL
#define HEX_DIGITS_SIZE 9   // eight digits, NUL

// Signed decimal without leading zeros or spaces; 0 gives "0".
static inline char *format_decimal(char (&buf)[DEC_DIGITS_SIZE], int32 i)
{
    char *p = &buf[DEC_DIGITS_SIZE - 1];
    *p = '\0';
    if (i < 0) {
        // Never negated, so the most negative value prints too.
        do {
            *--p = static_cast<char>('0' - i % 10);
            i /= 10;
        } while (i != 0);
        *--p = '-';
    } else {
        do {
            *--p = static_cast<char>('0' + i % 10);
            i /= 10;
        } while (i != 0);
    }
    return p;
}

// Lower-case hexadecimal without prefix or leading zeros; 0 gives "0".
static inline char *format_hex(char (&buf)[HEX_DIGITS_SIZE], uint32 i)
{
    char *p = &buf[HEX_DIGITS_SIZE - 1];
    *p = '\0';
    do {
        uint32 d = i & 0xf;
        *--p = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        i >>= 4;
    } while (i != 0);
    return p;
}

#endif
