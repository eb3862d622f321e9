#include "core/clock.h"

#include <algorithm>
#include <cstring>

#include "core/arm7tdmi/arm7tdmi.h"
#include "core/cpu.h"
#include "core/memory.h"

namespace vb {

namespace {

// The registers an instruction writes, as far as its decoding tells (an exception's entry
// changes the bank: all of them).
std::uint32_t written_by(const arm7::Decoded &d) {
    using arm7::Op;
    std::uint32_t w = 0;
    switch (d.op) {
    case Op::Undefined:
    case Op::Swi: return 0xffff;
    case Op::Store:
    case Op::StoreMultiple:
    case Op::Msr:
    case Op::Branch:
    case Op::BranchExchange: break;
    case Op::LoadMultiple: w = d.reg_list ? d.reg_list : 0x8000; break;
    case Op::MulLong: w = 1u << d.rn | 1u << d.rd; break;  // (RdLo, RdHi)
    case Op::ThumbBlHigh: w = 1u << 14; break;
    default:
        if (d.rd != arm7::NO_REG) w = 1u << d.rd;
    }
    if (d.writeback) w |= 1u << d.rn;
    if (d.link) w |= 1u << 14;
    return w;
}

}  // namespace

Clock::Clock(unsigned cycles_per_instruction, const Cpu &cpu, const Memory &mem, std::uint32_t data_addr)
    : cpi_(cycles_per_instruction), cpu_(cpu), mem_(mem), data_addr_(data_addr) {}

// (a period of a fraction of a picosecond: the last conversion is kept)
vtime Clock::time_at_slow(std::uint64_t c) const {
    if (c != memo_cycles_ || t_base_ != memo_base_ || cyc_base_ != memo_cyc_base_ || mclk_ != memo_mclk_) {
        memo_cycles_ = c;
        memo_base_ = t_base_;
        memo_cyc_base_ = cyc_base_;
        memo_mclk_ = mclk_;
        memo_time_ = t_base_ + cycles_to_ps(c - cyc_base_, mclk_);
    }
    return memo_time_;
}

std::uint64_t Clock::cycles_at(vtime t) const {
    if (t == NEVER) return ~0ULL;
    if (t <= t_base_) return cyc_base_;
    if (const std::uint64_t p = whole_period()) {  // (the same ceiling as below, d × MCLK / 1 s = d / p)
        const std::uint64_t d = t - t_base_;
        return cyc_base_ + d / p + (d % p != 0);
    }
    unsigned __int128 n = static_cast<unsigned __int128>(t - t_base_) * mclk_ + (PS_PER_S - 1);
    return cyc_base_ + static_cast<std::uint64_t>(n / PS_PER_S);
}

void Clock::add_q(std::uint64_t q) {
    std::uint64_t t = frac_ + q;
    cycles_ += t >> 4;
    frac_ = t & 15;
}

void Clock::sub_q(std::uint64_t q) {
    std::uint64_t t = ((cycles_ << 4) | frac_) - q;
    cycles_ = t >> 4;
    frac_ = t & 15;
}

void Clock::forget_code() {
    if (costs_any_)
        for (auto &bc : costs_) bc.start = 1;
    costs_any_ = false;
}

void Clock::begin_run(std::uint32_t pc) {
    blk_start_ = blk_end_ = pc;
    blk_start_cycles_ = cycles_;
    blk_ = nullptr;
}

// The cost of the block [addr, addr + size) from its instructions as they are in memory now.
// (The same code is not run in both states: the state is read only when the block is new.)
const Clock::BlockCost &Clock::block_cost(std::uint32_t addr, std::uint32_t size) {
    const std::uint64_t gen = cpi_ ? 0 : timing_->generation();
    if (costs_.empty()) costs_.resize(BLOCK_COSTS);  // (made for the first block: our ARM7TDMI asks none)
    BlockCost &bc = costs_[(addr >> 1) % costs_.size()];
    if (bc.start == addr && bc.size == size && bc.generation == gen) return bc;
    costs_any_ = true;
    const bool thumb = cpu_.reg(CPSR) & CPSR_T;
    bc.start = addr;
    bc.size = size;
    bc.thumb = thumb;
    bc.generation = gen;
    const unsigned width = thumb ? 2 : 4;
    bc.n = std::max<std::uint32_t>(size / width, 1);  // (no block is free)
    bc.cum.assign(bc.n + 1, 0);
    bc.muls.clear();
    bc.refund_q = 0;
    std::vector<std::uint8_t> code(bc.n * width, 0);
    mem_.read(addr, code.data(), code.size());
    bc.code.resize(bc.n);
    for (std::uint32_t i = 0; i < bc.n; ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, code.data() + i * width, width);
        bc.code[i] = arm7::decode(word, addr + i * width, thumb);
    }
    if (cpi_) {
        for (std::uint32_t i = 0; i <= bc.n; ++i) bc.cum[i] = 16 * cpi_ * i;
        return bc;
    }
    const MemoryTiming &t = *timing_;
    std::uint32_t written = 0;            // registers written so far in the block, as far as the decoding tells
    std::uint64_t bus = 0, internal = 0;  // (stretched as sums, so that a small share is not rounded away)
    for (std::uint32_t i = 0; i < bc.n; ++i) {
        const std::uint32_t pc = addr + i * width;
        const arm7::Decoded &d = bc.code[i];
        const InsnCycles &c = d.cycles;
        if (c.mul_rs >= 0)
            bc.muls.push_back({i, static_cast<std::uint8_t>(c.mul_rs), c.mul_signed, !(written >> c.mul_rs & 1)});
        written |= written_by(d);
        const unsigned b = insn_bus_cycles(c, pc, width, data_addr_, t);
        bus += b;
        internal += c.internal;
        bc.cum[i + 1] = static_cast<std::uint32_t>(stretched_q4(bus, t) + 16 * internal);
        if (i + 1 == bc.n && c.conditional && c.writes_pc) {
            const unsigned failed = t.access(pc, width, true, false);
            bc.refund_q = static_cast<std::uint32_t>(stretched_q4(b - std::min(b, failed), t) + 16 * c.internal);
        }
    }
    return bc;
}

