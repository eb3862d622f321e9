# qarn-load.gdb: loads Qarn into the SDRAM of an Embest S3CEV40 through a JTAG probe and starts
# it at main, with the five wallpapers at their addresses. Run it from the top of the repository
# after a build, with a GDB server for the probe (OpenOCD) listening on port 3333:
#
#     gdb-multiarch -q -x tools/qarn-load.gdb
#
# For another server address edit the `target` line, for another build directory the `file` and
# `restore` lines.
#
# Exceptions and interrupts enter through the vector table at flash address 0 and reach the
# program through the RAM slots, so the flash must hold a Qarn image (any recent one): `make flash`
# once before using this loader.

set confirm off
set pagination off
set architecture armv4t
file build/firmware/qarn.elf
target extended-remote localhost:3333

# Stop the board right after reset, before the flash code runs.
monitor reset halt

# What the start-up code does before it copies the image: watchdog off, PLL at 64 MHz (the SDRAM
# refresh count below is for 64 MHz), clocks of every unit on; every interrupt source masked.
set {unsigned int}0x01d30000 = 0x00000000
set {unsigned int}0x01d8000c = 0x00000fff
set {unsigned int}0x01d80000 = 0x00038021
set {unsigned int}0x01d80008 = 0x00000008
set {unsigned int}0x01d80004 = 0x00007ff8
set {unsigned int}0x01e0000c = 0x07ffffff

# Memory controller, BWSCON to MRSRB7: bank 6 is the 16-bit SDRAM, bank 3 the keypad.
set {unsigned int}0x01c80000 = 0x01000000
set {unsigned int}0x01c80004 = 0x00000400
set {unsigned int}0x01c80008 = 0x00007ffc
set {unsigned int}0x01c8000c = 0x00000000
set {unsigned int}0x01c80010 = 0x00007ffc
set {unsigned int}0x01c80014 = 0x00000000
set {unsigned int}0x01c80018 = 0x00000000
set {unsigned int}0x01c8001c = 0x00018000
set {unsigned int}0x01c80020 = 0x00000000
set {unsigned int}0x01c80024 = 0x0086041b
set {unsigned int}0x01c80028 = 0x00000016
set {unsigned int}0x01c8002c = 0x00000020
set {unsigned int}0x01c80030 = 0x00000000

# The image (from 0x0c100000, its zero-initialised data included) and the five pictures. `load`
# writes every section at its load address: the routines linked into the chip's internal SRAM
# (0x10000000) go to their copy in the image, which sys_init puts in place before it installs any
# routine.
load
restore build/wallpapers/MENU.bmp binary 0x0c210000
restore build/wallpapers/LOGO.bmp binary 0x0c220000
restore build/wallpapers/EXTRA.bmp binary 0x0c230000
restore build/wallpapers/CRONO.bmp binary 0x0c240000
restore build/wallpapers/PREMIO.bmp binary 0x0c250000

# main sets the processor mode and flags itself but not the stacks of the exception modes, which
# the start-up code sets after a reset. A few instructions in free SDRAM below the image set them
# as it does and then jump to main, with both interrupts still disabled:
#     msr cpsr_c, #0xdb ; mov sp, #0x0c800000 ; sub sp, sp, #0xe00     undefined  0x0c7ff200
#     msr cpsr_c, #0xd7 ; mov sp, #0x0c800000 ; sub sp, sp, #0xd00     abort      0x0c7ff300
#     msr cpsr_c, #0xd2 ; mov sp, #0x0c800000 ; sub sp, sp, #0xc00     IRQ        0x0c7ff400
#     msr cpsr_c, #0xd1 ; mov sp, #0x0c800000 ; sub sp, sp, #0xb00     FIQ        0x0c7ff500
#     msr cpsr_c, #0xd3 ; mov sp, #0x0c800000 ; sub sp, sp, #0xf00     supervisor 0x0c7ff100
#     ldr pc, [pc, #-4] ; .word main
set {unsigned int}0x0c000000 = 0xe321f0db
set {unsigned int}0x0c000004 = 0xe3a0d532
set {unsigned int}0x0c000008 = 0xe24ddc0e
set {unsigned int}0x0c00000c = 0xe321f0d7
set {unsigned int}0x0c000010 = 0xe3a0d532
set {unsigned int}0x0c000014 = 0xe24ddc0d
set {unsigned int}0x0c000018 = 0xe321f0d2
set {unsigned int}0x0c00001c = 0xe3a0d532
set {unsigned int}0x0c000020 = 0xe24ddb03
set {unsigned int}0x0c000024 = 0xe321f0d1
set {unsigned int}0x0c000028 = 0xe3a0d532
set {unsigned int}0x0c00002c = 0xe24ddc0b
set {unsigned int}0x0c000030 = 0xe321f0d3
set {unsigned int}0x0c000034 = 0xe3a0d532
set {unsigned int}0x0c000038 = 0xe24ddc0f
set {unsigned int}0x0c00003c = 0xe51ff004
set {unsigned int}0x0c000040 = (unsigned int) &main

set $cpsr = 0xd3
set $pc = 0x0c000000
echo Qarn loaded: starting main.\n
continue
