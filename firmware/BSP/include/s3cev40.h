// The Embest S3CEV40 board: memory map, board devices, interrupt slots and sources, delays.
#ifndef S3CEV40_H
#define S3CEV40_H

#define CPU       "S3C44B0X"
#define CLKIN     8000000

/* Memory map */
#define ROM_START 0x00000000
#define ROM_SIZE  0x00200000          /* 2 MB flash */
#define RAM_START 0x0c000000
#define RAM_SIZE  0x00800000          /* 8 MB SDRAM */

#define SEGS_ADDR   0x02140000        /* 8-segment display latch (byte) */
#define KEYPAD_ADDR 0x06000000        /* keypad on bank 3 (bytes) */

/* Wallpapers, placed in SDRAM before the program runs */
#define MENU   0x0c210000
#define LOGO   0x0c220000
#define EXTRA  0x0c230000
#define CRONO  0x0c240000
#define PREMIO 0x0c250000

/* Stack tops of the processor modes */
#define USRSTACK 0x0c7ff000
#define SVCSTACK 0x0c7ff100
#define UNDSTACK 0x0c7ff200
#define ABTSTACK 0x0c7ff300
#define IRQSTACK 0x0c7ff400
#define FIQSTACK 0x0c7ff500

/* Interrupt sources: bits of INTPND, INTMSK, INTMOD and I_ISPC */
#define BIT_ADC      (1u << 0)
#define BIT_RTC      (1u << 1)
#define BIT_UTXD1    (1u << 2)
#define BIT_UTXD0    (1u << 3)
#define BIT_SIO      (1u << 4)
#define BIT_IIC      (1u << 5)
#define BIT_URXD1    (1u << 6)
#define BIT_URXD0    (1u << 7)
#define BIT_TIMER5   (1u << 8)
#define BIT_TIMER4   (1u << 9)
#define BIT_TIMER3   (1u << 10)
#define BIT_TIMER2   (1u << 11)
#define BIT_TIMER1   (1u << 12)
#define BIT_TIMER0   (1u << 13)
#define BIT_UERR01   (1u << 14)
#define BIT_WDT      (1u << 15)
#define BIT_BDMA1    (1u << 16)
#define BIT_BDMA0    (1u << 17)
#define BIT_ZDMA1    (1u << 18)
#define BIT_ZDMA0    (1u << 19)
#define BIT_TICK     (1u << 20)
#define BIT_EINT4567 (1u << 21)
#define BIT_EINT3    (1u << 22)
#define BIT_EINT2    (1u << 23)
#define BIT_EINT1    (1u << 24)
#define BIT_EINT0    (1u << 25)
#define BIT_GLOBAL   (1u << 26)

/* The board's names for the external interrupt lines */
#define BIT_PB       BIT_EINT4567     /* push buttons, EINT6 and EINT7 */
#define BIT_ETHERNET BIT_EINT3
#define BIT_TS       BIT_EINT2        /* touch screen */
#define BIT_TOUCHPAD BIT_TS
#define BIT_KEYPAD   BIT_EINT1
#define BIT_USB      BIT_EINT0

/* EXTINTPND bits of the push buttons */
#define BIT_LEFTPB   (1u << 2)        /* EINT6 */
#define BIT_RIGHTPB  (1u << 3)        /* EINT7 */

/* Board delays, in ms */
#define KEYPAD_KEYDOWN_DELAY 30
#define KEYPAD_KEYUP_DELAY   100
#define PB_KEYDOWN_DELAY     30
#define PB_KEYUP_DELAY       100
#define TS_DOWN_DELAY        20

/* Interrupt slots: words in SDRAM holding the address of each routine */
#define ISR_STARTADDRESS 0x0c7fff00

#ifdef __ASSEMBLER__
#define ISR_SLOT(offset) (ISR_STARTADDRESS + (offset))
#else
#include "common_types.h"
#define SEGS (*reinterpret_cast<volatile uint8 *>(SEGS_ADDR))
typedef void (*isr_t)(void);
#define ISR_SLOT(offset) (*reinterpret_cast<isr_t volatile *>(ISR_STARTADDRESS + (offset)))
#endif

#define pISR_RESET    ISR_SLOT(0x00)
#define pISR_UNDEF    ISR_SLOT(0x04)
#define pISR_SWI      ISR_SLOT(0x08)
#define pISR_PABORT   ISR_SLOT(0x0c)
#define pISR_DABORT   ISR_SLOT(0x10)
#define pISR_RESERVED ISR_SLOT(0x14)
#define pISR_IRQ      ISR_SLOT(0x18)
#define pISR_FIQ      ISR_SLOT(0x1c)
/* the slot of source bit n is at 0x20 + 4n */
#define pISR_ADC      ISR_SLOT(0x20)
#define pISR_RTC      ISR_SLOT(0x24)
#define pISR_UTXD1    ISR_SLOT(0x28)
#define pISR_UTXD0    ISR_SLOT(0x2c)
#define pISR_SIO      ISR_SLOT(0x30)
#define pISR_IIC      ISR_SLOT(0x34)
#define pISR_URXD1    ISR_SLOT(0x38)
#define pISR_URXD0    ISR_SLOT(0x3c)
#define pISR_TIMER5   ISR_SLOT(0x40)
#define pISR_TIMER4   ISR_SLOT(0x44)
#define pISR_TIMER3   ISR_SLOT(0x48)
#define pISR_TIMER2   ISR_SLOT(0x4c)
#define pISR_TIMER1   ISR_SLOT(0x50)
#define pISR_TIMER0   ISR_SLOT(0x54)
#define pISR_UERR01   ISR_SLOT(0x58)
#define pISR_WDT      ISR_SLOT(0x5c)
#define pISR_BDMA1    ISR_SLOT(0x60)
#define pISR_BDMA0    ISR_SLOT(0x64)
#define pISR_ZDMA1    ISR_SLOT(0x68)
#define pISR_ZDMA0    ISR_SLOT(0x6c)
#define pISR_TICK     ISR_SLOT(0x70)
#define pISR_PB       ISR_SLOT(0x74)
#define pISR_ETHERNET ISR_SLOT(0x78)
#define pISR_TS       ISR_SLOT(0x7c)
#define pISR_TOUCHPAD pISR_TS
#define pISR_KEYPAD   ISR_SLOT(0x80)
#define pISR_USB      ISR_SLOT(0x84)

#endif
