// The virtual board against firmware gone wild: a stop request ends any run, report floods are
// summed up, unaligned accesses behave as on the ARM7TDMI, and the mode stacks are watched.

#include <atomic>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "core/format.h"
#include "harness.h"

namespace qarn {
namespace {

// A stop request from another thread (as the signal handler of vboard makes it) ends the run,
// whatever the firmware does: here loops with nothing else going on (the watchdog off) on a
// board that looks at requests from outside only once an hour of virtual time.
TEST(CpuStop, StopRequestEndsAnyLoop) {
    const char *loops[] = {
        "adr r0, 1f + 1\n bx r0\n .thumb\n 1: b 1b\n",  // Thumb
        "1: b 1b\n",                                    // ARM
    };
    for (const char *loop : loops) {
        SCOPED_TRACE(loop);
        vb::BoardOptions opt;
        opt.slice = seconds(3600);
        Firmware fw = Firmware::from_source(
            std::string("b start\n start:\n ldr r1, =0x01d30000\n mov r0, #0\n str r0, [r1]\n") + loop + " .ltorg\n",
            vb::Boot::Reset, opt);
        vb::Board &b = fw.board();
        std::atomic<bool> done{false};
        std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            b.core().request_stop();
            // A board that never answers would hang the suite: give up loudly instead.
            for (int i = 0; i < 1000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load()) {
                std::fprintf(stderr, "the board did not answer a stop request within 10 s\n");
                std::_Exit(1);
            }
        });
        vb::Stop s = b.core().run_until(seconds(3600));
        done = true;
        asker.join();
        EXPECT_EQ(s, vb::Stop::Requested);
        EXPECT_LT(b.now(), seconds(3600));
    }
}

// A firmware scribbling over registers no model owns: each address is reported once, and past
// the first few of a second the kind is summed up once a second.
TEST(BoardReports, FloodsAreSummedUpOncePerSecond) {
    Firmware fw = Firmware::from_source(R"(
        b start
    start:
        ldr r1, =0x01d30000
        mov r0, #0
        str r0, [r1]            @ WTCON: the watchdog off
        ldr r1, =0x01c40000
    next:
        str r0, [r1], #4
        ldr r2, =200
    wait:
        subs r2, r2, #1
        bne wait
        b next
    )");
    vb::Core &core = fw.board().core();
    EXPECT_EQ(core.run_until(ms(2500)), vb::Stop::Time);
    std::vector<std::string> shown, summaries;
    for (const auto &r : core.reports()) {
        if (r.starts_with("unmodelled register: write")) shown.push_back(r);
        if (r.starts_with("unmodelled register: ") && r.find("more like this") != std::string::npos)
            summaries.push_back(r);
    }
    EXPECT_EQ(shown.size(), 8u);
    ASSERT_EQ(summaries.size(), 2u) << "one per second of the flood";
    // (about two thousand writes a second, each to a new address)
    for (const auto &line : summaries) {
        unsigned long n = std::stoul(line.substr(std::string("unmodelled register: ").size()));
        EXPECT_GT(n, 500u) << line;
    }
}

