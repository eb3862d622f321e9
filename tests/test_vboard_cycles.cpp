// The ARM7TDMI's cycle model and the memory controller's wait states: instruction words split
// into their S, N and I cycles, what an access costs in each bank, and short sequences on the
// board whose cost is worked out by hand below.

#include "core/cycles.h"
#include <map>

#include "devices/intc.h"
#include "devices/memctl.h"
#include "devices/memctl_timing.h"
#include "devices/watchdog.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::MemCtl;

// ---- the instruction tables, every memory cycle one clock (S + N + I as the tables add up) ----

unsigned zero_wait(std::uint32_t insn, unsigned m = 0) {
    vb::ZeroWaitTiming t;
    return vb::insn_cost(vb::decode_arm(insn, 0x100), 0x100, 4, 0x0c000000, m, t);
}

TEST(CycleTables, ArmInstructionsAddUpAsTheCoreTablesSay) {
    struct Row {
        const char *what;
        std::uint32_t insn;
        unsigned m, cycles;
    } rows[] = {
        {"add r0, r1, r2: 1S", 0xe0810002, 0, 1},
        {"add r0, r1, r2, lsl r3: 1S + 1I", 0xe0810312, 0, 2},
        {"mov pc, lr: 2S + 1N", 0xe1a0f00e, 0, 3},
        {"add pc, pc, r0, lsl r1: 2S + 1N + 1I", 0xe08ff110, 0, 4},
        {"cmp r0, #1: 1S", 0xe3500001, 0, 1},
        {"mrs r0, cpsr: 1S", 0xe10f0000, 0, 1},
        {"msr cpsr_c, r0: 1S", 0xe121f000, 0, 1},
        {"ldr r0, [r1]: 1S + 1N + 1I", 0xe5910000, 0, 3},
        {"ldr pc, [r1]: 2S + 2N + 1I", 0xe591f000, 0, 5},
        {"ldrh r0, [r1]: 1S + 1N + 1I", 0xe1d100b0, 0, 3},
        {"str r0, [r1]: 2N", 0xe5810000, 0, 2},
        {"strb r0, [r1]: 2N", 0xe5c10000, 0, 2},
        {"ldmia r0, {r1-r4}: 4S + 1N + 1I", 0xe890001e, 0, 6},
        {"ldmia sp!, {r4, pc}: 3S + 2N + 1I", 0xe8bd8010, 0, 6},
        {"stmdb sp!, {r4-r7, lr}: 4S + 2N", 0xe92d40f0, 0, 6},
        {"b: 2S + 1N", 0xea000010, 0, 3},
        {"bl: 2S + 1N", 0xeb000010, 0, 3},
        {"bx lr: 2S + 1N", 0xe12fff1e, 0, 3},
        {"swp r0, r1, [r2]: 1S + 2N + 1I", 0xe1020091, 0, 4},
        {"swi: 2S + 1N", 0xef000000, 0, 3},
        {"undefined: 2S + 1N + 1I", 0xe7f000f0, 0, 4},
        {"mul, m = 1: 1S + 1I", 0xe0000291, 1, 2},
        {"mul, m = 4: 1S + 4I", 0xe0000291, 4, 5},
        {"mla, m = 2: 1S + 3I", 0xe0203291, 2, 4},
        {"umull, m = 3: 1S + 4I", 0xe0810392, 3, 5},
        {"smlal, m = 1: 1S + 3I", 0xe0e10392, 1, 4},
    };
    for (const Row &r : rows) EXPECT_EQ(zero_wait(r.insn, r.m), r.cycles) << r.what;
    EXPECT_TRUE(vb::decode_arm(0x1a000010, 0).conditional);  // bne
    EXPECT_FALSE(vb::decode_arm(0xea000010, 0).conditional);
    EXPECT_EQ(vb::decode_arm(0xea000010, 0x100).branch_target, 0x100u + 8 + 0x40);
}

