// Loops an engine may run many iterations of at once, exactly (Arm7tdmi::set_fast_forward and
// the Unicorn engine's block hook): their shapes, read from decoded ARM instructions.
//
// A software delay: a volatile counter counted down in memory, as a compiler makes of it:
//     head: ldr rt, [rb, #off]     sub rt, rt, #1     str rt, [rb, #off]
//           ldr rt, [rb, #off]     cmp rt, #0         bne head
// (rt neither rb, sp nor pc). An iteration that starts with the counter at c leaves c - 1 in
// it and in rt, and the flags of cmp c - 1, #0; the loop goes on while c - 1 is not 0.
//
// A poll: a value read until it changes, as a compiler makes of `while (REG & bit) {}`:
//     head: ldr rt, [rb, #off]     tst rt, #imm (or teq, cmp, cmn)     b<cc> head
// (rt neither rb, sp nor pc; an aligned unit, not sign-extended, so that rt holds what was
// read). Each iteration leaves the registers and the flags as the one before did while the
// value read stays the same.
#pragma once
#include <cstdint>
#include <span>

#include "core/arm7tdmi/arm7tdmi.h"

namespace vb::arm7 {

inline constexpr unsigned DELAY_LOOP_LENGTH = 6, POLL_LOOP_LENGTH = 3;

// `in`: the instructions from `head` on (at least the loop's length of them).
bool is_delay_loop(std::span<const Decoded> in, std::uint32_t head);
bool is_poll_loop(std::span<const Decoded> in, std::uint32_t head);

// The address the loop's first instruction, its load, reads when its base register holds `base`.
inline std::uint32_t loop_address(const Decoded &load, std::uint32_t base) {
    return load.up ? base + load.imm : base - load.imm;
}

}  // namespace vb::arm7
