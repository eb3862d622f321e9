// The chip's internal memory on the board: SRAM at every width in each of its four sets, and
// open to software in every cache mode (the sets the cache takes hold its lines' data: the chip
// maps them for software), a reserved cache mode reported once, and the firmware's interrupt
// routines copied there by sys_init.
#include "devices/sysctl.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::SysCtl;

// From `start` (r1: an address, r2..r4: values), one access or a word, a halfword and a byte
// stored and read back into r5..r7; `done` when it went through, `vdabt` when it aborted.
const char *PROGRAM = R"(
        .org 0
        b .
        b .
        b .
        b .
vdabt:  b vdabt
        .org 0x40
start:
        ldr r0, [r1]
        b done
widths:
        str r2, [r1]
        strh r3, [r1, #4]
        strb r4, [r1, #6]
        ldr r5, [r1]
        ldrh r6, [r1, #4]
        ldrb r7, [r1, #6]
        b done
cache_on:                       @ the program turns the 8 KB cache on itself
        ldr r0, =0x01c00000
        mov r2, #6
        str r2, [r0]
        b start
done:   b done
        .ltorg
)";

struct Sram {
    Firmware fw = Firmware::from_source(PROGRAM);
    vb::Core &core = fw.board().core();

    // Runs from `label` with r1 = addr: true if it reached `done`, false on a data abort.
    bool run(const char *label, std::uint32_t addr) {
        core.set_reg(vb::R1, addr);
        core.set_reg(vb::PC, fw.addr(label));
        const bool ended = fw.run_until(
            [&] { return core.reg(vb::PC) == fw.addr("done") || core.reg(vb::PC) == fw.addr("vdabt"); }, ms(1));
        EXPECT_TRUE(ended) << "from " << label;
        return core.reg(vb::PC) == fw.addr("done");
    }
    std::size_t reports_with(const std::string &text) const {
        std::size_t n = 0;
        for (const auto &r : core.reports()) n += r.find(text) != std::string::npos;
        return n;
    }
};

TEST(InternalSram, EverySetReadsBackWhatIsWrittenAtEachWidth) {
    Sram t;
    for (std::uint32_t set = 0; set < 4; ++set) {
        const std::uint32_t at = chip::IRAM + set * SysCtl::SET_SIZE + SysCtl::SET_SIZE - 8;
        SCOPED_TRACE("set " + std::to_string(set));
        t.core.set_reg(vb::R2, 0x11223344 + set);
        t.core.set_reg(vb::R3, 0xa5b6);
        t.core.set_reg(vb::R4, 0xc7);
        ASSERT_TRUE(t.run("widths", at));
        EXPECT_EQ(t.core.reg(vb::R5), 0x11223344 + set);
        EXPECT_EQ(t.core.reg(vb::R6), 0xa5b6u);
        EXPECT_EQ(t.core.reg(vb::R7), 0xc7u);
        EXPECT_EQ(t.fw.bytes(at, 7), (std::vector<std::uint8_t>{std::uint8_t(0x44 + set), 0x33, 0x22, 0x11, 0xb6,
                                                                 0xa5, 0xc7}));
    }
    // The memory ends with the fourth set: the cache's tag memory follows, whose words keep their
    // tag and valid bits only.
    t.core.bus_write(chip::IRAM + SysCtl::IRAM_SIZE, 0xffffffff);
    ASSERT_TRUE(t.run("start", chip::IRAM + SysCtl::IRAM_SIZE));
    EXPECT_EQ(t.core.reg(vb::R0), 0x8ffff800u);
}

// Every set answers in every mode, SRAM or the cache's lines' data (nothing aborts there); only a
// reserved mode is reported, once.
TEST(InternalSram, EveryCacheModeLeavesTheSetsOpenToSoftware) {
    struct Row {
        const char *what;
        std::uint32_t syscfg;
        const char *report;  // reported once (nullptr: nothing)
    } rows[] = {
        {"reset value: stall enable, no cache", 0x1, nullptr},
        {"no cache: 8 KB SRAM", 0x0, nullptr},
        {"4 KB cache: sets 0 and 1 the lines, 2 and 3 SRAM", 0x2, nullptr},
        {"8 KB cache: every set the lines", 0x6, nullptr},
        {"reserved mode, taken as the 8 KB cache", 0x4, "reserved cache mode 10"},
        {"write buffer on, no cache", 0x8, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Sram t;
        t.core.bus_write(chip::SYSCTL + SysCtl::SYSCFG, r.syscfg);
        t.core.bus_write(chip::SYSCTL + SysCtl::SYSCFG, r.syscfg);
        for (std::uint32_t at : {0u, SysCtl::SET_SIZE, 2 * SysCtl::SET_SIZE, 4 * SysCtl::SET_SIZE - 8}) {
            t.core.set_reg(vb::R2, 0x600d0000 + at);
            EXPECT_TRUE(t.run("widths", chip::IRAM + at)) << at;
            EXPECT_EQ(t.core.reg(vb::R5), 0x600d0000 + at);
        }
        EXPECT_EQ(t.reports_with("sysctl"), r.report ? 1u : 0u);
        if (r.report) {
            EXPECT_EQ(t.reports_with(r.report), 1u);
        }
    }
}

// The cache takes the sets and gives them back with what they held (no line was filled there);
// a program that turns the cache on itself reads the set on; a reset gives the 8 KB back as SRAM.
TEST(InternalSram, SramComesBackWithItsContentsAndWithAReset) {
    Sram t;
    t.fw.write32(chip::IRAM, 0xfeedf00d);
    t.core.bus_write(chip::SYSCTL + SysCtl::SYSCFG, 0x6);
    t.core.bus_write(chip::SYSCTL + SysCtl::SYSCFG, 0x0);
    ASSERT_TRUE(t.run("start", chip::IRAM));
    EXPECT_EQ(t.core.reg(vb::R0), 0xfeedf00du);

    t.core.set_reg(vb::R0, 0);
    EXPECT_TRUE(t.run("cache_on", chip::IRAM));
    EXPECT_EQ(t.core.reg(vb::R0), 0xfeedf00du);
    EXPECT_EQ(t.core.bus_read(chip::SYSCTL + SysCtl::SYSCFG), 0x6u);
    t.core.reset();
    EXPECT_EQ(t.core.bus_read(chip::SYSCTL + SysCtl::SYSCFG), 0x1u);
    ASSERT_TRUE(t.run("start", chip::IRAM + 0x1ffc));
}

// The board's state holds the internal memory and the mode: loaded on a fresh board, the cache
// still takes the lower sets (a line filled there before the save, memory changed behind it since,
// answers as it did), the upper ones hold what they held.
TEST(InternalSram, TheBoardsStateKeepsTheMemoryAndTheMode) {
    Sram a;
    a.fw.write32(chip::IRAM + 0x1800, 0x5a5a1234);
    a.core.bus_write(chip::SYSCTL + SysCtl::SYSCFG, 0x2);  // 4 KB cache
    ASSERT_TRUE(a.run("start", 0x0c000400));               // a line of SDRAM filled into set 0
    const std::uint32_t line = a.fw.read32(0x0c000400);
    a.fw.write32(0x0c000400, ~line);  // memory changed behind the cache: the line differs
    const vb::StateSections saved = a.core.save_state();
    Sram b;
    b.core.load_state(saved);
    EXPECT_EQ(b.core.save_state().list, saved.list);
    EXPECT_EQ(b.core.bus_read(chip::SYSCTL + SysCtl::SYSCFG), 0x2u);
    EXPECT_EQ(b.fw.read32(chip::IRAM + 0x1800), 0x5a5a1234u);
    EXPECT_EQ(b.fw.read32(chip::IRAM + 0x400), line) << "set 0 holds the line";
    EXPECT_EQ(b.fw.read32(0x0c000400), ~line);
    EXPECT_TRUE(b.run("start", 0x0c000400)) << "the line answers";
    EXPECT_EQ(b.core.reg(vb::R0), line);
    EXPECT_TRUE(b.run("start", chip::IRAM + 0x1800));
    EXPECT_EQ(b.core.reg(vb::R0), 0x5a5a1234u);
}

// The firmware's routines that run in the internal SRAM: linked there, their bytes in the image,
// in place once sys_init has run, and the wheel's slot holds the SRAM address.
TEST(InternalSram, SysInitCopiesTheFirmwaresRoutinesThere) {
    Firmware fw;
    const std::uint32_t start = fw.addr("_iram_start"), end = fw.addr("_iram_end"), load = fw.addr("_iram_load");
    ASSERT_EQ(start, chip::IRAM);
    ASSERT_GT(end, start);
    ASSERT_LE(end, chip::IRAM + SysCtl::IRAM_SIZE);
    for (const char *routine : {"wheelTickHandler", "crono_ISR", "isr_tick", "timer5_down_isr", "pbs_down_isr"}) {
        EXPECT_GE(fw.addr(routine), start) << routine;
        EXPECT_LT(fw.addr(routine), end) << routine;
    }
    EXPECT_LT(load, fw.addr("_code_end")) << "the copy lies within the code the banner reports";
    EXPECT_NE(fw.bytes(start, end - start), fw.bytes(load, end - start));
    fw.call("sys_init");
    EXPECT_EQ(fw.bytes(start, end - start), fw.bytes(load, end - start));
    fw.call("startWheelEmulator", {fw.addr("wheelTickHandler"), 36});
    EXPECT_EQ(fw.read32(0x0c7fff20 + 4 * vb::SRC_TIMER4), fw.addr("wheelTickHandler"));  // pISR_TIMER4
}

}  // namespace
}  // namespace qarn
