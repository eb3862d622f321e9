// What the decoder's fields give with the registers, for the interpreter and for the readers of
// code that predict an instruction (core/arm7tdmi/accesses.h): whether a condition passes, a
// register shifted by an immediate (ARM ARM, "The condition field" and "Addressing mode 1"),
// the addresses of a block transfer ("Addressing mode 4").
#pragma once
#include <array>
#include <bit>
#include <cstdint>

#include "core/arm7tdmi/arm7tdmi.h"

namespace vb::arm7 {

// Which NZCV combinations pass each condition: bit NZCV of CONDITIONS[cond].
constexpr std::array<std::uint16_t, 16> make_conditions() {
    std::array<std::uint16_t, 16> t{};
    for (unsigned f = 0; f < 16; ++f) {
        const bool n = f & 8, z = f & 4, c = f & 2, v = f & 1;
        const bool pass[16] = {z, !z, c, !c, n, !n, v, !v, c && !z, !c || z, n == v, n != v, !z && n == v, z || n != v, true, false};
        for (unsigned cond = 0; cond < 16; ++cond)
            if (pass[cond]) t[cond] |= static_cast<std::uint16_t>(1u << f);
    }
    return t;
}
inline constexpr std::array<std::uint16_t, 16> CONDITIONS = make_conditions();

constexpr bool condition_passes(unsigned cond, std::uint32_t cpsr) { return (CONDITIONS[cond & 15] >> (cpsr >> 28)) & 1; }

// A register shifted by an immediate; `c` in: the C flag, out: the shifter's carry.
// (Always inlined: the interpreter's handlers are built around it.)
[[gnu::always_inline]] inline std::uint32_t shift_by_imm(std::uint32_t v, unsigned type, unsigned s, std::uint32_t &c) {
    switch (type) {
    case 0:
        if (s == 0) return v;
        c = (v >> (32 - s)) & 1;
        return v << s;
    case 1:
        if (s == 0) {
            c = v >> 31;
            return 0;
        }
        c = (v >> (s - 1)) & 1;
        return v >> s;
    case 2:
        if (s == 0) {
            c = v >> 31;
            return c ? 0xffffffffu : 0;
        }
        c = (v >> (s - 1)) & 1;
        return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> s);
    default:
        if (s == 0) {
            const std::uint32_t out = v & 1;
            v = (c << 31) | (v >> 1);
            c = out;
            return v;
        }
        c = (v >> (s - 1)) & 1;
        return std::rotr(v, static_cast<int>(s));
    }
}

// A block transfer from `base`: the registers it moves (an empty list moves r15 and the base by
// 64 on the ARM7TDMI), its lowest address (where the lowest register goes) and the base it
// writes back.
struct BlockSpan {
    std::uint32_t list, addr, writeback;
};
[[gnu::always_inline]] inline BlockSpan block_span(const Decoded &d, std::uint32_t base) {
    std::uint32_t list = d.reg_list, span = 4 * static_cast<std::uint32_t>(std::popcount(list));
    if (list == 0) {
        list = 0x8000;
        span = 0x40;
    }
    const std::uint32_t addr = d.up ? (d.pre ? base + 4 : base) : (d.pre ? base - span : base - span + 4);
    return {list, addr, d.up ? base + span : base - span};
}

}  // namespace vb::arm7
