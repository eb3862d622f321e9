// Serial console on UART0, polled.

#include "uart.h"
#include "numfmt.h"

#include "api.h"
#include "common_conf.h"
#include "power.h"
#include "s3c44b0x.h"
#include "system.h"

namespace {

constexpr uint32 UFSTAT_TX_FULL = 1u << 9;
constexpr uint32 UFSTAT_RX_COUNT = 0xf;
constexpr uint32 LINE_SIZE = 256;  // input line of the number readers: 255 characters and NUL

}  // namespace

API void uart0_init(void)
{
    power_on(UART0);
    PCONE = (PCONE & ~0x3cu) | 0x28;  // port E pins 1 and 2: TxD0, RxD0
    PUPE |= 6;                        // their pull-ups off
    UFCON0 = 1;                       // FIFOs on
    UMCON0 = 0;                       // no flow control
    ULCON0 = 3;                       // 8 bits, 1 stop bit, no parity, normal mode
    UBRDIV0 = (((mclk >> 4) / UART0_BAUD_RATE) - 1) & 0xffff;
    UCON0 = 5;                        // receive and transmit polled
}

API void uart0_putchar(char ch)
{
    while (UFSTAT0 & UFSTAT_TX_FULL)
        ;
    UTXH0 = static_cast<uint8>(ch);
}

API char uart0_getchar(void)
{
    while ((UFSTAT0 & UFSTAT_RX_COUNT) == 0)
        ;
    return static_cast<char>(URXH0);
}

API void uart0_puts(const char *s)
{
    while (*s)
        uart0_putchar(*s++);
}

API void uart0_putint(int32 i)
{
    char buf[DEC_DIGITS_SIZE];
    uart0_puts(format_decimal(buf, i));
}

API void uart0_puthex(uint32 i)
{
    char buf[HEX_DIGITS_SIZE];
    uart0_puts(format_hex(buf, i));
}

API void uart0_gets(char *s, uint32 size)
{
    uint32 n = 0;
    for (;;) {
        char c = uart0_getchar();
        if (c == '\n')
            break;
        if (n + 1 < size)
            s[n++] = c;
    }
    if (size != 0)
        s[n] = '\0';
}

API int32 uart0_getint(void)
{
    char buf[LINE_SIZE];
    uart0_gets(buf, sizeof buf);
    const char *p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    uint32 acc = 0;  // unsigned: wraps like the 32-bit arithmetic it stands for
    for (; *p; ++p)
        acc = acc * 10 + static_cast<uint32>(*p - '0');
    return static_cast<int32>(negative ? 0u - acc : acc);
}

API uint32 uart0_gethex(void)
{
    char buf[LINE_SIZE];
    uart0_gets(buf, sizeof buf);
    uint32 acc = 0;
    for (const char *p = buf; *p; ++p) {
        char c = *p;
        uint32 v;
        if (c >= 'A' && c <= 'F')
            v = static_cast<uint32>(c - 55);
        else if (c >= 'a' && c <= 'f')
            v = static_cast<uint32>(c - 87);
        else
            v = static_cast<uint32>(c - '0');
        acc = acc * 16 + v;
    }
    return acc;
}
