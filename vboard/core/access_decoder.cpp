#include "core/access_decoder.h"

#include <functional>

#include "core/arm_store.h"
#include "core/cpu.h"
#include "core/memory.h"

namespace vb {

void AccessDecoder::forget_code() {
    for (auto &bc : code_cache_) bc.start = bc.end = 0;
}

// The loads and stores of a block.
const AccessDecoder::BlockCode &AccessDecoder::block_code(std::uint32_t start, std::uint32_t end) {
    BlockCode &bc = code_cache_[(start >> 2) % code_cache_.size()];
    if (bc.start == start && bc.end == end) return bc;
    bc.start = start;
    bc.end = end;
    bc.transfers.clear();
    std::uint32_t words = (end - start) / 4;
    std::vector<std::uint32_t> &code = code_buf_;
    code.resize(words);
    if (words && mem_.read(start, code.data(), 4 * words)) {
        for (std::uint32_t i = 0; i < words; ++i) {
            std::uint32_t insn = code[i];
            if ((insn & 0x0c000000) == 0x04000000 || (insn & 0x0e000000) == 0x08000000 ||
                (insn & 0x0e000090) == 0x00000090)
                bc.transfers.push_back({start + 4 * i, insn});
        }
    }
    return bc;
}

void AccessDecoder::locate(std::uint32_t addr, bool write, std::uint32_t start, std::uint32_t end) {
    const BlockCode &bc = block_code(start, end);
    if (bc.transfers.size() == 1) {  // (the usual case: nothing to tell apart)
        insn_pc_ = bc.transfers[0].first;
        insn_ = bc.transfers[0].second;
        return;
    }
    struct Regs {
        const Cpu *cpu;
        std::uint32_t pc = 0, have = 0, v[16] = {};
    } r{&cpu_};
    auto reg = [p = &r](unsigned n) -> std::uint32_t {
        if (n == 15) return p->pc + 8;
        if (!(p->have >> n & 1)) {
            p->v[n] = p->cpu->reg(static_cast<Reg>(n));
            p->have |= 1u << n;
        }
        return p->v[n];
    };
    const std::function<std::uint32_t(unsigned)> regf = reg;
    std::uint32_t cpsr = 0;
    bool have_cpsr = false;
    std::uint32_t from = insn_pc_ & 1 ? start : insn_pc_;
    for (const auto &[pc, insn] : bc.transfers) {
        if (pc < from) continue;
        if (!have_cpsr) {
            cpsr = cpu_.reg(CPSR);
            have_cpsr = true;
            if (cpsr & CPSR_T) return;  // Thumb code: not decoded
        }
        r.pc = pc;
        StoreEffect e = decode_store(insn, regf, cpsr >> 29 & 1);
        if (!e.transfer || (e.store != write && e.swap_dest < 0)) continue;  // (SWP: both)
        std::uint32_t lo = e.addr & ~3u;
        std::uint64_t hi = std::uint64_t(e.addr) + e.size;
        if (addr < lo || addr >= hi) continue;
        if (pc == insn_pc_ && addr <= last_access_) continue;
        if (!condition_passed(insn, cpsr)) continue;
        insn_pc_ = pc;
        insn_ = insn;
        last_access_ = addr;
        return;
    }
}

}  // namespace vb
