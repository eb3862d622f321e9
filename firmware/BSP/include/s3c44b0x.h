// Registers of the Samsung S3C44B0X, by the names of the chip's user's manual.
//
// From C++ each name is an lvalue of a register type that carries its width and its access:
//   rw<T>  read and write          ro<T>  read only (no assignment compiles)
//   wo<T>  write only (no read compiles)
// so `INTPND = 0` or `x = I_ISPC` are compile errors, and a byte register cannot be written as a
// word. Reads and writes are single volatile accesses of the register's width; `|=`, `&=` and `^=`
// are one read followed by one write of the whole register.
//
// From assembly (`__ASSEMBLER__`) each name is just its address: `ldr r0, =WTCON`.
#ifndef S3C44B0X_H
#define S3C44B0X_H

#ifdef __ASSEMBLER__
// In assembly the kind and type arguments are dropped, so neither access nor width is checked
// there: the code itself must pick byte instructions for the uint8 registers and word ones for the
// rest.
#define S3C_REG(kind, type, addr) (addr)
#else
#include "common_types.h"

namespace s3c {

// An object of this type is exactly one register: v is its only member, so a reference made from
// an address covers sizeof(T) bytes and nothing beside them.
template <typename T>
struct rw {
    // Volatile makes a polling loop read the register again on each pass instead of reusing an
    // earlier value.
    volatile T v;
    // Each mention in an expression is a new read. Copy the register into a local when two tests
    // must see the same value.
    operator T() const { return v; }
    // Returns void, so `A = B = x` does not compile; a chain could otherwise read B back to feed
    // A.
    void operator=(T x) { v = x; }
    // For uint8 the OR is computed as int, hence the cast back. An interrupt routine that changes
    // the same register between the read and the write has its change overwritten; reg_set in
    // irq_guard.h prevents that for 32-bit registers.
    void operator|=(T x) { v = static_cast<T>(v | x); }
    // x holds the bits to keep, so clearing takes the complement: `CLKCON &= ~(1u << 12)` drops
    // bit 12 alone.
    void operator&=(T x) { v = static_cast<T>(v & x); }
    // Flips the bits set in x: with PDATB at 0x200, `PDATB ^= 0x600` stores 0x400, swapping the
    // two LED pins.
    void operator^=(T x) { v = static_cast<T>(v ^ x); }
    rw(const rw &) = delete;
    // Register-to-register assignment between two rw<T> would pick this overload, so it fails to
    // compile; go through a local of type T.
    void operator=(const rw &) = delete;
};

template <typename T>
struct ro {
    // Not const: the protection lies in the missing operators, and code that named .v directly
    // would get round it.
    volatile T v;
    operator T() const { return v; }
    ro(const ro &) = delete;
    // Without this line the implicit copy assignment would let one status register be assigned to
    // another.
    void operator=(const ro &) = delete;
};

// With no conversion to T and no compound operators, `I_ISPC |= bit` cannot compile; a write has
// to state the whole value.
template <typename T>
struct wo {
    volatile T v;
    void operator=(T x) { v = x; }
    wo(const wo &) = delete;
    void operator=(const wo &) = delete;
};

}  // namespace s3c

// Yields an lvalue and touches no hardware by itself; the access happens in the operators. That is
// why reg_update can take a register by reference.
#define S3C_REG(kind, type, addr) (*reinterpret_cast<s3c::kind<type> *>(addr))
#endif

/* System configuration and cache */
#define SYSCFG     S3C_REG(rw, uint32, 0x01c00000)
#define NCACHBE0   S3C_REG(rw, uint32, 0x01c00004)
#define NCACHBE1   S3C_REG(rw, uint32, 0x01c00008)
#define SBUSCON    S3C_REG(rw, uint32, 0x01c40000)

