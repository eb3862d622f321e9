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
    vb::Core &core() { return fw->board().core(); }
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
void PrintTo(const Entry &e, std::ostream *os) { *os << e.name; }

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

// (on both engines: Unicorn's is the second opinion)
TEST_P(ExceptionEntry, SetsModeSpsrLinkAndVectorAsTheCore) {
    for (vb::CpuKind cpu : {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn}) {
        SCOPED_TRACE(vb::cpu_name(cpu));
        const Entry &e = GetParam();
        vb::BoardOptions opt;
        opt.cpu = cpu;
        Program p(program(e.code), opt);
        vb::Core &core = p.board().core();
        p.fw->run_to(p.at(e.vector_label), ms(1));
        std::uint32_t cpsr = core.reg(vb::CPSR);
        EXPECT_EQ(cpsr & 0x1f, e.mode);
        EXPECT_TRUE(cpsr & 0x80) << "IRQ disabled on entry";
        EXPECT_EQ(bool(cpsr & 0x40), e.fiq_disabled);
        EXPECT_EQ(cpsr & 0x20, 0u) << "entered in ARM state";
        EXPECT_EQ(core.reg(vb::SPSR), 0xf0000010u | (e.thumb ? 0x20 : 0))
            << "SPSR = the user-mode CPSR with its flags and state";
        std::uint32_t base = e.mode == vb::MODE_ABT && e.lr_offset == 4 ? 0x30000000 : p.at("here");
        EXPECT_EQ(core.reg(vb::LR), base + e.lr_offset);
        EXPECT_EQ(core.reg(vb::R5), 0u) << "the next instruction did not run";
        EXPECT_EQ(core.banked(vb::MODE_USR, vb::SP), 0x0c006000u) << "user SP untouched";
        if (std::string(e.name).ends_with("DataAbortStore")) {
            EXPECT_EQ(core.reg(vb::R1), 0x30000004u) << "the ARM7TDMI leaves the base written back";
        }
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
        b.core().bus_write(chip::INTC + Intc::INTCON, c.intcon);
        b.core().bus_write(chip::INTC + Intc::INTMOD, c.intmod);
        b.core().bus_write(chip::INTC + Intc::INTMSK, ~((1u << c.src) | Intc::GLOBAL));
        b.irq_pulse(c.src);
        std::uint32_t target = c.label ? p.at(c.label) : 0x60;
        p.fw->run_to(target, ms(1));
        std::uint32_t cpsr = b.core().reg(vb::CPSR);
        EXPECT_EQ(cpsr & 0x1f, c.mode);
        EXPECT_EQ(bool(cpsr & 0x40), c.fiq_off);
        EXPECT_EQ(b.core().reg(vb::SPSR), 0xf0000010u);
        // (the request made while the processor stands at `here` passes the synchroniser during
        // that instruction, and is taken after it: TRM, "Interrupt latencies", Tsync)
        EXPECT_EQ(b.core().reg(vb::LR), p.at("here") + 8) << "interrupted after `here`";
        EXPECT_EQ(b.core().reg(vb::R5), 1u);
        if (c.mode == vb::MODE_FIQ) {
            EXPECT_EQ(b.core().reg(vb::R8), 0u) << "FIQ bank";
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
    EXPECT_EQ(b.core().reg(vb::PC), p.at("waiting")) << "taken with CPSR.I set";
    b.core().set_reg(vb::PC, p.at("enable"));
    p.fw->run_to(p.at("virq"), ms(1));
    EXPECT_EQ(b.core().reg(vb::LR), p.at("next") + 4);
    EXPECT_EQ(b.core().reg(vb::R5), 0u);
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
    EXPECT_EQ(b.core().reg(vb::R4), 1u);
    EXPECT_EQ(b.core().reg(vb::R5), 1u);
    for (int i = 0; i < 50; ++i) {
        b.irq_pulse(vb::SRC_TIMER0);
        p.fw->run_for(us(20));
    }
    EXPECT_EQ(b.core().reg(vb::R7), 50u);
    EXPECT_GT(b.core().reg(vb::R6), 50u);
    EXPECT_EQ(b.core().reg(vb::CPSR) & 0xf00000ff, 0x60000010u) << "user mode, flags back";
    EXPECT_EQ(b.core().reg(vb::SP), 0x0c006000u);
    EXPECT_EQ(b.core().banked(vb::MODE_IRQ, vb::SP), 0x0c003000u) << "IRQ stack balanced";
}

// Where the board has nothing, a data access takes a data abort and a fetch a prefetch abort,
// each reported once with the address, the instruction and the mode; the chip's register area
// never aborts (an unowned register is reported and reads 0), nor do the empty banks 1 to 5.
TEST(CpuMemoryMap, AccessesWhereTheBoardHasNothingAbort) {
    const std::uint32_t nothing[] = {0x00200000, 0x01000000, 0x0c800000, 0x10100000, 0x40000000, 0xf0000000, 0xfffffffc};
    for (std::uint32_t a : nothing) {
        SCOPED_TRACE(vb::hex32(a));
        Program load(program("here: ldr r0, [r1]\n"));
        load.fw->run_to(load.at("test"), ms(1));
        load.core().set_reg(vb::R1, a);
        load.fw->run_to(load.at("vdabt"), ms(1));
        EXPECT_EQ(load.core().reg(vb::LR), load.at("here") + 8);
        ASSERT_FALSE(load.core().reports().empty());
        EXPECT_EQ(load.core().reports().back(), "abort: data abort on a read of " + vb::hex32(a) +
                                                      " by the instruction 0xe5910000 at " + vb::hex32(load.at("here")) +
                                                      " in here, user mode");

        Program fetch(program("here: bx r1\n"));
        fetch.fw->run_to(fetch.at("test"), ms(1));
        fetch.core().set_reg(vb::R1, a);
        fetch.fw->run_to(fetch.at("vpabt"), ms(1));
        EXPECT_EQ(fetch.core().reg(vb::LR), a + 4);
        ASSERT_FALSE(fetch.core().reports().empty());
        EXPECT_EQ(fetch.core().reports().back(), "abort: prefetch abort fetching " + vb::hex32(a) + ", user mode");
    }
}

// In the empty banks the memory controller makes the bus cycle and nothing answers: a read gives
// 0, a write goes nowhere, no abort; each bank is reported once per direction. So too past the
// cache's memory in the chip's internal addresses.
TEST(CpuMemoryMap, EmptyBanksReadZeroWithoutAbort) {
    for (vb::CpuKind cpu : {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn}) {
        SCOPED_TRACE(cpu == vb::CpuKind::Unicorn ? "Unicorn" : "ARM7TDMI");
        vb::BoardOptions opt;
        opt.cpu = cpu;
        Program p(program(R"(
            ldr r1, =0x02000100
            ldr r2, =0x0a7ffffc
            ldr r6, =0x10008000
            mov r0, #0x55
            mov r3, #0x55
            mov r7, #0x55
        here:
            ldr r0, [r1]
            ldr r3, [r2]
            str r3, [r2]
            ldr r4, [r2, #-4]
            ldrb r5, [r1, #3]
            ldr r7, [r6]
            b after
            .ltorg
        )"), opt);
        int exceptions = 0;
        p.core().add_exception_observer([&](const vb::ExceptionEntry &) { ++exceptions; });
        p.fw->run_to(p.at("after"), ms(1));
        EXPECT_EQ(exceptions, 0);
        EXPECT_EQ(p.core().reg(vb::R0), 0u);
        EXPECT_EQ(p.core().reg(vb::R3), 0u);
        EXPECT_EQ(p.core().reg(vb::R7), 0u);
        std::vector<std::string> bus;
        for (const auto &r : p.core().reports())
            if (r.rfind("bus: ", 0) == 0) bus.push_back(r);
        EXPECT_EQ(bus, (std::vector<std::string>{
                           "bus: read of 0x02000100 (4 bytes) in bank 1, where nothing answers: it reads 0 (said once for bank 1)",
                           "bus: read of 0x0a7ffffc (4 bytes) in bank 5, where nothing answers: it reads 0 (said once for bank 5)",
                           "bus: write to 0x0a7ffffc (4 bytes) in bank 5, where nothing answers: it goes nowhere (said once for bank 5)",
                           "bus: read of 0x10008000 (4 bytes) in the internal memory's unused addresses, where nothing answers: it "
                           "reads 0 (said once for the internal memory's unused addresses)",
                       }));
    }
}

// A jump into an empty bank: the processor fetches the zeros nothing drives there and runs them
// (ANDEQ r0, r0, r0: nothing happens) on through the bank; the Unicorn engine cannot fetch
// there, and the board halts saying so.
TEST(CpuMemoryMap, AJumpIntoAnEmptyBankRunsTheZerosItFetches) {
    Program fetch(program("here: bx r1\n"));
    fetch.fw->run_to(fetch.at("test"), ms(1));
    fetch.core().set_reg(vb::R1, 0x04000010);
    EXPECT_EQ(fetch.core().run_for(us(10)), vb::Stop::Time);
    EXPECT_GT(fetch.core().reg(vb::PC), 0x04000010u);
    EXPECT_LT(fetch.core().reg(vb::PC), 0x06000000u);
    EXPECT_EQ(fetch.core().reg(vb::CPSR) & 0x1f, 0x10u) << "no exception";

    vb::BoardOptions uc;
    uc.cpu = vb::CpuKind::Unicorn;
    Program other(program("here: bx r1\n"), uc);
    other.fw->run_to(other.at("test"), ms(1));
    other.core().set_reg(vb::R1, 0x04000010);
    EXPECT_EQ(other.core().run_for(ms(1)), vb::Stop::Halted);
    EXPECT_EQ(other.core().halted(), "the program jumped to 0x04000010 in bank 2, where nothing answers: the chip "
                                      "would run the zeros it reads there, the board cannot");
}

TEST(CpuMemoryMap, RegisterAreaNeverAborts) {
    Program sfr(program("here: ldr r0, [r1]\n b after\n"));
    sfr.fw->run_to(sfr.at("test"), ms(1));
    sfr.core().set_reg(vb::R1, 0x01c00100);
    sfr.core().set_reg(vb::R0, 0x55);
    sfr.fw->run_to(sfr.at("after"), ms(1));
    EXPECT_EQ(sfr.core().reg(vb::R0), 0u);
    ASSERT_FALSE(sfr.core().reports().empty());
    EXPECT_NE(sfr.core().reports().back().find("read of 0x01c00100"), std::string::npos)
        << sfr.core().reports().back();
}

// A register access happens at the time of the instruction that makes it, in Thumb code as in
// ARM code: on the Unicorn engine, which costs whole blocks, the board finds which load or store
// of the block it is; two stores to the 8-segment display in one block lie as far apart as on
// our ARM7TDMI (within the engines' different counts of the bus's other masters).
TEST(CpuMemoryMap, RegisterAccessesInThumbCodeAtTheirInstructionsTime) {
    std::vector<vb::vtime> gaps;
    for (vb::CpuKind cpu : {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn}) {
        SCOPED_TRACE(vb::cpu_name(cpu));
        vb::BoardOptions opt;
        opt.cpu = cpu;
        Program p(program(thumb(R"(
            ldr r1, =0x02140000
            mov r2, #0x3f
            b first
        first:
            strb r2, [r1]
            mov r3, #7
            lsl r3, r3, #20
            add r3, r3, r2
            add r3, r3, #1
            strb r3, [r1]
        here: b here
            .ltorg
        )")), opt);
        qarn::Writes w(p.board());
        p.fw->run_to(p.at("here"), ms(1));
        const auto segs = w.to(vb::Board::SEGS_BASE);
        ASSERT_EQ(segs.size(), 2u);
        gaps.push_back(segs[1].time - segs[0].time);
    }
    ASSERT_GT(gaps[0], 0u);
    EXPECT_NEAR(static_cast<double>(gaps[1]), static_cast<double>(gaps[0]), 0.05 * static_cast<double>(gaps[0]));
}

// A store to flash is a write to the flash chip, which ignores it outside a command sequence
// (reported once); the instruction otherwise completes (write-back, SWP's load) and no exception
// is taken.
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
    b.core().add_exception_observer([&](const vb::ExceptionEntry &) { ++exceptions; });
    p.fw->run_to(p.at("after"), ms(1));
    EXPECT_EQ(exceptions, 0);
    EXPECT_EQ(b.core().reg(vb::R5), 1u);
    EXPECT_EQ(b.core().reg(vb::R4), 0x1000u + 4 + 4 + 8) << "write-backs done";
    EXPECT_EQ(b.core().reg(vb::R3), 0xffffffffu) << "SWP loaded the never-programmed flash";
    EXPECT_EQ(p.fw->bytes(0x1000, 32), std::vector<std::uint8_t>(32, 0xff));
    std::vector<std::string> flash_reports;
    for (const auto &r : b.core().reports())
        if (r.rfind("flash: ", 0) == 0) flash_reports.push_back(r.substr(0, r.find(" (") == std::string::npos ? r.size() : r.find(" (")));
    EXPECT_EQ(flash_reports, (std::vector<std::string>{
                                 "flash: write of 0x5678 to 0x00001000 without the unlock sequence ignored",
                             })) << "every store, the STM's and the SWP's too, reached the chip";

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
    t.core().add_exception_observer([&](const vb::ExceptionEntry &) { ++exceptions; });
    t.fw->run_to(t.at("here"), ms(1));
    EXPECT_EQ(exceptions, 0);
    EXPECT_EQ(t.core().reg(vb::R0), 0x1008u);
    EXPECT_EQ(t.core().reg(vb::R4), 0x1000u);
    EXPECT_EQ(t.core().reg(vb::R5), 1u);
    EXPECT_EQ(t.fw->bytes(0x1000, 16), std::vector<std::uint8_t>(16, 0xff));
}

// A machine that models the flash chip's commands takes the stores into flash: each one reaches
// its device as the bus makes it (address, width, value), a store multiple's word by word, and
// nothing is ignored or reported. (On both engines: Unicorn's finishes each store into flash
// after the fact.)
TEST(CpuMemoryMap, StoresToFlashGoToTheFlashDevice) {
    struct FlashChip : vb::Device {
        std::vector<std::tuple<std::uint32_t, unsigned, std::uint32_t>> writes;
        FlashChip() : Device("flash chip") {}
        bool read(std::uint32_t, unsigned, std::uint32_t &v) override { return v = 0, true; }
        bool write(std::uint32_t a, unsigned size, std::uint32_t v) override {
            writes.emplace_back(a, size, v);
            return true;
        }
    };
    for (vb::CpuKind cpu : {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn}) {
        SCOPED_TRACE(vb::cpu_name(cpu));
        FlashChip chip;
        vb::BoardOptions opt;
        opt.cpu = cpu;
        Program p(program(R"(
            ldr r0, =0x1000
            ldr r1, =0xaabbccdd
            ldr r2, =0x12345678
            str r2, [r0]
            strh r2, [r0, #0xaa]
            strb r2, [r0, #0x55]
            stmia r0!, {r1, r2}
            swpb r3, r2, [r0]
            mov r5, #1
        )"), opt);
        p.core().set_flash_device(&chip);
        p.fw->run_to(p.at("after"), ms(1));
        using W = std::tuple<std::uint32_t, unsigned, std::uint32_t>;
        EXPECT_EQ(chip.writes, (std::vector<W>{{0x1000, 4, 0x12345678}, {0x10aa, 2, 0x5678}, {0x1055, 1, 0x78},
                                               {0x1000, 4, 0xaabbccdd}, {0x1004, 4, 0x12345678}, {0x1008, 1, 0x78}}));
        for (const auto &r : p.core().reports()) EXPECT_EQ(r.find("flash:"), std::string::npos) << r;
        EXPECT_EQ(p.core().reg(vb::R0), 0x1008u) << "the STM's write-back";
        EXPECT_EQ(p.core().reg(vb::R3), 0xffu) << "SWPB loaded the never-programmed flash";
        EXPECT_EQ(p.core().reg(vb::R5), 1u);
    }
}

// While the flash chip is in a command mode its reads are the device's too (an ID, a status);
// back in read mode they are the memory's again.
TEST(CpuMemoryMap, FlashReadsGoToTheDeviceWhileItAsks) {
    struct FlashChip : vb::Device {
        std::vector<std::uint32_t> reads;
        FlashChip() : Device("flash chip") {}
        bool read(std::uint32_t a, unsigned, std::uint32_t &v) override {
            reads.push_back(a);
            return v = 0x22c4, true;
        }
        bool write(std::uint32_t, unsigned, std::uint32_t) override { return true; }
    } chip;
    Firmware fw = Firmware::from_source("b .\n");
    vb::Board &b = fw.board();
    b.core().set_flash_device(&chip);
    const std::uint32_t code[] = {0xe1d030b0, 0xeafffffe};  // ldrh r3, [r0]; b .
    b.core().write_memory(0x0c000000, code, sizeof code);
    for (bool to_device : {true, false}) {
        SCOPED_TRACE(to_device);
        b.core().set_flash_reads_to_device(to_device);
        b.core().set_reg(vb::R0, 0x100);
        b.core().set_reg(vb::R3, 0);
        b.core().set_reg(vb::PC, 0x0c000000);
        fw.run_to(0x0c000004, ms(1));
        EXPECT_EQ(b.core().reg(vb::R3), to_device ? 0x22c4u : 0xffffu);
    }
    EXPECT_EQ(chip.reads, std::vector<std::uint32_t>{0x100});
}

// The ARM7TDMI is ARMv4T: ARMv5 instructions are undefined there.
TEST(CpuInstructionSet, Armv5InstructionsAreUndefined) {
    const char *v5[] = {"clz r0, r1", "blx r1", "ldrd r2, [r0]", "qadd r0, r1, r2", "smulbb r0, r1, r2"};
    for (const char *insn : v5) {
        SCOPED_TRACE(insn);
        Program p(".arch armv5te\n" + program(std::string("here: ") + insn + "\n mov r5, #1\n"));
        p.fw->run_to(p.at("vund"), ms(1));
        EXPECT_EQ(p.core().reg(vb::LR), p.at("here") + 4);
    }
    // The chip has no coprocessor: every coprocessor instruction takes the undefined-instruction
    // trap (the ARM7TDMI's answer when no coprocessor takes it, its TRM's "Undefined instruction"),
    // and one whose condition fails is passed over like any other.
    struct Cp {
        const char *insn;
        bool traps;
    };
    const Cp cps[] = {{"mcr p15, 0, r0, c1, c0, 0", true}, {"mrc p15, 0, r0, c0, c0, 0", true},
                      {"mrceq p15, 0, r0, c2, c0, 0", true}, {"cdp p14, 0, c0, c1, c2, 0", true},
                      {"ldc p2, c1, [r0]", true}, {"mrcne p15, 0, r0, c1, c0, 0", false}};
    for (const Cp &c : cps) {
        SCOPED_TRACE(c.insn);
        Program p(program(std::string("here: ") + c.insn + "\n mov r5, #1\n"));
        vb::Core &core = p.board().core();
        if (c.traps) {
            p.fw->run_to(p.at("vund"), ms(1));
            EXPECT_EQ(core.reg(vb::LR), p.at("here") + 4);
            EXPECT_EQ(core.reg(vb::R5), 0u);
        } else {
            p.fw->run_to(p.at("after"), ms(1));
            EXPECT_EQ(core.reg(vb::R5), 1u);
        }
        EXPECT_TRUE(core.halted().empty()) << core.halted();
    }
    // ... while the long multiplies of ARMv4 (the M extension) are there.
    Program p(program("ldr r2, =0xcccccccd\n mov r3, #8\n here: umull r6, r7, r2, r3\n"));
    p.fw->run_to(p.at("after"), ms(1));
    EXPECT_EQ(p.core().reg(vb::R7), 6u);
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
        std::uint64_t i0 = b.core().instructions();
        vtime t0 = b.now();
        p.fw->run_to(p.at("after"), ms(10));
        EXPECT_EQ(b.core().instructions() - i0, 1 + 2 * 1000u);
        EXPECT_EQ(b.core().cycles_for(1), cpi);
        std::uint32_t mclk = b.mclk_hz();
        EXPECT_EQ(mclk, 51200000u) << "the PLL's reset setting";
        vtime expected = vb::cycles_to_ps((b.core().instructions() - i0) * cpi, mclk);
        vtime got = b.now() - t0;
        EXPECT_LE(got > expected ? got - expected : expected - got, vb::cycles_to_ps(cpi, mclk) + 1);
        insns = b.core().instructions();
    }
    EXPECT_GT(insns, 2000u);
}

// A register access happens at its own cycle: the accesses of straight-line code (through
// different base registers, a store, an LDM's two words) are the cost of the instructions and
// accesses between them apart, and a load whose condition fails makes no access at all. Twice:
// the code's second run (decoded once) times the same. The costs, with the image's memory
// settings and code in flash: a word fetch 12 clocks; a load 1 I and an N read, 3 for a register;
// a load whose condition fails one S fetch (the ARM7TDMI's rule, 12); a store's write 3 and an N
// fetch; the LDM's second word follows its first by that first access.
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
    set_memconf(b);
    std::vector<vb::BusAccess> seen;
    b.core().add_bus_observer([&](const vb::BusAccess &a) { seen.push_back(a); });
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        p.fw->run_to(p.at("here"), ms(1));
        seen.clear();
        p.fw->run_to(p.at("test"), ms(1));
        const std::uint32_t addrs[] = {chip::INTC + Intc::INTMSK, chip::INTC + Intc::INTMSK, chip::INTC + Intc::INTMSK,
                                       chip::INTC + Intc::INTCON, chip::INTC + Intc::INTPND};
        const unsigned ldr = 3 + 1 + 12, mov = 12, ldrne = 12, str = 3 + 12;
        // the cycles from `here`'s access to each access (instructions 0, 5, 7, 8, 8)
        const unsigned at[] = {0, ldr + 3 * mov + ldrne, ldr + 3 * mov + ldrne + ldr + mov,
                               ldr + 3 * mov + ldrne + ldr + mov + str, ldr + 3 * mov + ldrne + ldr + mov + str + 3};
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
        EXPECT_TRUE(b.core().idle());
        std::uint64_t insns = b.core().instructions();
        vtime t0 = b.now();
        b.sched().at(t0 + ms(3), [&] { b.irq_pulse(vb::SRC_TIMER0); });
        p.fw->run_for(ms(2));
        EXPECT_LE(b.core().instructions() - insns, 4u) << "ran while idle";
        p.fw->run_to(p.at(irq_enabled ? "virq" : "woken"), ms(2));
        EXPECT_FALSE(b.core().idle());
        // From the request on, as the ARM7TDMI's rules give it with the flash at its reset timing
        // (a word fetch: two halfwords at Tacc 14, 28 clocks): the instruction under way when the
        // request passes the synchroniser (a MOV, one fetch), then either the entry (its fetch,
        // the refill at 0x18), the interrupt controller's branch to the source's vector and the
        // `b virq` there, three fetches each, or, with IRQ disabled, the second MOV. Each fetch
        // lasts longer by the refresh's share of the bus (in 1/65536 of a cycle; the core wakes
        // at a whole cycle).
        const unsigned fetch = 28, woken_after = irq_enabled ? fetch + 3 * 3 * fetch : 2 * fetch;
        const std::uint64_t share = b.core().memory_timing().stolen_q16();
        const std::uint64_t cycles = (woken_after * ((1u << 16) + share)) >> 16;
        const vtime want = ms(3) + vb::cycles_to_ps(cycles, b.mclk_hz());
        EXPECT_LE(b.now() - t0 > want ? b.now() - t0 - want : want - (b.now() - t0), 1u);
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
    vb::Core &core = p.board().core();
    p.fw->run_to(p.at("after"), ms(1));
    core.set_reg(vb::R4, 4444);
    std::uint32_t sp = core.reg(vb::SP), cpsr = core.reg(vb::CPSR);
    EXPECT_EQ(p.fw->call("sum6", {1, 20, 300, 4000, 50000, 600000}), 654321u);
    EXPECT_EQ(core.reg(vb::R4), 4444u);
    EXPECT_EQ(core.reg(vb::SP), sp);
    EXPECT_EQ(core.reg(vb::CPSR), cpsr) << "back in user mode";
    EXPECT_EQ(core.reg(vb::PC), p.at("after"));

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
    int id = b.core().add_breakpoint(p.at("here"), []() -> bool { throw std::runtime_error("model exploded"); });
    EXPECT_EQ(b.core().run_for(ms(1)), vb::Stop::Halted);
    EXPECT_NE(b.core().halted().find("model exploded"), std::string::npos) << b.core().halted();
    EXPECT_EQ(b.core().run_for(ms(1)), vb::Stop::Halted) << "stays halted";
    b.core().remove_breakpoint(id);

    Program q(program("here: add r6, r6, #1\n b here\n"));
    vb::Core &core = q.board().core();
    int hits = 0;
    core.add_breakpoint(q.at("here"), [&] {
        if (++hits == 3) core.reset();
        return false;
    });
    q.fw->run_for(us(50));
    EXPECT_EQ(core.resets(), 1u);
    EXPECT_GT(hits, 3) << "ran again from the reset vector";
}


// Hostile firmware: what the ARM7TDMI (ARMv4T, no coprocessor, a bus that ignores the low
// address bits) does with encodings and accesses other cores take differently. Each case runs
// at `test` (user mode) and ends at a vector or at `after`; the words at 0x0c000100 are
// 0x44332211, 0x88776655, the last words of SDRAM, flash and the internal SRAM 0xddccbbaa.
TEST(CpuHostile, TrapRotateWrapOrAbortAsTheArm7tdmi) {
    struct Case {
        const char *name;
        std::string code;
        const char *ends;  // the label it reaches
        std::function<void(vb::Board &, std::uint32_t here)> check;
    };
    const std::string back = "ldr r3, =after\n bx r3\n .ltorg\n";  // (to ARM state at `after`)
    auto undefined_thumb = [](const char *hw) {
        return Case{hw, thumb(std::string("here: .short ") + hw + "\n mov r5, #1\n"), "vund",
                    [](vb::Board &b, std::uint32_t here) {
                        EXPECT_EQ(b.core().reg(vb::LR), here + 2);
                        EXPECT_TRUE(b.core().reg(vb::SPSR) & vb::CPSR_T);
                    }};
    };
    const Case cases[] = {
        // Thumb-2 and ARMv6 Thumb encodings: CBZ, CBNZ, IT, NOP, YIELD, WFI, SEV, REV, SXTB, CPSIE, BKPT.
        undefined_thumb("0xb100"), undefined_thumb("0xb900"), undefined_thumb("0xbf08"), undefined_thumb("0xbf00"),
        undefined_thumb("0xbf10"), undefined_thumb("0xbf30"), undefined_thumb("0xbf40"), undefined_thumb("0xba08"),
        undefined_thumb("0xb248"), undefined_thumb("0xb662"), undefined_thumb("0xbe00"),
        // Thumb LDMIA and POP at a base with bits 1:0 set: the aligned words, not rotated.
        {"thumb ldmia unaligned", thumb("ldr r0, =0x0c000102\n here: ldmia r0!, {r1, r2}\n" + back), "after",
         [](vb::Board &b, std::uint32_t) {
             EXPECT_EQ(b.core().reg(vb::R1), 0x44332211u);
             EXPECT_EQ(b.core().reg(vb::R2), 0x88776655u);
             EXPECT_EQ(b.core().reg(vb::R0), 0x0c00010au);
         }},
        {"thumb pop unaligned", thumb("ldr r0, =0x0c000103\n mov sp, r0\n here: pop {r1, r2}\n" + back), "after",
         [](vb::Board &b, std::uint32_t) {
             EXPECT_EQ(b.core().reg(vb::R1), 0x44332211u);
             EXPECT_EQ(b.core().reg(vb::R2), 0x88776655u);
         }},
        // SWP at an unaligned address: the aligned word, loaded rotated as LDR does, stored whole.
        {"swp unaligned", "ldr r0, =0x0c000101\n ldr r2, =0xcafef00d\n here: swp r3, r2, [r0]\n mov r5, #1\n", "after",
         [](vb::Board &b, std::uint32_t) {
             EXPECT_EQ(b.core().reg(vb::R3), 0x11443322u);
             EXPECT_EQ(b.core().read32(0x0c000100), 0xcafef00du);
             EXPECT_EQ(b.core().read32(0x0c000104), 0x88776655u);
         }},
        // A word whose bytes would run past the end of a memory: the aligned word there, rotated.
        {"past sdram", "ldr r0, =0x0c7ffffe\n here: ldr r3, [r0]\n mov r5, #1\n", "after",
         [](vb::Board &b, std::uint32_t) { EXPECT_EQ(b.core().reg(vb::R3), 0xbbaaddccu); }},
        {"past flash", "ldr r0, =0x001fffff\n here: ldr r3, [r0]\n mov r5, #1\n", "after",
         [](vb::Board &b, std::uint32_t) { EXPECT_EQ(b.core().reg(vb::R3), 0xccbbaaddu); }},
        {"past internal sram", "ldr r0, =0x10001ffd\n ldr r2, =0xcafef00d\n here: str r2, [r0]\n ldr r3, [r0]\n mov r5, #1\n",
         "after",
         [](vb::Board &b, std::uint32_t) {
             EXPECT_EQ(b.core().read32(0x10001ffc), 0xcafef00du);
             EXPECT_EQ(b.core().reg(vb::R3), 0x0dcafef0u);
         }},
        // Coprocessor 15 written into RAM by the program and run there: undefined, as any coprocessor
        // instruction (its first run, and again once the same word is rewritten to another one).
        {"rewritten mrc", "ldr r0, =0x0c000200\n ldr r2, =0xee110f10\n str r2, [r0]\n here: mov lr, pc\n mov pc, r0\n", "vund",
         [](vb::Board &b, std::uint32_t) { EXPECT_EQ(b.core().reg(vb::LR), 0x0c000204u); }},
        {"rewritten mcr", "ldr r0, =0x0c000200\n ldr r2, =0xe1a0f00e\n str r2, [r0]\n mov lr, pc\n mov pc, r0\n"
                          " ldr r2, =0xee030f10\n str r2, [r0]\n here: mov lr, pc\n mov pc, r0\n", "vund",
         [](vb::Board &b, std::uint32_t) { EXPECT_EQ(b.core().reg(vb::LR), 0x0c000204u); }},
        // Code fetched from the chip's registers: a prefetch abort, linked to the address + 4.
        {"fetch from registers", "ldr r0, =0x01d00000\n here: bx r0\n", "vpabt",
         [](vb::Board &b, std::uint32_t) { EXPECT_EQ(b.core().reg(vb::LR), 0x01d00004u); }},
    };
    const std::vector<std::uint8_t> words = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};
    const std::vector<std::uint8_t> last = {0xaa, 0xbb, 0xcc, 0xdd};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Program p(program(c.code));
        vb::Board &b = p.board();
        p.fw->put_bytes(0x0c000100, words);
        p.fw->put_bytes(0x0c7ffffc, last);
        p.fw->put_bytes(0x10001ffc, last);
        p.fw->put_bytes(0x001ffffc, last);
        p.fw->run_to(p.at(c.ends), ms(1));
        EXPECT_TRUE(b.core().halted().empty()) << b.core().halted();
        if (std::string(c.ends) != "after") {
            EXPECT_EQ(b.core().reg(vb::R5), 0u) << "the instruction after it did not run";
        }
        c.check(b, p.at("here"));
    }
}

}  // namespace
}  // namespace qarn

namespace qarn {
namespace {

// A breakpoint's callback runs each time its instruction is about to run, however the board's
// runs are cut: runs that end just before the instruction (the next device event, a time limit)
// must not make the next run pass it unseen, and one whose callback let it go on must not see
// it twice. (Counting breakpoints keep the books of the soak, the fatal-error watch and the
// profiler's calls.)
TEST(CpuDebug, BreakpointCallbacksSeeEveryRunOfTheirInstructionOnBothEngines) {
    for (vb::CpuKind kind : {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn}) {
        SCOPED_TRACE(vb::cpu_name(kind));
        vb::BoardOptions opt;
        opt.cpu = kind;
        Program p(program("loop:\n nop\n here: add r5, r5, #1\n b loop\n"), opt);
        vb::Core &core = p.board().core();
        p.fw->run_to(p.at("loop"), ms(1));
        std::uint64_t hits = 0;
        core.add_breakpoint(p.at("here"), [&] { ++hits; return false; });
        const std::uint32_t r5 = core.reg(vb::R5);
        // Slices of a few cycles each: many of them end right before the breakpoint's instruction.
        for (unsigned i = 0; i < 3000; ++i) core.run_for(vb::ns(40 + 15 * (i % 7)));
        const std::uint32_t ran = core.reg(vb::R5) - r5;
        ASSERT_GT(ran, 100u);
        const bool standing_after_hit = core.reg(vb::PC) == p.at("here") && hits == ran + 1;
        EXPECT_TRUE(hits == ran || standing_after_hit) << hits << " callbacks for " << ran << " runs";
    }
}

}  // namespace
}  // namespace qarn
