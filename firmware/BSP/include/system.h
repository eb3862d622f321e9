// System set-up: watchdog, clocks, bus, interrupt controller, I/O ports, console and banner; the
// system clock `mclk`, the bump allocator, idle mode, the default interrupt routines and the
// processor-status operations.
#ifndef SYSTEM_H
#define SYSTEM_H

#include "common_types.h"

/* Processor modes (CPSR bits 4:0) */
#define USRMODE 0x10
#define FIQMODE 0x11
#define IRQMODE 0x12
#define SVCMODE 0x13
#define ABTMODE 0x17
#define UNDMODE 0x1b
#define SYSMODE 0x1f

/* Replace the mode bits of the CPSR. The stack pointer and link register become the new mode's. */
#define SET_OPMODE(mode)                                                                          \
    do {                                                                                          \
        uint32 set_opmode_tmp_;                                                                   \
        asm volatile("mrs %0, cpsr\n\t"                                                           \
                     "bic %0, %0, #0x1f\n\t"                                                      \
                     "orr %0, %0, %1\n\t"                                                         \
                     "msr cpsr_c, %0"                                                             \
                     : "=&r"(set_opmode_tmp_)                                                     \
                     : "rI"((uint32)(mode) & 0x1f)                                                \
                     : "memory");                                                                 \
    } while (0)

/* Set the CPSR bit `bit` (7: IRQ disable, 6: FIQ disable) to 1 when value is non-zero, else 0. */
#define SET_CPSR_BIT_(bit, value)                                                                 \
    do {                                                                                          \
        uint32 set_cpsr_tmp_;                                                                     \
        asm volatile("mrs %0, cpsr\n\t"                                                           \
                     "bic %0, %0, %1\n\t"                                                         \
                     "orr %0, %0, %2\n\t"                                                         \
                     "msr cpsr_c, %0"                                                             \
                     : "=&r"(set_cpsr_tmp_)                                                       \
                     : "I"(1u << (bit)), "rI"((value) ? (1u << (bit)) : 0u)                       \
                     : "memory");                                                                 \
    } while (0)

#define SET_IRQFLAG(value) SET_CPSR_BIT_(7, value)
#define SET_FIQFLAG(value) SET_CPSR_BIT_(6, value)

/* Push the CPSR on the current stack and disable IRQ and FIQ / pop it back into the CPSR.
 * The stack pointer moves by one word in between, so the code enclosed must not address locals
 * through sp (hand-written sequences only). */
#define INT_DISABLE                                                                               \
    asm volatile("sub sp, sp, #4\n\t"                                                             \
                 "stmfd sp!, {r0}\n\t"                                                            \
                 "mrs r0, cpsr\n\t"                                                               \
                 "str r0, [sp, #4]\n\t"                                                           \
                 "orr r0, r0, #0xc0\n\t"                                                          \
                 "msr cpsr_c, r0\n\t"                                                             \
                 "ldmfd sp!, {r0}" ::: "memory")

#define INT_ENABLE                                                                                \
    asm volatile("stmfd sp!, {r0}\n\t"                                                            \
                 "ldr r0, [sp, #4]\n\t"                                                           \
                 "msr cpsr_c, r0\n\t"                                                             \
                 "ldmfd sp!, {r0}\n\t"                                                            \
                 "add sp, sp, #4" ::: "memory")

/* Inside an IRQ routine: keep the saved status and the IRQ link register on the IRQ stack and
 * continue in system mode with IRQ enabled (FIQ stays off), keeping the system-mode link register
 * on its stack / go back to IRQ mode and restore them. System mode needs a stack for this. */
#define IRQ_NESTING_ENABLE                                                                        \
    asm volatile("stmfd sp!, {r0}\n\t"                                                            \
                 "mrs r0, spsr\n\t"                                                               \
                 "stmfd sp!, {r0, lr}\n\t"                                                        \
                 "ldr r0, [sp, #8]\n\t"                                                           \
                 "msr cpsr_c, #0x5f\n\t"                                                          \
                 "stmfd sp!, {lr}" ::: "memory")

#define IRQ_NESTING_DISABLE                                                                       \
    asm volatile("ldmfd sp!, {lr}\n\t"                                                            \
                 "msr cpsr_c, #0xd2\n\t"                                                          \
                 "str r0, [sp, #8]\n\t"                                                           \
                 "ldmfd sp!, {r0, lr}\n\t"                                                        \
                 "msr spsr_cxsf, r0\n\t"                                                          \
                 "ldmfd sp!, {r0}" ::: "memory")

/* A byte lock: take it by atomic swap, spinning while it reads 1 / release it. */
#define LOCK_MUTEX(mutex)                                                                         \
    do {                                                                                          \
        uint32 lock_mutex_tmp_;                                                                   \
        asm volatile("1:\n\t"                                                                     \
                     "mov %0, #1\n\t"                                                             \
                     "swpb %0, %0, [%1]\n\t"                                                      \
                     "cmp %0, #1\n\t"                                                             \
                     "beq 1b"                                                                     \
                     : "=&r"(lock_mutex_tmp_)                                                     \
                     : "r"(&(mutex))                                                              \
                     : "cc", "memory");                                                           \
    } while (0)

#define UNLOCK_MUTEX(mutex)                                                                       \
    do {                                                                                          \
        asm volatile("" ::: "memory");                                                            \
        *(volatile uint8 *)&(mutex) = 0;                                                          \
    } while (0)

#define NOP asm volatile("nop")

extern "C" {

/* The system clock in Hz: CLKIN in the image, 64000000 once sys_init has run. */
extern uint32 mclk;

void sys_init(void);

/* A block of nbytes, 4-byte aligned, from the free memory between the image and the first
 * wallpaper (MENU); never freed. NULL, with nothing taken, when the request does not fit. */
void *getmem(uint32 nbytes);

/* Idle mode until an interrupt. */
void sleep(void);

/* Prints "\n\n*** ERROR FATAL: " and msg on the console, then blinks both LEDs and the
 * 8-segment display forever. */
[[noreturn]] void fatalerror(const char *msg);

/* The default routines of the interrupt slots. */
void isr_UNDEF_dummy(void);
void isr_SWI_dummy(void);
void isr_PABORT_dummy(void);
void isr_DABORT_dummy(void);
void isr_IRQ_dummy(void);
void isr_FIQ_dummy(void);
void isr_ADC_dummy(void);
void isr_RTC_dummy(void);
void isr_UTXD1_dummy(void);
void isr_UTXD0_dummy(void);
void isr_SIO_dummy(void);
void isr_IIC_dummy(void);
void isr_URXD1_dummy(void);
void isr_URXD0_dummy(void);
void isr_TIMER5_dummy(void);
void isr_TIMER4_dummy(void);
void isr_TIMER3_dummy(void);
void isr_TIMER2_dummy(void);
void isr_TIMER1_dummy(void);
void isr_TIMER0_dummy(void);
void isr_UERR01_dummy(void);
void isr_WDT_dummy(void);
void isr_BDMA1_dummy(void);
void isr_BDMA0_dummy(void);
void isr_ZDMA1_dummy(void);
void isr_ZDMA0_dummy(void);
void isr_TICK_dummy(void);
void isr_PB_dummy(void);
void isr_ETHERNET_dummy(void);
void isr_TS_dummy(void);
void isr_KEYPAD_dummy(void);
void isr_USB_dummy(void);

}

#endif
