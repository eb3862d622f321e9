#include "core/arm7tdmi/loops.h"

namespace vb::arm7 {

bool is_delay_loop(std::span<const Decoded> in, std::uint32_t head) {
    if (in.size() < DELAY_LOOP_LENGTH) return false;
    const Decoded &bne = in[5];
    if (bne.thumb || bne.op != Op::Branch || bne.cond != 1 || bne.link || bne.target != head) return false;
    for (unsigned i = 0; i < 5; ++i)
        if (in[i].cond != 14 || in[i].thumb) return false;
    const Decoded &ld = in[0];
    const auto same_transfer = [&](const Decoded &x, Op op) {
        return x.op == op && x.bytes == 4 && !x.sign_extend && x.pre && !x.writeback && !x.user && x.imm_operand &&
               x.rd == ld.rd && x.rn == ld.rn && x.imm == ld.imm && x.up == ld.up;
    };
    const unsigned t = ld.rd;
    if (!same_transfer(ld, Op::Load) || t == ld.rn || t >= 13 || ld.rn == 15) return false;
    const Decoded &sub = in[1], &cmp = in[4];
    return sub.op == Op::DataProc && sub.alu == 2 && !sub.set_flags && sub.imm_operand && sub.imm == 1 && sub.rd == t &&
           sub.rn == t && same_transfer(in[2], Op::Store) && same_transfer(in[3], Op::Load) && cmp.op == Op::DataProc &&
           cmp.alu == 10 && cmp.set_flags && cmp.imm_operand && cmp.imm == 0 && cmp.rn == t;
}

bool is_poll_loop(std::span<const Decoded> in, std::uint32_t head) {
    if (in.size() < POLL_LOOP_LENGTH) return false;
    const Decoded &ld = in[0], &t = in[1], &b = in[2];
    if (b.thumb || b.op != Op::Branch || b.cond >= 14 || b.link || b.target != head) return false;
    return !ld.thumb && !t.thumb && ld.cond == 14 && ld.op == Op::Load && ld.imm_operand && ld.pre && !ld.writeback &&
           !ld.user && !ld.sign_extend && ld.rd < 13 && ld.rd != ld.rn && ld.rn != 15 && t.cond == 14 &&
           t.op == Op::DataProc && t.alu >= 8 && t.alu <= 11 && t.set_flags && t.imm_operand && t.rn == ld.rd &&
           t.rd == NO_REG;
}

}  // namespace vb::arm7