TEST(CycleTables, ThumbInstructionsAddUpAsTheCoreTablesSay) {
    vb::ZeroWaitTiming t;
    struct Row {
        const char *what;
        std::uint16_t insn;
        unsigned cycles;
    } rows[] = {
        {"movs r0, #1: 1S", 0x2001, 1},       {"lsls r0, r1: 1S + 1I", 0x4088, 2},
        {"ldr r0, [pc, #4]: 1S + 1N + 1I", 0x4801, 3}, {"str r0, [r1]: 2N", 0x6008, 2},
        {"push {r4, lr}: 1S + 2N", 0xb510, 3}, {"pop {r4, pc}: 3S + 2N + 1I", 0xbd10, 6},
        {"b: 2S + 1N", 0xe7fe, 3},            {"bne: 2S + 1N taken", 0xd1fe, 3},
        {"bx lr: 2S + 1N", 0x4770, 3},        {"bl, first half: 1S", 0xf000, 1},
        {"bl, second half: 2S + 1N", 0xf800, 3}, {"swi: 2S + 1N", 0xdf00, 3},
    };
    for (const Row &r : rows)
        EXPECT_EQ(vb::insn_cost(vb::decode_thumb(r.insn, 0x100), 0x100, 2, 0x0c000000, 0, t), r.cycles) << r.what;
    EXPECT_EQ(vb::decode_thumb(0x4348, 0).mul_rs, 0);  // muls r0, r1: the multiplier is Rd
}

TEST(CycleTables, MultipliersTerminateEarlyOnTheirTopBits) {
    struct Row {
        std::uint32_t rs;
        bool signed_ones;
        unsigned m;
    } rows[] = {
        {0, true, 1},          {0xff, true, 1},        {0x100, true, 2},       {0xffffff80, true, 1},
        {0xffff8000, true, 2}, {0x00ffffff, true, 3},  {0x01000000, true, 4},  {0x80000000, true, 4},
        {0xffffffff, false, 4}, {0x0000ffff, false, 2},
    };
    for (const Row &r : rows) EXPECT_EQ(vb::multiplier_cycles(r.rs, r.signed_ones), r.m) << std::hex << r.rs;
}

// ---- the S3C44B0X's banks from the memory controller's registers (set_memconf: the image's) ----

TEST(BankTiming, AccessesCostWhatTheBankRegistersSay) {
    Firmware fw = Firmware::from_source("b .\n");
    vb::Board &b = fw.board();
    set_memconf(b);
    const vb::MemoryTiming &t = b.core().memory_timing();
    struct Row {
        const char *what;
        std::uint32_t addr;
        unsigned bytes;
        bool seq, write;
        unsigned cycles;
    } rows[] = {
        {"flash word: two transfers of Tacc 6", 0x100, 4, false, false, 12},
        {"flash word, sequential: no page mode", 0x104, 4, true, false, 12},
        {"flash halfword", 0x100, 2, false, false, 6},
        {"flash byte", 0x101, 1, false, false, 6},
        {"SDRAM word read, N: Trcd + CL + 1, + 1", 0x0c000000, 4, false, false, 6},
        {"SDRAM word read, S: CL + 1, + 1", 0x0c000004, 4, true, false, 4},
        {"SDRAM byte read, N", 0x0c000001, 1, false, false, 5},
        {"SDRAM word write, N: Trcd + 1, + 1", 0x0c000000, 4, false, true, 4},
        {"SDRAM word write, S", 0x0c000000, 4, true, true, 2},
        {"bank 1, 8 bits, every time at its maximum: 4 + 4 + 14 + 4 + 4, four transfers", 0x02140000, 4, false,
         false, 120},
        {"a chip register", chip::WATCHDOG + vb::Watchdog::WTCON, 4, false, false, vb::MemCtlTiming::SFR_CYCLES},
    };
    for (const Row &r : rows) EXPECT_EQ(t.access(r.addr, r.bytes, r.seq, r.write), r.cycles) << r.what;
    EXPECT_EQ(t.stolen_q16(), 0u);
    // Page mode on bank 0 (PMC 4 data, Tacp 3): a later transfer within the page takes Tacp.
    b.core().bus_write(chip::MEMCTL + MemCtl::bankcon(0), 0x400 | (1u << 2) | 1u);
    EXPECT_EQ(t.access(0x100, 4, false, false), 6u + 3u);
    EXPECT_EQ(t.access(0x104, 4, true, false), 3u + 3u);
    // Refresh on, every 998 clocks for Trp 2 + Trc 5: 7 / 991 of the processor's time more.
    b.core().bus_write(chip::MEMCTL + MemCtl::REFRESH, 0x0086041b);
    EXPECT_NEAR(t.stolen_q16() / 65536.0, 7.0 / 991.0, 1e-4);
}

