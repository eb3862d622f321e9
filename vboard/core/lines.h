// What the core asks of the chip around it: the interrupt request lines into the processor and
// the frequency of its clock. The machine connects them to its models (Core::connect).
#pragma once
#include <cstdint>

namespace vb {

class InterruptLines {
public:
    virtual ~InterruptLines() = default;
    virtual bool irq() const = 0;
    virtual bool fiq() const = 0;
    // irq() || fiq() (asked at every block of code: one call)
    virtual bool any() const = 0;
    // The processor takes the request: the vector to continue at (IRQ), the acknowledge (FIQ).
    virtual std::uint32_t acknowledge_irq() = 0;
    virtual void acknowledge_fiq() = 0;
};

class ClockSource {
public:
    virtual ~ClockSource() = default;
    // The processor clock MCLK in Hz now. When it changes the source calls Core::clock_changed;
    // when it stops the processor (idle mode), Core::enter_idle.
    virtual std::uint32_t mclk_hz() const = 0;
};

}  // namespace vb