/* Memory controller: 13 consecutive words from BWSCON */
#define BWSCON     S3C_REG(rw, uint32, 0x01c80000)
// BANKCONn is at 0x01c80004 + 4n, so BANKCON3, the keypad's bank, is at 0x01c80010.
#define BANKCON0   S3C_REG(rw, uint32, 0x01c80004)
#define BANKCON1   S3C_REG(rw, uint32, 0x01c80008)
#define BANKCON2   S3C_REG(rw, uint32, 0x01c8000c)
#define BANKCON3   S3C_REG(rw, uint32, 0x01c80010)
#define BANKCON4   S3C_REG(rw, uint32, 0x01c80014)
#define BANKCON5   S3C_REG(rw, uint32, 0x01c80018)
#define BANKCON6   S3C_REG(rw, uint32, 0x01c8001c)
#define BANKCON7   S3C_REG(rw, uint32, 0x01c80020)
#define REFRESH    S3C_REG(rw, uint32, 0x01c80024)
#define BANKSIZE   S3C_REG(rw, uint32, 0x01c80028)
#define MRSRB6     S3C_REG(rw, uint32, 0x01c8002c)
#define MRSRB7     S3C_REG(rw, uint32, 0x01c80030)

/* UART0 (little-endian byte registers UTXH0/URXH0) */
#define ULCON0     S3C_REG(rw, uint32, 0x01d00000)
#define UCON0      S3C_REG(rw, uint32, 0x01d00004)
#define UFCON0     S3C_REG(rw, uint32, 0x01d00008)
#define UMCON0     S3C_REG(rw, uint32, 0x01d0000c)
#define UTRSTAT0   S3C_REG(ro, uint32, 0x01d00010)
#define UERSTAT0   S3C_REG(ro, uint32, 0x01d00014)
#define UFSTAT0    S3C_REG(ro, uint32, 0x01d00018)
#define UMSTAT0    S3C_REG(ro, uint32, 0x01d0001c)
#define UTXH0      S3C_REG(wo, uint8,  0x01d00020)
// Reading takes the received byte, so read once per character and keep it in a local.
#define URXH0      S3C_REG(ro, uint8,  0x01d00024)
#define UBRDIV0    S3C_REG(rw, uint32, 0x01d00028)

/* UART1 */
#define ULCON1     S3C_REG(rw, uint32, 0x01d04000)
// UART1 repeats UART0's layout 0x4000 higher.
#define UCON1      S3C_REG(rw, uint32, 0x01d04004)
#define UFCON1     S3C_REG(rw, uint32, 0x01d04008)
#define UMCON1     S3C_REG(rw, uint32, 0x01d0400c)
#define UTRSTAT1   S3C_REG(ro, uint32, 0x01d04010)
#define UERSTAT1   S3C_REG(ro, uint32, 0x01d04014)
#define UFSTAT1    S3C_REG(ro, uint32, 0x01d04018)
#define UMSTAT1    S3C_REG(ro, uint32, 0x01d0401c)
#define UTXH1      S3C_REG(wo, uint8,  0x01d04020)
#define URXH1      S3C_REG(ro, uint8,  0x01d04024)
#define UBRDIV1    S3C_REG(rw, uint32, 0x01d04028)

/* I/O ports */
#define PCONA      S3C_REG(rw, uint32, 0x01d20000)
#define PDATA      S3C_REG(rw, uint32, 0x01d20004)
#define PCONB      S3C_REG(rw, uint32, 0x01d20008)
#define PDATB      S3C_REG(rw, uint32, 0x01d2000c)
// From here each port takes three words, 12 bytes, up to G at 0x01d20040. Ports A and B take only
// two, so no single stride covers all ports.
#define PCONC      S3C_REG(rw, uint32, 0x01d20010)
#define PDATC      S3C_REG(rw, uint32, 0x01d20014)
#define PUPC       S3C_REG(rw, uint32, 0x01d20018)
#define PCOND      S3C_REG(rw, uint32, 0x01d2001c)
#define PDATD      S3C_REG(rw, uint32, 0x01d20020)
#define PUPD       S3C_REG(rw, uint32, 0x01d20024)
#define PCONE      S3C_REG(rw, uint32, 0x01d20028)
#define PDATE      S3C_REG(rw, uint32, 0x01d2002c)
#define PUPE       S3C_REG(rw, uint32, 0x01d20030)
#define PCONF      S3C_REG(rw, uint32, 0x01d20034)
#define PDATF      S3C_REG(rw, uint32, 0x01d20038)
#define PUPF       S3C_REG(rw, uint32, 0x01d2003c)
#define PCONG      S3C_REG(rw, uint32, 0x01d20040)
// Bit 1 is the keypad line: `(PDATG & 2) == 0` means a key is down.
#define PDATG      S3C_REG(rw, uint32, 0x01d20044)
#define PUPG       S3C_REG(rw, uint32, 0x01d20048)
#define SPUCR      S3C_REG(rw, uint32, 0x01d2004c)
#define EXTINT     S3C_REG(rw, uint32, 0x01d20050)
// Writing 1 clears a bit. Assign only the bit handled, such as BIT_LEFTPB; `|=` would write back
// the other pending bits and clear them too.
#define EXTINTPND  S3C_REG(rw, uint32, 0x01d20054)

