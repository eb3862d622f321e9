// System set-up and fault reporting.
//
// sys_init takes the chip from whatever state start-up (or a loader) left it in to the state the
// drivers assume: watchdog off, 64 MHz, every peripheral clock on, cache off, every source masked
// and routed to a default routine that reports itself, vectored IRQs, the ports wired as on the
// board, the console open and the banner printed.

#include "system.h"

#include "api.h"
#include "s3c44b0x.h"
#include "s3cev40.h"
#include "uart.h"

/* Image layout, from the link script. Only the addresses of these symbols mean something. */
extern "C" {
extern uint8 _image_start[], _image_end[];
extern uint8 _code_start[], _code_end[];
extern uint8 _data_start[], _data_end[];
extern uint8 _code_size[], _data_size[], _total_size[];
extern uint32 _iram_start[], _iram_end[];
extern const uint32 _iram_load[];
}

namespace {

constexpr uint32 PLL_64MHZ = 0x38021;  // MDIV 56, PDIV 2, SDIV 1: (56+8) * 8 MHz / (4 * 2)
constexpr uint32 CLKSLOW_DIV = 8;      // slow clock CLKIN / (2 * 8)
constexpr uint32 CLKCON_ALL = 0x7ff8;  // every peripheral clock on
constexpr uint32 FREE_END = MENU;      // free memory ends below the first wallpaper

uint32 addr(const void *p) { return reinterpret_cast<uint32>(p); }

}  // namespace

extern "C" {

constinit uint32 mclk = CLKIN;

/* What the banner reports about the build; named so that the build can be checked. */
extern const char sys_build_date[], sys_build_time[], sys_compiler[];
constinit const char sys_build_date[] = __DATE__;
constinit const char sys_build_time[] = __TIME__;
constinit const char sys_compiler[] = "GCC " __VERSION__;

}

/* Private to this module; their symbols keep their plain names for the debugger and the tests. */
__attribute__((used)) static constinit uint32 clk_normal asm("clk_normal") = CLKIN;
__attribute__((used)) static constinit uint32 clk_slow asm("clk_slow") = CLKIN;
static constinit uint8 *heap_base asm("heap_base") = _image_end;

/* ---- fault reporting ------------------------------------------------------------------------ */

/* 100000 passes of a counter kept in memory: the blinking pace of the fatal-error loop. */
static void busy_count(void)
{
    for (volatile uint32 i = 0; i < 100000;)
        i = i + 1;
}

API void fatalerror(const char *msg)
{
    uart0_puts("\n\n*** ERROR FATAL: ");
    uart0_puts(msg);
    PCONB = 0x14f;
    for (;;) {
        SEGS = 0x70;
        PDATB = 0;  // both LEDs lit
        busy_count();
        SEGS = 0xff;
        PDATB = 0x600;  // both dark
        busy_count();
    }
}