// ---- sequences on the board ----

struct Sequence {
    const char *what;
    std::string code;  // `start` sets up, `here` .. `end` is measured; `end` must start a block
    bool in_sdram;
    unsigned cycles;
    bool in_sram = false;  // in the chip's internal SRAM instead
};

constexpr std::uint32_t SDRAM_CODE = 0x0c100000;

constexpr std::uint32_t SRAM_CODE = 0x10000000;

// The program's first `size` bytes (assembled at 0, in flash) copied to `to`, to run there.
void copy_program(vb::Board &b, std::uint32_t to, std::size_t size = 0x100) {
    std::vector<std::uint8_t> code(size);
    b.core().read_memory(0, code.data(), code.size());
    b.core().write_memory(to, code.data(), code.size());
}
constexpr std::uint32_t DATA = 0x0c200000;

// The cycles from `here` to `end` of the program placed in flash (at 0) or in SDRAM.
std::uint64_t measure(const Sequence &s, std::uint32_t bankcon0 = 0x400, vb::CpuKind cpu = vb::CpuKind::Arm7tdmi) {
    vb::BoardOptions opt;
    opt.cpu = cpu;
    Firmware fw = Firmware::from_source("start:\n ldr r1, =" + std::to_string(DATA) + "\n" + s.code +
                                        "\nend: b end\n .ltorg\n", vb::Boot::Reset, opt);
    vb::Board &b = fw.board();
    set_memconf(b, bankcon0);
    std::uint32_t base = 0;
    if (s.in_sdram || s.in_sram) {
        base = s.in_sram ? SRAM_CODE : SDRAM_CODE;
        copy_program(b, base, 0x400);
    }
    b.core().set_reg(vb::PC, base + fw.addr("start"));
    fw.run_to(base + fw.addr("here"), ms(1));
    std::uint64_t c0 = b.core().cycles();
    fw.run_to(base + fw.addr("end"), ms(1));
    return b.core().cycles() - c0;
}