/* Watchdog */
#define WTCON      S3C_REG(rw, uint32, 0x01d30000)
#define WTDAT      S3C_REG(rw, uint32, 0x01d30004)
#define WTCNT      S3C_REG(rw, uint32, 0x01d30008)

/* A/D converter */
#define ADCCON     S3C_REG(rw, uint32, 0x01d40000)
#define ADCPSR     S3C_REG(rw, uint32, 0x01d40004)
#define ADCDAT     S3C_REG(ro, uint32, 0x01d40008)

/* PWM timers */
#define TCFG0      S3C_REG(rw, uint32, 0x01d50000)
#define TCFG1      S3C_REG(rw, uint32, 0x01d50004)
// One register controls all the timers, so a change for one must preserve the bits of the others.
#define TCON       S3C_REG(rw, uint32, 0x01d50008)
#define TCNTB0     S3C_REG(rw, uint32, 0x01d5000c)
#define TCMPB0     S3C_REG(rw, uint32, 0x01d50010)
#define TCNTO0     S3C_REG(ro, uint32, 0x01d50014)
#define TCNTB1     S3C_REG(rw, uint32, 0x01d50018)
#define TCMPB1     S3C_REG(rw, uint32, 0x01d5001c)
#define TCNTO1     S3C_REG(ro, uint32, 0x01d50020)
#define TCNTB2     S3C_REG(rw, uint32, 0x01d50024)
#define TCMPB2     S3C_REG(rw, uint32, 0x01d50028)
#define TCNTO2     S3C_REG(ro, uint32, 0x01d5002c)
#define TCNTB3     S3C_REG(rw, uint32, 0x01d50030)
#define TCMPB3     S3C_REG(rw, uint32, 0x01d50034)
#define TCNTO3     S3C_REG(ro, uint32, 0x01d50038)
#define TCNTB4     S3C_REG(rw, uint32, 0x01d5003c)
#define TCMPB4     S3C_REG(rw, uint32, 0x01d50040)
#define TCNTO4     S3C_REG(ro, uint32, 0x01d50044)
#define TCNTB5     S3C_REG(rw, uint32, 0x01d50048)
// Timer 5 has no compare register, so the spacing breaks here: TCNTOn is at 0x01d50014 + 12n for n
// up to 4, which would give 0x50 for timer 5 instead of 0x4c.
#define TCNTO5     S3C_REG(ro, uint32, 0x01d5004c)

/* Real-time clock: byte registers, at the low byte of each word (little-endian) */
#define RTCCON     S3C_REG(rw, uint8,  0x01d70040)
#define RTCALM     S3C_REG(rw, uint8,  0x01d70050)
#define ALMSEC     S3C_REG(rw, uint8,  0x01d70054)
#define ALMMIN     S3C_REG(rw, uint8,  0x01d70058)
#define ALMHOUR    S3C_REG(rw, uint8,  0x01d7005c)
#define ALMDAY     S3C_REG(rw, uint8,  0x01d70060)
#define ALMMON     S3C_REG(rw, uint8,  0x01d70064)
#define ALMYEAR    S3C_REG(rw, uint8,  0x01d70068)
#define RTCRST     S3C_REG(rw, uint8,  0x01d7006c)
// Two BCD digits: 59 seconds reads 0x59, that is 5 * 10 + 9. The fields are read one by one, so
// the clock may carry between two reads.
#define BCDSEC     S3C_REG(rw, uint8,  0x01d70070)
#define BCDMIN     S3C_REG(rw, uint8,  0x01d70074)
#define BCDHOUR    S3C_REG(rw, uint8,  0x01d70078)
#define BCDDAY     S3C_REG(rw, uint8,  0x01d7007c)   /* day of the month, 1..31 */
// Pairs with wday in rtc_time_t, while mday goes with BCDDAY.
#define BCDDATE    S3C_REG(rw, uint8,  0x01d70080)   /* day of the week, 1..7 */
#define BCDMON     S3C_REG(rw, uint8,  0x01d70084)
#define BCDYEAR    S3C_REG(rw, uint8,  0x01d70088)
#define TICNT      S3C_REG(rw, uint8,  0x01d7008c)

