// The virtual board's processor: exceptions as the ARM7TDMI takes them, the memory map (aborts,
// read-only flash), the ARMv4T instruction set, the cost of instructions, idle mode, calls.
// Small ARM programs, assembled here, run from flash after a reset.

#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/memctl.h"
#include "devices/regs.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::Intc;

// The exception vectors loop on the spot, so a test sees where the core went. The program
// starts in supervisor mode at `reset`, sets the mode stacks and branches to `test` in user mode
// with the flags N, Z, C, V set; `test` is the case's code.
std::string program(const std::string &test, const std::string &extra = "") {
    return R"(
        .org 0
        b reset
        vund:  b vund
        vswi:  b vswi
        vpabt: b vpabt
        vdabt: b vdabt
        nop
        virq:  b virq
        vfiq:  b vfiq
        .rept 41
        b .
        .endr
    reset:
        msr cpsr_c, #0xdb
        ldr sp, =0x0c001000
        msr cpsr_c, #0xd7
        ldr sp, =0x0c002000
        msr cpsr_c, #0xd2
        ldr sp, =0x0c003000
        msr cpsr_c, #0xd1
        ldr sp, =0x0c004000
        msr cpsr_c, #0xd3
        ldr sp, =0x0c005000
        ldr r1, =0x30000000
        mov r0, #0
        mov r5, #0
        msr cpsr_f, #0xf0000000
        msr cpsr_c, #0x10
        ldr sp, =0x0c006000
    test:
    )" + test + R"(
    after:
        b after
        .ltorg
    )" + extra;
}

struct Program {
    std::unique_ptr<Firmware> fw;
    explicit Program(const std::string &source, vb::BoardOptions opt = {})
        : fw(std::make_unique<Firmware>(Firmware::from_source(source, vb::Boot::Reset, opt))) {}
    vb::Board &board() { return fw->board(); }
    std::uint32_t at(const char *label) { return fw->addr(label); }
};

struct Entry {
    const char *name;
    std::string code;            // at `test`; `here` marks the instruction concerned
    const char *vector_label;    // where the core must go
    unsigned mode;
    std::uint32_t lr_offset;     // LR = here + offset (for the prefetch abort: the target + offset)
    bool fiq_disabled;
    bool thumb = false;          // `code` is Thumb code (entered with bx from the ARM code before it)
};

// Thumb code at `here`, entered from ARM code.
std::string thumb(const std::string &code) {
    return "adr r2, 1f + 1\n bx r2\n .thumb\n 1:\n" + code + " .arm\n .align 2\n";
}

const Entry ENTRIES[] = {
    {"Undefined", "here: .word 0xe7f000f0\n mov r5, #1\n", "vund", vb::MODE_UND, 4, false},
    {"Swi", "here: swi 0x123\n mov r5, #1\n", "vswi", vb::MODE_SVC, 4, false},
    {"DataAbortLoad", "here: ldr r0, [r1]\n mov r5, #1\n", "vdabt", vb::MODE_ABT, 8, false},
    {"DataAbortStore", "here: str r0, [r1, #4]!\n mov r5, #1\n", "vdabt", vb::MODE_ABT, 8, false},
    {"PrefetchAbort", "here: bx r1\n mov r5, #1\n", "vpabt", vb::MODE_ABT, 4, false},
    // Thumb state: the undefined instructions and SWI link to the next (2-byte) instruction;
    // aborts link as in ARM state (the ARM7TDMI's table of return links).
    {"ThumbUndefined", thumb("here: .short 0xde00\n mov r5, #1\n"), "vund", vb::MODE_UND, 2, false, true},
    {"ThumbUndefinedBlxSuffix", thumb("here: .short 0xe800\n mov r5, #1\n"), "vund", vb::MODE_UND, 2, false, true},
    {"ThumbSwi", thumb("here: swi 0x12\n mov r5, #1\n"), "vswi", vb::MODE_SVC, 2, false, true},
    {"ThumbDataAbortLoad", thumb("here: ldr r0, [r1]\n mov r5, #1\n"), "vdabt", vb::MODE_ABT, 8, false, true},
    {"ThumbDataAbortStore", thumb("here: stmia r1!, {r0}\n mov r5, #1\n"), "vdabt", vb::MODE_ABT, 8, false, true},
};

