// The processor's clock: what executed code costs in MCLK cycles and when a cycle count falls
// in virtual time. This is the one place that decides the cost of instructions; everything else
// asks it (charge_block, take_back, cycles_before, charge_access, charge_entry).
//
// Cost. An instruction costs what the ARM7TDMI's cycle model makes of it (core/cycles.h) with the
// machine's memory timing (set_timing; every access one clock without one): its code fetches
// from its own address (or its branch's target), its data transfers from RAM at the memory
// timing's figure for `data_addr`, a PC-relative load from the code's region. A block's cost is
// worked out once, when it first runs (and again when the timing's figures change), so running
// it is one addition. What depends on run time:
//   - a multiply's early termination: Rs read at the block's start (4, the most, when an earlier
//     instruction of the block may have written it);
//   - the last instruction of a block whose condition failed (a branch not taken, a conditional
//     return): seen where the next block starts, and then it costs one S fetch;
//   - register accesses: what the register's bank costs over the RAM access counted
//     (charge_access), seen by the instructions after it;
//   - the pipeline refill of an interrupt or abort entry at its vector (charge_entry).
// The approximation left: a conditional instruction inside a block counts as if its condition
// held (too much by its cost less one S fetch, which matters only for loads, stores and
// multiplies), data transfers the bus does not see (RAM and flash are memory to the emulator)
// count at `data_addr`'s cost (a word load from flash: 6 clocks short with the image's
// settings), the refill after a BX that changes state is counted in the old state's width, and a
// change of the timing's figures applies from the next block on. With `cycles_per_instruction`
// set, every instruction costs that flat figure instead.
//
// Time: time = base time + (cycles - base cycles) MCLK periods. A change of MCLK or a stall
// (the PLL's lock time, idle mode) moves the base. Costs are counted in 1/16 of a cycle (other
// bus masters' share makes fractions); cycles() is the whole part.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/arm7tdmi/arm7tdmi.h"
#include "core/cycles.h"
#include "core/vtime.h"

namespace vb {

class Cpu;
class Memory;

class Clock {
public:
    // `cycles_per_instruction` 0: the cycle model; N: every instruction N cycles.
    Clock(unsigned cycles_per_instruction, const Cpu &cpu, const Memory &mem, std::uint32_t data_addr);

    // The machine's memory timing (kept by the machine; nullptr: every access one clock).
    void set_timing(MemoryTiming *t) { timing_ = t ? t : &zero_wait_; }
    const MemoryTiming &timing() const { return *timing_; }
    // Memory was written from the host: costs of code there are worked out again.
    void forget_code();

    // MCLK cycles that `instructions` instructions take at the flat figure (0 under the model).
    std::uint64_t cycles_for(std::uint64_t instructions) const { return instructions * cpi_; }

    std::uint64_t cycles() const { return cycles_; }
    std::uint64_t instructions() const { return insns_; }
    std::uint32_t mclk() const { return mclk_; }

    // The time of `c` cycles, and the first cycle count whose time is >= t.
    vtime time_at(std::uint64_t c) const {
        if (c <= cyc_base_) return t_base_;
        if (const std::uint64_t p = whole_period()) return t_base_ + (c - cyc_base_) * p;
        return time_at_slow(c);
    }
    std::uint64_t cycles_at(vtime t) const;
    // The processor's time now (every counted cycle elapsed).
    vtime now() const { return time_at(cycles_); }

    // A run begins at `pc`: no block yet.
    void begin_run(std::uint32_t pc);
    // The block [addr, addr + size) is about to run: its cost is counted now. Returns the cycle
    // count it starts at (the previous block settled).
    std::uint64_t charge_block(std::uint32_t addr, std::uint32_t size);
    // The instructions of the current block from `pc` on did not run (`executed`: except that
    // one); the block was counted whole.
    void take_back(std::uint32_t pc, bool executed);
    std::uint32_t block_start() const { return blk_start_; }
    std::uint32_t block_end() const { return blk_end_; }
    // The block [addr, addr + size) decoded, once, when it is first costed (in the processor's
    // state then): what the other readers of a block's code read. The current block's (empty
    // before the first).
    std::span<const arm7::Decoded> code(std::uint32_t addr, std::uint32_t size) { return block_cost(addr, size).code; }
    std::span<const arm7::Decoded> block_code() const { return blk_ ? std::span<const arm7::Decoded>(blk_->code) : std::span<const arm7::Decoded>(); }
    // Cycles when the instruction at `pc` of the current block starts (the block's start for
    // an address outside it).
    std::uint64_t cycles_before(std::uint32_t pc) const;
    // The time the instruction at `pc` of the current block starts.
    vtime insn_time(std::uint32_t pc) const { return time_at(cycles_before(pc)); }
    // A register access by the instruction at `pc` of the current block: first where it stands
    // (the accesses of the instructions before it count for its time), then its cost.
    void access_by(std::uint32_t pc);
    void charge_access(std::uint32_t addr, unsigned size, bool write);
    // An exception entry's pipeline refill at `vector`; `from_pc`: where an interrupt came
    // (the instruction it came before).
    void charge_entry(std::uint32_t vector);
    void interrupted_at(std::uint32_t from_pc);

