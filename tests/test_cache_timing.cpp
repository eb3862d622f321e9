// The cache's lines and the write buffer as the memory timing costs them (devices/cache.h), on a
// board whose banks are set as the firmware sets them: flash on bank 0, 16 bits, Tacc 6 (a word
// 12 clocks, sequential or not: no page mode); SDRAM on bank 6, 16 bits, Trcd 2, CAS latency 2
// (a word read 6 clocks N, 4 S; a word write 4 N); refresh off, so nothing is stolen.
#include <gtest/gtest.h>

#include "devices/cache.h"
#include "devices/flash.h"
#include "devices/intc.h"
#include "devices/memctl.h"
#include "devices/sysctl.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::Cache;
using vb::SysCtl;

constexpr std::uint64_t ONE = 1u << 16;

class CacheTiming : public ::testing::Test {
protected:
    CacheTiming() : fw(Firmware::from_source("b .\n")), b(fw.board()), cache(*b.device<Cache>()) { set_memconf(b); }
    void syscfg(std::uint32_t v) { fw.core().bus_write(chip::SYSCTL + SysCtl::SYSCFG, v); }
    // One access at cycle `at`, its cost in MCLK periods (whole: nothing is stolen here).
    double access(std::uint32_t addr, unsigned bytes, bool seq, bool write, std::uint64_t at = 0) {
        return static_cast<double>(fw.core().memory_timing().timed(addr, bytes, seq, write, at * ONE)) / ONE;
    }
    std::uint32_t tag(unsigned way, std::uint32_t addr) const { return cache.tag(way, (addr >> 4) & 127); }
    std::uint32_t lru(std::uint32_t addr) const { return cache.lru((addr >> 4) & 127); }

    Firmware fw;
    vb::Board &b;
    const Cache &cache;
};

// A read miss fills the line (N word + 3 S words from the bank, then the cycle of the read), the
// rest of the line hits in one clock at any width; writes go through to memory at the bank's
// cost, a hit leaving the line and a miss allocating none; a non-cacheable region and the
// chip's registers keep the uncached costs.
TEST_F(CacheTiming, HitsAndMissesCostWhatTheLineAndTheBankGive) {
    syscfg(0x6);  // the 8 KB cache, no write buffer
    fw.core().bus_write(chip::SYSCTL + SysCtl::NCACHBE1, 0xc110c100);  // [0x0c100000, 0x0c110000) not cacheable
    EXPECT_TRUE(fw.core().memory_timing().per_access(0x0c000000));
    EXPECT_FALSE(fw.core().memory_timing().per_access(0x01d00000)) << "no write buffer: the registers as ever";
    struct Step {
        const char *what;
        std::uint32_t addr;
        unsigned bytes;
        bool seq, write;
        double cycles;
    } steps[] = {
        {"SDRAM, first read: a miss, the line filled: 6 + 3 x 4, + 1", 0x0c000104, 4, false, false, 19},
        {"the rest of the line hits", 0x0c000100, 4, false, false, 1},
        {"... a halfword", 0x0c000108, 2, true, false, 1},
        {"... a byte", 0x0c00010f, 1, false, false, 1},
        {"the next line misses", 0x0c000110, 4, true, false, 19},
        {"flash: 12 + 3 x 12, + 1", 0x00000200, 4, false, false, 49},
        {"flash, the line again: a hit", 0x0000020c, 4, true, false, 1},
        {"a write hit goes through: the bank's N write", 0x0c000100, 4, false, true, 4},
        {"a write miss too", 0x0c003300, 4, false, true, 4},
        {"a write miss allocates no line: the read misses", 0x0c003300, 4, false, false, 19},
        {"NCACHBE1's region: the uncached N read", 0x0c100000, 4, false, false, 6},
        {"... every time", 0x0c100004, 4, true, false, 4},
        {"the chip's registers", 0x01d30000, 4, false, false, 3},
    };
    for (const Step &s : steps) EXPECT_EQ(access(s.addr, s.bytes, s.seq, s.write), s.cycles) << s.what;
    // What the tag memory holds for them: way 0 each (the first invalid way), address bits 27:11
    // and the valid bit; none for the uncached region.
    EXPECT_EQ(tag(0, 0x0c000100), 0x8c000000u);
    EXPECT_EQ(tag(0, 0x0c000110), 0x8c000000u);
    EXPECT_EQ(tag(0, 0x00000200), 0x80000000u);
    EXPECT_EQ(tag(1, 0x00000200), 0u);
    EXPECT_EQ(tag(0, 0x0c003300), 0x8c003000u) << "the read's fill, not the write";
    EXPECT_EQ(tag(0, 0x0c100000), 0u);
    EXPECT_EQ(cache.hits(), 4u) << "reads: a write hit is no read hit";
    EXPECT_EQ(cache.misses(), 4u);
    // Read back through the bus as software reads it (line 0x10 of set 0; LRU word of line 0x10:
    // way 0 used last, so the next victim is in ways 2-3, way 2).
    EXPECT_EQ(fw.core().bus_read(chip::CACHE_TAGS + 0x100), 0x8c000000u);
    EXPECT_EQ(fw.core().bus_read(chip::CACHE_TAGS + Cache::LRU + 0x100), 0x3u);
}

