// The ARMv4T decoder: one instruction word into its class, operands and cycle classes. The
// encodings follow the ARM Architecture Reference Manual's ARMv4T instruction set; anything
// outside them (ARMv5 and later, Thumb-2, coprocessors) is Op::Undefined.
#include <bit>

#include "core/arm7tdmi/arm7tdmi.h"

namespace vb::arm7 {

bool valid_mode(std::uint32_t m) {
    switch (m & 0x1f) {
    case 0x10: case 0x11: case 0x12: case 0x13: case 0x17: case 0x1b: case 0x1f: return true;
    default: return false;
    }
}

namespace {

constexpr std::uint32_t bit(std::uint32_t v, unsigned n) { return (v >> n) & 1; }
constexpr std::uint32_t bits(std::uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((2u << (hi - lo)) - 1); }
constexpr std::uint8_t reg(std::uint32_t v, unsigned lo) { return static_cast<std::uint8_t>((v >> lo) & 15); }

// The cycle classes (the ARM7TDMI TRM's instruction cycle timings, chapter "Instruction Cycle
// Timings"), in the form core/cycles.h uses.
void set_cycles(Decoded &d) {
    InsnCycles &c = d.cycles;
    c = InsnCycles{};
    c.conditional = d.cond != 14;
    auto refill = [&] {
        c.refill = true;
        c.writes_pc = true;
        c.has_target = d.has_target;
        c.branch_target = d.target;
    };
    switch (d.op) {
    case Op::Undefined:  // 2 S + 1 I + 1 N
        refill();
        c.vector = true;
        c.internal = 1;
        break;
    case Op::Swi:  // 2 S + 1 N
        refill();
        c.vector = true;
        break;
    case Op::DataProc:
        if (d.shift_by_reg) c.internal = 1;
        if (d.writes_pc) refill();
        break;
    case Op::Mrs:
    case Op::Msr: break;
    case Op::Mul:  // 1 S + m I (+1 I accumulating)
        c.mul_rs = static_cast<std::int8_t>(d.rs);
        c.internal = d.accumulate ? 1 : 0;
        break;
    case Op::MulLong:  // 1 S + (m+1) I (+1 I accumulating)
        c.mul_rs = static_cast<std::int8_t>(d.rs);
        c.mul_signed = d.signed_mul;
        c.internal = d.accumulate ? 2 : 1;
        break;
    case Op::Swap:  // 1 S + 2 N + 1 I
        c.reads = 1;
        c.writes = 1;
        c.data_bytes = d.bytes;
        c.internal = 1;
        break;
    case Op::Load:  // 1 S + 1 N + 1 I; to PC 2 S + 2 N + 1 I
        c.reads = 1;
        c.data_bytes = d.bytes;
        c.internal = 1;
        c.literal = d.rn == 15;
        if (d.writes_pc) refill();
        break;
    case Op::Store:  // 2 N
        c.writes = 1;
        c.data_bytes = d.bytes;
        c.fetch_n = true;
        break;
    case Op::LoadMultiple: {  // n S + 1 N + 1 I; with PC (n+1) S + 2 N + 1 I
        unsigned n = static_cast<unsigned>(std::popcount(d.reg_list));
        c.reads = static_cast<std::uint8_t>(n ? n : 1);
        c.internal = 1;
        if (d.writes_pc) refill();
        break;
    }
    case Op::StoreMultiple: {  // (n-1) S + 2 N
        unsigned n = static_cast<unsigned>(std::popcount(d.reg_list));
        c.writes = static_cast<std::uint8_t>(n ? n : 1);
        c.fetch_n = true;
        break;
    }
    case Op::Branch:
    case Op::BranchExchange:
    case Op::ThumbBlLow: refill(); break;  // 2 S + 1 N
    case Op::ThumbBlHigh: break;           // 1 S
    }
}

Decoded undefined(Decoded d) {
    Decoded u;
    u.thumb = d.thumb;
    u.cond = d.cond;
    u.op = Op::Undefined;
    u.writes_pc = true;
    u.has_target = true;
    u.target = 0x04;
    return u;
}

// A coprocessor instruction: the undefined trap (no coprocessor), named for the readers of code.
Decoded coprocessor(Decoded d, CoprocOp op, std::uint32_t insn) {
    Decoded u = undefined(d);
    u.cp_op = op;
    u.cp_num = static_cast<std::uint8_t>(bits(insn, 11, 8));
    return u;
}

// ARM data processing operand 2 (bits 11..0, bit 25 the immediate form).
void operand2(Decoded &d, std::uint32_t insn) {
    if (bit(insn, 25)) {
        d.imm_operand = true;
        d.rotate = static_cast<std::uint8_t>(2 * bits(insn, 11, 8));
        d.imm = std::rotr(bits(insn, 7, 0), d.rotate);
    } else {
        d.rm = reg(insn, 0);
        d.shift_type = static_cast<std::uint8_t>(bits(insn, 6, 5));
        if (bit(insn, 4)) {
            d.shift_by_reg = true;
            d.rs = reg(insn, 8);
        } else {
            d.shift_imm = static_cast<std::uint8_t>(bits(insn, 11, 7));
        }
    }
}

Decoded decode_arm(std::uint32_t insn, std::uint32_t pc) {
    Decoded d;
    d.cond = static_cast<std::uint8_t>(insn >> 28);
    if (d.cond == 15) {  // ARMv5's unconditional space, unpredictable on v4: the trap, always
        d.cond = 14;
        return undefined(d);
    }
    const bool L = bit(insn, 20);
    switch (bits(insn, 27, 25)) {
    case 0:
        if ((insn & 0x90) == 0x90) {  // the multiply / swap / halfword space
            const unsigned sh = bits(insn, 6, 5);
            if (sh == 0) {
                if (bits(insn, 24, 22) == 0) {  // MUL, MLA
                    d.op = Op::Mul;
                    d.accumulate = bit(insn, 21);
                    d.set_flags = bit(insn, 20);
                    d.rd = reg(insn, 16);
                    d.rn = reg(insn, 12);
                    d.rs = reg(insn, 8);
                    d.rm = reg(insn, 0);
                    return d;
                }
                if (bits(insn, 24, 23) == 1) {  // UMULL, UMLAL, SMULL, SMLAL
                    d.op = Op::MulLong;
                    d.signed_mul = bit(insn, 22);
                    d.accumulate = bit(insn, 21);
                    d.set_flags = bit(insn, 20);
                    d.rd = reg(insn, 16);  // RdHi
                    d.rn = reg(insn, 12);  // RdLo
                    d.rs = reg(insn, 8);
                    d.rm = reg(insn, 0);
                    return d;
                }
                if ((insn & 0x0fb00ff0) == 0x01000090) {  // SWP, SWPB
                    d.op = Op::Swap;
                    d.bytes = bit(insn, 22) ? 1 : 4;
                    d.rn = reg(insn, 16);
                    d.rd = reg(insn, 12);
                    d.rm = reg(insn, 0);
                    return d;
                }
                return undefined(d);  // UMAAL, LDREX/STREX and the like
            }
            // LDRH, STRH, LDRSB, LDRSH (stores of SB/SH are ARMv5's LDRD/STRD)
            if (!L && sh != 1) return undefined(d);
            if (!bit(insn, 24) && bit(insn, 21)) return undefined(d);  // post-indexed with W: none on v4
            d.op = L ? Op::Load : Op::Store;
            d.bytes = sh == 2 ? 1 : 2;
            d.sign_extend = sh != 1;
            d.pre = bit(insn, 24);
            d.up = bit(insn, 23);
            d.writeback = !d.pre || bit(insn, 21);
            d.rn = reg(insn, 16);
            d.rd = reg(insn, 12);
            if (bit(insn, 22)) {
                d.imm_operand = true;
                d.imm = (bits(insn, 11, 8) << 4) | bits(insn, 3, 0);
            } else {
                d.rm = reg(insn, 0);
            }
            d.writes_pc = L && d.rd == 15;
            return d;
        }
        [[fallthrough]];
    case 1: {
        const unsigned op = bits(insn, 24, 21);
        if (op >= 8 && op <= 11 && !L) {  // the miscellaneous space: MRS, MSR, BX
            if ((insn & 0x0fbf0fff) == 0x010f0000) {
                d.op = Op::Mrs;
                d.spsr = bit(insn, 22);
                d.rd = reg(insn, 12);
                return d;
            }
            if ((insn & 0x0fb0fff0) == 0x0120f000 || (insn & 0x0fb0f000) == 0x0320f000) {
                d.op = Op::Msr;
                d.spsr = bit(insn, 22);
                d.field_mask = static_cast<std::uint8_t>(bits(insn, 19, 16));
                if (bit(insn, 25)) {
                    d.imm_operand = true;
                    d.imm = std::rotr(bits(insn, 7, 0), 2 * bits(insn, 11, 8));
                } else {
                    d.rm = reg(insn, 0);
                }
                return d;
            }
            if ((insn & 0x0ffffff0) == 0x012fff10) {
                d.op = Op::BranchExchange;
                d.rm = reg(insn, 0);
                d.writes_pc = true;
                return d;
            }
            return undefined(d);  // CLZ, BLX, BKPT, QADD, SMLAxy, MOVW, MOVT ...
        }
        d.op = Op::DataProc;
        d.alu = static_cast<std::uint8_t>(op);
        d.set_flags = L;
        d.rn = reg(insn, 16);
        d.rd = reg(insn, 12);
        operand2(d, insn);
        if (op == 13 || op == 15) d.rn = NO_REG;
        if (op >= 8 && op <= 11) d.rd = NO_REG;
        d.writes_pc = d.rd == 15;
        return d;
    }
    case 2:
    case 3:
        if (bit(insn, 25) && bit(insn, 4)) return undefined(d);  // (ARMv6's media space)
        d.op = L ? Op::Load : Op::Store;
        d.bytes = bit(insn, 22) ? 1 : 4;
        d.pre = bit(insn, 24);
        d.up = bit(insn, 23);
        d.writeback = !d.pre || bit(insn, 21);
        d.user = !d.pre && bit(insn, 21);  // LDRT, STRT
        d.rn = reg(insn, 16);
        d.rd = reg(insn, 12);
        if (bit(insn, 25)) {
            d.rm = reg(insn, 0);
            d.shift_type = static_cast<std::uint8_t>(bits(insn, 6, 5));
            d.shift_imm = static_cast<std::uint8_t>(bits(insn, 11, 7));
        } else {
            d.imm_operand = true;
            d.imm = bits(insn, 11, 0);
        }
        d.writes_pc = L && d.rd == 15;
        return d;
    case 4:
        d.op = L ? Op::LoadMultiple : Op::StoreMultiple;
        d.pre = bit(insn, 24);
        d.up = bit(insn, 23);
        d.user = bit(insn, 22);
        d.writeback = bit(insn, 21);
        d.rn = reg(insn, 16);
        d.reg_list = static_cast<std::uint16_t>(insn & 0xffff);
        // (an empty list transfers r15 on the ARM7TDMI)
        d.writes_pc = L && (d.reg_list == 0 || (d.reg_list & 0x8000));
        return d;
    case 5:
        d.op = Op::Branch;
        d.link = bit(insn, 24);
        d.writes_pc = true;
        d.has_target = true;
        d.target = pc + 8 + static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 8) >> 6);
        return d;
    case 6: return coprocessor(d, CoprocOp::LdcStc, insn);  // LDC, STC
    default:
        if (bit(insn, 24)) {
            d.op = Op::Swi;
            d.imm = insn & 0xffffff;
            d.writes_pc = true;
            d.has_target = true;
            d.target = 0x08;
            return d;
        }
        return coprocessor(d, !bit(insn, 4) ? CoprocOp::Cdp : L ? CoprocOp::Mrc : CoprocOp::Mcr, insn);
    }
}

