// How fast the ARM7TDMI interpreter runs plain code: guest instructions per host second for a
// few kernels (ALU and branches, a block copy, calls and returns, a Thumb loop), each with its
// per-access timing counted (a 16-bit flash and a 32-bit RAM with their own wait states).
// `arm7tdmi-bench [--json]`.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/arm7tdmi/arm7tdmi.h"

namespace {

using namespace vb::arm7;

// The kernels, at 0 in RAM (assembled for the ARM7TDMI).
constexpr std::uint32_t PROGRAM[] = {
    0xe3a01000, 0xe3a02001, 0xe0811002, 0xe0222181, 0xe20130ff, 0xe18332a2,  // alu: 0x00
    0xe3530007, 0x12811003, 0xe2500001, 0x1afffff7, 0xeafffffe, 0xe1a05000,  // copy: 0x2c
    0xe1a06001, 0xe1a07002, 0xe8b00f00, 0xe8a10f00, 0xe4903004, 0xe4813004,
    0xe5d03001, 0xe5c13001, 0xe2522005, 0xcafffff7, 0xe1a00005, 0xe1a01006,
    0xe1a02007, 0xe2544001, 0x1afffff2, 0xeafffffe, 0xe92d4010, 0xeb000003,  // call: 0x70
    0xe2500001, 0x1afffffc, 0xe8bd4010, 0xeafffffe, 0xe0811000, 0xe1a0f00e,
    0x18092100, 0x682b008a, 0x3801606a, 0xe7fed1f9,  // thumb: 0x90
};

constexpr std::uint32_t FLASH = 0x00000000, RAM = 0x0c000000;

class BoardLikeTiming : public vb::MemoryTiming {
public:
    unsigned access(std::uint32_t addr, unsigned bytes, bool seq, bool) const override {
        if (addr < 0x02000000) return (bytes == 4 ? 2 : 1) * (seq ? 2 : 4);  // 16-bit flash
        return seq ? 1 : 3;                                                  // SDRAM
    }
    std::uint32_t stolen_q16() const override { return 1200; }
};

class NoDevices : public Bus {
public:
    bool read(const BusAccess &, std::uint32_t &v) override {
        v = 0;
        return true;
    }
    bool write(const BusAccess &, std::uint32_t) override { return true; }
};

struct Kernel {
    const char *name;
    std::uint32_t entry, done;
    bool thumb;
    std::uint32_t r0, r1, r2, r4, r5;
};

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const bool json = argc > 1 && std::strcmp(argv[1], "--json") == 0;
    std::vector<std::uint8_t> flash(2u << 20), ram(8u << 20);
    std::memcpy(ram.data(), PROGRAM, sizeof PROGRAM);
    BoardLikeTiming timing;
    NoDevices bus;
    Arm7tdmi cpu(bus, &timing);
    cpu.map_memory(FLASH, 32u << 20, flash.data(), static_cast<std::uint32_t>(flash.size()), false);
    cpu.map_memory(RAM, 32u << 20, ram.data(), static_cast<std::uint32_t>(ram.size()), true);
    const Kernel kernels[] = {
        {"alu", RAM + 0x00, RAM + 0x28, false, 20'000'000, 0, 0, 0, 0},
        {"copy", RAM + 0x2c, RAM + 0x6c, false, RAM + 0x100000, RAM + 0x200000, 4000, 3000, 0},
        {"call", RAM + 0x70, RAM + 0x84, false, 5'000'000, 0, 0, 0, 0},
        {"thumb", RAM + 0x90, RAM + 0x9e, true, 20'000'000, 0, 0, 0, RAM + 0x300000},
    };
    if (json) std::printf("{");
    double total_insns = 0, total_s = 0;
    for (const Kernel &k : kernels) {
        cpu.reset();
        cpu.set_cpsr(0x1f | PSR_I | PSR_F | (k.thumb ? PSR_T : 0));
        cpu.set_reg(15, k.entry);
        cpu.set_reg(0, k.r0);
        cpu.set_reg(1, k.r1);
        cpu.set_reg(2, k.r2);
        cpu.set_reg(4, k.r4);
        cpu.set_reg(5, k.r5);
        cpu.set_reg(13, RAM + 0x7ffff0);
        cpu.clear_breakpoints();
        cpu.add_breakpoint(k.done);
        const std::uint64_t i0 = cpu.instructions(), c0 = cpu.cycles();
        const auto t0 = std::chrono::steady_clock::now();
        cpu.run(~0ull >> 17);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double n = static_cast<double>(cpu.instructions() - i0);
        total_insns += n;
        total_s += s;
        if (json)
            std::printf("%s\"%s_mips\": %.1f", &k == kernels ? "" : ", ", k.name, n / s / 1e6);
        else
            std::printf("%-6s %6.1f M instructions/s  (%.0f M instructions, %.2f cycles each)\n", k.name, n / s / 1e6,
                        n / 1e6, static_cast<double>(cpu.cycles() - c0) / n);
    }
    if (json) std::printf(", \"all_mips\": %.1f}\n", total_insns / total_s / 1e6);
    else std::printf("all    %6.1f M instructions/s\n", total_insns / total_s / 1e6);
    return 0;
}
