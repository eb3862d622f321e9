// Which instruction of a translated block made a register access, so that the access happens
// at that instruction's time (Clock::cycles_before).
//
// Inside a register access the emulator shows the start of the block as the PC (without a code
// hook, which would slow every instruction it covers), but the other registers and the flags
// are up to date: the access's instruction is the first load or store of the block, from the
// one of the access before, whose condition passes and whose addresses (from the registers now)
// hold the accessed one. The same instruction again only for a higher address (LDM, STM, a
// split word). When none fits, the access is taken at the last one found (or the block's
// start). ARM and Thumb code alike, read through the interpreter's decoder
// (core/arm7tdmi/accesses.h).
#pragma once
#include <cstdint>
#include <span>

#include "core/arm7tdmi/arm7tdmi.h"

namespace vb {

class Cpu;

class AccessDecoder {
public:
    explicit AccessDecoder(const Cpu &cpu) : cpu_(cpu) {}

    // A new block starts: no access found in it yet.
    void new_block() { insn_pc_ = 1; }
    // The instruction of the access to `addr` (a store: `write`) in the block at `start`, its
    // code as decoded (Clock::block_code).
    void locate(std::uint32_t addr, bool write, std::uint32_t start, std::span<const arm7::Decoded> code);
    // The instruction found last (odd: none yet), and its decoding (Op::Undefined when none).
    std::uint32_t insn_pc() const { return insn_pc_; }
    const arm7::Decoded &insn() const { return insn_pc_ & 1 ? NONE : insn_; }

private:
    static inline const arm7::Decoded NONE{};

    const Cpu &cpu_;
    // the instruction of the block's latest register access (odd: none yet) and its address
    std::uint32_t insn_pc_ = 1, last_access_ = 0;
    arm7::Decoded insn_;
};

}  // namespace vb
