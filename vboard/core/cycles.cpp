#include "core/cycles.h"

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

namespace {

InsnCycles plain(bool conditional) {
    InsnCycles c;
    c.conditional = conditional;
    return c;
}

void make_refill(InsnCycles &c) {
    c.refill = true;
    c.writes_pc = true;
}

// Undefined instruction and SWI (the "exception entry" rows): 2 S + 1 N at the vector, plus one
// I cycle for the undefined instruction, whose decode takes a cycle before the trap.
InsnCycles exception_entry(bool conditional, bool undefined) {
    InsnCycles c = plain(conditional);
    make_refill(c);
    c.vector = true;
    c.internal = undefined ? 1 : 0;
    return c;
}

// A single load: the data read (N), one I cycle to write the register, then the S fetch (the
// "LDR" row: 1 S + 1 N + 1 I); into PC the fetch becomes a refill (2 S + 2 N + 1 I).
void single_load(InsnCycles &c, unsigned bytes, bool to_pc) {
    c.reads = 1;
    c.data_bytes = static_cast<std::uint8_t>(bytes);
    c.internal = 1;
    if (to_pc) make_refill(c);
}

// A single store: the data write (N), then the next fetch is N again (the "STR" row: 2 N).
void single_store(InsnCycles &c, unsigned bytes) {
    c.writes = 1;
    c.data_bytes = static_cast<std::uint8_t>(bytes);
    c.fetch_n = true;
}

// LDM of n registers: N + (n-1) S reads, one I cycle, the S fetch (n S + 1 N + 1 I); with PC in
// the list the fetch becomes a refill ((n+1) S + 2 N + 1 I). STM: N + (n-1) S writes, then an N
// fetch ((n-1) S + 2 N).
void block_transfer(InsnCycles &c, unsigned n, bool load, bool pc) {
    if (n == 0) n = 1;
    if (load) {
        c.reads = static_cast<std::uint8_t>(n);
        c.internal = 1;
        if (pc) make_refill(c);
    } else {
        c.writes = static_cast<std::uint8_t>(n);
        c.fetch_n = true;
    }
}

}  // namespace

// ARM state, after the core's ARM instruction cycle table.
InsnCycles decode_arm(std::uint32_t insn, std::uint32_t pc) {
    const unsigned cond = insn >> 28;
    if (cond == 0xf) return exception_entry(false, true);  // (ARMv4: no unconditional space)
    InsnCycles c = plain(cond != 0xe);
    const unsigned rd = (insn >> 12) & 15, rn = (insn >> 16) & 15;
    const bool load = insn & (1u << 20);

    if ((insn & 0x0fc000f0) == 0x00000090) {  // MUL (1 S + m I), MLA (1 S + (m+1) I)
        c.mul_rs = static_cast<std::int8_t>((insn >> 8) & 15);
        c.internal = (insn & (1u << 21)) ? 1 : 0;
        return c;
    }
    if ((insn & 0x0f8000f0) == 0x00800090) {  // MULL (1 S + (m+1) I), MLAL (1 S + (m+2) I)
        c.mul_rs = static_cast<std::int8_t>((insn >> 8) & 15);
        c.mul_signed = insn & (1u << 22);
        c.internal = (insn & (1u << 21)) ? 2 : 1;
        return c;
    }
    if ((insn & 0x0fb00ff0) == 0x01000090) {  // SWP: read N, write N, I, S fetch (1 S + 2 N + 1 I)
        c.reads = 1;
        c.writes = 1;
        c.data_bytes = (insn & (1u << 22)) ? 1 : 4;
        c.internal = 1;
        return c;
    }
    if ((insn & 0x0ffffff0) == 0x012fff10) {  // BX: 2 S + 1 N
        make_refill(c);
        return c;
    }
    if ((insn & 0x0e000090) == 0x00000090 && (insn & 0x60)) {  // LDRH/STRH/LDRSB/LDRSH, as LDR/STR
        unsigned bytes = ((insn >> 5) & 3) == 2 ? 1 : 2;
        if (load) {
            single_load(c, bytes, rd == 15);
            c.literal = rn == 15;
        } else {
            single_store(c, bytes);
        }
        return c;
    }
    switch ((insn >> 25) & 7) {
    case 0:
    case 1: {  // data processing, MRS, MSR
        const unsigned op = (insn >> 21) & 15;
        const bool s = insn & (1u << 20);
        if (op >= 8 && op <= 11 && !s) return c;  // MRS / MSR: 1 S
        if (!(insn & (1u << 25)) && (insn & 0x10)) c.internal = 1;  // register-specified shift: + 1 I
        if (rd == 15 && !(op >= 8 && op <= 11)) make_refill(c);     // to PC: 2 S + 1 N (+ 1 I)
        return c;
    }
    case 2:
    case 3:  // single data transfer (with a register offset and bit 4 set: undefined)
        if ((insn & (1u << 25)) && (insn & 0x10)) return exception_entry(c.conditional, true);
        if (load) {
            single_load(c, (insn & (1u << 22)) ? 1 : 4, rd == 15);
            c.literal = rn == 15;
        } else {
            single_store(c, (insn & (1u << 22)) ? 1 : 4);
        }
        return c;
    case 4:
        block_transfer(c, static_cast<unsigned>(std::popcount(insn & 0xffff)), load, insn & (1u << 15));
        return c;
    case 5: {  // B, BL: 2 S + 1 N
        make_refill(c);
        std::int32_t off = static_cast<std::int32_t>(insn << 8) >> 6;
        c.has_target = true;
        c.branch_target = pc + 8 + static_cast<std::uint32_t>(off);
        return c;
    }
    case 6: return exception_entry(c.conditional, true);  // coprocessor transfers: no coprocessor here
    default:
        if (insn & (1u << 24)) return exception_entry(c.conditional, false);  // SWI
        return exception_entry(c.conditional, true);                          // coprocessor operations
    }
}