// Five lines of one index: the four ways fill in turn and the fifth takes the least recently
// used; the LRU bits are a tree, so after a hit it is the way the tree points at. In the 4 KB
// mode two ways only.
TEST_F(CacheTiming, AFifthLineOfAnIndexReplacesTheWayTheLruBitsPointAt) {
    syscfg(0x6);
    const std::uint32_t line[6] = {0x0c000040, 0x0c000840, 0x0c001040, 0x0c001840, 0x0c002040, 0x0c002840};
    for (unsigned w = 0; w < 4; ++w) EXPECT_EQ(access(line[w], 4, false, false), 19) << w;
    for (unsigned w = 0; w < 4; ++w) EXPECT_EQ(tag(w, line[0]), 0x80000000u | (line[w] & 0x0ffff800)) << w;
    EXPECT_EQ(lru(line[0]), 0x0u) << "fills of 0, 1, 2, 3: way 0 next";
    EXPECT_EQ(access(line[4], 4, false, false), 19);
    EXPECT_EQ(tag(0, line[0]), 0x80000000u | (line[4] & 0x0ffff800)) << "way 0, the least recently used, replaced";
    EXPECT_EQ(access(line[0], 4, false, false), 19) << "the line it held is gone";
    // That fill pointed the tree at pair 2-3, way 2 (way 0 used last): line 0 goes there. Ways 1,
    // 3, 0, 2 were then used in that order; the tree points at pair 0-1, way 1: the oldest.
    EXPECT_EQ(tag(2, line[0]), 0x80000000u | (line[0] & 0x0ffff800));
    EXPECT_EQ(access(line[3], 4, false, false), 1) << "(a hit on way 3 leaves the tree at way 1)";
    EXPECT_EQ(access(line[5], 4, false, false), 19);
    EXPECT_EQ(tag(1, line[0]), 0x80000000u | (line[5] & 0x0ffff800));
    EXPECT_EQ(access(line[1], 4, false, false), 19) << "line 1, replaced";
    EXPECT_EQ(access(line[4], 4, false, false), 1) << "line 4 stays";
    // The 4 KB cache looks in sets 0 and 1 only, and fills only them.
    syscfg(0x2);
    EXPECT_EQ(access(line[0], 4, false, false), 19) << "set 2 is SRAM in this mode: its tag does not count";
    EXPECT_TRUE(tag(0, line[0]) == (0x80000000u | (line[0] & 0x0ffff800)) ||
                tag(1, line[0]) == (0x80000000u | (line[0] & 0x0ffff800)));
}

// Software's tags are the cache's: a tag written valid makes its line hit, a cleared one misses.
TEST_F(CacheTiming, TheTagMemoryIsWhatTheLookupsCompareWith) {
    syscfg(0x6);
    fw.core().bus_write(chip::CACHE_TAGS + 0x800 + 0x20, 0x8c000800);  // set 1, line 2: 0x0c000820
    EXPECT_EQ(access(0x0c000820, 4, false, false), 1);
    EXPECT_EQ(access(0x0c000120, 4, false, false), 19);
    for (std::uint32_t a = 0; a < Cache::SIZE; a += 16) fw.core().bus_write(chip::CACHE_TAGS + a, 0);
    EXPECT_EQ(access(0x0c000820, 4, false, false), 19) << "cleared: a miss";
}