// Figures with the image's settings: flash word fetch 12 clocks (either kind); SDRAM word fetch
// N 6, S 4; SDRAM word read N 6, byte read N 5, word write N 4, S 2; register access 3; the
// internal SRAM 1 for any access.
const Sequence SEQUENCES[] = {
    {"four data processing in SDRAM: 4 S fetches", "here: mov r0, #1\n mov r0, #2\n mov r0, #3\n mov r0, #4\n b end\n",
     true, 4 * 4 + (6 + 4 + 4)},
    {"the same in flash", "here: mov r0, #1\n mov r0, #2\n mov r0, #3\n mov r0, #4\n b end\n", false,
     4 * 12 + 3 * 12},
    {"a shift by a register: 1 S + 1 I", "mov r2, #3\n here: add r0, r0, r1, lsl r2\n b end\n", true,
     5 + 14},
    {"a taken branch: N + 2 S", "here: b next\n next: b end\n", true, 14 + 14},
    {"a branch not taken: 1 S", "cmp r0, r0\n here: bne start\n b end\n", true, 4 + 14},
    {"a taken conditional branch", "cmp r0, r0\n here: beq next\n mov r0, r0\n next: b end\n", true, 14 + 14},
    {"ldr from SDRAM: N read + I + S fetch", "here: ldr r0, [r1]\n b end\n", true, 6 + 1 + 4 + 14},
    {"ldrb from SDRAM", "here: ldrb r0, [r1]\n b end\n", true, 5 + 1 + 4 + 14},
    {"str to SDRAM: N write + N fetch", "here: str r0, [r1]\n b end\n", true, 4 + 6 + 14},
    {"ldm of 4: N + 3 S reads + I + S fetch", "here: ldmia r1, {r2-r5}\n b end\n", true, 6 + 3 * 4 + 1 + 4 + 14},
    {"stm of 4: N + 3 S writes + N fetch", "here: stmia r1, {r2-r5}\n b end\n", true, 4 + 3 * 2 + 6 + 14},
    {"ldm of 1", "here: ldmia r1, {r2}\n b end\n", true, 6 + 1 + 4 + 14},
    {"mul by a small multiplier: m = 1", "mov r2, #5\n b here\n here: mul r0, r3, r2\n b end\n", true, 4 + 1 + 14},
    {"mul by a large multiplier: m = 4", "ldr r2, =0x12345678\n b here\n here: mul r0, r3, r2\n b end\n", true,
     4 + 4 + 14},
    {"a word literal in flash: two transfers", "here: ldr r0, =0x12345678\n b end\n", false, 12 + 1 + 12 + 36},
    {"a byte literal in flash: one transfer", "here: ldrb r0, lit\n b end\n lit: .word 7\n", false,
     6 + 1 + 12 + 36},
    {"a register read: 3 clocks in place of SDRAM's 6", "ldr r1, =0x01d30000\n here: ldr r0, [r1]\n b end\n", true,
     3 + 1 + 4 + 14},
    {"a loop in SDRAM: 3 x (S + N + 2 S) + 2 S, the refill N + 2 S",
     "mov r2, #4\n here: subs r2, r2, #1\n bne here\n b end\n", true, 3 * (4 + 14) + 2 * 4 + 14},
    {"the same loop in the internal SRAM: a clock a fetch",
     "mov r2, #4\n here: subs r2, r2, #1\n bne here\n b end\n", false, 3 * (1 + 3) + 2 * 1 + 3, true},
    {"ldr from SRAM code, the data in SDRAM: N read + I + S fetch", "here: ldr r0, [r1]\n b end\n", false,
     6 + 1 + 1 + 3, true},
    {"a literal next to SRAM code: one clock for the word", "here: ldr r0, =0x12345678\n b end\n", false,
     1 + 1 + 1 + 3, true},
    {"Thumb in SDRAM: halfword fetches, S 3, N 5",
     "adr r0, th + 1\n bx r0\n .thumb\n th: b here\n here: movs r0, #1\n movs r0, #2\n b end\n .arm\n",
     true, 3 + 3 + (5 + 3 + 3)},
    {"Thumb in flash: halfword fetches of 6",
     "adr r0, th + 1\n bx r0\n .thumb\n th: b here\n here: movs r0, #1\n movs r0, #2\n b end\n .arm\n",
     false, 6 + 6 + 3 * 6},
    // Data in another region than the code: each access at its own bank's figure.
    {"ldr of a flash word from SDRAM code: two transfers of Tacc 6", "ldr r2, =0x1000\n here: ldr r0, [r2]\n b end\n",
     true, 4 + 12 + 1 + 14},
    {"ldrh of a flash halfword: one transfer", "ldr r2, =0x1000\n here: ldrh r0, [r2]\n b end\n", true,
     4 + 6 + 1 + 14},
    {"str into flash (ignored): flash's write figure, then an N fetch", "ldr r2, =0x1000\n here: str r0, [r2]\n b end\n",
     true, 4 + 12 + (6 + 6 + 4)},
    {"ldr of an internal-SRAM word: one clock", "ldr r2, =0x10000100\n here: ldr r0, [r2]\n b end\n", true,
     4 + 1 + 1 + 14},
    {"str into the internal SRAM: one clock, then an N fetch", "ldr r2, =0x10000100\n here: str r0, [r2]\n b end\n",
     true, 4 + 1 + (6 + 6 + 4)},
    {"ldr of an internal-SRAM word from flash code", "ldr r2, =0x10000100\n here: ldr r0, [r2]\n b end\n", false,
     12 + 1 + 1 + 36},
    // An instruction whose condition fails: one S fetch, whatever it would have done.
    {"ldrne not taken", "cmp r0, r0\n here: ldrne r0, [r1]\n b end\n", true, 4 + 14},
    {"strne not taken", "cmp r0, r0\n here: strne r0, [r1]\n b end\n", true, 4 + 14},
    {"stmneia not taken", "cmp r0, r0\n here: stmneia r1, {r2-r5}\n b end\n", true, 4 + 14},
    {"mulne not taken", "ldr r2, =0x12345678\n cmp r0, r0\n here: mulne r0, r3, r2\n b end\n", true, 4 + 14},
    // The multiplier's m from Rs as the instruction finds it, written just before.
    {"mul by a multiplier set by the instruction before: m = 1",
     "ldr r2, =0x12345678\n b here\n here: mov r2, #5\n mul r0, r3, r2\n b end\n", true, 4 + (4 + 1) + 14},
    // Returns: S at the old PC, N + S at the target.
    {"bx lr", "adr lr, end\n here: bx lr\n", true, 4 + 6 + 4},
    {"ldm of pc: S + N read + I, then N + S at the target", "adr r2, end\n str r2, [r1]\n mov r0, r0\n here: ldmia r1, {pc}\n",
     true, 4 + 6 + 1 + 6 + 4},
    {"ldr pc", "adr r2, end\n str r2, [r1]\n mov r0, r0\n here: ldr pc, [r1]\n", true, 4 + 6 + 1 + 6 + 4},
    {"subs pc, lr (the CPSR from the SPSR)", "adr lr, end\n mrs r0, cpsr\n msr spsr_cxsf, r0\n here: subs pc, lr, #0\n",
     true, 4 + 6 + 4},
};