Decoded alu(std::uint8_t op, std::uint8_t rd, std::uint8_t rn, bool s) {
    Decoded d;
    d.thumb = true;
    d.op = Op::DataProc;
    d.alu = op;
    d.rd = rd;
    d.rn = rn;
    d.set_flags = s;
    return d;
}

Decoded transfer(bool load, unsigned bytes, std::uint8_t rd, std::uint8_t rn) {
    Decoded d;
    d.thumb = true;
    d.op = load ? Op::Load : Op::Store;
    d.bytes = static_cast<std::uint8_t>(bytes);
    d.rd = rd;
    d.rn = rn;
    return d;
}

enum : std::uint8_t { AND = 0, EOR, SUB, RSB, ADD, ADC, SBC, RSC, TST, TEQ, CMP, CMN, ORR, MOV, BIC, MVN };

Decoded decode_thumb(std::uint32_t insn, std::uint32_t pc) {
    insn &= 0xffff;
    const std::uint8_t r0 = insn & 7, r3 = (insn >> 3) & 7, r6 = (insn >> 6) & 7, r8 = (insn >> 8) & 7;
    Decoded d;
    d.thumb = true;
    switch (insn >> 13) {
    case 0:
        if (bits(insn, 12, 11) == 3) {  // ADD/SUB register or 3-bit immediate
            d = alu(bit(insn, 9) ? SUB : ADD, r0, r3, true);
            if (bit(insn, 10)) {
                d.imm_operand = true;
                d.imm = r6;
            } else {
                d.rm = r6;
            }
        } else {  // LSL/LSR/ASR by an immediate
            d = alu(MOV, r0, NO_REG, true);
            d.rm = r3;
            d.shift_type = static_cast<std::uint8_t>(bits(insn, 12, 11));
            d.shift_imm = static_cast<std::uint8_t>(bits(insn, 10, 6));
        }
        break;
    case 1: {  // MOV/CMP/ADD/SUB with an 8-bit immediate
        static constexpr std::uint8_t ops[4] = {MOV, CMP, ADD, SUB};
        const std::uint8_t op = ops[bits(insn, 12, 11)];
        d = alu(op, op == CMP ? NO_REG : r8, op == MOV ? NO_REG : r8, true);
        d.imm_operand = true;
        d.imm = insn & 0xff;
        break;
    }
    case 2:
        if (bits(insn, 12, 10) == 0) {  // ALU operations
            const unsigned op = bits(insn, 9, 6);
            switch (op) {
            case 2: case 3: case 4: case 7:  // LSL LSR ASR ROR by a register
                d = alu(MOV, r0, NO_REG, true);
                d.rm = r0;
                d.rs = r3;
                d.shift_by_reg = true;
                d.shift_type = static_cast<std::uint8_t>(op == 2 ? 0 : op == 3 ? 1 : op == 4 ? 2 : 3);
                break;
            case 9:  // NEG: RSB Rd, Rs, #0
                d = alu(RSB, r0, r3, true);
                d.imm_operand = true;
                d.imm = 0;
                break;
            case 13:  // MUL
                d.op = Op::Mul;
                d.set_flags = true;
                d.rd = r0;  // (MULS Rd, Rm, Rd: the multiplier, which sets m, is Rd)
                d.rm = r3;
                d.rs = r0;
                break;
            default: {
                static constexpr std::uint8_t ops[16] = {AND, EOR, 0, 0, 0, ADC, SBC, 0, TST, 0, CMP, CMN, ORR, 0, BIC, MVN};
                const std::uint8_t o = ops[op];
                const bool cmp = o == TST || o == CMP || o == CMN;
                d = alu(o, cmp ? NO_REG : r0, o == MVN ? NO_REG : r0, true);
                d.rm = r3;
            }
            }
            break;
        }
        if (bits(insn, 12, 10) == 1) {  // hi register operations, BX
            const std::uint8_t rd = static_cast<std::uint8_t>(r0 | (bit(insn, 7) << 3));
            const std::uint8_t rm = static_cast<std::uint8_t>(r3 | (bit(insn, 6) << 3));
            switch (bits(insn, 9, 8)) {
            case 0: d = alu(ADD, rd, rd, false); break;
            case 1: d = alu(CMP, NO_REG, rd, true); break;
            case 2: d = alu(MOV, rd, NO_REG, false); break;
            default:
                if (bit(insn, 7)) return undefined(d);  // BLX (ARMv5)
                d.op = Op::BranchExchange;
                d.rm = rm;
                d.writes_pc = true;
                set_cycles(d);
                return d;
            }
            d.rm = rm;
            d.writes_pc = d.rd == 15;
            break;
        }
        if (bits(insn, 12, 11) == 1) {  // LDR Rd, [PC, #imm]
            d = transfer(true, 4, r8, 15);
            d.imm_operand = true;
            d.imm = (insn & 0xff) << 2;
            d.pc_aligned = true;
            break;
        }
        if (!bit(insn, 9)) {  // LDR/STR/LDRB/STRB with a register offset
            d = transfer(bit(insn, 11), bit(insn, 10) ? 1 : 4, r0, r3);
        } else {  // STRH/LDRSB/LDRH/LDRSH
            switch (bits(insn, 11, 10)) {
            case 0: d = transfer(false, 2, r0, r3); break;
            case 1: d = transfer(true, 1, r0, r3); d.sign_extend = true; break;
            case 2: d = transfer(true, 2, r0, r3); break;
            default: d = transfer(true, 2, r0, r3); d.sign_extend = true; break;
            }
        }
        d.rm = r6;
        break;
    case 3: {  // LDR/STR/LDRB/STRB with a 5-bit immediate
        const bool byte = bit(insn, 12);
        d = transfer(bit(insn, 11), byte ? 1 : 4, r0, r3);
        d.imm_operand = true;
        d.imm = bits(insn, 10, 6) << (byte ? 0 : 2);
        break;
    }
    case 4:
        if (!bit(insn, 12)) {  // LDRH/STRH with an immediate
            d = transfer(bit(insn, 11), 2, r0, r3);
            d.imm_operand = true;
            d.imm = bits(insn, 10, 6) << 1;
        } else {  // SP-relative
            d = transfer(bit(insn, 11), 4, r8, 13);
            d.imm_operand = true;
            d.imm = (insn & 0xff) << 2;
        }
        break;
    case 5:
        if (!bit(insn, 12)) {  // ADD Rd, PC/SP, #imm
            const bool sp = bit(insn, 11);
            d = alu(ADD, r8, sp ? 13 : 15, false);
            d.imm_operand = true;
            d.imm = (insn & 0xff) << 2;
            d.pc_aligned = !sp;
            break;
        }
        if (bits(insn, 11, 8) == 0) {  // ADD SP, #+/-imm
            d = alu(bit(insn, 7) ? SUB : ADD, 13, 13, false);
            d.imm_operand = true;
            d.imm = (insn & 0x7f) << 2;
            break;
        }
        if (bits(insn, 10, 9) == 2) {  // PUSH, POP
            const bool pop = bit(insn, 11);
            d.op = pop ? Op::LoadMultiple : Op::StoreMultiple;
            d.rn = 13;
            d.writeback = true;
            d.pre = !pop;
            d.up = pop;
            d.reg_list = static_cast<std::uint16_t>((insn & 0xff) | (bit(insn, 8) ? (pop ? 0x8000 : 0x4000) : 0));
            d.writes_pc = pop && (d.reg_list == 0 || (d.reg_list & 0x8000));
            break;
        }
        return undefined(d);  // CBZ, CBNZ, SXTH, REV, CPS, BKPT, IT and the hints ...
    case 6:
        if (!bit(insn, 12)) {  // LDMIA/STMIA Rb!
            d.op = bit(insn, 11) ? Op::LoadMultiple : Op::StoreMultiple;
            d.rn = r8;
            d.writeback = true;
            d.pre = false;
            d.up = true;
            d.reg_list = static_cast<std::uint16_t>(insn & 0xff);
            d.writes_pc = d.op == Op::LoadMultiple && d.reg_list == 0;
            break;
        }
        d.cond = static_cast<std::uint8_t>(bits(insn, 11, 8));
        if (d.cond == 15) {  // SWI
            d.cond = 14;
            d.op = Op::Swi;
            d.imm = insn & 0xff;
            d.writes_pc = true;
            d.has_target = true;
            d.target = 0x08;
            break;
        }
        if (d.cond == 14) return undefined(d);  // (the permanently undefined space)
        d.op = Op::Branch;
        d.writes_pc = true;
        d.has_target = true;
        d.target = pc + 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 24) >> 23);
        break;
    default:
        switch (bits(insn, 12, 11)) {
        case 0:  // B
            d.op = Op::Branch;
            d.writes_pc = true;
            d.has_target = true;
            d.target = pc + 4 + static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 21) >> 20);
            break;
        case 1: return undefined(d);  // BLX's second half (ARMv5)
        case 2:
            d.op = Op::ThumbBlHigh;
            d.imm = static_cast<std::uint32_t>(static_cast<std::int32_t>(insn << 21) >> 9);
            break;
        default:
            d.op = Op::ThumbBlLow;
            d.imm = (insn & 0x7ff) << 1;
            d.link = true;
            d.writes_pc = true;
            break;
        }
    }
    d.thumb = true;
    set_cycles(d);
    return d;
}

}  // namespace

Decoded decode(std::uint32_t insn, std::uint32_t pc, bool thumb) {
    Decoded d = thumb ? decode_thumb(insn, pc) : decode_arm(insn, pc);
    d.thumb = thumb;
    set_cycles(d);
    return d;
}

}  // namespace vb::arm7