// The write buffer: a store costs one clock while an entry is free, the entries go out one after
// the other at the bank's write cost (4 clocks each here), a store into the full buffer waits for
// the oldest, and a read that leaves the core waits for the buffer to empty; a cache hit does not.
TEST_F(CacheTiming, TheWriteBufferTakesFourStoresAndReadsWaitForIt) {
    syscfg(0xe);  // the 8 KB cache and the write buffer
    EXPECT_TRUE(fw.core().memory_timing().per_access(0x01d00000)) << "register accesses wait for the buffer";
    EXPECT_EQ(access(0x0c000040, 4, false, false, 0), 19);  // (a line to hit later)
    struct Step {
        const char *what;
        std::uint32_t addr;
        bool write;
        std::uint64_t at;
        double cycles;
    } steps[] = {
        {"into the empty buffer: written out 100..104", 0x0c000100, true, 100, 1},
        {"second: 104..108", 0x0c000104, true, 101, 1},
        {"third: 108..112", 0x0c000108, true, 102, 1},
        {"fourth: 112..116", 0x0c00010c, true, 103, 1},
        {"fifth: full, waits for the first (104), then 116..120", 0x0c000110, true, 103, 2},
        {"a cache hit does not wait", 0x0c000044, false, 105, 1},
        {"an uncached read waits to 120, then its 6", 0x0c100000, false, 106, 14 + 6},
        {"a register write into the buffer", 0x01d30000, true, 130, 1},
        {"a register read waits for it (130..133), then its 3", 0x01d30000, false, 131, 2 + 3},
    };
    fw.core().bus_write(chip::SYSCTL + SysCtl::NCACHBE1, 0xc110c100);
    for (const Step &s : steps) EXPECT_EQ(access(s.addr, 4, false, s.write, s.at), s.cycles) << s.what;
    // The buffer off: a store costs its whole bus cycle again; the internal memory never waits.
    syscfg(0x6);
    EXPECT_EQ(access(0x0c000200, 4, false, true, 200), 4);
}

// In its vectored mode the interrupt controller sends the core from the IRQ vector to the
// source's own; those fetches go through the cache too. EINT2's vector is 0x28: its line (index
// 2) is fetched from nowhere else here (the IRQ vector's line is index 1, the branch's prefetch
// at 0x30 index 3, the handler's 0x20), so its tag shows the entry looked it up.
TEST(CacheTimingEntry, AVectoredInterruptFetchesItsVectorThroughTheCache) {
    Firmware fw = Firmware::from_source(R"(
        b start
        .org 0x18
        b .
        .org 0x20
        b handler
        b handler
        b handler
        b handler
        .org 0x100
    start:
        msr cpsr_c, #0x53
    here:
        b here
        .org 0x200
    handler:
        b handler
    )");
    vb::Board &b = fw.board();
    set_memconf(b);
    fw.core().bus_write(chip::INTC + vb::Intc::INTCON, 0x1);  // vectored, IRQ on
    fw.core().bus_write(chip::INTC + vb::Intc::INTMSK, ~((1u << vb::SRC_EINT2) | vb::Intc::GLOBAL) & 0x07ffffff);
    fw.core().bus_write(chip::SYSCTL + SysCtl::SYSCFG, 0x6);
    fw.run_to(fw.addr("here"), ms(1));
    fw.raise(vb::SRC_EINT2);
    fw.run_to(fw.addr("handler"), ms(1));
    const Cache &c = *b.device<Cache>();
    bool filled = false;
    for (unsigned w = 0; w < Cache::WAYS; ++w) filled = filled || c.tag(w, 2) == 0x80000000u;
    EXPECT_TRUE(filled) << "the line of 0x28";
}