// Thumb state, after the core's Thumb instruction cycle table (each format as its ARM
// counterpart, fetches a halfword wide).
InsnCycles decode_thumb(std::uint16_t insn, std::uint32_t pc) {
    InsnCycles c = plain(false);
    const unsigned top = insn >> 8;
    if (insn < 0x4000) return c;  // shifts by immediate, add/subtract, immediates: 1 S
    if ((insn & 0xfc00) == 0x4000) {  // ALU operations
        const unsigned op = (insn >> 6) & 15;
        if (op == 2 || op == 3 || op == 4 || op == 7) c.internal = 1;  // shifts by register: 1 S + 1 I
        if (op == 13) c.mul_rs = static_cast<std::int8_t>(insn & 7);    // MUL (Rd is the multiplier): 1 S + m I
        return c;
    }
    if ((insn & 0xfc00) == 0x4400) {  // hi register operations, BX
        const unsigned op = (insn >> 8) & 3;
        const unsigned rd = (insn & 7) | ((insn >> 4) & 8);
        if (op == 3 || (op != 1 && rd == 15)) make_refill(c);  // BX, ADD/MOV to PC: 2 S + 1 N
        return c;
    }
    if ((insn & 0xf800) == 0x4800) {  // PC-relative load
        single_load(c, 4, false);
        c.literal = true;
        return c;
    }
    if ((insn & 0xf000) == 0x5000) {  // load/store with a register offset, sign-extended
        const unsigned op = (insn >> 9) & 7;  // STR STRH STRB LDSB LDR LDRH LDRB LDSH
        static constexpr std::uint8_t BYTES[] = {4, 2, 1, 1, 4, 2, 1, 2};
        if (op == 0 || op == 1 || op == 2) single_store(c, BYTES[op]);
        else single_load(c, BYTES[op], false);
        return c;
    }
    if ((insn & 0xe000) == 0x6000 || (insn & 0xf000) == 0x8000 || (insn & 0xf000) == 0x9000) {
        unsigned bytes = (insn & 0xe000) == 0x6000 ? ((insn & 0x1000) ? 1 : 4) : (insn & 0xf000) == 0x8000 ? 2 : 4;
        if (insn & 0x0800) single_load(c, bytes, false);
        else single_store(c, bytes);
        return c;
    }
    if ((insn & 0xf000) == 0xa000 || (insn & 0xff00) == 0xb000) return c;  // load address, add to SP: 1 S
    if ((insn & 0xf600) == 0xb400) {  // PUSH (with LR), POP (with PC)
        const bool pop = insn & 0x0800;
        const unsigned n = static_cast<unsigned>(std::popcount(insn & 0x1ffu));
        block_transfer(c, n, pop, pop && (insn & 0x100));
        return c;
    }
    if ((insn & 0xf000) == 0xc000) {  // LDMIA / STMIA
        block_transfer(c, static_cast<unsigned>(std::popcount(insn & 0xffu)), insn & 0x0800, false);
        return c;
    }
    if ((insn & 0xf000) == 0xd000) {
        if (top == 0xdf) return exception_entry(false, false);  // SWI
        if (top == 0xde) return exception_entry(false, true);   // undefined
        make_refill(c);                                          // conditional branch: 2 S + 1 N, or 1 S
        c.conditional = true;
        c.has_target = true;
        c.branch_target = pc + 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(insn & 0xff)) * 2);
        return c;
    }
    if ((insn & 0xf800) == 0xe000) {  // B: 2 S + 1 N
        make_refill(c);
        c.has_target = true;
        std::int32_t off = static_cast<std::int32_t>(static_cast<std::uint32_t>(insn & 0x7ff) << 21) >> 20;
        c.branch_target = pc + 4 + static_cast<std::uint32_t>(off);
        return c;
    }
    if ((insn & 0xf800) == 0xf000) return c;  // BL, first half: 1 S
    if ((insn & 0xf800) == 0xf800) {          // BL, second half: 2 S + 1 N
        make_refill(c);
        return c;
    }
    return exception_entry(false, true);
}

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