    // Our ARM7TDMI counts the cycles itself: the clock takes its count, and `insns` more
    // instructions.
    void sync(std::uint64_t cycles, std::uint64_t insns) {
        cycles_ = cycles;
        frac_ = 0;
        insns_ += insns;
    }

    // The count in 1/16 cycles (the whole cycles and the fraction).
    std::uint64_t q() const { return cycles_ << 4 | frac_; }
    // Whole iterations of a loop, run at once between two of its blocks: their cost (1/16
    // cycles) and their instructions.
    void advance(std::uint64_t q, std::uint64_t insns) {
        add_q(q);
        insns_ += insns;
    }

    // The base moves to `c` cycles (MCLK may change from there on).
    void rebase(std::uint64_t c);
    void rebase() { rebase(cycles_); }
    void set_mclk(std::uint32_t hz) { mclk_ = hz; }
    // Time passes without cycles (the clock stands still).
    void stall(vtime d) { t_base_ += d; }

private:
    friend void io_field(class StateIO &, Clock &);  // (core/state.cpp)
    struct BlockCost {
        std::uint32_t start = 1, size = 0;
        bool thumb = false;
        std::uint64_t generation = 0;
        std::uint32_t n = 0;             // instructions
        std::vector<arm7::Decoded> code; // (n of them)
        std::vector<std::uint32_t> cum;  // cost before instruction i, 1/16 cycle (n + 1 entries)
        std::uint32_t refund_q = 0;      // the last instruction's cost less its failed cost
        struct Mul {
            std::uint32_t index;
            std::uint8_t rs;
            bool signed_ones, known;     // known: Rs is not written before it in the block
        };
        std::vector<Mul> muls;
    };
    const BlockCost &block_cost(std::uint32_t addr, std::uint32_t size);
    std::uint64_t mul_q(const BlockCost &bc, std::uint32_t from) const;
    void add_q(std::uint64_t q);
    void sub_q(std::uint64_t q);
    void add_signed_q(std::int64_t q) { q >= 0 ? add_q(static_cast<std::uint64_t>(q)) : sub_q(static_cast<std::uint64_t>(-q)); }

    unsigned cpi_;
    const Cpu &cpu_;
    const Memory &mem_;
    std::uint32_t data_addr_;
    ZeroWaitTiming zero_wait_;
    MemoryTiming *timing_ = &zero_wait_;
    std::uint32_t mclk_ = 0;
    vtime t_base_ = 0;
    std::uint64_t cyc_base_ = 0, cycles_ = 0, insns_ = 0;
    std::uint64_t frac_ = 0;  // 1/16 cycles beyond cycles_
    std::uint64_t blk_start_cycles_ = 0, blk_start_frac_ = 0;
    std::uint32_t blk_start_ = 0, blk_end_ = 0;
    const BlockCost *blk_ = nullptr;
    std::int64_t blk_extra_q_ = 0;   // register accesses of the block's instructions before access_pc_
    std::int64_t insn_extra_q_ = 0;  // ... and of access_pc_ itself
    std::uint32_t access_pc_ = 1;
    std::uint32_t refund_at_ = 1, refund_q_ = 0;  // the next block's address if the last one's last instruction failed
    static constexpr std::size_t BLOCK_COSTS = 8192;
    std::vector<BlockCost> costs_;  // BLOCK_COSTS of them once a block is costed
    bool costs_any_ = false;  // a block's cost is kept (forget_code has something to drop)
    mutable std::uint64_t memo_cycles_ = ~0ULL, memo_cyc_base_ = 0;  // the last time_at()
    mutable vtime memo_base_ = 0, memo_time_ = 0;
    mutable std::uint32_t memo_mclk_ = 0;
    // MCLK's period when it is a whole number of picoseconds (64 MHz: 15625), else 0; looked
    // up again when MCLK changes. Time and cycles then convert without a wide division.
    mutable std::uint32_t period_mclk_ = 0;
    mutable std::uint64_t period_ps_ = 0;
    std::uint64_t whole_period() const {
        if (period_mclk_ != mclk_) [[unlikely]] {
            period_mclk_ = mclk_;
            period_ps_ = mclk_ && PS_PER_S % mclk_ == 0 ? PS_PER_S / mclk_ : 0;
        }
        return period_ps_;
    }
    vtime time_at_slow(std::uint64_t c) const;
};

}  // namespace vb