// Unaligned accesses to registers as the ARM7TDMI makes them: the bus ignores the low address
// bits, a word load rotates the aligned word right by 8 bits per byte of offset, a word store
// writes the whole register at the aligned address, a halfword access goes to the aligned
// halfword; each is one access of the model. (Two LCD
// colour tables, plain 32-bit registers, side by side.)
TEST(CpuUnaligned, RegisterAccessesAtEachOffset) {
    constexpr std::uint32_t REDLUT = 0x01f00014, GREENLUT = 0x01f00018;
    for (std::uint32_t off = 0; off < 4; ++off) {
        SCOPED_TRACE("offset " + std::to_string(off));
        Firmware fw = Firmware::from_source(R"(
            b start
        start:
            ldr r1, =0x01f00014
            ldr r0, =0x44332211
            str r0, [r1]
            ldr r0, =0x88776655
            str r0, [r1, #4]
            mov r0, #)" + std::to_string(off) +
                                            R"(
            add r1, r1, r0
            ldr r2, =0xcafef00d
        here:
            ldr r3, [r1]
            str r2, [r1]
            ldrh r4, [r1]
        done:
            b done
        )");
        vb::Core &core = fw.board().core();
        fw.run_to("here", ms(1));
        std::vector<vb::BusAccess> seen;
        int id = core.add_bus_observer([&](const vb::BusAccess &a) { seen.push_back(a); });
        fw.run_to("done", ms(1));
        core.remove_bus_observer(id);
        EXPECT_EQ(core.reg(vb::R3), std::rotr(0x44332211u, static_cast<int>(8 * off)));
        ASSERT_EQ(seen.size(), 3u);
        EXPECT_FALSE(seen[0].write);
        EXPECT_EQ(seen[0].addr, REDLUT);
        EXPECT_EQ(seen[0].size, 4u);
        EXPECT_TRUE(seen[1].write);
        EXPECT_EQ(seen[1].addr, REDLUT);
        EXPECT_EQ(seen[1].value, 0xcafef00du);
        EXPECT_FALSE(seen[2].write);
        EXPECT_EQ(seen[2].addr, (REDLUT + off) & ~1u) << "a halfword access ignores bit 0";
        EXPECT_EQ(seen[2].size, 2u);
        EXPECT_EQ(core.bus_read(REDLUT), 0xcafef00du);
        EXPECT_EQ(core.bus_read(GREENLUT), 0x88776655u) << "the register after it untouched";
    }
}

// The same in SDRAM and the internal memory, with the ARM7TDMI's value of each load and the memory each store leaves.
TEST(CpuUnaligned, MemoryAccessesAtEachOffset) {
    const std::vector<std::uint8_t> pattern = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                               0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff, 0x00};
    auto word = [&](unsigned i) {
        return std::uint32_t(pattern[i]) | pattern[i + 1] << 8 | pattern[i + 2] << 16 |
               std::uint32_t(pattern[i + 3]) << 24;
    };
    struct Case {
        const char *code;  // r1 = base + offset; r2 = 0xcafef00d
        std::uint32_t (*r3)(std::uint32_t w0, std::uint32_t w1, std::uint32_t off);
        std::uint32_t stored;  // the value at the base after it (0: unchanged), the rest unchanged
        unsigned stored_size;
    };
    const Case cases[] = {
        {"ldr r3, [r1]", [](std::uint32_t w0, std::uint32_t, std::uint32_t off) { return std::rotr(w0, int(8 * off)); },
         0, 0},
        // (at an odd address: the aligned halfword rotated right by 8 in the register, what the
        // ARM7TDMI's byte rotator makes of it; ARMv4 leaves the data unpredictable)
        {"ldrh r3, [r1]",
         [](std::uint32_t w0, std::uint32_t, std::uint32_t off) {
             return std::rotr((w0 >> (8 * (off & 2))) & 0xffff, int(8 * (off & 1)));
         }, 0, 0},
        {"ldmia r1, {r3, r4}", [](std::uint32_t w0, std::uint32_t, std::uint32_t) { return w0; }, 0, 0},
        {"str r2, [r1]", nullptr, 0xcafef00d, 4},
        {"strh r2, [r1]", nullptr, 0xf00d, 2},
        {"stmia r1, {r2, r3}", nullptr, 0xcafef00d, 4},
    };
    // (at 0x0c000ffc the accesses at offsets 1 to 3 cross into the next page; 0x10000100 is in
    // the chip's internal memory)
    for (std::uint32_t base : {0x0c000100u, 0x0c000ffcu, 0x10000100u})
        for (const Case &c : cases)
            for (std::uint32_t off = 0; off < 4; ++off) {
                SCOPED_TRACE(std::string(c.code) + " at " + vb::hex32(base) + " + " + std::to_string(off));
                Firmware fw = Firmware::from_source(std::string(R"(
                b start
            start:
                ldr r1, =)") + std::to_string(base + off) +
                                                    R"(
                ldr r2, =0xcafef00d
                mov r3, #0
            here:
                )" + c.code + R"(
            done:
                b done
            )");
                fw.put_bytes(base, pattern);
                fw.run_to("done", ms(1));
                if (c.r3) {
                    EXPECT_EQ(fw.core().reg(vb::R3), c.r3(word(0), word(4), off));
                    EXPECT_EQ(fw.bytes(base, 16), pattern);
                } else {
                    std::vector<std::uint8_t> want = pattern;
                    std::uint32_t at = c.stored_size == 4 ? 0 : off & 2;
                    for (unsigned i = 0; i < c.stored_size; ++i) want[at + i] = std::uint8_t(c.stored >> (8 * i));
                    if (std::string(c.code).starts_with("stm")) {
                        for (unsigned i = 0; i < 4; ++i) want[4 + i] = 0;
                    }
                    EXPECT_EQ(fw.bytes(base, 16), want);
                }
                if (std::string(c.code).starts_with("ldm")) {
                    EXPECT_EQ(fw.core().reg(vb::R4), word(4));
                }
            }
}

