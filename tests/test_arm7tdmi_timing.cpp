// The interpreter's cycle counts, worked by hand from the ARM7TDMI TRM's instruction cycle
// timings with the host's region timing (code N 3 / S 1; data reads N 5 / S 2, writes N 6 / S 3;
// devices 7): each instruction's first cycle is the prefetch two ahead (S after a sequential
// fetch), then its data cycles (the first N), internal cycles, and the refill when the flow
// changes (N at the new address, S after it). After a data write the next fetch is N.
#include "test_arm7tdmi_host.h"

#include "core/format.h"

namespace arm7test {
namespace {

struct TimingCase {
    const char *name;
    std::uint32_t insn;
    std::uint32_t r1, r2, r3;
    std::uint32_t psr_flags;  // NZCV in bits 31..28
    std::uint64_t cost;       // the instruction
    std::uint64_t next_cost;  // the instruction after it (a failing andeq at 0x200 after a branch)
};
void PrintTo(const TimingCase &c, std::ostream *os) { *os << c.name << " (" << vb::hex32(c.insn) << ")"; }

class Arm7Timing : public Arm7Host, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(Arm7Timing, CostsWhatTheCycleTableGives) {
    const TimingCase &t = GetParam();
    put(0x100, {NOP, t.insn, NOP});
    put(DATA, {0x200, 0x200, 0x200, 0x200});
    start(0x100, 0x13 | PSR_I | PSR_F | t.psr_flags);
    cpu.set_reg(1, t.r1);
    cpu.set_reg(2, t.r2);
    cpu.set_reg(3, t.r3);
    cpu.set_reg(13, DATA + 0x800);
    step_cost();  // (the bus is then in sequential code fetches)
    EXPECT_EQ(step_cost(), t.cost);
    EXPECT_EQ(step_cost(), t.next_cost);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Arm7Timing, ::testing::Values(
    // data processing: 1 S; register-specified shift + 1 I; to PC 2 S + 1 N
    TimingCase{"add", 0xe0810002, 1, 2, 0, 0, 1, 1},
    TimingCase{"add_shift_by_register", 0xe0810312, 1, 2, 3, 0, 2, 1},
    TimingCase{"mov_pc", 0xe1a0f001, 0x200, 0, 0, 0, 1 + 3 + 1, 1},
    TimingCase{"failed_condition", 0x13a00001, 0, 0, 0, 0x40000000, 1, 1},
    TimingCase{"mrs", 0xe10f0000, 0, 0, 0, 0, 1, 1},
    // LDR 1 S + 1 N + 1 I (the next fetch S); STR 2 N (the next fetch N)
    TimingCase{"ldr", 0xe5910000, DATA, 0, 0, 0, 1 + 5 + 1, 1},
    TimingCase{"ldr_device", 0xe5910000, DEV, 0, 0, 0, 1 + 7 + 1, 1},
    TimingCase{"ldr_literal", 0xe51f0004, 0, 0, 0, 0, 1 + 3 + 1, 1},
    TimingCase{"str", 0xe5810000, DATA, 0, 0, 0, 1 + 6, 3},
    TimingCase{"str_device", 0xe5810000, DEV, 0, 0, 0, 1 + 7, 3},
    TimingCase{"ldr_pc", 0xe591f000, DATA, 0, 0, 0, 1 + 5 + 1 + 3 + 1, 1},
    // LDM n S + 1 N + 1 I; STM (n-1) S + 2 N; with PC (n+1) S + 2 N + 1 I
    TimingCase{"ldm4", 0xe891003c, DATA, 0, 0, 0, 1 + 5 + 3 * 2 + 1, 1},
    TimingCase{"stm4", 0xe881003c, DATA, 0, 0, 0, 1 + 6 + 3 * 3, 3},
    TimingCase{"ldm_pc", 0xe8918004, DATA, 0, 0, 0, 1 + 5 + 2 + 1 + 3 + 1, 1},
    TimingCase{"ldm_empty_list_loads_pc", 0xe8910000, DATA, 0, 0, 0, 1 + 5 + 1 + 3 + 1, 1},
    TimingCase{"push4", 0xe92d000f, 0, 0, 0, 0, 1 + 6 + 3 * 3, 3},
    // SWP 1 S + 2 N + 1 I
    TimingCase{"swp", 0xe1010092, DATA, 0, 0, 0, 1 + 5 + 6 + 1, 1},
    // MUL 1 S + m I, MLA + 1 I, m from the multiplier's top bits (all zeros or all ones)
    TimingCase{"mul_m1", 0xe0000291, 3, 0x12, 0, 0, 1 + 1, 1},
    TimingCase{"mul_m2", 0xe0000291, 3, 0x1234, 0, 0, 1 + 2, 1},
    TimingCase{"mul_m3", 0xe0000291, 3, 0x123456, 0, 0, 1 + 3, 1},
    TimingCase{"mul_m4", 0xe0000291, 3, 0x12345678, 0, 0, 1 + 4, 1},
    TimingCase{"mul_ones_m1", 0xe0000291, 3, 0xffffff00, 0, 0, 1 + 1, 1},
    TimingCase{"mla_m1", 0xe0203291, 3, 0x12, 0, 0, 1 + 2, 1},
    // long multiplies 1 S + (m+1) I; UMULL terminates early on zeros only
    TimingCase{"umull_ones_m4", 0xe0840291, 3, 0xffffff00, 0, 0, 1 + 5, 1},
    TimingCase{"smull_ones_m1", 0xe0c40291, 3, 0xffffff00, 0, 0, 1 + 2, 1},
    // B, BL, BX: 2 S + 1 N
    TimingCase{"b", 0xea00003d, 0, 0, 0, 0, 1 + 3 + 1, 1},
    TimingCase{"bx_arm", 0xe12fff11, 0x200, 0, 0, 0, 1 + 3 + 1, 1},
    // SWI 2 S + 1 N; undefined 2 S + 1 I + 1 N (at the vector)
    TimingCase{"swi", 0xef000012, 0, 0, 0, 0, 1 + 3 + 1, 1},
    TimingCase{"undefined", 0xe16f0f11, 0, 0, 0, 0, 1 + 1 + 3 + 1, 1}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Arm7Host, ThumbCostsHalfwordFetches) {
    // movs r1,#5; push {r1,r2,lr}; ldr r7,[pc,#28]; bl +0x12 (two halves)
    put16(0x100, {0x2105, 0xb506, 0x4f07, 0xf000, 0xf809});
    start(0x100, 0x13 | PSR_T);
    cpu.set_reg(13, DATA + 0x800);
    EXPECT_EQ(step_cost(), 3u);              // the first fetch after the start: N
    EXPECT_EQ(step_cost(), 1 + 6 + 3 + 3u);  // three writes
    EXPECT_EQ(step_cost(), 3 + 3 + 1u);      // N fetch after the writes, N literal read, I
    EXPECT_EQ(step_cost(), 1u);              // BL's first half
    EXPECT_EQ(step_cost(), 1 + 3 + 1u);      // its second: the refill
    EXPECT_EQ(cpu.pc(), 0x10au + 0x12);
    EXPECT_EQ(cpu.reg(14), 0x10bu);
}

TEST_F(Arm7Host, OtherMastersStretchMemoryCyclesWithoutLosingFractions) {
    timing.stolen = 0x8000;  // every memory cycle half as long again
    put(0x100, {NOP, NOP, 0xe5910000, NOP});
    start(0x100);
    cpu.set_reg(1, DATA);
    cpu.step();  // N: 4.5
    cpu.step();  // S: 1.5
    EXPECT_EQ(cpu.cycles(), 6u);
    EXPECT_EQ(cpu.cycle_frac_q16(), 0u);
    EXPECT_EQ(step_cost(), 10u);  // ldr: (1 + 5) x 1.5 + 1 I (internal cycles are not stretched)
    cpu.step();
    EXPECT_EQ(cpu.cycles(), 17u);
    EXPECT_EQ(cpu.cycle_frac_q16(), 0x8000u);
}

TEST_F(Arm7Host, NewTimingFiguresApplyFromTheAccessAfterTheWriteThatChangedThem) {
    put(0x100, {NOP, 0xe5810000, NOP, NOP});  // str r0, [r1] to a device register
    start(0x100);
    cpu.set_reg(1, DEV);
    bus.on_access = [&](const BusAccess &a) {
        if (a.write) {
            timing.code_s = 4;  // (the memory controller's wait states changed)
            ++timing.gen;
        }
    };
    cpu.step();
    EXPECT_EQ(step_cost(), 1 + 7u);
    EXPECT_EQ(step_cost(), 3u);  // N
    EXPECT_EQ(step_cost(), 4u);  // S at the new figure
}

// Interrupt latency (TRM, Interrupt latencies): the request passes the synchroniser, is seen at
// the next instruction boundary, and the entry takes three cycles (2 S + 1 N at the vector).
// Straight-line code from 0x100 (the first fetch N 3, then 1 an instruction), with an LDM of
// four words from cycle 10 to 23 at 0x120 if asked for.
class Arm7Latency : public Arm7Host {
protected:
    void straight_line(bool with_ldm, std::uint32_t psr = 0x13) {
        for (std::uint32_t a = 0x100; a < 0x200; a += 4) put(a, {NOP});
        if (with_ldm) put(0x120, {0xe891003c});  // ldm r1, {r2-r5}
        start(0x100, psr);
        cpu.set_reg(1, DATA);
        cpu.set_exception_callback([&](const ExceptionEvent &e) { seen.push_back(e); });
    }
    std::vector<ExceptionEvent> seen;
};

TEST_F(Arm7Latency, IrqIsTakenAtTheFirstBoundaryAfterTheSynchroniser) {
    straight_line(false);
    ASSERT_EQ(cpu.run(10), StopReason::Limit);
    ASSERT_EQ(cpu.cycles(), 10u);
    cpu.set_irq(true);  // seen at 12, the entry begins there
    cpu.run(40);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Exception::Irq);
    EXPECT_EQ(seen[0].cycle, 12u);
    EXPECT_EQ(seen[0].from_pc, 0x100u + 4 * 10);
    EXPECT_EQ(seen[0].lr, 0x100u + 4 * 10 + 4);
    EXPECT_EQ(seen[0].vector, 0x18u);
    EXPECT_EQ(mode(), 0x12u);
}

TEST_F(Arm7Latency, IrqWaitsForTheInstructionInProgress) {
    straight_line(true);
    ASSERT_EQ(cpu.run(10), StopReason::Limit);
    ASSERT_EQ(cpu.pc(), 0x120u);
    cpu.set_irq(true);  // during the LDM's cycles: seen at 12, taken when it ends at 23
    cpu.run(60);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cycle, 23u);
    EXPECT_EQ(seen[0].lr, 0x124u + 4);
}

TEST_F(Arm7Latency, RequestFromAnEarlierCycleCountsFromThere) {
    straight_line(true);
    ASSERT_EQ(cpu.run(11), StopReason::Limit);
    ASSERT_EQ(cpu.cycles(), 23u);
    cpu.set_irq(true, 8);  // raised at 8 by an event the host ran late: seen from 10, at the LDM
    cpu.run(40);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].cycle, 23u);
    EXPECT_EQ(seen[0].from_pc, 0x124u);
}

