// The memory routines the compiler may call on its own (block copies, clearing) in a program
// without a C library.

#include "common_types.h"

extern "C" {

void *memcpy(void *dst, const void *src, unsigned n)
{
    uint8 *d = static_cast<uint8 *>(dst);
    const uint8 *s = static_cast<const uint8 *>(src);
    while (n--)
        *d++ = *s++;
    return dst;
}

void *memmove(void *dst, const void *src, unsigned n)
{
    uint8 *d = static_cast<uint8 *>(dst);
    const uint8 *s = static_cast<const uint8 *>(src);
    if (d < s) {
        while (n--)
            *d++ = *s++;
    } else {
        while (n--)
            d[n] = s[n];
    }
    return dst;
}

void *memset(void *dst, int c, unsigned n)
{
    uint8 *d = static_cast<uint8 *>(dst);
    while (n--)
        *d++ = static_cast<uint8>(c);
    return dst;
}

int memcmp(const void *a, const void *b, unsigned n)
{
    const uint8 *x = static_cast<const uint8 *>(a);
    const uint8 *y = static_cast<const uint8 *>(b);
    for (; n; --n, ++x, ++y)
        if (*x != *y)
            return *x < *y ? -1 : 1;
    return 0;
}

}
