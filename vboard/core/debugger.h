// The debugger's part of the core: breakpoints, stepping one instruction, and the instruction
// check (a callback before every instruction). Each costs time only while in use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "core/vtime.h"

namespace vb {

class Core;

class Debugger {
public:
    explicit Debugger(Core &core) : core_(core) {}

    // `hit` runs before the instruction at `addr` executes; returning true stops the run there.
    int add_breakpoint(std::uint32_t addr, std::function<bool()> hit);
    void remove_breakpoint(int id);
    // Runs until one instruction has executed, stopping before the next (an exception the
    // instruction raises is entered: the processor then stands at the vector), or until `limit`.
    // An interrupt pending when it starts is taken first, as at any instruction boundary, and
    // its handler runs until the processor comes back to the instruction (or a breakpoint
    // stops it). A breakpoint where the processor stands does not stop the step; the run also
    // ends at a breakpoint or an instruction check that stops it earlier. True when the
    // instruction ran. Costs a translation of the instruction's block.
    bool step(vtime limit);
    // `check` runs before every instruction while set; returning true stops the run before that
    // instruction as a breakpoint does (Stop::Breakpoint). The next run executes it without
    // asking again. The processor runs several times slower while a check is set; an empty
    // function removes it.
    void set_instruction_check(std::function<bool(std::uint32_t pc)> check);

    // ---- internal: the emulator's hooks ----
    Core *core() { return &core_; }
    void hook_code(std::uint64_t addr);
    void hook_every(std::uint64_t addr);
    void hook_step(std::uint64_t addr);

    // ---- our ARM7TDMI's run (core/engine_arm7.cpp) ----
    // The callbacks of the breakpoints at `addr`; true when one asks to stop.
    bool hit(std::uint32_t addr);
    bool has_breakpoint(std::uint32_t addr) const { return bp_hooks_.count(addr) != 0; }
    bool checking() const { return static_cast<bool>(insn_check_); }
    // The instruction check before the instruction at `pc` (not again for the one it stopped at).
    bool check_stops(std::uint32_t pc);
    std::uint64_t interrupt_entries = 0;  // IRQ and FIQ entries so far (a step that took one)

    // ---- the run loop's view (Core) ----
    // Where a breakpoint stopped the processor (odd: nowhere); the next run does not stop
    // there again at once (`skip_bp_at`).
    std::uint32_t bp_stop_pc = 1;
    std::uint32_t skip_bp_at = 1;
    // 0: no step, 1: before its instruction, 2: it ran, 3: stopped after it, 4: in the handler of
    // an interrupt taken before it (our ARM7TDMI)
    int step_state = 0;
    std::uint32_t step_pc = 0;

private:
    void update_every_hook();
    void stop_before(std::uint32_t addr);

    struct Breakpoint {
        int id;
        std::uint32_t addr;
        std::function<bool()> hit;
    };
    Core &core_;
    std::vector<Breakpoint> breakpoints_;
    std::map<std::uint32_t, std::size_t> bp_hooks_;  // address → hook handle
    std::function<bool(std::uint32_t)> insn_check_;
    bool every_hooked_ = false;
    std::size_t every_hook_ = 0;
    std::uint32_t check_skip_ = 1;  // odd: none
};

}  // namespace vb