class ExceptionEntry : public ::testing::TestWithParam<Entry> {};

TEST_P(ExceptionEntry, SetsModeSpsrLinkAndVectorAsTheCore) {
    const Entry &e = GetParam();
    Program p(program(e.code));
    vb::Board &b = p.board();
    p.fw->run_to(p.at(e.vector_label), ms(1));
    std::uint32_t cpsr = b.reg(vb::CPSR);
    EXPECT_EQ(cpsr & 0x1f, e.mode);
    EXPECT_TRUE(cpsr & 0x80) << "IRQ disabled on entry";
    EXPECT_EQ(bool(cpsr & 0x40), e.fiq_disabled);
    EXPECT_EQ(cpsr & 0x20, 0u) << "entered in ARM state";
    EXPECT_EQ(b.reg(vb::SPSR), 0xf0000010u | (e.thumb ? 0x20 : 0)) << "SPSR = the user-mode CPSR with its flags and state";
    std::uint32_t base = e.mode == vb::MODE_ABT && e.lr_offset == 4 ? 0x30000000 : p.at("here");
    EXPECT_EQ(b.reg(vb::LR), base + e.lr_offset);
    EXPECT_EQ(b.reg(vb::R5), 0u) << "the next instruction did not run";
    EXPECT_EQ(b.banked(vb::MODE_USR, vb::SP), 0x0c006000u) << "user SP untouched";
    if (std::string(e.name).ends_with("DataAbortStore")) {
        EXPECT_EQ(b.reg(vb::R1), 0x30000004u) << "the ARM7TDMI leaves the base written back";
    }
}

INSTANTIATE_TEST_SUITE_P(Cpu, ExceptionEntry, ::testing::ValuesIn(ENTRIES),
                         [](const auto &i) { return std::string(i.param.name); });