// The lines' data, through the program's own loads, stores and fetches: a line answers from its
// set in the internal memory (way n in set n, line i at offset i * 16), whatever memory holds
// behind it; software reads and writes the sets; a cleared tag makes the next read fill afresh.
class CacheData : public ::testing::Test {
protected:
    static constexpr const char *PROGRAM = R"(
            b .
            .org 0x40
    load:   ldr r0, [r1]
            b done
    store:  str r2, [r1]
            b done
    call:   mov lr, pc
            mov pc, r1
            b done
    done:   b done
            .org 0x400
    routine:
            mov r0, #1
            mov pc, lr
    )";
    CacheData() : fw(Firmware::from_source(PROGRAM)), core(fw.core()), cache(*fw.board().device<Cache>()) {
        set_memconf(fw.board());
    }
    void syscfg(std::uint32_t v) { core.bus_write(chip::SYSCTL + SysCtl::SYSCFG, v); }
    // Runs from `label` with r1 = addr, r2 = value, to `done`; r0 then.
    std::uint32_t run(const char *label, std::uint32_t addr, std::uint32_t value = 0) {
        core.set_reg(vb::R0, 0xdeadbeef);
        core.set_reg(vb::R1, addr);
        core.set_reg(vb::R2, value);
        core.set_reg(vb::PC, fw.addr(label));
        EXPECT_TRUE(fw.run_until([&] { return core.reg(vb::PC) == fw.addr("done"); }, ms(1))) << label;
        return core.reg(vb::R0);
    }
    // The way holding addr's line (-1: none), and the address of addr's bytes in its set.
    int way(std::uint32_t addr) const {
        for (unsigned w = 0; w < Cache::WAYS; ++w)
            if (cache.tag(w, (addr >> 4) & 127) == (0x80000000u | (addr & 0x0ffff800))) return static_cast<int>(w);
        return -1;
    }
    static std::uint32_t in_set(unsigned w, std::uint32_t addr) { return chip::IRAM + w * SysCtl::SET_SIZE + (addr & 0x7ff); }
    void clear_tag(unsigned w, std::uint32_t addr) { core.bus_write(chip::CACHE_TAGS + w * SysCtl::SET_SIZE + (addr & 0x7f0), 0); }

    Firmware fw;
    vb::Core &core;
    const Cache &cache;
};

TEST_F(CacheData, AHitAnswersFromTheLineAndTheSetsAreTheLines) {
    constexpr std::uint32_t A = 0x0c000404, B = 0x0c000c08;  // one index (0x40), two lines
    fw.write32(A, 0x11111111);
    fw.write32(B, 0x0b0b0b0b);
    syscfg(0x6);  // the 8 KB cache
    EXPECT_EQ(run("load", A), 0x11111111u) << "a miss: the line filled";
    ASSERT_EQ(way(A), 0);
    EXPECT_EQ(fw.read32(in_set(0, A)), 0x11111111u) << "set 0 holds the line's bytes at its offset";
    EXPECT_EQ(fw.read32(in_set(0, A - 4)), fw.read32(A - 4)) << "... the whole line";
    EXPECT_EQ(run("load", B), 0x0b0b0b0bu);
    ASSERT_EQ(way(B), 1);
    EXPECT_EQ(fw.read32(in_set(1, B)), 0x0b0b0b0bu) << "the next way in set 1";
    struct Step {
        const char *what;
        enum { Host, Store, Load, ClearTag } kind;
        std::uint32_t addr, value;
        std::uint32_t memory, line;  // then at A: memory, and the line's bytes in set 0
    } steps[] = {
        {"memory changed behind the cache by the host", Step::Host, A, 0x22222222, 0x22222222, 0x11111111},
        {"... a read hits the stale line", Step::Load, A, 0x11111111, 0x22222222, 0x11111111},
        {"the program writes the set", Step::Store, in_set(0, A), 0x33333333, 0x22222222, 0x33333333},
        {"... a read at the cached address gives it", Step::Load, A, 0x33333333, 0x22222222, 0x33333333},
        {"a write hit: the line and memory", Step::Store, A, 0x44444444, 0x44444444, 0x44444444},
        {"... read back", Step::Load, A, 0x44444444, 0x44444444, 0x44444444},
        {"the host again", Step::Host, A, 0x55555555, 0x55555555, 0x44444444},
        {"the tag cleared", Step::ClearTag, A, 0, 0x55555555, 0x44444444},
        {"... the read fills the line afresh", Step::Load, A, 0x55555555, 0x55555555, 0x55555555},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        switch (s.kind) {
        case Step::Host: fw.write32(s.addr, s.value); break;
        case Step::Store: run("store", s.addr, s.value); break;
        case Step::Load: EXPECT_EQ(run("load", s.addr), s.value); break;
        case Step::ClearTag: clear_tag(0, s.addr); break;
        }
        EXPECT_EQ(fw.read32(A), s.memory);
        EXPECT_EQ(fw.read32(in_set(0, A)), s.line);
    }
    EXPECT_EQ(way(A), 0) << "refilled into the invalid way";
    EXPECT_EQ(run("load", B), 0x0b0b0b0bu) << "the other line untouched";
    run("store", 0x0c002000, 0x66666666);
    EXPECT_EQ(way(0x0c002000), -1) << "a write miss allocates no line";
    EXPECT_EQ(fw.read32(0x0c002000), 0x66666666u);
    for (const auto &r : core.reports()) EXPECT_EQ(r.find("abort"), std::string::npos) << r;
}