/* Clock and power management */
#define PLLCON     S3C_REG(rw, uint32, 0x01d80000)
// The device numbers in power.h are bit positions here: UART0 is 8, mask 0x100.
#define CLKCON     S3C_REG(rw, uint32, 0x01d80004)
#define CLKSLOW    S3C_REG(rw, uint32, 0x01d80008)
#define LOCKTIME   S3C_REG(rw, uint32, 0x01d8000c)

/* Interrupt controller */
#define INTCON     S3C_REG(rw, uint32, 0x01e00000)
#define INTPND     S3C_REG(ro, uint32, 0x01e00004)
#define INTMOD     S3C_REG(rw, uint32, 0x01e00008)
// A 1 bit masks its source, so enabling one means clearing its bit, with BIT_GLOBAL clear as well.
#define INTMSK     S3C_REG(rw, uint32, 0x01e0000c)
#define I_PSLV     S3C_REG(rw, uint32, 0x01e00010)
#define I_PMST     S3C_REG(rw, uint32, 0x01e00014)
#define I_CSLV     S3C_REG(ro, uint32, 0x01e00018)
#define I_CMST     S3C_REG(ro, uint32, 0x01e0001c)
#define I_ISPR     S3C_REG(ro, uint32, 0x01e00020)
// Acknowledge with a plain assignment of the source's bit, as in `I_ISPC = BIT_TICK`; INTPND
// itself is read only.
#define I_ISPC     S3C_REG(wo, uint32, 0x01e00024)
#define F_ISPR     S3C_REG(ro, uint32, 0x01e00038)
#define F_ISPC     S3C_REG(wo, uint32, 0x01e0003c)

/* LCD controller */
#define LCDCON1    S3C_REG(rw, uint32, 0x01f00000)
#define LCDCON2    S3C_REG(rw, uint32, 0x01f00004)
#define LCDSADDR1  S3C_REG(rw, uint32, 0x01f00008)
#define LCDSADDR2  S3C_REG(rw, uint32, 0x01f0000c)
#define LCDSADDR3  S3C_REG(rw, uint32, 0x01f00010)
#define REDLUT     S3C_REG(rw, uint32, 0x01f00014)
#define GREENLUT   S3C_REG(rw, uint32, 0x01f00018)
#define BLUELUT    S3C_REG(rw, uint32, 0x01f0001c)
#define DP1_2      S3C_REG(rw, uint32, 0x01f00020)
#define DP4_7      S3C_REG(rw, uint32, 0x01f00024)
#define DP3_5      S3C_REG(rw, uint32, 0x01f00028)
#define DP2_3      S3C_REG(rw, uint32, 0x01f0002c)
#define DP5_7      S3C_REG(rw, uint32, 0x01f00030)
#define DP3_4      S3C_REG(rw, uint32, 0x01f00034)
#define DP4_5      S3C_REG(rw, uint32, 0x01f00038)
#define DP6_7      S3C_REG(rw, uint32, 0x01f0003c)
// Sits at offset 0x40, apart from LCDCON1 and LCDCON2, so the three cannot be written as one run
// of words.
#define LCDCON3    S3C_REG(rw, uint32, 0x01f00040)
#define DITHMODE   S3C_REG(rw, uint32, 0x01f00044)

#endif
