/* Start-up code of the Qarn image: vector table, interrupt dispatch and the reset sequence.
 *
 * The table sits at the start of the image, so it is at flash address 0 after a reset and at
 * 0x0c100000 in the SDRAM copy. Its words are relative branches (or no-operations through which
 * execution runs on into the next word), so either copy works. Every exception and every vectored
 * interrupt source reaches a dispatch routine that jumps to the address held in its RAM slot
 * (pISR_*), so a driver installs a routine by storing it into the slot.
 */
#include "s3c44b0x.h"
#include "s3cev40.h"

#define MODE_MASK 0x1f
#define USRMODE   0x10
#define FIQMODE   0x11
#define IRQMODE   0x12
#define SVCMODE   0x13
#define ABTMODE   0x17
#define UNDMODE   0x1b
#define IRQ_OFF   0x80
#define FIQ_OFF   0x40

        .arm
        .syntax unified

/* ---- vector table: 49 words, offsets 0x00 to 0xc0 ------------------------------------------ */
        .section .vectors, "ax", %progbits
        .global vectors
vectors:
        b       bootloader              /* 0x00 reset */
        b       handlerUndef            /* 0x04 undefined instruction */
        b       handlerSWI              /* 0x08 software interrupt */
        b       handlerPabort           /* 0x0c prefetch abort */
        b       handlerDabort           /* 0x10 data abort */
        nop                             /* 0x14 reserved */
        b       handlerIRQ              /* 0x18 IRQ, non-vectored mode */
        b       handlerFIQ              /* 0x1c FIQ */
        /* vectored mode: the interrupt controller branches to the source's own address */
        b       handlerUSB              /* 0x20 EINT0 */
        b       handlerKEYPAD           /* 0x24 EINT1 */
        b       handlerTS               /* 0x28 EINT2 */
        b       handlerETHERNET         /* 0x2c EINT3 */
        b       handlerPB               /* 0x30 EINT4567 */
        b       handlerTICK             /* 0x34 */
        nop                             /* 0x38 */
        nop                             /* 0x3c */
        b       handlerZDMA0            /* 0x40 */
        b       handlerZDMA1            /* 0x44 */
        b       handlerBDMA0            /* 0x48 */
        b       handlerBDMA1            /* 0x4c */
        b       handlerWDT              /* 0x50 */
        b       handlerUERR01           /* 0x54 */
        nop                             /* 0x58 */
        nop                             /* 0x5c */
        b       handlerTIMER0           /* 0x60 */
        b       handlerTIMER1           /* 0x64 */
        b       handlerTIMER2           /* 0x68 */
        b       handlerTIMER3           /* 0x6c */
        b       handlerTIMER4           /* 0x70 */
        b       handlerTIMER5           /* 0x74 */
        nop                             /* 0x78 */
        nop                             /* 0x7c */
        b       handlerURXD0            /* 0x80 */
        b       handlerURXD1            /* 0x84 */
        b       handlerIIC              /* 0x88 */
        b       handlerSIO              /* 0x8c */
        b       handlerUTXD0            /* 0x90 */
        b       handlerUTXD1            /* 0x94 */
        nop                             /* 0x98 */
        nop                             /* 0x9c */
        b       handlerRTC              /* 0xa0 */
        nop                             /* 0xa4 */
        nop                             /* 0xa8 */
        nop                             /* 0xac */
        nop                             /* 0xb0 */
        nop                             /* 0xb4 */
        nop                             /* 0xb8 */
        nop                             /* 0xbc */
        b       handlerADC              /* 0xc0 */
vectors_end:
        .if (vectors_end - vectors) != 49 * 4
        .error "the vector table must have 49 words"
        .endif

/* ---- dispatch --------------------------------------------------------------------------------
 * Reserve a word on the current mode's stack and save r0 below it (one store with write-back),
 * put the slot's routine address into the reserved word, then restore r0 and load pc from the
 * reserved word in one step. Every register, the flags and the stack pointer are as the exception
 * left them; only pc changes. The slot is reached from the end of the slot page, an immediate,
 * so no literal is read.
 */
        .section .text.bootloader, "ax", %progbits

#define SLOTS_END (ISR_STARTADDRESS + 0x100)    /* 0x0c800000, one rotated 8-bit immediate */

        .macro  DISPATCH name, slot
        .global \name
        .type   \name, %function
