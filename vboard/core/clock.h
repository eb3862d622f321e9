// The processor's clock: what executed code costs in MCLK cycles and when a cycle count falls
// in virtual time. This is the one place that decides the cost of instructions; everything else
// asks it (charge_block, take_back, cycles_before).
//
// Cost: each executed instruction costs `cycles_per_instruction` MCLK periods, counted a
// translated block at a time when the block starts, and taken back for the instructions of a
// block that did not run (a breakpoint, an abort). Instructions are counted as ARM ones
// (4 bytes); Thumb code would be counted at half its number.
//
// Time: time = base time + (cycles - base cycles) MCLK periods. A change of MCLK or a stall
// (the PLL's lock time, idle mode) moves the base.
#pragma once
#include <cstdint>

#include "core/vtime.h"

namespace vb {

class Clock {
public:
    explicit Clock(unsigned cycles_per_instruction) : cpi_(cycles_per_instruction ? cycles_per_instruction : 1) {}

    // MCLK cycles that `instructions` instructions take.
    std::uint64_t cycles_for(std::uint64_t instructions) const { return instructions * cpi_; }

    std::uint64_t cycles() const { return cycles_; }
    std::uint64_t instructions() const { return insns_; }
    std::uint32_t mclk() const { return mclk_; }

    // The time of `c` cycles, and the first cycle count whose time is >= t.
    vtime time_at(std::uint64_t c) const;
    std::uint64_t cycles_at(vtime t) const;
    // The processor's time now (every counted cycle elapsed).
    vtime now() const { return time_at(cycles_); }

    // A run begins at `pc`: no block yet.
    void begin_run(std::uint32_t pc);
    // The block [addr, addr + size) is about to run: its cost is counted now.
    void charge_block(std::uint32_t addr, std::uint32_t size) {
        blk_start_ = addr;
        blk_end_ = addr + size;
        blk_start_cycles_ = cycles_;
        std::uint64_t n = size / 4;
        insns_ += n;
        cycles_ += cycles_for(n);
    }
    // The instructions of the current block from `pc` on did not run (`executed`: except that
    // one); the block was counted whole.
    void take_back(std::uint32_t pc, bool executed);
    std::uint32_t block_start() const { return blk_start_; }
    std::uint32_t block_end() const { return blk_end_; }
    // Cycles when the instruction at `pc` of the current block starts (the block's start for
    // an address outside it).
    std::uint64_t cycles_before(std::uint32_t pc) const;
    // The time the instruction at `pc` of the current block starts.
    vtime insn_time(std::uint32_t pc) const {
        return time_at(blk_start_cycles_ + cycles_for((pc - blk_start_) / 4));
    }

    // The base moves to `c` cycles (MCLK may change from there on).
    void rebase(std::uint64_t c);
    void rebase() { rebase(cycles_); }
    void set_mclk(std::uint32_t hz) { mclk_ = hz; }
    // Time passes without cycles (the clock stands still).
    void stall(vtime d) { t_base_ += d; }

private:
    friend void io_field(class StateIO &, Clock &);  // (core/state.cpp)
    unsigned cpi_;
    std::uint32_t mclk_ = 0;
    vtime t_base_ = 0;
    std::uint64_t cyc_base_ = 0, cycles_ = 0, insns_ = 0;
    std::uint64_t blk_start_cycles_ = 0;
    std::uint32_t blk_start_ = 0, blk_end_ = 0;
    mutable std::uint64_t memo_cycles_ = ~0ULL, memo_cyc_base_ = 0;  // the last time_at()
    mutable vtime memo_base_ = 0, memo_time_ = 0;
    mutable std::uint32_t memo_mclk_ = 0;
};

}  // namespace vb
