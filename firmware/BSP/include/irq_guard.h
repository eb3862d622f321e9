// Indivisible read-modify-write of registers that interrupt routines also change.
//
// The main program holds IRQ off in the processor for the few instructions between the read and
// the write, so a routine cannot run in between and have its own change overwritten. The previous
// CPSR is restored afterwards, so these helpers may also be used with IRQ already off.
#ifndef IRQ_GUARD_H
#define IRQ_GUARD_H

#include "common_types.h"
#include "s3c44b0x.h"

static inline __attribute__((always_inline)) uint32 irq_hold(void)
{
    uint32 old, off;
    asm volatile("mrs %0, cpsr\n\t"
                 "orr %1, %0, #0x80\n\t"
                 "msr cpsr_c, %1"
                 : "=r"(old), "=r"(off)
                 :
                 : "memory");
    return old;
}

static inline __attribute__((always_inline)) void irq_release(uint32 old)
{
    asm volatile("msr cpsr_c, %0" : : "r"(old) : "memory");
}

// reg := (reg AND NOT clear) OR set, with IRQ held off between the read and the write.
static inline __attribute__((always_inline)) void reg_update(s3c::rw<uint32> &reg, uint32 clear,
                                                             uint32 set)
{
    uint32 old = irq_hold();
    reg = (reg & ~clear) | set;
    irq_release(old);
}

static inline __attribute__((always_inline)) void reg_set(s3c::rw<uint32> &reg, uint32 bits)
{
    reg_update(reg, 0, bits);
}

static inline __attribute__((always_inline)) void reg_clear(s3c::rw<uint32> &reg, uint32 bits)
{
    reg_update(reg, bits, 0);
}

#endif