// Code: a routine in a cached line, rewritten in memory by the host, runs as the line has it
// until its tag is cleared.
TEST_F(CacheData, CodeInALineRunsAsTheLineHoldsIt) {
    const std::uint32_t routine = fw.addr("routine");
    syscfg(0x6);
    EXPECT_EQ(run("call", routine), 1u);
    const int w = way(routine);
    ASSERT_GE(w, 0);
    fw.write32(routine, 0xe3a00002);  // mov r0, #2
    EXPECT_EQ(run("call", routine), 1u) << "the line's code";
    EXPECT_EQ(fw.read32(in_set(static_cast<unsigned>(w), routine)), 0xe3a00001u);
    run("store", in_set(static_cast<unsigned>(w), routine), 0xe3a00003);  // the program rewrites the line
    EXPECT_EQ(run("call", routine), 3u);
    clear_tag(static_cast<unsigned>(w), routine);
    EXPECT_EQ(run("call", routine), 2u) << "refilled: memory's code";
    syscfg(0x0);
    fw.write32(routine, 0xe3a00004);
    EXPECT_EQ(run("call", routine), 4u) << "the cache off: memory as ever";
}

// The flash programmed through its command interface: a cached address reads the line, stale,
// until it is filled again; while the chip shows its ID, its answers come from the chip, line or
// not (a line holds memory only).
TEST_F(CacheData, TheFlashProgrammedBehindALineReadsStaleUntilItIsFilledAgain) {
    constexpr std::uint32_t X = 0x1f0000;
    vb::Flash &flash = *fw.board().device<vb::Flash>();  // (its writes as the bus makes them)
    auto command = [&](std::uint32_t c) {
        flash.write(0xaaaa, 2, 0xaa);
        flash.write(0x5554, 2, 0x55);
        flash.write(0xaaaa, 2, c);
    };
    syscfg(0x6);
    EXPECT_EQ(run("load", X), 0xffffffffu) << "erased";
    command(0xa0);
    flash.write(X, 2, 0x1234);
    fw.run_for(us(50));
    ASSERT_EQ(fw.read32(X), 0xffff1234u) << "programmed";
    EXPECT_EQ(run("load", X), 0xffffffffu) << "the line, stale";
    // (the chip answers fetches too: this load runs from SDRAM)
    constexpr std::uint32_t CODE = 0x0c001000;
    fw.write32(CODE, 0xe5910000);      // ldr r0, [r1]
    fw.write32(CODE + 4, 0xeafffffe);  // b .
    command(0x90);  // software ID
    core.set_reg(vb::R1, X);
    core.set_reg(vb::PC, CODE);
    fw.run_for(us(20));
    ASSERT_EQ(core.reg(vb::PC), CODE + 4);
    EXPECT_EQ(core.reg(vb::R0) & 0xffff, 0x00bfu) << "the chip's answer, though the line is valid";
    flash.write(0, 2, 0xf0);
    clear_tag(static_cast<unsigned>(way(X)), X);
    EXPECT_EQ(run("load", X), 0xffff1234u) << "filled again";
}

// The 4 KB cache: lines in sets 0 and 1 only; sets 2 and 3 are the program's SRAM.
TEST_F(CacheData, TheFourKilobyteCacheLeavesSetsTwoAndThreeAsSram) {
    syscfg(0x2);
    run("store", chip::IRAM + 2 * SysCtl::SET_SIZE + 0x400, 0x5a5a0002);
    run("store", chip::IRAM + 3 * SysCtl::SET_SIZE + 0x400, 0x5a5a0003);
    const std::uint32_t lines[3] = {0x0c000400, 0x0c000c00, 0x0c001400};  // index 0x40 each
    for (unsigned i = 0; i < 3; ++i) fw.write32(lines[i], 0x1000 + i);
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(run("load", lines[i]), 0x1000 + i) << i;
    EXPECT_EQ(way(lines[0]), -1) << "replaced by the third";
    EXPECT_EQ(way(lines[1]), 1);
    EXPECT_EQ(way(lines[2]), 0);
    EXPECT_EQ(fw.read32(in_set(0, lines[2])), 0x1002u);
    EXPECT_EQ(fw.read32(in_set(1, lines[1])), 0x1001u);
    EXPECT_EQ(run("load", chip::IRAM + 2 * SysCtl::SET_SIZE + 0x400), 0x5a5a0002u);
    EXPECT_EQ(run("load", chip::IRAM + 3 * SysCtl::SET_SIZE + 0x400), 0x5a5a0003u);
}

}  // namespace
}  // namespace qarn