// IRQ and FIQ: taken between instructions, LR = the next instruction + 4, into the vector that
// the interrupt controller gives (vectored: the source's own entry).
TEST(CpuInterrupts, IrqAndFiqEnterTheirVectorsWithTheReturnLink) {
    struct Case {
        const char *name;
        std::uint32_t intcon, intmod;
        vb::Source src;
        const char *label;  // nullptr: the vectored entry of the source
        unsigned mode;
        bool fiq_off;
    };
    const Case cases[] = {
        {"vectored IRQ", 0x1, 0, vb::SRC_TIMER0, nullptr, vb::MODE_IRQ, false},
        {"non-vectored IRQ", 0x5, 0, vb::SRC_TIMER0, "virq", vb::MODE_IRQ, false},
        {"FIQ", 0x0, 1u << vb::SRC_TIMER0, vb::SRC_TIMER0, "vfiq", vb::MODE_FIQ, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Program p(program("here: mov r5, #1\n b here\n"));
        vb::Board &b = p.board();
        p.fw->run_to(p.at("here"), ms(1));
        b.bus_write(Intc::INTCON, c.intcon);
        b.bus_write(Intc::INTMOD, c.intmod);
        b.bus_write(Intc::INTMSK, ~((1u << c.src) | Intc::GLOBAL));
        b.irq_pulse(c.src);
        std::uint32_t target = c.label ? p.at(c.label) : 0x60;
        p.fw->run_to(target, ms(1));
        std::uint32_t cpsr = b.reg(vb::CPSR);
        EXPECT_EQ(cpsr & 0x1f, c.mode);
        EXPECT_EQ(bool(cpsr & 0x40), c.fiq_off);
        EXPECT_EQ(b.reg(vb::SPSR), 0xf0000010u);
        EXPECT_EQ(b.reg(vb::LR), p.at("here") + 4) << "interrupted before `here`";
        EXPECT_EQ(b.reg(vb::R5), 0u);
        if (c.mode == vb::MODE_FIQ) {
            EXPECT_EQ(b.reg(vb::R8), 0u) << "FIQ bank";
        }
    }
}

// A request while the processor has interrupts disabled waits; the MSR that enables them lets it
// in before the next instruction of the program runs.
TEST(CpuInterrupts, MaskedRequestIsTakenRightAfterTheProcessorEnablesInterrupts) {
    Program p(R"(
        .org 0
        b start
        .org 0x18
    virq: b virq
        .org 0x60
        b virq
    start:
        ldr r0, =0x01e00000
        mov r1, #1
        str r1, [r0]          @ INTCON: vectored, IRQ line on
        ldr r1, =0x03ffdfff
        str r1, [r0, #0xc]    @ INTMSK: TIMER0 and global unmasked
    waiting: b waiting
    enable:
        msr cpsr_c, #0x53
    next:
        mov r5, #1
        b .
        .ltorg
    )");
    vb::Board &b = p.board();
    p.fw->run_to(p.at("waiting"), ms(1));
    b.irq_pulse(vb::SRC_TIMER0);
    p.fw->run_for(us(100));
    EXPECT_EQ(b.reg(vb::PC), p.at("waiting")) << "taken with CPSR.I set";
    b.set_reg(vb::PC, p.at("enable"));
    p.fw->run_to(p.at("virq"), ms(1));
    EXPECT_EQ(b.reg(vb::LR), p.at("next") + 4);
    EXPECT_EQ(b.reg(vb::R5), 0u);
    EXPECT_EQ(b.intc().in_service(), 1u << vb::SRC_TIMER0);
}

// From an exception back: MOVS pc, lr / SUBS pc, lr, #4 restore the mode, flags and bank.
TEST(CpuInterrupts, ExceptionReturnRestoresTheInterruptedState) {
    Program p(R"(
        .org 0
        b reset
        .org 0x08
        b swi_handler
        .org 0x18
        b irq_handler
        .org 0x60
        b irq_handler
    reset:
        msr cpsr_c, #0xd2
        ldr sp, =0x0c003000
        msr cpsr_c, #0xd3
        ldr sp, =0x0c005000
        ldr r0, =0x01e00000
        mov r1, #1
        str r1, [r0]
        ldr r1, =0x03ffdfff
        str r1, [r0, #0xc]
        msr cpsr_f, #0x60000000
        msr cpsr_c, #0x10
        ldr sp, =0x0c006000
        swi 1
        add r5, r5, #1
    spin:
        add r6, r6, #1
        b spin
    swi_handler:
        add r4, r4, #1
        movs pc, lr
    irq_handler:
        push {r0, r1}
        )" + irq_ack(1u << vb::SRC_TIMER0) + R"(
        add r7, r7, #1
        pop {r0, r1}
        subs pc, lr, #4
        .ltorg
    )");
    vb::Board &b = p.board();
    p.fw->run_to(p.at("spin"), ms(1));
    EXPECT_EQ(b.reg(vb::R4), 1u);
    EXPECT_EQ(b.reg(vb::R5), 1u);
    for (int i = 0; i < 50; ++i) {
        b.irq_pulse(vb::SRC_TIMER0);
        p.fw->run_for(us(20));
    }
    EXPECT_EQ(b.reg(vb::R7), 50u);
    EXPECT_GT(b.reg(vb::R6), 50u);
    EXPECT_EQ(b.reg(vb::CPSR) & 0xf00000ff, 0x60000010u) << "user mode, flags back";
    EXPECT_EQ(b.reg(vb::SP), 0x0c006000u);
    EXPECT_EQ(b.banked(vb::MODE_IRQ, vb::SP), 0x0c003000u) << "IRQ stack balanced";
}

// Where the board has nothing, a data access takes a data abort and a fetch a prefetch abort;
// the chip's register area never aborts (an unowned register is reported and reads 0).
TEST(CpuMemoryMap, AccessesWhereTheBoardHasNothingAbort) {
    const std::uint32_t nothing[] = {0x00200000, 0x01000000, 0x02000000, 0x04000000, 0x0a000000,
                                     0x0c800000, 0x10002000, 0x40000000, 0xf0000000, 0xfffffffc};
    for (std::uint32_t a : nothing) {
        SCOPED_TRACE(vb::hex32(a));
        Program load(program("here: ldr r0, [r1]\n"));
        load.fw->run_to(load.at("test"), ms(1));
        load.board().set_reg(vb::R1, a);
        load.fw->run_to(load.at("vdabt"), ms(1));
        EXPECT_EQ(load.board().reg(vb::LR), load.at("here") + 8);

        Program fetch(program("here: bx r1\n"));
        fetch.fw->run_to(fetch.at("test"), ms(1));
        fetch.board().set_reg(vb::R1, a);
        fetch.fw->run_to(fetch.at("vpabt"), ms(1));
        EXPECT_EQ(fetch.board().reg(vb::LR), a + 4);
    }
    Program sfr(program("here: ldr r0, [r1]\n b after\n"));
    sfr.fw->run_to(sfr.at("test"), ms(1));
    sfr.board().set_reg(vb::R1, 0x01c00100);
    sfr.board().set_reg(vb::R0, 0x55);
    sfr.fw->run_to(sfr.at("after"), ms(1));
    EXPECT_EQ(sfr.board().reg(vb::R0), 0u);
    ASSERT_FALSE(sfr.board().reports().empty());
    EXPECT_NE(sfr.board().reports().back().find("read of 0x01c00100"), std::string::npos)
        << sfr.board().reports().back();
}

// A store to flash is a write to the flash chip, which ignores it outside a command sequence
// (reported once); the instruction otherwise completes (write-back, SWP's load) and no exception
// is taken. A store the chip cannot take (SWP, STM) is reported once per address.
TEST(CpuMemoryMap, StoresToFlashAreIgnoredAndReported) {
    Program p(program(R"(
        ldr r0, =0x1000
        ldr r2, =0x12345678
        str r2, [r0], #4
        strb r2, [r0, #4]!
        stmia r0!, {r1, r2}
        strh r2, [r0, #-2]
        swp r3, r2, [r0]
        mov r4, r0
        ldr r0, =0x1000
        str r2, [r0]
        mov r5, #1
    )"));
    vb::Board &b = p.board();
    int exceptions = 0;
    b.add_exception_observer([&](const vb::ExceptionEntry &) { ++exceptions; });
    p.fw->run_to(p.at("after"), ms(1));
    EXPECT_EQ(exceptions, 0);
    EXPECT_EQ(b.reg(vb::R5), 1u);
    EXPECT_EQ(b.reg(vb::R4), 0x1000u + 4 + 4 + 8) << "write-backs done";
    EXPECT_EQ(b.reg(vb::R3), 0xffffffffu) << "SWP loaded the never-programmed flash";
    EXPECT_EQ(p.fw->bytes(0x1000, 32), std::vector<std::uint8_t>(32, 0xff));
    std::vector<std::string> flash_reports;
    for (const auto &r : b.reports())
        if (r.rfind("flash: ", 0) == 0) flash_reports.push_back(r.substr(0, r.find(" (") == std::string::npos ? r.size() : r.find(" (")));
    EXPECT_EQ(flash_reports, (std::vector<std::string>{
                                 "flash: write of 0x5678 to 0x00001000 without the unlock sequence ignored",
                                 "flash: write to 0x00001008",  // the STM
                                 "flash: write to 0x00001010",  // the SWP
                             }));

    // Thumb stores alike: single stores, STMIA and PUSH with their write-backs.
    Program t(program(thumb(R"(
        ldr r0, =0x1000
        ldr r2, =0x12345678
        str r2, [r0, #4]
        strh r2, [r0, #8]
        stmia r0!, {r1, r2}
        mov r3, sp
        mov sp, r0
        push {r1, r2}
        mov r4, sp
        mov sp, r3
        mov r5, #1
    here: b here
        .ltorg
    )")));
    t.board().add_exception_observer([&](const vb::ExceptionEntry &) { ++exceptions; });
    t.fw->run_to(t.at("here"), ms(1));
    EXPECT_EQ(exceptions, 0);
    EXPECT_EQ(t.board().reg(vb::R0), 0x1008u);
    EXPECT_EQ(t.board().reg(vb::R4), 0x1000u);
    EXPECT_EQ(t.board().reg(vb::R5), 1u);
    EXPECT_EQ(t.fw->bytes(0x1000, 16), std::vector<std::uint8_t>(16, 0xff));
}

// The ARM7TDMI is ARMv4T: ARMv5 instructions are undefined there.
TEST(CpuInstructionSet, Armv5InstructionsAreUndefined) {
    const char *v5[] = {"clz r0, r1", "blx r1", "ldrd r2, [r0]", "qadd r0, r1, r2", "smulbb r0, r1, r2"};
    for (const char *insn : v5) {
        SCOPED_TRACE(insn);
        Program p(".arch armv5te\n" + program(std::string("here: ") + insn + "\n mov r5, #1\n"));
        p.fw->run_to(p.at("vund"), ms(1));
        EXPECT_EQ(p.board().reg(vb::LR), p.at("here") + 4);
    }
    // The emulated core has a coprocessor 15, the ARM7TDMI none: a program reading or writing it
    // stops the board with a message, before the instruction runs (a write would take away the
    // board's memory map, a read give what the ARM7TDMI cannot).
    const char *cp15[] = {"mcr p15, 0, r0, c1, c0, 0", "mrc p15, 0, r0, c1, c0, 0", "mrc p15, 0, r0, c0, c0, 0",
                          "mrceq p15, 0, r0, c2, c0, 0"};
    for (const char *insn : cp15) {
        SCOPED_TRACE(insn);
        Program p(std::string("b start\n start: mov r0, #0\n mov r5, #1\n cmp r0, #0\n here: ") + insn +
                  "\n mov r6, #1\n b .\n");
        EXPECT_EQ(p.board().run_for(ms(3)), vb::Stop::Halted);
        EXPECT_NE(p.board().halted().find("coprocessor 15"), std::string::npos) << p.board().halted();
        EXPECT_NE(p.board().halted().find(vb::hex32(p.at("here"))), std::string::npos) << p.board().halted();
        EXPECT_EQ(p.board().reg(vb::R6), 0u);
    }
    // ... while the long multiplies of ARMv4 (the M extension) are there.
    Program p(program("ldr r2, =0xcccccccd\n mov r3, #8\n here: umull r6, r7, r2, r3\n"));
    p.fw->run_to(p.at("after"), ms(1));
    EXPECT_EQ(p.board().reg(vb::R7), 6u);
}

// Each instruction costs the figure of BoardOptions in MCLK cycles; time follows MCLK.
TEST(CpuTime, InstructionsCostTheirCyclesAtMclk) {
    const std::string loop = "ldr r0, =1000\n here: subs r0, r0, #1\n bne here\n";
    std::uint64_t insns = 0;
    for (unsigned cpi : {1u, 3u}) {
        SCOPED_TRACE(cpi);
        vb::BoardOptions o;
        o.cycles_per_instruction = cpi;
        Program p(program(loop), o);
        vb::Board &b = p.board();
        p.fw->run_to(p.at("test"), ms(1));
        std::uint64_t i0 = b.instructions();
        vtime t0 = b.now();
        p.fw->run_to(p.at("after"), ms(10));
        EXPECT_EQ(b.instructions() - i0, 1 + 2 * 1000u);
        EXPECT_EQ(b.cycles_for(1), cpi);
        std::uint32_t mclk = b.mclk_hz();
        EXPECT_EQ(mclk, 51200000u) << "the PLL's reset setting";
        vtime expected = vb::cycles_to_ps((b.instructions() - i0) * cpi, mclk);
        vtime got = b.now() - t0;
        EXPECT_LE(got > expected ? got - expected : expected - got, vb::cycles_to_ps(cpi, mclk) + 1);
        insns = b.instructions();
    }
    EXPECT_GT(insns, 2000u);
}

// A register access happens at its own instruction's time, not at the start of its block: the
// accesses of straight-line code (through different base registers, a store, an LDM's two words)
// are the cost of the instructions between them apart, and a load whose condition fails makes no
// access at all. Twice: the block's second run (translated once) times the same. The costs, with
// the image's memory settings and code in flash: a word fetch 12 clocks; a load 1 I and an N
// read, 3 for a register, 6 as counted for SDRAM (the LDRNE inside the block counts as done); a
// store's write 3 and an N fetch.
TEST(CpuTime, RegisterAccessesSeeTheTimeOfTheirInstruction) {
    Program p(program(R"(
        ldr r0, =0x01e0000c
        ldr r2, =0x01e00000
    here:
        ldr r1, [r0]
        mov r3, r3
        mov r3, r3
        mov r3, r3
        ldrne r6, [r0]
        ldr r1, [r2, #0xc]
        mov r3, r3
        str r1, [r0]
        ldmia r2, {r4, r5}
        b test
    )"));
    vb::Board &b = p.board();
    const std::uint32_t memconf[13] = {0x01000000, 0x400, 0x7ffc, 0, 0x7ffc, 0, 0, 0x18000, 0, 0x0006041b, 0x16, 0x20, 0};
    for (unsigned i = 0; i < 13; ++i) b.bus_write(vb::MemCtl::BWSCON + 4 * i, memconf[i]);
    std::vector<vb::BusAccess> seen;
    b.add_bus_observer([&](const vb::BusAccess &a) { seen.push_back(a); });
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        p.fw->run_to(p.at("here"), ms(1));
        seen.clear();
        p.fw->run_to(p.at("test"), ms(1));
        const std::uint32_t addrs[] = {Intc::INTMSK, Intc::INTMSK, Intc::INTMSK, Intc::INTCON, Intc::INTPND};
        const unsigned ldr = 3 + 1 + 12, mov = 12, ldrne = 6 + 1 + 12, str = 3 + 12;
        // the cycles from `here` to each access's instruction (indices 0, 5, 7, 8, 8)
        const unsigned at[] = {0, ldr + 3 * mov + ldrne, ldr + 3 * mov + ldrne + ldr + mov,
                               ldr + 3 * mov + ldrne + ldr + mov + str, ldr + 3 * mov + ldrne + ldr + mov + str};
        ASSERT_EQ(seen.size(), 5u);
        for (unsigned i = 0; i < 5; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(seen[i].addr, addrs[i]);
            EXPECT_EQ(seen[i].write, i == 2);
            vtime want = vb::cycles_to_ps(at[i], b.mclk_hz());
            vtime got = seen[i].time - seen[0].time;
            EXPECT_LE(got > want ? got - want : want - got, 1u);
        }
    }
}

// Idle mode: no instructions while time passes, until an interrupt request; with CPSR.I set the
// program just goes on after the write.
TEST(CpuTime, IdleModeWaitsForAnInterruptRequest) {
    for (bool irq_enabled : {true, false}) {
        SCOPED_TRACE(irq_enabled);
        Program p(R"(
            .org 0
            b start
            .org 0x18
        virq: b virq
            .org 0x60
            b virq
        start:
            ldr r0, =0x01e00000
            mov r1, #1
            str r1, [r0]
            ldr r1, =0x03ffdfff
            str r1, [r0, #0xc]
        )" + std::string(irq_enabled ? "msr cpsr_c, #0x53\n" : "msr cpsr_c, #0xd3\n") + R"(
            ldr r0, =0x01d80004
            ldr r1, [r0]
            orr r1, r1, #4
        sleep:
            str r1, [r0]
            mov r0, r0
            mov r0, r0
        woken:
            b woken
            .ltorg
        )");
        vb::Board &b = p.board();
        p.fw->run_to(p.at("sleep"), ms(1));
        p.fw->run_for(us(1));
        EXPECT_TRUE(b.idle());
        std::uint64_t insns = b.instructions();
        vtime t0 = b.now();
        b.sched().at(t0 + ms(3), [&] { b.irq_pulse(vb::SRC_TIMER0); });
        p.fw->run_for(ms(2));
        EXPECT_LE(b.instructions() - insns, 4u) << "ran while idle";
        p.fw->run_to(p.at(irq_enabled ? "virq" : "woken"), ms(2));
        EXPECT_FALSE(b.idle());
        EXPECT_GE(b.now() - t0, ms(3));
        EXPECT_LT(b.now() - t0, ms(3) + us(5));
    }
}

// call(): arguments beyond four on the stack, the registers of the caller back afterwards, a
// routine that does not return fails after its time limit and leaves the board usable.
TEST(CpuCalls, CallPassesArgumentsAndRestoresTheRegisters) {
    Program p(program("", R"(
    sum6:
        add r0, r0, r1
        add r0, r0, r2
        add r0, r0, r3
        ldr r12, [sp]
        add r0, r0, r12
        ldr r12, [sp, #4]
        add r0, r0, r12
        mov r4, #99
        bx lr
    forever:
        b forever
    )"));
    vb::Board &b = p.board();
    p.fw->run_to(p.at("after"), ms(1));
    b.set_reg(vb::R4, 4444);
    std::uint32_t sp = b.reg(vb::SP), cpsr = b.reg(vb::CPSR);
    EXPECT_EQ(p.fw->call("sum6", {1, 20, 300, 4000, 50000, 600000}), 654321u);
    EXPECT_EQ(b.reg(vb::R4), 4444u);
    EXPECT_EQ(b.reg(vb::SP), sp);
    EXPECT_EQ(b.reg(vb::CPSR), cpsr) << "back in user mode";
    EXPECT_EQ(b.reg(vb::PC), p.at("after"));

    vb::CallResult r = p.fw->try_call("forever", {}, ms(2));
    EXPECT_FALSE(r.returned);
    EXPECT_NE(r.error.find("forever"), std::string::npos) << r.error;
    EXPECT_EQ(p.fw->call("sum6", {1, 1, 1, 1, 1, 1}), 6u);
}

}  // namespace
}  // namespace qarn

namespace qarn {
namespace {

// An exception thrown by a model or a breakpoint callback inside the run halts the board with its
// message instead of crossing the emulator; a reset asked for there happens after the block.
TEST(CpuRobustness, FaultsInCallbacksHaltTheBoardAndResetsWait) {
    Program p(program("here: add r6, r6, #1\n b here\n"));
    vb::Board &b = p.board();
    int id = b.add_breakpoint(p.at("here"), []() -> bool { throw std::runtime_error("model exploded"); });
    EXPECT_EQ(b.run_for(ms(1)), vb::Stop::Halted);
    EXPECT_NE(b.halted().find("model exploded"), std::string::npos) << b.halted();
    EXPECT_EQ(b.run_for(ms(1)), vb::Stop::Halted) << "stays halted";
    b.remove_breakpoint(id);

    Program q(program("here: add r6, r6, #1\n b here\n"));
    vb::Board &c = q.board();
    int hits = 0;
    c.add_breakpoint(q.at("here"), [&] {
        if (++hits == 3) c.reset();
        return false;
    });
    q.fw->run_for(us(50));
    EXPECT_EQ(c.resets(), 1u);
    EXPECT_GT(hits, 3) << "ran again from the reset vector";
}

}  // namespace
}  // namespace qarn