TEST(CycleSequences, CostWhatTheTablesAndTheBanksMakeOfThem) {
    for (const Sequence &s : SEQUENCES) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(measure(s), s.cycles);
    }
}

// The Unicorn engine costs a block before it runs: a multiplier that an instruction of the block
// writes first (the destination of a MUL, of a load multiple, a base written back) is not known
// then, and counts as the largest (m = 4); one the block does not write, from its value. The
// cases where that is exact cost the same on both engines.
TEST(CycleSequences, MultipliersWrittenInTheBlockOnBothEngines) {
    const Sequence cases[] = {
        {"by a MUL's product", "ldr r4, =0x1000\n mov r2, #0\n b here\n here: mul r2, r4, r4\n mul r0, r3, r2\n b end\n",
         true, 4 + 2 + (4 + 4) + 14},
        {"by an LDM", "ldr r2, =0x12345678\n str r2, [r1]\n mov r2, #0\n b here\n here: ldmia r1, {r2}\n mul r0, r3, r2\n b end\n",
         true, 6 + 1 + 4 + (4 + 4) + 14},
        {"by a MULL's high half", "ldr r4, =0x40000000\n mov r2, #0\n b here\n here: umull r5, r2, r4, r4\n mul r0, r3, r2\n b end\n",
         true, 4 + 5 + (4 + 4) + 14},
        {"not written: its value", "mov r2, #5\n b here\n here: mul r0, r3, r2\n str r2, [r1]\n b end\n", true,
         (4 + 1) + (4 + 6) + 14},
    };
    for (const Sequence &s : cases) {
        SCOPED_TRACE(s.what);
        for (vb::CpuKind cpu : {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn}) {
            SCOPED_TRACE(vb::cpu_name(cpu));
            EXPECT_EQ(measure(s, 0x400, cpu), s.cycles);
        }
    }
}

// A program whose IRQ vector loops on the spot, started in supervisor mode with IRQ enabled; the
// interrupt controller then takes timer 0's requests (not vectored).
const std::string IRQ_START = "b start\n .org 0x18\n virq: b virq\n start: msr cpsr_c, #0x53\n";
void take_timer0(vb::Board &b) {
    b.core().bus_write(chip::INTC + vb::Intc::INTCON, 0x5);
    b.core().bus_write(chip::INTC + vb::Intc::INTMSK, ~((1u << vb::SRC_TIMER0) | vb::Intc::GLOBAL) & 0x07ffffff);
}

