#include "core/access_decoder.h"

#include "core/cpu.h"

namespace vb {

void AccessDecoder::locate(std::uint32_t addr, bool write, std::uint32_t start, std::span<const arm7::Decoded> code) {
    const std::uint32_t width = !code.empty() && code[0].thumb ? 2 : 4;
    std::size_t transfers = 0, only = 0;
    for (std::size_t i = 0; i < code.size() && transfers < 2; ++i)
        if (arm7::transfers_data(code[i])) {
            ++transfers;
            only = i;
        }
    if (transfers == 1) {  // (the usual case: nothing to tell apart)
        insn_pc_ = start + static_cast<std::uint32_t>(only) * width;
        insn_ = code[only];
        return;
    }
    const std::uint32_t from = insn_pc_ & 1 ? start : insn_pc_;
    const CpuRegisterView regs(cpu_);
    std::uint32_t cpsr = 0;
    bool have_cpsr = false;
    for (std::size_t i = from > start ? (from - start) / width : 0; i < code.size(); ++i) {
        const arm7::Decoded &d = code[i];
        if (!arm7::transfers_data(d)) continue;
        if (!have_cpsr) {
            cpsr = cpu_.reg(CPSR);
            have_cpsr = true;
        }
        const std::uint32_t pc = start + static_cast<std::uint32_t>(i) * width;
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
