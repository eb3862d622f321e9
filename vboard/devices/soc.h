// What a device model may ask of the chip around it: the S3C44B0X's interrupt sources, clock
// gates and I/O ports, and the Soc interface. The machine implements it (machine/board.h, the
// generic part from its core: scheduler, bus map, memory presence and reads, reports); device
// models depend only on this interface and on each other's public headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/scheduler.h"

namespace vb {

class Device;

// Interrupt sources: bit numbers of INTPND / INTMSK / INTMOD / I_ISPC.
enum Source : unsigned {
    SRC_ADC = 0, SRC_RTC, SRC_UTXD1, SRC_UTXD0, SRC_SIO, SRC_IIC, SRC_URXD1, SRC_URXD0,
    SRC_TIMER5, SRC_TIMER4, SRC_TIMER3, SRC_TIMER2, SRC_TIMER1, SRC_TIMER0,
    SRC_UERR01, SRC_WDT, SRC_BDMA1, SRC_BDMA0, SRC_ZDMA1, SRC_ZDMA0, SRC_TICK,
    SRC_EINT4567, SRC_EINT3, SRC_EINT2, SRC_EINT1, SRC_EINT0,
    SRC_COUNT
};

// Bits of CLKCON that gate a peripheral's clock.
enum ClockGate : unsigned {
    CLK_TIMER = 3, CLK_ZDMA = 4, CLK_SIO = 5, CLK_LCD = 6, CLK_BDMA = 7, CLK_UART0 = 8,
    CLK_UART1 = 9, CLK_GPIO = 10, CLK_RTC = 11, CLK_ADC = 12, CLK_IIC = 13, CLK_IIS = 14
};

enum class Port : unsigned { A, B, C, D, E, F, G };

// One pin of a port (a board line wired to it).
struct PortPin {
    Port port;
    unsigned pin;
};

class Soc {
public:
    virtual ~Soc() = default;

    virtual Scheduler &sched() = 0;
    vtime now() { return sched().now(); }

    // The processor clock in Hz as PLLCON / CLKSLOW set it, and whether CLKCON feeds a peripheral.
    virtual std::uint32_t mclk_hz() const = 0;
    virtual bool clock_enabled(ClockGate gate) const = 0;
    // Called by devices whose timing follows MCLK when they must recompute after a change.
    virtual void on_mclk_change(std::function<void()> fn) = 0;

    // Interrupt requests. `pulse` is an edge: the source becomes pending. `level` holds a
    // request line active or releases it (pending is set while active).
    virtual void irq_pulse(Source s) = 0;
    virtual void irq_level(Source s, bool active) = 0;

    // Board lines wired to port pins configured as inputs (1 = high). Changing a line runs the
    // external-interrupt detection of that pin.
    virtual void set_input_line(Port p, unsigned pin, bool high) = 0;
    // The level seen on each pin of a port now: outputs as driven, inputs as their line.
    virtual std::uint32_t port_pins(Port p) const = 0;

    // Put a device on the board's bus (a chip register block or a board device window).
    virtual void map(std::uint32_t base, std::uint32_t size, Device &dev) = 0;

    // The chip's internal memory in [base, base + size) is there or not: an absent page aborts an
    // access, its contents are kept.
    virtual void set_memory_present(std::uint32_t base, std::uint32_t size, bool present) = 0;

    // Bus-master reads of SDRAM, flash or the internal memory (the LCD controller's frame fetch,
    // the cache's line fill). False if outside.
    virtual bool read_memory(std::uint32_t addr, void *dst, std::size_t len) = 0;
    // A write of the memory by the chip itself, not by the program (the cache filling a line of
    // its sets in the internal memory). False if outside.
    virtual bool write_memory(std::uint32_t addr, const void *src, std::size_t len) = 0;

    // A one-line report about the model (unmodelled access, odd programming) to the log.
    virtual void report(const std::string &line) = 0;
};

}  // namespace vb
