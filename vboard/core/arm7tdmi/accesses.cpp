#include "core/arm7tdmi/accesses.h"

#include <bit>

#include "core/arm7tdmi/operands.h"

namespace vb::arm7 {

Accesses data_accesses(const Decoded &d, std::uint32_t pc, std::uint32_t cpsr, const RegisterView &regs) {
    Accesses a;
    a.transfer = transfers_data(d);
    if (!a.transfer) return a;
    a.passed = condition_passes(d.cond, cpsr);
    if (!a.passed) return a;
    const std::uint32_t mode = cpsr & PSR_MODE;
    const bool user_mode = mode == static_cast<std::uint32_t>(Mode::Usr);
    const bool single = d.op == Op::Load || d.op == Op::Store;
    a.privileged = !user_mode && !(single && d.user);
    const std::uint32_t r15 = pc + (d.thumb ? 4 : 8);
    auto reg = [&](unsigned r) { return r == 15 ? r15 : regs.reg(r); };
    auto put = [&](std::uint32_t addr, unsigned bytes, bool write, unsigned r, std::uint32_t value) {
        if (bytes < 4) value &= (1u << (8 * bytes)) - 1;
        a.at[a.count++] = DataAccess{addr, static_cast<std::uint8_t>(bytes), write, static_cast<std::uint8_t>(r), value};
    };
    if (single) {
        std::uint32_t base = reg(d.rn);
        if (d.rn == 15 && d.pc_aligned) base &= ~3u;
        std::uint32_t off = d.imm;
        if (!d.imm_operand) {
            std::uint32_t c = (cpsr >> 29) & 1;
            off = shift_by_imm(reg(d.rm), d.shift_type, d.shift_imm, c);
        }
        const std::uint32_t moved = d.up ? base + off : base - off;
        const bool store = d.op == Op::Store;
        put(d.pre ? moved : base, d.bytes, store, d.rd, store ? (d.rd == 15 ? r15 + 4 : reg(d.rd)) : 0);
        if (d.writeback && d.rn != 15) {
            a.base = d.rn;
            a.base_value = moved;
        }
        return a;
    }
    if (d.op == Op::Swap) {
        const std::uint32_t addr = reg(d.rn);
        put(addr, d.bytes, false, d.rd, 0);
        put(addr, d.bytes, true, d.rm, reg(d.rm));
        return a;
    }
    const BlockSpan b = block_span(d, reg(d.rn));
    const std::uint32_t list = b.list, wb = b.writeback;
    std::uint32_t addr = b.addr;
    const bool load = d.op == Op::LoadMultiple;
    const bool user_bank = d.user && !(load && (list & 0x8000)) && !user_mode &&
                           mode != static_cast<std::uint32_t>(Mode::Sys);
    const unsigned first = static_cast<unsigned>(std::countr_zero(list));
    for (unsigned i = first; i < 16; ++i) {
        if (!(list & (1u << i))) continue;
        std::uint32_t v = 0;
        if (!load) {
            v = i == 15 ? r15 + 4 : user_bank && i >= 8 ? regs.user_reg(i) : reg(i);
            if (i == d.rn && d.writeback && i != first) v = wb;
        }
        put(addr, 4, !load, i, v);
        addr += 4;
    }
    if (d.writeback && d.rn != 15) {
        a.base = d.rn;
        a.base_value = wb;
    }
    return a;
}

}  // namespace vb::arm7