// Code the program rewrites in place, at the same address and size, costs what it now is: a MUL
// by a large multiplier (4 S + 4 I with the fetch) overwritten with a MOV (4).
TEST(CycleSequences, CodeRewrittenInPlaceCostsItsOwnCycles) {
    Firmware fw = Firmware::from_source(R"(
    start:
        ldr r2, =0x12345678
        adr r4, sub
        ldr r5, =0xe1a00000
    first:
        bl sub
    mid:
        str r5, [r4]
    second:
        bl sub
    end:
        b end
    sub:
        mul r0, r3, r2
        bx lr
        .ltorg
    )");
    vb::Board &b = fw.board();
    set_memconf(b);
    copy_program(b, SDRAM_CODE);
    b.core().set_reg(vb::PC, SDRAM_CODE);
    std::map<std::string, std::uint64_t> at;
    for (const char *label : {"first", "mid", "second", "end"}) {
        fw.run_to(SDRAM_CODE + fw.addr(label), ms(1));
        at[label] = b.core().cycles();
    }
    EXPECT_EQ(at["mid"] - at["first"], 14 + (4 + 4) + 14u) << "BL, MUL with m = 4, BX";
    EXPECT_EQ(at["end"] - at["second"], (6 + 6 + 4) + 4 + 14u) << "BL (an N fetch after the store), MOV, BX";
}

// Flash at its slowest setting (BANKCON0's reset value, Tacc 14): a word is two transfers of 14.
TEST(CycleSequences, FlashAtTacc14) {
    const Sequence rows[] = {
        {"four data processing in flash", "here: mov r0, #1\n mov r0, #2\n mov r0, #3\n mov r0, #4\n b end\n", false,
         4 * 28 + 3 * 28},
        {"a word literal in flash", "here: ldr r0, =0x12345678\n b end\n", false, 28 + 1 + 28 + 3 * 28},
        {"ldr of a flash word from SDRAM code", "ldr r2, =0x1000\n here: ldr r0, [r2]\n b end\n", true,
         4 + 28 + 1 + 14},
        {"Thumb in flash: halfword fetches of 14",
         "adr r0, th + 1\n bx r0\n .thumb\n th: b here\n here: movs r0, #1\n movs r0, #2\n b end\n .arm\n",
         false, 14 + 14 + 3 * 14},
    };
    for (const Sequence &s : rows) {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(measure(s, 0x700), s.cycles);
    }
}

// SWI from SDRAM code into the vector in flash, the return from flash into SDRAM, a BX from
// SDRAM into flash: S at the old PC (its region), N + S at the target (the target's).
TEST(CycleSequences, RefillsCountAtTheOldPcAndAtTheTarget) {
    Firmware fw = Firmware::from_source(R"(
        b start
        b .
    vswi:
        movs pc, lr
    start:
        msr cpsr_c, #0xd3
    here:
        swi 0
    back:
        ldr r2, =flash
    jump:
        bx r2
    flash:
        b flash
        .ltorg
    )");
    vb::Board &b = fw.board();
    set_memconf(b);
    copy_program(b, SDRAM_CODE);
    b.core().set_reg(vb::PC, SDRAM_CODE + fw.addr("start"));
    fw.run_to(SDRAM_CODE + fw.addr("here"), ms(1));
    std::uint64_t c0 = b.core().cycles();
    fw.run_to("vswi", ms(1));
    EXPECT_EQ(b.core().cycles() - c0, 4 + 12 + 12u) << "SWI: S in SDRAM, N + S in flash";
    c0 = b.core().cycles();
    fw.run_to(SDRAM_CODE + fw.addr("back"), ms(1));
    EXPECT_EQ(b.core().cycles() - c0, 12 + 6 + 4u) << "MOVS pc, lr: S in flash, N + S in SDRAM";
    fw.run_to(SDRAM_CODE + fw.addr("jump"), ms(1));
    c0 = b.core().cycles();
    fw.run_to("flash", ms(1));
    EXPECT_EQ(b.core().cycles() - c0, 4 + 12 + 12u) << "BX: S in SDRAM, N + S in flash";
}