// The multiplies' m cycles of the block from its instruction `from` on.
std::uint64_t Clock::mul_q(const BlockCost &bc, std::uint32_t from) const {
    std::uint64_t q = 0;
    for (const auto &m : bc.muls)
        if (m.index >= from) q += 16ull * (m.known ? multiplier_cycles(cpu_.reg(static_cast<Reg>(m.rs)), m.signed_ones) : 4);
    return q;
}

std::uint64_t Clock::charge_block(std::uint32_t addr, std::uint32_t size) {
    if (refund_at_ != 1) {  // the previous block's last instruction failed its condition if this one follows it
        if (addr == refund_at_) sub_q(refund_q_);
        refund_at_ = 1;
    }
    const BlockCost &bc = block_cost(addr, size);
    blk_ = &bc;
    blk_start_ = addr;
    blk_end_ = addr + size;
    blk_start_cycles_ = cycles_;
    blk_start_frac_ = frac_;
    blk_extra_q_ = insn_extra_q_ = 0;
    access_pc_ = 1;
    insns_ += bc.n;
    add_q(bc.cum[bc.n] + (bc.muls.empty() ? 0 : mul_q(bc, 0)));
    if (bc.refund_q) {
        refund_at_ = blk_end_;
        refund_q_ = bc.refund_q;
    }
    return blk_start_cycles_;
}

void Clock::take_back(std::uint32_t pc, bool executed) {
    if (!blk_ || pc < blk_start_ || pc >= blk_end_) return;
    const std::uint32_t i = (pc - blk_start_) / (blk_->thumb ? 2 : 4) + (executed ? 1 : 0);
    if (i >= blk_->n) return;
    insns_ -= blk_->n - i;
    sub_q(blk_->cum[blk_->n] - blk_->cum[i] + mul_q(*blk_, i));
    refund_at_ = 1;
}

std::uint64_t Clock::cycles_before(std::uint32_t pc) const {
    if (!blk_ || pc < blk_start_ || pc >= blk_end_) return blk_start_cycles_;
    const std::uint32_t i = (pc - blk_start_) / (blk_->thumb ? 2 : 4);
    std::int64_t q = static_cast<std::int64_t>(blk_start_frac_ + blk_->cum[std::min(i, blk_->n)]) +
                     (pc == access_pc_ ? blk_extra_q_ : blk_extra_q_ + insn_extra_q_);
    return blk_start_cycles_ + static_cast<std::uint64_t>(std::max<std::int64_t>(q, 0) >> 4);
}

void Clock::access_by(std::uint32_t pc) {
    if (pc == access_pc_) return;
    blk_extra_q_ += insn_extra_q_;
    insn_extra_q_ = 0;
    access_pc_ = pc;
}

// The block counted a RAM access (at data_addr_'s cost) where the processor reached a register.
void Clock::charge_access(std::uint32_t addr, unsigned size, bool write) {
    if (cpi_) return;
    const std::int64_t d = 16 * (static_cast<std::int64_t>(timing_->access(addr, size, false, write)) -
                                 static_cast<std::int64_t>(timing_->access(data_addr_, size, false, write)));
    insn_extra_q_ += d;
    add_signed_q(d);
}

void Clock::charge_entry(std::uint32_t vector) {
    if (cpi_) return;
    const MemoryTiming &t = *timing_;
    add_q(stretched_q4(t.access(vector, 4, false, false) + 2 * t.access(vector, 4, true, false), t));
}

void Clock::interrupted_at(std::uint32_t from_pc) {
    if (refund_at_ != 1 && from_pc == refund_at_) sub_q(refund_q_);
    refund_at_ = 1;
}

void Clock::rebase(std::uint64_t c) {
    vtime t = time_at(c);
    t_base_ = t;
    cyc_base_ = c;
}

}  // namespace vb
