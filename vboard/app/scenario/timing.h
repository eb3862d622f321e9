// What the board measures for the timing checks of a scenario, from the cycle model and its
// watches, step by step:
//   irq-latency SOURCE  from the source's request (its INTPND bit rising) to the first instruction
//                       of its routine (the address in its interrupt slot when the IRQ is taken)
//   cycles ROUTINE      from a call's first instruction to its return (to the link register, or
//                       four before it for an interrupt routine), in MCLK cycles
//   irq-off             each stretch with the CPSR's I bit set, once the firmware first cleared it
//   stack MODE          the mode stack's peak use since power-on (Board::stacks), in bytes
// Samples are kept as sums per step, so a check can ask for any run of steps.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/scenario/scenario.h"

namespace vb {
class Board;
}

namespace vb::scenario {

class TimingWatch {
public:
    explicit TimingWatch(Board &b);
    ~TimingWatch();
    TimingWatch(const TimingWatch &) = delete;
    TimingWatch &operator=(const TimingWatch &) = delete;

    // Starts measuring; "" or why it cannot (an unknown source, routine or stack).
    std::string watch(Measure m, const std::string &name);
    void step_starts(std::size_t index);
    Measured since(Measure m, const std::string &name, std::size_t from_step) const;

private:
    struct Watched {
        Measure m;
        std::string name;
        unsigned source = 0;       // irq-latency
        std::uint32_t routine = 0; // cycles
        std::vector<Measured> per_step;
        // irq-latency: the request's cycle and the routine the IRQ went to
        bool requested = false, armed = false;
        std::uint64_t request = 0;
        std::uint32_t target = 0;
        // cycles: the call in progress
        bool in_call = false;
        std::uint64_t call_start = 0;
        std::uint32_t ret = 0;
    };
    void add(Watched &w, std::uint64_t value, std::uint64_t cycles);
    void on_block(std::uint32_t addr, std::uint64_t cycles);
    void on_intc();
    void on_irq(std::uint32_t vector);
    std::uint64_t to_value(Measure m, std::uint64_t cycles) const;

    Board &b_;
    std::vector<std::unique_ptr<Watched>> watched_;
    std::size_t step_ = 0;
    std::uint32_t last_pending_ = 0;
    bool hooked_ = false, irq_off_watched_ = false;
    bool was_off_ = true, enabled_once_ = false;
    std::uint64_t off_since_ = 0;
    int exc_id_ = 0;
    std::shared_ptr<bool> alive_;  // the interrupt controller's callback stays; it looks at this
};

}  // namespace vb::scenario
