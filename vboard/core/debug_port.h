// The ARM7TDMI's debug logic (core/jtag.h) on the board's core: the JTAG port as a debugger
// reaches it, and what debug state does to the processor. The port's requests are taken
// between runs of the core, at the instruction boundary where the processor stands:
//   DBGRQ       the core enters debug state before its next instruction (the one it stands at
//               has not run: Request)
//   breakpoint  while a watchpoint unit is enabled, each instruction's fetch is checked against
//   watchpoint  them before it runs (a match: debug state before it), and the data accesses it is
//               about to make (ARM and Thumb loads and stores, a multiple transfer word by word,
//               a load's data read from memory first): a match enters debug state after it, the
//               next instruction not run (its address: the exception vector if it took one)
//   debug state the processor is held (Core::hold): its clock stands still, interrupts wait,
//               the devices run on; RESTART lets it go on where the debugger's branch sent it
//   nSRST       the chip's reset, held while the line is asserted; with DBGRQ set as it is
//               released, the core enters debug state before the first instruction (reset halt)
// Instructions fed through scan chain 1 are executed by the ARM7TDMI interpreter's instruction
// injection (core/arm7tdmi/) on the processor's registers, their data from the scan chain
// (debug speed) or over the board's bus as the processor's own accesses (system speed).
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "core/jtag.h"

namespace vb {

class Core;

class DebugPort : public jtag::DebugCore {
public:
    DebugPort(Core &core, std::uint32_t idcode);
    ~DebugPort() override;
    DebugPort(const DebugPort &) = delete;
    DebugPort &operator=(const DebugPort &) = delete;

    jtag::Arm7Debug &tap() { return tap_; }
    // Between runs of the core: takes a debug request or a breakpoint stop, and keeps the check
    // of the watchpoint units on the processor as their registers say.
    void service();
    // The board's reset line (nSRST), asserted (true) or released.
    void system_reset(bool asserted);

    // ---- DebugCore ----
    bool thumb() const override;
    jtag::InjectedResult execute(const jtag::Injected &in) override;
    void debug_state(bool entered, std::uint32_t pc, bool thumb) override;

private:
    void update_check();
    bool check(std::uint32_t pc);
    struct Injector;
    std::unique_ptr<Injector> injector_;

    Core &core_;
    jtag::Arm7Debug tap_;
    bool checking_ = false;        // the instruction check is on the processor
    struct Stop {
        jtag::DebugEntry why = jtag::DebugEntry::None;
        std::uint32_t pc = 0;
    } stop_;                       // where the check stopped the run, and why
    bool watch_hit_ = false;       // a data access matched: stop after its instruction
    bool reset_held_ = false;
    std::vector<std::uint32_t> units_;  // (the enabled units' registers when the check was set)
};

}  // namespace vb
