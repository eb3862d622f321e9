/* Layout of the Qarn image.
 *
 * The image runs in SDRAM at 0x0c100000. From reset the start-up code copies it word by word from
 * flash address 0 up to _image_end, so the flash image (qarn.bin) must hold every byte of it, the
 * zero-initialised data included: .bss is made a section with contents (zeros), which also makes
 * a loader that writes the ELF's loadable sections into SDRAM clear it. Nothing is ever cleared at
 * run time.
 *
 * Order: code (vector table first), the routines that run in the chip's internal SRAM, read-only
 * data, initialised data, the frame buffer, then the zero-initialised data.
 *
 * Internal SRAM: the 8 KB inside the chip at 0x10000000, SRAM as long as SYSCFG keeps the cache
 * off (sys_init writes 0: no cache, 8 KB SRAM). The section .iram is linked there; its bytes lie
 * in the image right after the code (_iram_load), within the code's range, and sys_init copies
 * them to _iram_start.._iram_end. The mode stacks stay where the board header puts them.
 */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(main)

MEMORY
{
    SDRAM (rwx) : ORIGIN = 0x0c100000, LENGTH = 0x00110000   /* up to MENU, the first wallpaper */
    IRAM (rwx)  : ORIGIN = 0x10000000, LENGTH = 0x00002000   /* the chip's internal SRAM */
}

/* Stacks of the processor modes, each growing down from its top to its base, at the top of SDRAM
 * below the interrupt slots (0x0c7fff00). The tops of the undefined-instruction, abort, IRQ and
 * FIQ stacks are UNDSTACK, ABTSTACK, IRQSTACK and FIQSTACK of the board header, 256 bytes apart;
 * the supervisor stack, which main and everything it calls use, grows down from SVCSTACK; below
 * it lies the system-mode stack on which the touch routine waits with interrupts enabled. None is
 * part of the image, and nothing clears them. */
_fiq_stack_top   = 0x0c7ff500;  _fiq_stack_size   = 0x100;
_irq_stack_top   = 0x0c7ff400;  _irq_stack_size   = 0x100;
_abt_stack_top   = 0x0c7ff300;  _abt_stack_size   = 0x100;
_und_stack_top   = 0x0c7ff200;  _und_stack_size   = 0x100;
_svc_stack_top   = 0x0c7ff100;  _svc_stack_size   = 0x4000;
_touch_stack_top = _svc_stack_top - _svc_stack_size;  _touch_stack_size = 0x1000;

_fiq_stack_base   = _fiq_stack_top - _fiq_stack_size;
_irq_stack_base   = _irq_stack_top - _irq_stack_size;
_abt_stack_base   = _abt_stack_top - _abt_stack_size;
_und_stack_base   = _und_stack_top - _und_stack_size;
_svc_stack_base   = _svc_stack_top - _svc_stack_size;
_touch_stack_base = _touch_stack_top - _touch_stack_size;

ASSERT(_fiq_stack_top <= 0x0c7fff00, "the FIQ stack reaches the interrupt slots")
ASSERT(_irq_stack_top <= _fiq_stack_base, "the IRQ stack overlaps the FIQ stack")
ASSERT(_abt_stack_top <= _irq_stack_base, "the abort stack overlaps the IRQ stack")
ASSERT(_und_stack_top <= _abt_stack_base, "the undefined-instruction and abort stacks overlap")
ASSERT(_svc_stack_top <= _und_stack_base, "the supervisor and undefined-instruction stacks overlap")
ASSERT(_touch_stack_top <= _svc_stack_base, "the touch routine's and the supervisor stacks overlap")

SECTIONS
{
    .text :
    {
        _image_start = .;
        _code_start = .;
        KEEP(*(.vectors))
        KEEP(*(.text.bootloader))
        KEEP(*(.text.api))
        *(.text.startup .text.startup.*)
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > SDRAM

    .iram :
    {
        _iram_start = .;
        KEEP(*(.iram .iram.*))
        . = ALIGN(4);
        _iram_end = .;
    } > IRAM AT > SDRAM
    _iram_load = LOADADDR(.iram);
    _code_end = _iram_load + SIZEOF(.iram);

    .rodata : ALIGN(4)
    {
        _data_start = .;
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > SDRAM

    .data :
    {
        *(.data .data.*)
        . = ALIGN(4);
    } > SDRAM

    /* Nothing runs constructors: a global that needs one is a fault in the build. */
    .init_array :
    {
        KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*))
    } > SDRAM
    ASSERT(SIZEOF(.init_array) == 0,
           "a global needs a constructor, which nothing runs: make it constinit")

    .lcdbuffer :
    {
        *(.lcdbuffer .lcdbuffer.*)
        . = ALIGN(4);
    } > SDRAM
    /* The LCD controller takes address bits 27..22 of the whole frame from one field. */
    ASSERT(SIZEOF(.lcdbuffer) == 0 ||
           (ADDR(.lcdbuffer) >> 22) == ((ADDR(.lcdbuffer) + SIZEOF(.lcdbuffer) - 1) >> 22),
           "the frame buffer crosses a 4 MB boundary")

    .bss :
    {
        KEEP(*(.zero_fill))          /* empty, with contents: makes .bss part of the image */
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _data_end = .;
        _image_end = .;
    } > SDRAM

    _code_size = _code_end - _code_start;
    _data_size = SIZEOF(.rodata) + SIZEOF(.data) + SIZEOF(.bss);
    _total_size = _code_size + _data_size;
    ASSERT(_image_end <= _touch_stack_base, "the image reaches the stacks")

    /DISCARD/ :
    {
        *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.*)
        *(.fini_array .fini_array.* .dtors .dtors.*)
        *(.note .note.* .comment)
    }

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
    .debug_info     0 : { *(.debug_info .gnu.linkonce.wi.*) }
    .debug_abbrev   0 : { *(.debug_abbrev) }
    .debug_line     0 : { *(.debug_line .debug_line.* .debug_line_end) }
    .debug_frame    0 : { *(.debug_frame) }
    .debug_str      0 : { *(.debug_str) }
    .debug_loc      0 : { *(.debug_loc) }
    .debug_ranges   0 : { *(.debug_ranges) }
    .debug_aranges  0 : { *(.debug_aranges) }
    .debug_rnglists 0 : { *(.debug_rnglists) }
    .debug_loclists 0 : { *(.debug_loclists) }
    .debug_line_str 0 : { *(.debug_line_str) }
}
