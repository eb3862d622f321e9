#include "core/arm_store.h"

#include <bit>

#include "core/bus.h"

namespace vb {

namespace {

// The shifted register offset of a single data transfer (shift by an immediate only).
std::uint32_t shifted_offset(std::uint32_t insn, const std::function<std::uint32_t(unsigned)> &reg, bool carry) {
    std::uint32_t rm = reg(insn & 0xf);
    unsigned amount = (insn >> 7) & 0x1f;
    switch ((insn >> 5) & 3) {
    case 0: return rm << amount;                                            // LSL
    case 1: return amount ? rm >> amount : 0;                               // LSR (#0 = #32)
    case 2: return amount ? std::uint32_t(std::int32_t(rm) >> amount)       // ASR (#0 = #32)
                          : (rm & 0x80000000u ? ~0u : 0u);
    default: return amount ? std::rotr(rm, static_cast<int>(amount))        // ROR, RRX
                           : (rm >> 1) | (carry ? 0x80000000u : 0u);
    }
}

}  // namespace

StoreEffect decode_store(std::uint32_t insn, const std::function<std::uint32_t(unsigned)> &reg, bool carry) {
    StoreEffect e;
    unsigned rn = (insn >> 16) & 0xf, rd = (insn >> 12) & 0xf;
    std::uint32_t base = reg(rn);

    if ((insn & 0x0fb00ff0) == 0x01000090) {  // SWP / SWPB
        e.transfer = e.store = true;
        e.swap_byte = insn & (1u << 22);
        e.addr = base;
        e.size = e.swap_byte ? 1 : 4;
        e.value = reg(insn & 0xf);
        e.swap_dest = static_cast<int>(rd);
        return e;
    }
    if ((insn & 0x0e000000) == 0x08000000) {  // LDM / STM
        bool pre = insn & (1u << 24), up = insn & (1u << 23), wb = insn & (1u << 21);
        unsigned n = static_cast<unsigned>(std::popcount(insn & 0xffffu));
        std::uint32_t span = 4 * n;
        e.transfer = e.multiple = true;
        e.store = !(insn & (1u << 20));
        e.size = span;
        e.addr = up ? base + (pre ? 4 : 0) : base - span + (pre ? 0 : 4);
        if (wb) {
            e.writeback = static_cast<int>(rn);
            e.writeback_value = up ? base + span : base - span;
        }
        return e;
    }
    if ((insn & 0x0c000000) == 0x04000000) {  // LDR / STR / LDRB / STRB
        bool imm = !(insn & (1u << 25));
        if (!imm && (insn & 0x10)) return e;  // register-specified shift: undefined here
        bool pre = insn & (1u << 24), up = insn & (1u << 23), byte = insn & (1u << 22), wb = insn & (1u << 21);
        std::uint32_t off = imm ? (insn & 0xfff) : shifted_offset(insn, reg, carry);
        std::uint32_t moved = up ? base + off : base - off;
        e.transfer = true;
        e.store = !(insn & (1u << 20));
        e.addr = pre ? moved : base;
        e.size = byte ? 1 : 4;
        e.value = byte ? reg(rd) & 0xff : reg(rd);
        if (!pre || wb) {
            e.writeback = static_cast<int>(rn);
            e.writeback_value = moved;
        }
        return e;
    }
    if ((insn & 0x0e000090) == 0x00000090 && (insn & 0x60)) {  // LDRH / STRH / LDRSB / LDRSH
        bool load = insn & (1u << 20);
        if (!load && (insn & 0x60) != 0x20) return e;  // ARMv5's LDRD/STRD
        bool pre = insn & (1u << 24), up = insn & (1u << 23), imm = insn & (1u << 22), wb = insn & (1u << 21);
        std::uint32_t off = imm ? (((insn >> 4) & 0xf0) | (insn & 0xf)) : reg(insn & 0xf);
        std::uint32_t moved = up ? base + off : base - off;
        e.transfer = true;
        e.store = !load;
        e.addr = pre ? moved : base;
        e.size = (insn & 0x60) == 0x40 ? 1 : 2;
        e.value = reg(rd) & 0xffff;
        if (!pre || wb) {
            e.writeback = static_cast<int>(rn);
            e.writeback_value = moved;
        }
        return e;
    }
    return e;
}

StoreEffect decode_thumb_store(std::uint16_t insn, const std::function<std::uint32_t(unsigned)> &reg) {
    StoreEffect e;
    unsigned rd = insn & 7, rb = (insn >> 3) & 7;
    auto single = [&](std::uint32_t addr, unsigned size, bool load) {
        e.transfer = true;
        e.store = !load;
        e.addr = addr;
        e.size = size;
        e.value = reg(rd) & lane_mask(size);
    };
    if ((insn & 0xf800) == 0x4800) {  // LDR rd, [pc, #imm8 * 4]
        rd = (insn >> 8) & 7;
        single(((reg(15) & ~3u) + (insn & 0xffu) * 4), 4, true);
    } else if ((insn & 0xf000) == 0x5000) {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        static constexpr unsigned SIZE[8] = {4, 2, 1, 1, 4, 2, 1, 2};
        unsigned op = (insn >> 9) & 7;
        single(reg(rb) + reg((insn >> 6) & 7), SIZE[op], op >= 3);
    } else if ((insn & 0xe000) == 0x6000) {  // STR LDR STRB LDRB rd, [rb, #imm5 (* 4)]
        bool byte = insn & 0x1000;
        std::uint32_t off = (insn >> 6) & 0x1f;
        single(reg(rb) + (byte ? off : off * 4), byte ? 1 : 4, insn & 0x0800);
    } else if ((insn & 0xf000) == 0x8000) {  // STRH LDRH rd, [rb, #imm5 * 2]
        single(reg(rb) + ((insn >> 6) & 0x1f) * 2, 2, insn & 0x0800);
    } else if ((insn & 0xf000) == 0x9000) {  // STR LDR rd, [sp, #imm8 * 4]
        rd = (insn >> 8) & 7;
        single(reg(13) + (insn & 0xffu) * 4, 4, insn & 0x0800);
    } else if ((insn & 0xf600) == 0xb400) {  // PUSH {rlist, lr} / POP {rlist, pc}
        bool load = insn & 0x0800;
        unsigned n = static_cast<unsigned>(std::popcount(insn & 0x1ffu));
        std::uint32_t sp = reg(13);
        e.transfer = e.multiple = true;
        e.store = !load;
        e.size = 4 * n;
        e.addr = load ? sp : sp - 4 * n;
        e.writeback = 13;
        e.writeback_value = load ? sp + 4 * n : sp - 4 * n;
    } else if ((insn & 0xf000) == 0xc000) {  // STMIA LDMIA rb!, {rlist}
        rb = (insn >> 8) & 7;
        unsigned n = static_cast<unsigned>(std::popcount(insn & 0xffu));
        e.transfer = e.multiple = true;
        e.store = !(insn & 0x0800);
        e.size = 4 * n;
        e.addr = reg(rb);
        if (e.store || !(insn >> rb & 1)) {  // (a loaded base is not written back)
            e.writeback = static_cast<int>(rb);
            e.writeback_value = reg(rb) + 4 * n;
        }
    }
    return e;
}

// The ARM condition field against the CPSR's flags.
bool condition_passed(std::uint32_t insn, std::uint32_t cpsr) {
    bool n = cpsr >> 31 & 1, z = cpsr >> 30 & 1, c = cpsr >> 29 & 1, v = cpsr >> 28 & 1;
    switch (insn >> 28) {
    case 0x0: return z;
    case 0x1: return !z;
    case 0x2: return c;
    case 0x3: return !c;
    case 0x4: return n;
    case 0x5: return !n;
    case 0x6: return v;
    case 0x7: return !v;
    case 0x8: return c && !z;
    case 0x9: return !c || z;
    case 0xa: return n == v;
    case 0xb: return n != v;
    case 0xc: return !z && n == v;
    case 0xd: return z || n != v;
    case 0xe: return true;
    default: return false;  // never (ARMv4)
    }
}

}  // namespace vb