// An IRQ requested behind 200 straight-line instructions is taken after the instruction under
// way when it has passed the synchroniser (2 clocks), whatever the phase of the request: the
// latency to the vector lies between the synchroniser and the entry (its fetch at the old PC,
// then N + S at the vector in flash, 12 each) and that plus one instruction (TRM, "Interrupt
// latencies": Tsync + the current instruction + the entry). Code in SDRAM (an ADD: 4 clocks) and
// in flash at Tacc 6 (12).
TEST(CycleSequences, AnInterruptBehindStraightLineCodeWaitsForOneInstructionAtMost) {
    const std::string src = IRQ_START + R"(
    loop:
        .rept 200
        add r0, r0, #1
        .endr
        b loop
    )";
    for (bool in_sdram : {true, false}) {
        SCOPED_TRACE(in_sdram ? "SDRAM" : "flash");
        Firmware fw = Firmware::from_source(src);
        vb::Board &b = fw.board();
        set_memconf(b);
        const std::uint32_t base = in_sdram ? SDRAM_CODE : 0, insn = in_sdram ? 4 : 12, entry = insn + 2 * 12;
        if (in_sdram) copy_program(b, SDRAM_CODE, 0x400);
        take_timer0(b);
        std::uint64_t longest = 0, shortest = ~0ull;
        for (std::uint32_t phase = 0; phase < insn; ++phase) {
            SCOPED_TRACE(phase);
            b.core().set_reg(vb::CPSR, 0x53);
            b.core().set_reg(vb::PC, base + fw.addr("loop"));
            fw.run_to(base + fw.addr("loop") + 40, ms(1));  // (ten instructions into the stretch)
            const std::uint64_t c0 = b.core().cycles() + 10 * insn + phase;
            b.sched().at(b.now() + vb::cycles_to_ps(10 * insn + phase, b.mclk_hz()), [&] { b.irq_pulse(vb::SRC_TIMER0); });
            fw.run_to("virq", ms(1));
            const std::uint64_t latency = b.core().cycles() - c0;
            longest = std::max(longest, latency);
            shortest = std::min(shortest, latency);
            EXPECT_GE(latency + 1, 2 + entry);  // (+1: the request's time rounded to the next clock)
            EXPECT_LE(latency, 2 + insn + entry);
            b.core().bus_write(chip::INTC + vb::Intc::I_ISPC, 1u << vb::SRC_TIMER0);
        }
        EXPECT_GE(longest + 1, insn + entry) << "some phase waits out most of an instruction";
    }
}

// The firmware sets BANKCON0's access time: the same loop in flash runs at the new figure from
// the next block on (Tacc 6 -> 2: a word fetch 12 -> 4 clocks).
TEST(CycleSequences, FlashCodeFollowsBankcon0) {
    Firmware fw = Firmware::from_source(R"(
        ldr r0, =0x01c80004
        ldr r1, =0x100
    here:
        mov r2, #1
        mov r2, #2
        b mid
    mid:
        str r1, [r0]
        b again
    again:
        mov r2, #1
        mov r2, #2
        b end
    end:
        b end
        .ltorg
    )");
    vb::Board &b = fw.board();
    set_memconf(b);
    std::map<std::string, std::uint64_t> at;
    for (const char *label : {"here", "mid", "again", "end"}) {
        fw.run_to(label, ms(1));
        at[label] = b.core().cycles();
    }
    EXPECT_EQ(at["mid"] - at["here"], 2 * 12u + 3 * 12u);
    EXPECT_EQ(at["end"] - at["again"], 2 * 4u + 3 * 4u);
}

// Interrupt entry: the fetch of the instruction it replaces and the refill at the vector in
// flash (N + S), 12 clocks each.
TEST(CycleSequences, InterruptEntryCostsTheRefillAtTheVector) {
    Firmware fw = Firmware::from_source(IRQ_START + "here: b here\n");
    vb::Board &b = fw.board();
    set_memconf(b);
    fw.run_to("here", ms(1));
    take_timer0(b);
    b.irq_pulse(vb::SRC_TIMER0);
    std::uint64_t c0 = b.core().cycles();
    fw.run_to("virq", ms(1));
    // (the request passes the synchroniser during the branch under way, 2 S + 1 N; the entry
    // follows it: TRM, "Interrupt latencies")
    EXPECT_EQ(b.core().cycles() - c0, 3 * 12u + 3 * 12u);
}

// A Thumb `b .` still lets time pass: no block costs nothing.
TEST(CycleSequences, AThumbLoopOnTheSpotLetsTimePass) {
    Firmware fw = Firmware::from_source("adr r0, th + 1\n bx r0\n .thumb\n th: b th\n");
    vb::Board &b = fw.board();
    EXPECT_EQ(b.core().run_until(ms(2)), vb::Stop::Time);
    EXPECT_GE(b.now(), ms(2));
    EXPECT_EQ(b.core().reg(vb::PC) & ~1u, fw.addr("th"));
}

}  // namespace
}  // namespace qarn
