#include "core/access_decoder.h"

#include <cstring>

#include "core/cpu.h"
#include "core/memory.h"

namespace vb {

void AccessDecoder::forget_code() {
    for (auto &bc : code_cache_) bc.start = bc.end = 0;
}

// The loads and stores of a block.
const AccessDecoder::BlockCode &AccessDecoder::block_code(std::uint32_t start, std::uint32_t end, bool thumb) {
    BlockCode &bc = code_cache_[(start >> (thumb ? 1 : 2)) % code_cache_.size()];
    if (bc.start == start && bc.end == end && bc.thumb == thumb) return bc;
    bc.start = start;
    bc.end = end;
    bc.thumb = thumb;
    bc.transfers.clear();
    const std::uint32_t width = thumb ? 2 : 4, n = (end - start) / width;
    std::vector<std::uint8_t> &code = code_buf_;
    code.resize(std::size_t{n} * width);
    if (n && mem_.read(start, code.data(), code.size())) {
        for (std::uint32_t i = 0; i < n; ++i) {
            std::uint32_t insn = 0;
            std::memcpy(&insn, code.data() + std::size_t{i} * width, width);
            const std::uint32_t pc = start + width * i;
            const arm7::Decoded d = arm7::decode(insn, pc, thumb);
            if (arm7::transfers_data(d)) bc.transfers.push_back({pc, d});
        }
    }
    return bc;
}

void AccessDecoder::locate(std::uint32_t addr, bool write, std::uint32_t start, std::uint32_t end, bool thumb) {
    const BlockCode &bc = block_code(start, end, thumb);
    if (bc.transfers.size() == 1) {  // (the usual case: nothing to tell apart)
        insn_pc_ = bc.transfers[0].first;
        insn_ = bc.transfers[0].second;
        return;
    }
    const std::uint32_t from = insn_pc_ & 1 ? start : insn_pc_;
    const CpuRegisterView regs(cpu_);
    std::uint32_t cpsr = 0;
    bool have_cpsr = false;
    for (const auto &[pc, d] : bc.transfers) {
        if (pc < from) continue;
        if (!have_cpsr) {
            cpsr = cpu_.reg(CPSR);
            have_cpsr = true;
        }
        const arm7::Accesses a = arm7::data_accesses(d, pc, cpsr, regs);
        for (const arm7::DataAccess &x : a) {
            if (x.write != write) continue;
            const std::uint32_t lo = x.aligned();
            if (addr < lo || addr - lo >= x.bytes) continue;
            if (pc == insn_pc_ && addr <= last_access_) continue;
            insn_pc_ = pc;
            insn_ = d;
            last_access_ = addr;
            return;
        }
    }
}

}  // namespace vb
