@ Start-up of the chip tour: the vector table and a copier in flash; everything else runs in
@ SDRAM (the flash is busy while it is programmed), with the stacks at the top of SDRAM.
    .section .boot, "ax"
    .arm
    .global _start
_start:
    b       reset
    b       .                   @ undefined instruction
    b       .                   @ SWI
    b       .                   @ prefetch abort
    b       .                   @ data abort
    b       .
    ldr     pc, =irq_entry
    b       .                   @ FIQ

reset:
    ldr     r0, =0x01d30000     @ WTCON: the watchdog off
    mov     r1, #0
    str     r1, [r0]
    ldr     r0, =0x01e0000c     @ INTMSK: everything masked
    ldr     r1, =0x07ffffff
    str     r1, [r0]
    @ the image from flash to where it runs
    ldr     r0, =_load_start
    ldr     r1, =_run_start
    ldr     r2, =_run_end
1:  cmp     r1, r2
    ldrlo   r3, [r0], #4
    strlo   r3, [r1], #4
    blo     1b
    mov     r3, #0              @ .bss
    ldr     r2, =_bss_end
2:  cmp     r1, r2
    strlo   r3, [r1], #4
    blo     2b
    msr     cpsr_c, #0xd2       @ IRQ mode
    ldr     sp, =0x0c7ff400
    msr     cpsr_c, #0xd3       @ supervisor mode
    ldr     sp, =0x0c7ff100
    ldr     pc, =tour_main
    .ltorg

    .text
irq_entry:
    stmfd   sp!, {r0-r3, r12, lr}
    bl      tour_irq
    ldmfd   sp!, {r0-r3, r12, lr}
    subs    pc, lr, #4

    @ a loop of `r0` rounds of a few instructions and loads, for the cache's timing
    .global spin
spin:
    ldr     r2, =spin_data
1:  ldr     r1, [r2]
    ldr     r1, [r2, #4]
    subs    r0, r0, #1
    bne     1b
    bx      lr
    .ltorg
    .data
spin_data: .word 1, 2
