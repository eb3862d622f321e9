/* The chip tour: vectors and the copier at 0 in flash, the rest linked to run in SDRAM from
 * 0x0c000000 and stored in flash after the copier. */
OUTPUT_FORMAT("elf32-littlearm")
OUTPUT_ARCH(arm)
ENTRY(_start)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 0x00200000
    SDRAM (rwx) : ORIGIN = 0x0c000000, LENGTH = 0x00100000
}

SECTIONS
{
    .boot : { KEEP(*(.boot)) } > FLASH
    .text : ALIGN(4)
    {
        _run_start = .;
        *(.text .text.*)
        *(.rodata .rodata.*)
        *(.data .data.*)
        . = ALIGN(4);
        _run_end = .;
    } > SDRAM AT > FLASH
    _load_start = LOADADDR(.text);
    .bss (NOLOAD) : ALIGN(4)
    {
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _bss_end = .;
    } > SDRAM
    /DISCARD/ : { *(.ARM.exidx .ARM.exidx.* .ARM.extab .ARM.extab.* .init_array .fini_array .comment) }
}