/* The default routine of every slot: entered in the mode of its exception, it never returns. */
#define DEFAULT_ISR(name, kind)                                                                   \
    API __attribute__((interrupt(kind))) void isr_##name##_dummy(void)                            \
    {                                                                                             \
        fatalerror("ejecutando isr_" #name "_dummy");                                             \
    }

DEFAULT_ISR(UNDEF, "UNDEF")
DEFAULT_ISR(SWI, "SWI")
DEFAULT_ISR(PABORT, "ABORT")
DEFAULT_ISR(DABORT, "ABORT")
DEFAULT_ISR(IRQ, "IRQ")
DEFAULT_ISR(FIQ, "FIQ")
DEFAULT_ISR(ADC, "IRQ")
DEFAULT_ISR(RTC, "IRQ")
DEFAULT_ISR(UTXD1, "IRQ")
DEFAULT_ISR(UTXD0, "IRQ")
DEFAULT_ISR(SIO, "IRQ")
DEFAULT_ISR(IIC, "IRQ")
DEFAULT_ISR(URXD1, "IRQ")
DEFAULT_ISR(URXD0, "IRQ")
DEFAULT_ISR(TIMER5, "IRQ")
DEFAULT_ISR(TIMER4, "IRQ")
DEFAULT_ISR(TIMER3, "IRQ")
DEFAULT_ISR(TIMER2, "IRQ")
DEFAULT_ISR(TIMER1, "IRQ")
DEFAULT_ISR(TIMER0, "IRQ")
DEFAULT_ISR(UERR01, "IRQ")
DEFAULT_ISR(WDT, "IRQ")
DEFAULT_ISR(BDMA1, "IRQ")
DEFAULT_ISR(BDMA0, "IRQ")
DEFAULT_ISR(ZDMA1, "IRQ")
DEFAULT_ISR(ZDMA0, "IRQ")
DEFAULT_ISR(TICK, "IRQ")
DEFAULT_ISR(PB, "IRQ")
DEFAULT_ISR(ETHERNET, "IRQ")
DEFAULT_ISR(TS, "IRQ")
DEFAULT_ISR(KEYPAD, "IRQ")
DEFAULT_ISR(USB, "IRQ")

static void install_dummy_isr(void)
{
    pISR_UNDEF = isr_UNDEF_dummy;
    pISR_SWI = isr_SWI_dummy;
    pISR_PABORT = isr_PABORT_dummy;
    pISR_DABORT = isr_DABORT_dummy;
    pISR_IRQ = isr_IRQ_dummy;
    pISR_FIQ = isr_FIQ_dummy;
    pISR_ADC = isr_ADC_dummy;
    pISR_RTC = isr_RTC_dummy;
    pISR_UTXD1 = isr_UTXD1_dummy;
    pISR_UTXD0 = isr_UTXD0_dummy;
    pISR_SIO = isr_SIO_dummy;
    pISR_IIC = isr_IIC_dummy;
    pISR_URXD1 = isr_URXD1_dummy;
    pISR_URXD0 = isr_URXD0_dummy;
    pISR_TIMER5 = isr_TIMER5_dummy;
    pISR_TIMER4 = isr_TIMER4_dummy;
    pISR_TIMER3 = isr_TIMER3_dummy;
    pISR_TIMER2 = isr_TIMER2_dummy;
    pISR_TIMER1 = isr_TIMER1_dummy;
    pISR_TIMER0 = isr_TIMER0_dummy;
    pISR_UERR01 = isr_UERR01_dummy;
    pISR_WDT = isr_WDT_dummy;
    pISR_BDMA1 = isr_BDMA1_dummy;
    pISR_BDMA0 = isr_BDMA0_dummy;
    pISR_ZDMA1 = isr_ZDMA1_dummy;
    pISR_ZDMA0 = isr_ZDMA0_dummy;
    pISR_TICK = isr_TICK_dummy;
    pISR_PB = isr_PB_dummy;
    pISR_ETHERNET = isr_ETHERNET_dummy;
    pISR_TS = isr_TS_dummy;
    pISR_KEYPAD = isr_KEYPAD_dummy;
    pISR_USB = isr_USB_dummy;
}

/* ---- ports ---------------------------------------------------------------------------------- */

/* One pass over the port registers: per port data, configuration, pull-ups; then SPUCR, EXTINT.
 * The first pass is a safe intermediate set-up, the second the board's wiring. */
static void port_pass(bool final)
{
    PDATA = 0xffffffff;
    PCONA = 0xfe;

    PDATB = 0xffffffff;
    PCONB = 0x14f;                              // pins 9 and 10 (LEDs) outputs

    PDATC = 0xffffffff;
    PCONC = final ? 0x5ff555ff : 0x55555555;
    PUPC = final ? 0x94fb : 0xffffffff;

    PDATD = 0xffffffff;
    PCOND = final ? 0xaaaa : 0x5555;
    PUPD = final ? 0xff : 0xffffffff;

    PDATE = 0xffffffff;
    PCONE = final ? 0x255a9 : 0x15555;          // pins 1 and 2 to UART0
    PUPE = final ? 0x1fb : 0xffffffff;

    PDATF = 0xffffffff;
    PCONF = final ? 0x251a : 0x2555;
    PUPF = final ? 0x74 : 0xffffffff;

    PDATG = 0xffffffff;
    PCONG = final ? 0xf5ff : 0x5555;            // pins 0-3, 6, 7 external interrupts; 4, 5 outputs
    PUPG = final ? 0x30 : 0xffffffff;

    SPUCR = 7;
    EXTINT = final ? 0x22000220 : 0x22222222;   // EINT1, 2, 6, 7 falling edge; others low level
}

static void port_init(void)
{
    port_pass(false);
    port_pass(true);
}

/* ---- banner --------------------------------------------------------------------------------- */

static void show_sys_info(void)
{
    const uint32 total = addr(_total_size);
    const uint32 code = addr(_code_size);
    const uint32 data = addr(_data_size);

    uart0_puts("*******************************************\n");
    uart0_puts("\nQarn Firmware 0.01");
    uart0_puts("\nCompilado: ");
    uart0_puts(sys_build_date);
    uart0_puts(" (");
    uart0_puts(sys_build_time);
    uart0_puts(")");
    uart0_puts("\n- Compilador ......... ");
    uart0_puts(sys_compiler);
    uart0_puts("\n- Plataforma ......... Embest S3CEV40");
    uart0_puts("\n- CPU ................ " CPU " (ARM7TDMI)");
    uart0_puts("\n- Memoria ROM ........ ");
    uart0_putint(ROM_SIZE >> 20);
    uart0_puts(" MB");
    uart0_puts("\n- Memoria RAM ........ ");
    uart0_putint(RAM_SIZE >> 20);
    uart0_puts(" MB");
    uart0_puts("\n- Memoria Cache ...... desactivada");
    uart0_puts("\n- Reloj .............. ");
    uart0_putint(static_cast<int32>(mclk / 1000000));
    uart0_puts(" MHz\n");

    uart0_puts("\nMemoria total usada: ");
    uart0_putint(static_cast<int32>(total / 1024));
    uart0_puts("KB (");
    uart0_putint(static_cast<int32>(total));
    uart0_puts(" B, ");
    uart0_putint(static_cast<int32>(total * 100 / RAM_SIZE));
    uart0_puts("%)");

    uart0_puts("\n- Programa ........... ");
    uart0_putint(static_cast<int32>(code / 1024));
    uart0_puts("KB (");
    uart0_putint(static_cast<int32>(code));
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(addr(_code_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(addr(_code_end) - 1);

    uart0_puts("\n- Datos globales ..... ");
    uart0_putint(static_cast<int32>(data / 1024));
    uart0_puts("KB (");
    uart0_putint(static_cast<int32>(data));
    uart0_puts(" B)");
    uart0_puts("\n    Dir. de inicio ... 0x");
    uart0_puthex(addr(_data_start));
    uart0_puts("\n    Dir. de fin ...... 0x");
    uart0_puthex(addr(_data_end) - 1);

    uart0_puts("\n*******************************************\n");
}

/* ---- interface ------------------------------------------------------------------------------ */

API void sys_init(void)
{
    WTCON = 0;
    INTMSK = 0xffffffff;

    LOCKTIME = 0xfff;
    PLLCON = PLL_64MHZ;
    clk_normal = 64000000;
    CLKSLOW = CLKSLOW_DIV;
    clk_slow = 500000;
    CLKCON = CLKCON_ALL;
    mclk = clk_normal;

    SBUSCON = 0x8000001b;  // bus priorities
    SYSCFG = 0;            // cache and write buffer off: the internal memory is 8 KB of SRAM
    // The routines that run in the internal SRAM, from their copy in the image, a word at a time
    // (both ways in: a loader places the image only).
    const uint32 *from = _iram_load;
    for (volatile uint32 *to = _iram_start; to < _iram_end; ++to, ++from)
        *to = *from;

    I_PMST = 0x1f1b;
    I_PSLV = 0x1b1b1b1b;
    INTMOD = 0;            // every source an IRQ

    install_dummy_isr();

    EXTINTPND = 0xffffffff;
    I_ISPC = 0xffffffff;
    INTCON = 1;            // vectored IRQ, IRQ line on, FIQ line off

    SET_OPMODE(SVCMODE);
    SET_IRQFLAG(0);
    SET_FIQFLAG(1);

    port_init();
    uart0_init();
    show_sys_info();
}

API void *getmem(uint32 nbytes)
{
    const uint32 p = (addr(heap_base) + 3) & ~3u;
    if (p > FREE_END || nbytes > FREE_END - p)
        return NULL;
    heap_base = reinterpret_cast<uint8 *>(p + nbytes);
    return reinterpret_cast<void *>(p);
}

API void sleep(void)
{
    CLKCON |= 4;    // idle until an interrupt request
    // The chip leaves the idle bit set after waking up: clear it, or the next read-modify-write
    // of CLKCON (any power_on or power_off) would put the processor back into idle mode.
    CLKCON &= ~4u;
}