TEST_F(Arm7Latency, FiqBeforeIrqAndMaskedRequestsWait) {
    straight_line(false, 0x13 | PSR_I);
    cpu.set_sync_cycles(0);
    cpu.set_irq(true);
    cpu.run(20);
    EXPECT_TRUE(seen.empty());  // I set
    cpu.set_fiq(true);
    cpu.run(40);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Exception::Fiq);
    EXPECT_EQ(cpu.cpsr() & (PSR_I | PSR_F), PSR_I | PSR_F);
    EXPECT_EQ(cpu.spsr(Mode::Fiq) & PSR_MODE, 0x13u);
}

}  // namespace
}  // namespace arm7test

namespace arm7test {
namespace {

// The TRM's own figures (Interrupt latencies), in a zero wait state system: the longest
// instruction, an LDM of all registers with PC, is Tldm = 20 cycles; the shortest latency,
// Tsyncmin + Tfiq, is five cycles from the request to the handler's first instruction.
class Arm7ZeroWait : public Arm7Host {
protected:
    Arm7ZeroWait() { cpu.set_timing(nullptr); }
};

TEST_F(Arm7ZeroWait, LdmOfAllRegistersWithPcTakesTldm) {
    put(0x100, {NOP, 0xe891ffff});  // ldmia r1, {r0-pc}
    put(DATA + 60, {0x200});
    start(0x100);
    cpu.set_reg(1, DATA);
    cpu.step();
    EXPECT_EQ(step_cost(), 20u);
}

TEST_F(Arm7ZeroWait, ShortestFiqLatencyIsFiveCycles) {
    for (std::uint32_t a = 0x100; a < 0x140; a += 4) put(a, {NOP});
    start(0x100, 0x13);
    ASSERT_EQ(cpu.run(6), StopReason::Limit);
    cpu.set_fiq(true);
    while (cpu.pc() != 0x1c) cpu.step();
    EXPECT_EQ(cpu.cycles(), 6u + 5);
}

}  // namespace
}  // namespace arm7test