// The mode stacks an image declares: a routine recursing `depth` times, 32 bytes a level, on a
// supervisor stack of 1 KB, with the IRQ stack right above it.
std::string recursion(unsigned depth) {
    return R"(
        .global _svc_stack_top, _svc_stack_size, _irq_stack_top, _irq_stack_base
        .set _svc_stack_top, 0x0c010000
        .set _svc_stack_size, 0x400
        .set _irq_stack_top, 0x0c010100
        .set _irq_stack_base, 0x0c010000
        b start
    start:
        msr cpsr_c, #0xd2
        ldr sp, =_irq_stack_top
        push {r0-r3}
        msr cpsr_c, #0xd3
        ldr sp, =_svc_stack_top
        ldr r0, =)" +
           std::to_string(depth) + R"(
        bl recurse
    done:
        b done
    recurse:
        push {r4, lr}
        sub sp, sp, #24
        str r0, [sp]
        subs r0, r0, #1
        blne recurse
        add sp, sp, #24
        pop {r4, pc}
        .ltorg
    )";
}

std::vector<std::string> stack_reports(vb::Board &b) {
    std::vector<std::string> out;
    for (const auto &r : b.core().reports())
        if (r.starts_with("stack:")) out.push_back(r);
    return out;
}

TEST(BoardStacks, PeakUseAgainstSize) {
    Firmware fw = Firmware::from_source(recursion(10));
    fw.run_to("done", ms(1));
    EXPECT_TRUE(stack_reports(fw.board()).empty());
    EXPECT_EQ(fw.board().stack_summary(), (std::vector<std::string>{"stack svc: 320 of 1024 bytes used at most",
                                                                    "stack irq: 16 of 256 bytes used at most"}));
}

TEST(BoardStacks, RecursionBelowTheBaseIsReportedOnce) {
    Firmware fw = Firmware::from_source(recursion(40));
    fw.run_to("done", ms(1));
    auto reports = stack_reports(fw.board());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the svc stack went below its base 0x0c00fc00"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("by the instruction at " + vb::hex32(fw.addr("recurse")) + " in recurse"),
              std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("supervisor mode"), std::string::npos) << reports[0];
    EXPECT_EQ(fw.board().stack_summary()[0], "stack svc: went below its base, at least 1280 of 1024 bytes used");
}

// A stack pointer moved far below its stack's base is the fault, at the instruction that moves
// it, whether or not a store follows near it; the summary counts the stack from there.
TEST(BoardStacks, AStackPointerMovedBelowTheBaseIsReportedWhereItMoves) {
    Firmware fw = Firmware::from_source(R"(
        .global _svc_stack_top, _svc_stack_size
        .set _svc_stack_top, 0x0c7ff100
        .set _svc_stack_size, 0x4000
        b start
    start:
        msr cpsr_c, #0xd3
        ldr sp, =_svc_stack_top
        push {r0-r5, r12, lr}
        add sp, sp, #32
    here:
        sub sp, sp, #0x7000
        str r0, [sp]
    done:
        b done
        .ltorg
    )");
    fw.run_to("done", ms(1));
    auto reports = stack_reports(fw.board());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the svc stack went below its base 0x0c7fb100"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("sp 0x0c7f8100 by the instruction at " + vb::hex32(fw.addr("here"))), std::string::npos)
        << reports[0];
    EXPECT_EQ(fw.board().stack_summary()[0], "stack svc: went below its base, at least 28672 of 16384 bytes used");
}

// An overflow into the stack below is told from that stack's own use by the mode that writes.
TEST(BoardStacks, AnOverflowIntoTheStackBelowIsThatOfTheWritingMode) {
    std::string src = recursion(4);
    src.replace(src.find("push {r0-r3}"), 12, "sub sp, sp, #248\n push {r0-r7}");
    Firmware fw = Firmware::from_source(src);
    fw.run_to("done", ms(1));
    auto reports = stack_reports(fw.board());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("the irq stack went below its base 0x0c010000"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("IRQ mode"), std::string::npos) << reports[0];
    EXPECT_EQ(fw.board().stack_summary()[0], "stack svc: 128 of 1024 bytes used at most");
}

// The program says it on standard error: the report as it happens, each stack's use at the end.
TEST(StackProgram, ReportsTheOverflowAndStatesThePeaksAtTheEnd) {
    Scratch dir;
    std::string elf = (dir.dir / "recursion.elf").string();
    assemble_elf(recursion(40), elf);
    ProgramRun r = run_vboard({"--headless", "--until", "0.001", elf}, &dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("vboard: stack: the svc stack went below its base"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("vboard: stack svc: went below its base, at least 1280 of 1024 bytes used\n"
                         "vboard: stack irq: 16 of 256 bytes used at most\n"),
              std::string::npos)
        << r.err;
}

TEST(BoardStacks, AnImageWithoutStackSymbolsIsNotWatched) {
    Firmware fw(vb::Image::from_bin(assemble(recursion(40)), "recursion.bin"), vb::Boot::Reset);
    fw.core().run_for(ms(1));
    EXPECT_TRUE(fw.board().stacks().empty());
    EXPECT_TRUE(fw.board().stack_summary().empty());
    EXPECT_TRUE(stack_reports(fw.board()).empty());
}

}  // namespace
}  // namespace qarn
