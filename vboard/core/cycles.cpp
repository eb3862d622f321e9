#include "core/cycles.h"

#include "core/arm7tdmi/arm7tdmi.h"

#include <bit>

namespace vb {

unsigned multiplier_cycles(std::uint32_t rs, bool signed_ones) {
    auto top_same = [&](unsigned bits) {
        std::uint32_t top = rs >> bits;
        return top == 0 || (signed_ones && top == (0xffffffffu >> bits));
    };
    if (top_same(8)) return 1;
    if (top_same(16)) return 2;
    if (top_same(24)) return 3;
    return 4;
}


// From the interpreter's decoder (core/arm7tdmi/), which classifies every instruction by the
// core's instruction cycle tables: one decoder for both engines.
InsnCycles decode_arm(std::uint32_t insn, std::uint32_t pc) { return arm7::decode(insn, pc, false).cycles; }
InsnCycles decode_thumb(std::uint16_t insn, std::uint32_t pc) { return arm7::decode(insn, pc, true).cycles; }

namespace {

// A memory cycle stretched by the bus time other masters take (rounded to the nearest period).
unsigned stretched(unsigned cycles, const MemoryTiming &t) {
    std::uint64_t q = std::uint64_t(cycles) * (65536u + t.stolen_q16());
    return static_cast<unsigned>((q + 32768) >> 16);
}

}  // namespace

std::uint64_t stretched_q4(std::uint64_t bus, const MemoryTiming &t) {
    return (bus * 16 * (65536u + t.stolen_q16()) + 32768) >> 16;
}

unsigned insn_cost(const InsnCycles &c, std::uint32_t pc, unsigned width, std::uint32_t data_addr, unsigned m,
                   const MemoryTiming &t) {
    return stretched(insn_bus_cycles(c, pc, width, data_addr, t), t) + c.internal + m;
}

unsigned insn_bus_cycles(const InsnCycles &c, std::uint32_t pc, unsigned width, std::uint32_t data_addr,
                         const MemoryTiming &t) {
    unsigned bus = 0;
    if (c.reads + c.writes) {
        std::uint32_t at = c.literal ? pc : data_addr;
        // SWP: the read (N), then the write to the same address (N again).
        if (c.reads && c.writes) bus += t.access(at, c.data_bytes, false, false) + t.access(at, c.data_bytes, false, true);
        else {
            bool w = c.writes;
            unsigned n = c.reads + c.writes;
            bus += t.access(at, c.data_bytes, false, w);
            if (n > 1) bus += (n - 1) * t.access(at, c.data_bytes, true, w);
        }
    }
    if (c.refill) {
        std::uint32_t at = c.vector ? 0 : c.has_target ? c.branch_target : pc;
        unsigned w = c.vector ? 4 : width;
        bus += t.access(at, w, false, false) + 2 * t.access(at, w, true, false);
    } else {
        bus += t.access(pc, width, !c.fetch_n, false);
    }
    return bus;
}

}  // namespace vb