\name:
        str     r0, [sp, #-8]!
        mov     r0, #SLOTS_END
        ldr     r0, [r0, #(\slot) - SLOTS_END]
        str     r0, [sp, #4]
        ldmfd   sp!, {r0, pc}
        .size   \name, . - \name
        .endm

        DISPATCH handlerUndef,    pISR_UNDEF
        DISPATCH handlerSWI,      pISR_SWI
        DISPATCH handlerPabort,   pISR_PABORT
        DISPATCH handlerDabort,   pISR_DABORT
        DISPATCH handlerIRQ,      pISR_IRQ
        DISPATCH handlerFIQ,      pISR_FIQ
        DISPATCH handlerUSB,      pISR_USB
        DISPATCH handlerKEYPAD,   pISR_KEYPAD
        DISPATCH handlerTS,       pISR_TS
        DISPATCH handlerETHERNET, pISR_ETHERNET
        DISPATCH handlerPB,       pISR_PB
        DISPATCH handlerTICK,     pISR_TICK
        DISPATCH handlerZDMA0,    pISR_ZDMA0
        DISPATCH handlerZDMA1,    pISR_ZDMA1
        DISPATCH handlerBDMA0,    pISR_BDMA0
        DISPATCH handlerBDMA1,    pISR_BDMA1
        DISPATCH handlerWDT,      pISR_WDT
        DISPATCH handlerUERR01,   pISR_UERR01
        DISPATCH handlerTIMER0,   pISR_TIMER0
        DISPATCH handlerTIMER1,   pISR_TIMER1
        DISPATCH handlerTIMER2,   pISR_TIMER2
        DISPATCH handlerTIMER3,   pISR_TIMER3
        DISPATCH handlerTIMER4,   pISR_TIMER4
        DISPATCH handlerTIMER5,   pISR_TIMER5
        DISPATCH handlerURXD0,    pISR_URXD0
        DISPATCH handlerURXD1,    pISR_URXD1
        DISPATCH handlerIIC,      pISR_IIC
        DISPATCH handlerSIO,      pISR_SIO
        DISPATCH handlerUTXD0,    pISR_UTXD0
        DISPATCH handlerUTXD1,    pISR_UTXD1
        DISPATCH handlerRTC,      pISR_RTC
        DISPATCH handlerADC,      pISR_ADC
        .ltorg

/* ---- reset -----------------------------------------------------------------------------------
 * Runs from flash at address 0, in supervisor mode with IRQ and FIQ disabled. Until the copy is
 * done only pc-relative code and literals may be used: everything is linked at 0x0c100000.
 */
        .global bootloader
        .type   bootloader, %function
bootloader:
        /* watchdog off, PLL to 64 MHz, slow clock divider, every peripheral clock on */
        ldr     r0, =WTCON
        mov     r1, #0
        str     r1, [r0]
        ldr     r0, =LOCKTIME
        ldr     r1, =0xfff
        str     r1, [r0]
        ldr     r0, =PLLCON
        ldr     r1, =0x38021
        str     r1, [r0]
        ldr     r0, =CLKSLOW
        mov     r1, #8
        str     r1, [r0]
        ldr     r0, =CLKCON
        ldr     r1, =0x7ff8
        str     r1, [r0]

        /* memory controller: the 13 memconf words, read from flash, in one burst from BWSCON */
        ldr     r0, =memconf
        ldr     r1, =_image_start
        sub     r0, r0, r1
        ldmia   r0, {r1-r12, lr}
        ldr     r0, =BWSCON
        stmia   r0, {r1-r12, lr}

        /* copy the image, zero-initialised data included, from flash to SDRAM */
        mov     r0, #ROM_START
        ldr     r1, =_image_start
        ldr     r2, =_image_end
remap_loop:
        cmp     r1, r2
        ldrlo   r3, [r0], #4
        strlo   r3, [r1], #4
        blo     remap_loop
        .global remap_loop

        ldr     pc, =ram_exec           /* continue in the SDRAM copy */

        .global ram_exec
ram_exec:
        /* the mode stacks (tops and sizes from the link script); the interrupt-disable bits are
         * kept on every switch */
        mrs     r0, cpsr
        bic     r0, r0, #MODE_MASK
        orr     r1, r0, #UNDMODE
        msr     cpsr_c, r1
        ldr     sp, =_und_stack_top
        orr     r1, r0, #ABTMODE
        msr     cpsr_c, r1
        ldr     sp, =_abt_stack_top
        orr     r1, r0, #IRQMODE
        msr     cpsr_c, r1
        ldr     sp, =_irq_stack_top
        orr     r1, r0, #FIQMODE
        msr     cpsr_c, r1
        ldr     sp, =_fiq_stack_top
        orr     r1, r0, #SVCMODE
        msr     cpsr_c, r1
        ldr     sp, =_svc_stack_top

        bic     r1, r1, #(IRQ_OFF | FIQ_OFF)
        msr     cpsr_c, r1

        bl      main
1:      b       1b
        .size   bootloader, . - bootloader
        .ltorg

/* values of BWSCON, BANKCON0..7, REFRESH, BANKSIZE, MRSRB6, MRSRB7 */
        .align  2
        .global memconf
memconf:
        .word   0x01000000              /* BWSCON: bank 6 16 bits wide */
        .word   0x00000400              /* BANKCON0 */
        .word   0x00007ffc              /* BANKCON1 */
        .word   0x00000000              /* BANKCON2 */
        .word   0x00007ffc              /* BANKCON3: keypad */
        .word   0x00000000              /* BANKCON4 */
        .word   0x00000000              /* BANKCON5 */
        .word   0x00018000              /* BANKCON6: SDRAM */
        .word   0x00000000              /* BANKCON7 */
        .word   0x0086041b              /* REFRESH: on, count 1051, every 15.6 us at 64 MHz */
        .word   0x00000016              /* BANKSIZE */
        .word   0x00000020              /* MRSRB6 */
        .word   0x00000000              /* MRSRB7 */
        .size   memconf, . - memconf

/* An empty section with contents, kept at the start of .bss by the link script: it makes the
 * zero-initialised data part of the loaded image (see the link script). */
        .section .zero_fill, "aw", %progbits
