// What the debugger asks of the board itself: one instruction at a time (exceptions entered as
// the core takes them, breakpoints where the processor stands ignored), and a check before every
// instruction that stops the run there; neither changes the run that follows.
#include "harness.h"

namespace qarn {
namespace {

using vb::Board;

const char *const STEPS = R"(
    b start
    b .          @ 0x04 undefined instruction
    b .          @ 0x08 SWI
    b .          @ 0x0c prefetch abort
    b .          @ 0x10 data abort
    .org 0x40
start:
    mov r0, #1
branch:
    b target
    nop
target:
    swi 0
undef:
    .word 0xe7f000f0
abort:
    ldr r0, [r2]
loop:
    add r1, r1, #1
mark:
    add r2, r2, #1
    b loop
)";

TEST(BoardStep, OneInstructionOrTheExceptionItRaises) {
    struct Case {
        const char *from;
        std::uint32_t to;  // 0: the next instruction
        const char *to_label;
        unsigned mode;
        std::uint32_t lr;  // expected link (0: not checked)
    };
    // (At a flat figure, so that a step's cost is one instruction's whatever it does.)
    vb::BoardOptions flat;
    flat.cycles_per_instruction = 2;
    Firmware fw = Firmware::from_source(STEPS, vb::Boot::Reset, flat);
    const Case cases[] = {
        {"start", 0, "branch", vb::MODE_SVC, 0},
        {"branch", 0, "target", vb::MODE_SVC, 0},
        {"target", 0x08, nullptr, vb::MODE_SVC, fw.addr("target") + 4},
        {"undef", 0x04, nullptr, vb::MODE_UND, fw.addr("undef") + 4},
        {"abort", 0x10, nullptr, vb::MODE_ABT, fw.addr("abort") + 8},  // r2 = 0x40000000: nothing there
    };
    Board &b = fw.board();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        b.core().set_reg(vb::CPSR, 0xd3);
        b.core().set_reg(vb::R2, 0x40000000);
        b.core().set_reg(vb::PC, fw.addr(c.from));
        std::uint64_t insns = b.core().instructions();
        std::uint64_t cycles = b.core().cycles();
        ASSERT_TRUE(b.core().step(b.now() + ms(1)));
        EXPECT_EQ(b.core().reg(vb::PC), c.to_label ? fw.addr(c.to_label) : c.to);
        EXPECT_EQ(b.core().reg(vb::CPSR) & 0x1f, c.mode);
        if (c.lr) {
            EXPECT_EQ(b.core().reg(vb::LR), c.lr);
        }
        EXPECT_EQ(b.core().instructions() - insns, 1u);
        EXPECT_EQ(b.core().cycles() - cycles, b.core().cycles_for(1));
    }
    EXPECT_EQ(b.core().reg(vb::R0), 1u);

    // A breakpoint where the processor stands does not hold the step; one on the next
    // instruction does not cut it short.
    int hits = 0;
    int here = b.core().add_breakpoint(fw.addr("loop"), [&] { return ++hits, true; });
    int next = b.core().add_breakpoint(fw.addr("mark"), [&] { return ++hits, true; });
    b.core().set_reg(vb::PC, fw.addr("loop"));
    std::uint32_t r1 = b.core().reg(vb::R1);
    ASSERT_TRUE(b.core().step(b.now() + ms(1)));
    EXPECT_EQ(b.core().reg(vb::PC), fw.addr("mark"));
    EXPECT_EQ(b.core().reg(vb::R1), r1 + 1);
    b.core().remove_breakpoint(here);
    b.core().remove_breakpoint(next);
}

TEST(BoardStep, InstructionCheckStopsBeforeAndResumesOnce) {
    Firmware fw = Firmware::from_source(STEPS);
    vb::Core &core = fw.board().core();
    core.set_reg(vb::PC, fw.addr("loop"));
    const std::uint32_t mark = fw.addr("mark");
    unsigned asked = 0;
    core.set_instruction_check([&](std::uint32_t pc) {
        if (pc != mark) return false;
        ++asked;
        return true;
    });
    EXPECT_EQ(core.run_for(ms(1)), vb::Stop::Breakpoint);
    EXPECT_EQ(core.reg(vb::PC), mark);
    EXPECT_EQ(core.reg(vb::R1), 1u);
    EXPECT_EQ(core.reg(vb::R2), 0u) << "the instruction it stopped before has not run";
    EXPECT_EQ(core.instructions(), 1u);
    // The next run executes it without asking, and stops there on the next pass.
    EXPECT_EQ(core.run_for(ms(1)), vb::Stop::Breakpoint);
    EXPECT_EQ(core.reg(vb::R1), 2u);
    EXPECT_EQ(core.reg(vb::R2), 1u);
    EXPECT_EQ(asked, 2u);
    core.set_instruction_check({});
    EXPECT_EQ(core.run_for(ms(1)), vb::Stop::Time);
    EXPECT_EQ(asked, 2u);
    EXPECT_GT(core.reg(vb::R2), 100u);
}

TEST(BoardStep, SteppingAndCheckingLeaveTheRunAsItWas) {
    // The same program for the same virtual time, once plainly, once after steps and a checked
    // stretch: the same registers, instruction count and time.
    auto state = [](Firmware &fw) {
        Board &b = fw.board();
        return std::vector<std::uint64_t>{b.core().reg(vb::R1), b.core().reg(vb::R2), b.core().reg(vb::PC),
                                          b.core().instructions(), b.now()};
    };
    Firmware plain = Firmware::from_source(STEPS), debugged = Firmware::from_source(STEPS);
    for (Firmware *fw : {&plain, &debugged}) fw->core().set_reg(vb::PC, fw->addr("loop"));
    const vtime end = us(200);
    plain.core().run_until(end);

    vb::Core &core = debugged.board().core();
    for (int i = 0; i < 7; ++i) ASSERT_TRUE(core.step(end));
    core.set_instruction_check([](std::uint32_t) { return false; });
    core.run_until(us(50));
    core.set_instruction_check({});
    core.run_until(end);
    EXPECT_EQ(state(debugged), state(plain));
}

}  // namespace
}  // namespace qarn
