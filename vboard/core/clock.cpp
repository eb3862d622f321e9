#include "core/clock.h"

namespace vb {

vtime Clock::time_at(std::uint64_t c) const {
    if (c <= cyc_base_) return t_base_;
    if (c != memo_cycles_ || t_base_ != memo_base_ || cyc_base_ != memo_cyc_base_ || mclk_ != memo_mclk_) {
        memo_cycles_ = c;
        memo_base_ = t_base_;
        memo_cyc_base_ = cyc_base_;
        memo_mclk_ = mclk_;
        // (a clock whose period is a whole number of picoseconds, such as 64 MHz, needs no division)
        memo_time_ = t_base_ + (PS_PER_S % mclk_ == 0 ? (c - cyc_base_) * (PS_PER_S / mclk_)
                                                      : cycles_to_ps(c - cyc_base_, mclk_));
    }
    return memo_time_;
}

std::uint64_t Clock::cycles_at(vtime t) const {
    if (t == NEVER) return ~0ULL;
    if (t <= t_base_) return cyc_base_;
    unsigned __int128 n = static_cast<unsigned __int128>(t - t_base_) * mclk_ + (PS_PER_S - 1);
    return cyc_base_ + static_cast<std::uint64_t>(n / PS_PER_S);
}

void Clock::begin_run(std::uint32_t pc) {
    blk_start_ = blk_end_ = pc;
    blk_start_cycles_ = cycles_;
}

void Clock::take_back(std::uint32_t pc, bool executed) {
    if (pc < blk_start_ || pc >= blk_end_) return;
    std::uint64_t n = (blk_end_ - pc) / 4 - (executed ? 1 : 0);
    insns_ -= n;
    cycles_ -= cycles_for(n);
}

std::uint64_t Clock::cycles_before(std::uint32_t pc) const {
    std::uint32_t k = pc - blk_start_;
    return k < blk_end_ - blk_start_ ? blk_start_cycles_ + cycles_for(k / 4) : blk_start_cycles_;
}

void Clock::rebase(std::uint64_t c) {
    vtime t = time_at(c);
    t_base_ = t;
    cyc_base_ = c;
}

}  // namespace vb
