// A small host for the ARM7TDMI interpreter's tests: 64 KB of code memory at 0, 64 KB of data
// memory after it, an aborting stretch, a stretch of device registers (the slow path), and a
// memory timing whose figures differ per region and per S/N so that every access shows in the
// cycle count.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <vector>

#include "core/arm7tdmi/arm7tdmi.h"

namespace arm7test {

using namespace vb::arm7;

inline constexpr std::uint32_t CODE = 0x00000000;  // code: N 3, S 1
inline constexpr std::uint32_t DATA = 0x00010000;  // data: read N 5, S 2; write N 6, S 3
inline constexpr std::uint32_t ABORTS = 0x00020000;  // every access aborts (cost 7)
inline constexpr std::uint32_t DEV = 0x00030000;   // device registers: 7 each
inline constexpr std::uint32_t MIRROR = 0x00040000;  // the data memory again

class RegionTiming : public vb::MemoryTiming {
public:
    unsigned access(std::uint32_t a, unsigned, bool seq, bool write) const override {
        switch (a >> 16) {
        case 0: return seq ? code_s : 3;
        case 1:
        case 4: return write ? (seq ? 3 : 6) : (seq ? 2 : 5);
        default: return 7;
        }
    }
    std::uint32_t stolen_q16() const override { return stolen; }
    std::uint64_t generation() const override { return gen; }
    unsigned code_s = 1;
    std::uint32_t stolen = 0;
    std::uint64_t gen = 1;
};

struct BusRecord {
    BusAccess a;
    std::uint32_t value;
    std::uint64_t cycle;  // cycles() when the access reached the bus
};

class FakeBus : public Bus {
public:
    bool read(const BusAccess &a, std::uint32_t &v) override {
        const bool ok = !(a.addr >= ABORTS && a.addr < DEV);
        v = ok ? (answer ? answer(a) : regs[a.addr & ~3u]) : 0;
        log.push_back({a, v, cpu ? cpu->cycles() : 0});
        if (on_access) on_access(a);
        return ok;
    }
    bool write(const BusAccess &a, std::uint32_t v) override {
        const bool ok = !(a.addr >= ABORTS && a.addr < DEV);
        if (ok) regs[a.addr & ~3u] = v;
        log.push_back({a, v, cpu ? cpu->cycles() : 0});
        if (on_access) on_access(a);
        return ok;
    }
    // (polling loops: the host's promise, none unless set; what it was told)
    std::uint64_t steady_until(const BusAccess &a) override { return steady ? steady(a) : 0; }
    void skipped_reads(const BusAccess &, std::uint64_t last) override { skipped.push_back(last); }
    std::map<std::uint32_t, std::uint32_t> regs;
    std::vector<BusRecord> log;
    std::function<void(const BusAccess &)> on_access;
    std::function<std::uint64_t(const BusAccess &)> steady;
    std::function<std::uint32_t(const BusAccess &)> answer;  // (instead of regs)
    std::vector<std::uint64_t> skipped;
    Arm7tdmi *cpu = nullptr;
};

class Arm7Host : public ::testing::Test {
protected:
    Arm7Host() {
        cpu.map_memory(CODE, 0x10000, code.data(), 0x10000, true);
        cpu.map_memory(DATA, 0x10000, data.data(), 0x10000, true);
        cpu.map_memory(MIRROR, 0x10000, data.data(), 0x10000, true);
        bus.cpu = &cpu;
    }

    std::uint8_t *host(std::uint32_t addr) {
        if (addr >= MIRROR) return data.data() + (addr - MIRROR);
        return addr >= DATA ? data.data() + (addr - DATA) : code.data() + addr;
    }
    // Words (ARM code or data) from `addr` on, written as the host writes memory.
    void put(std::uint32_t addr, std::initializer_list<std::uint32_t> words) {
        for (std::uint32_t w : words) {
            std::memcpy(host(addr), &w, 4);
            cpu.invalidate(addr, 4);
            addr += 4;
        }
    }
    void put16(std::uint32_t addr, std::initializer_list<std::uint16_t> halves) {
        for (std::uint16_t h : halves) {
            std::memcpy(host(addr), &h, 2);
            cpu.invalidate(addr, 2);
            addr += 2;
        }
    }
    std::uint32_t word(std::uint32_t addr) {
        std::uint32_t w;
        std::memcpy(&w, host(addr), 4);
        return w;
    }
    // The processor at `pc` in `mode` (flags and state bits in `psr`).
    void start(std::uint32_t pc, std::uint32_t psr = 0x13 | PSR_I | PSR_F) {
        cpu.set_cpsr(psr);
        cpu.set_reg(15, pc);
    }
    // Cycles of the next instruction (or exception entry).
    std::uint64_t step_cost() {
        const std::uint64_t c = cpu.cycles();
        cpu.step();
        return cpu.cycles() - c;
    }
    unsigned mode() { return cpu.cpsr() & PSR_MODE; }
    unsigned flags() { return cpu.cpsr() >> 28; }

    std::vector<std::uint8_t> code = std::vector<std::uint8_t>(0x10000);
    std::vector<std::uint8_t> data = std::vector<std::uint8_t>(0x10000);
    RegionTiming timing;
    FakeBus bus;
    Arm7tdmi cpu{bus, &timing};
};

// ARM instructions used by more than one test.
inline constexpr std::uint32_t NOP = 0xe1a00000;  // mov r0, r0

}  // namespace arm7test