namespace arm7test {
namespace {

// A request saved while in the synchroniser is taken at the same boundary after a load, to the
// fraction of a cycle other masters' share makes.
TEST_F(Arm7Host, RequestInTheSynchroniserSurvivesSaveAndLoad) {
    timing.stolen = 0x8000;  // an S fetch: 1.5 cycles
    for (std::uint32_t a = 0x100; a < 0x180; a += 4) put(a, {NOP});
    start(0x100, 0x13);
    cpu.step();  // N: 4.5
    cpu.step();  // 6
    cpu.step();  // 7.5
    cpu.set_irq(true);  // seen from 9.5: boundaries at 9 and 10.5
    const State s = cpu.save();
    std::vector<std::uint64_t> at;
    cpu.set_exception_callback([&](const ExceptionEvent &e) { at.push_back(e.cycle); });
    cpu.run(30);
    Arm7tdmi other(bus, &timing);
    other.map_memory(CODE, 0x10000, code.data(), 0x10000, true);
    other.load(s);
    other.set_exception_callback([&](const ExceptionEvent &e) { at.push_back(e.cycle); });
    other.run(30);
    ASSERT_EQ(at.size(), 2u);
    EXPECT_EQ(at[0], 10u);
    EXPECT_EQ(at[1], 10u);
}

}  // namespace
}  // namespace arm7test
