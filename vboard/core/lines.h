// What the core asks of the chip and the machine around it: the interrupt request lines into the
// processor and the frequency of its clock, which the machine connects to its models
// (Core::connect), and the machine's answers for the core's messages and state (Machine, given
// to the core when it is made).
#pragma once
#include <cstdint>
#include <string>
#include <utility>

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

class StateIO;

class Machine {
public:
    virtual ~Machine() = default;
    // The name of the routine holding `pc`, for messages (empty when unknown).
    virtual std::string routine_at(std::uint32_t pc) const = 0;
    // The chip's register at `addr` by its block and name ("IIS", "IISCON"), for the report of an
    // access no model takes (empty when the machine knows none there).
    virtual std::pair<std::string, std::string> known_register(std::uint32_t addr) const = 0;
    // The machine's own part of the board's state (section "machine"), written or read back.
    virtual void machine_state(StateIO &io) = 0;
};

}  // namespace vb
