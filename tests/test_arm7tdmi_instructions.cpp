// What the interpreter's instructions compute: the shifter and the flags (ARM ARM, "Addressing
// mode 1", the data processing instructions), multiplies, the addressing modes of single and
// block transfers with the ARM7TDMI's own answers where ARMv4 leaves them open, the PSR
// transfers and a Thumb program through every kind of format.
#include "test_arm7tdmi_host.h"

#include "core/format.h"

namespace arm7test {
namespace {

struct AluCase {
    const char *name;
    std::uint32_t insn;
    std::uint32_t r1, r2;
    std::uint32_t nzcv_in;
    std::uint32_t r0, nzcv;
};
void PrintTo(const AluCase &c, std::ostream *os) { *os << c.name << " (" << vb::hex32(c.insn) << ")"; }

class Arm7Alu : public Arm7Host, public ::testing::WithParamInterface<AluCase> {};

TEST_P(Arm7Alu, ResultAndFlags) {
    const AluCase &t = GetParam();
    put(0x100, {t.insn});
    start(0x100, 0x13 | (t.nzcv_in << 28));
    cpu.set_reg(0, 0xdeadbeef);
    cpu.set_reg(1, t.r1);
    cpu.set_reg(2, t.r2);
    cpu.step();
    EXPECT_EQ(cpu.reg(0), t.r0);
    EXPECT_EQ(flags(), t.nzcv);
}

constexpr std::uint32_t N = 8, Z = 4, C = 2, V = 1;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Arm7Alu, ::testing::Values(
    AluCase{"lsr_32", 0xe1b00021, 0x80000001, 0, 0, 0, Z | C},
    AluCase{"asr_32", 0xe1b00041, 0x80000000, 0, 0, 0xffffffff, N | C},
    AluCase{"rrx", 0xe1b00061, 3, 0, C, 0x80000001, N | C},
    AluCase{"ror_by_32_carries_bit31", 0xe1b00271, 0x80000001, 32, 0, 0x80000001, N | C},
    AluCase{"ror_by_0_keeps_carry", 0xe1b00271, 0x80000001, 0, C, 0x80000001, N | C},
    AluCase{"ror_by_256_is_by_0", 0xe1b00271, 0x80000001, 256, 0, 0x80000001, N},
    AluCase{"lsl_by_32", 0xe1b00211, 1, 32, 0, 0, Z | C},
    AluCase{"lsl_by_33", 0xe1b00211, 1, 33, C, 0, Z},
    AluCase{"rotated_immediate_carries", 0xe3b00102, 0, 0, 0, 0x80000000, N | C},
    AluCase{"adc_carry_out", 0xe0b10002, 0xffffffff, 0, C, 0, Z | C},
    AluCase{"sbc_borrow", 0xe0d10002, 5, 5, 0, 0xffffffff, N},
    AluCase{"rsc", 0xe0f10002, 1, 0, C, 0xffffffff, N},
    AluCase{"sub_overflow", 0xe0510002, 0x80000000, 1, 0, 0x7fffffff, C | V},
    AluCase{"add_overflow", 0xe0910002, 0x7fffffff, 1, 0, 0x80000000, N | V},
    AluCase{"ands_keeps_v_and_carry", 0xe0110002, 0xf0, 0x0f, C | V, 0, Z | C | V},
    AluCase{"pc_reads_8_ahead", 0xe28f0000, 0, 0, 0, 0x108, 0},
    AluCase{"pc_reads_12_ahead_with_shift_by_register", 0xe08f0211, 0, 0, 0, 0x10c, 0},
    AluCase{"muls_keeps_c_and_v", 0xe0100291, 0x10000, 0x10000, C | V, 0, Z | C | V},
    AluCase{"umulls_zero_on_all_64_bits", 0xe0940291, 0x80000000, 2, 0, 0, 0},
    AluCase{"smull_low_word", 0xe0c40291, 0xffffffff, 0xffffffff, 0, 1, 0}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Arm7Host, LongMultipliesGiveBothWords) {
    put(0x100, {0xe0c40291, 0xe0e40291});  // smull r0, r4, r1, r2; smlal r0, r4, r1, r2
    start(0x100);
    cpu.set_reg(1, 0xfffffffe);  // -2
    cpu.set_reg(2, 3);
    cpu.step();
    EXPECT_EQ(cpu.reg(0), 0xfffffffau);
    EXPECT_EQ(cpu.reg(4), 0xffffffffu);
    cpu.step();  // -6 + -6
    EXPECT_EQ(cpu.reg(0), 0xfffffff4u);
    EXPECT_EQ(cpu.reg(4), 0xffffffffu);
}

struct TransferCase {
    const char *name;
    std::uint32_t insn;
    std::uint32_t r0, r1, r2;
    std::uint32_t r0_out, r1_out, word0, word1;
};
void PrintTo(const TransferCase &c, std::ostream *os) { *os << c.name << " (" << vb::hex32(c.insn) << ")"; }

class Arm7Transfer : public Arm7Host, public ::testing::WithParamInterface<TransferCase> {};

TEST_P(Arm7Transfer, AddressingAndAlignment) {
    const TransferCase &t = GetParam();
    put(0x100, {t.insn});
    put(DATA, {0x80338822, 0x44332211, 0x55555555});
    start(0x100);
    cpu.set_reg(0, t.r0);
    cpu.set_reg(1, t.r1);
    cpu.set_reg(2, t.r2);
    cpu.step();
    EXPECT_EQ(cpu.reg(0), t.r0_out);
    EXPECT_EQ(cpu.reg(1), t.r1_out);
    EXPECT_EQ(word(DATA), t.word0);
    EXPECT_EQ(word(DATA + 4), t.word1);
}

constexpr std::uint32_t W0 = 0x80338822, W1 = 0x44332211;

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Arm7Transfer, ::testing::Values(
    TransferCase{"pre_indexed_writeback", 0xe5b10004, 0, DATA, 0, W1, DATA + 4, W0, W1},
    TransferCase{"post_indexed", 0xe4910004, 0, DATA, 0, W0, DATA + 4, W0, W1},
    TransferCase{"scaled_negative_register_offset", 0xe7110102, 0, DATA + 8, 1, W1, DATA + 8, W0, W1},
    TransferCase{"ldr_unaligned_rotates", 0xe5910000, 0, DATA + 5, 0, 0x11443322, DATA + 5, W0, W1},
    TransferCase{"ldr_into_base_writeback_loses", 0xe5b11004, 0, DATA, 0, 0, W1, W0, W1},
    TransferCase{"ldrh_odd_rotates_the_halfword", 0xe1d100b0, 0, DATA + 1, 0, 0x22000088, DATA + 1, W0, W1},
    TransferCase{"ldrsh", 0xe1d100f0, 0, DATA, 0, 0xffff8822, DATA, W0, W1},
    TransferCase{"ldrsh_odd_sign_extends_the_byte", 0xe1d100f0, 0, DATA + 1, 0, 0xffffff88, DATA + 1, W0, W1},
    TransferCase{"ldrsb", 0xe1d100d0, 0, DATA + 3, 0, 0xffffff80, DATA + 3, W0, W1},
    TransferCase{"str_unaligned_writes_the_word", 0xe5810000, 0xaabbccdd, DATA + 6, 0, 0xaabbccdd, DATA + 6, W0, 0xaabbccdd},
    TransferCase{"strh_odd_writes_the_halfword", 0xe1c100b0, 0x1234, DATA + 1, 0, 0x1234, DATA + 1, 0x80331234, W1},
    TransferCase{"strb", 0xe5c10000, 0x1ff, DATA + 3, 0, 0x1ff, DATA + 3, 0xff338822, W1},
    TransferCase{"str_pc_is_12_ahead", 0xe581f000, 0, DATA, 0, 0, DATA, 0x10c, W1},
    TransferCase{"swp_word", 0xe1010092, 0, DATA + 4, 7, W1, DATA + 4, W0, 7},
    TransferCase{"swpb", 0xe1410092, 0, DATA + 3, 0x1ee, 0x80, DATA + 3, 0xee338822, W1},
    // stm with the base first in the list stores it unchanged, later the written-back value
    TransferCase{"stm_base_first", 0xe8a10006, 0, DATA, 9, 0, DATA + 8, DATA, 9},
    TransferCase{"stm_base_second", 0xe8a10003, 5, DATA, 0, 5, DATA + 8, 5, DATA + 8},
    TransferCase{"ldm_base_in_list_loaded", 0xe8b10003, 0, DATA, 0, W0, W1, W0, W1},
    TransferCase{"ldmib", 0xe9910005, 0, DATA - 4, 0, W0, DATA - 4, W0, W1},
    TransferCase{"stmda", 0xe8010005, 3, DATA + 4, 4, 3, DATA + 4, 3, 4},
    // an empty list transfers r15 and moves the base by 64
    TransferCase{"stm_empty_list", 0xe8a10000, 0, DATA, 0, 0, DATA + 0x40, 0x10c, W1}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Arm7Host, LdmWithEmptyListLoadsPcAndMovesTheBase) {
    put(0x100, {0xe8b10000});  // ldmia r1!, {}
    put(DATA, {0x300});
    start(0x100);
    cpu.set_reg(1, DATA);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x300u);
    EXPECT_EQ(cpu.reg(1), DATA + 0x40);
}

TEST_F(Arm7Host, BlockTransfersWithSUseTheUserBankOrRestoreCpsr) {
    put(0x100, {0xe8c17f00, 0xe8d18001});  // stmia r1, {r8-r14}^; ldmia r1, {r0, pc}^
    start(0x100, 0x11);                    // FIQ: r8..r14 of its own
    for (unsigned i = 8; i < 15; ++i) {
        cpu.set_banked(Mode::Usr, i, 0x100 + i);
        cpu.set_reg(i, 0xf00 + i);
    }
    cpu.set_reg(1, DATA);
    cpu.step();
    for (unsigned i = 0; i < 7; ++i) EXPECT_EQ(word(DATA + 4 * i), 0x108u + i) << "r" << 8 + i;
    put(DATA, {0x77, 0x401});
    cpu.set_spsr(Mode::Fiq, 0x10 | PSR_T);
    cpu.step();
    EXPECT_EQ(cpu.cpsr(), 0x10u | PSR_T);
    EXPECT_EQ(cpu.pc(), 0x400u);
    EXPECT_EQ(cpu.reg(0), 0x77u);
    EXPECT_EQ(cpu.reg(8), 0x108u);  // the user bank now
}

TEST_F(Arm7Host, LdrtAndStrtAccessAsUser) {
    put(0x100, {0xe4b10000, 0xe4a10000});  // ldrt r0, [r1]; strt r0, [r1]
    start(0x100);
    cpu.set_reg(1, DEV);
    cpu.step();
    cpu.step();
    ASSERT_EQ(bus.log.size(), 2u);
    EXPECT_FALSE(bus.log[0].a.privileged);
    EXPECT_FALSE(bus.log[1].a.privileged);
    EXPECT_TRUE(bus.log[1].a.write);
}

TEST_F(Arm7Host, MsrFollowsTheModeRules) {
    put(0x100, {0xe121f000, 0xe328f20f, 0xe121f000, 0xe16ff000, 0xe14f2000});
    start(0x100, 0x13);
    cpu.set_reg(13, 0x5000);
    cpu.set_banked(Mode::Irq, 13, 0x6000);
    cpu.set_reg(0, 0x12 | PSR_I | PSR_T);  // msr cpsr_c, r0: into IRQ (T is not MSR's)
    cpu.step();
    EXPECT_EQ(cpu.cpsr(), 0x12u | PSR_I);
    EXPECT_EQ(cpu.reg(13), 0x6000u);
    EXPECT_EQ(cpu.banked(Mode::Svc, 13), 0x5000u);
    cpu.step();  // msr cpsr_f, #0xf0000000
    EXPECT_EQ(flags(), 0xfu);
    cpu.set_cpsr(0x10);  // user mode cannot change the control bits
    cpu.set_reg(0, 0x13 | PSR_I);
    cpu.step();
    EXPECT_EQ(cpu.cpsr(), 0x10u);
    cpu.set_cpsr(0x13);
    cpu.set_reg(0, 0xa0000010);  // msr spsr_fsxc, r0; mrs r2, spsr
    cpu.step();
    cpu.step();
    EXPECT_EQ(cpu.reg(2), 0xa0000010u);
    EXPECT_EQ(cpu.spsr(Mode::Svc), 0xa0000010u);
}

TEST_F(Arm7Host, ThumbProgramThroughTheFormats) {
    // From ARM at 0x1000 into Thumb and back (an ARM SWI at the end).
    put(0x1000, {0xe28f0001, 0xe12fff10});  // add r0, pc, #1; bx r0
    put16(0x1008, {0x2105, 0x00ca, 0x1853, 0x1fcc, 0xb506, 0xbc60, 0x4f07, 0xa001, 0xf000, 0xf809,
                   0x2b2d, 0xd000, 0x20ee, 0x4698, 0x4351, 0x424a, 0xbc01, 0xa003, 0x4700, 0x3300,
                   0x4770, 0x46c0});
    put(0x1034, {0x12345678, 0xef000000});
    start(0x1000);
    cpu.set_reg(13, DATA + 0x800);
    cpu.set_reg(14, 0xabcd);
    std::vector<FlowEvent> flows;
    cpu.set_flow_callback([&](const FlowEvent &f) { flows.push_back(f); });
    for (int i = 0; i < 40 && cpu.pc() != 0x08; ++i) cpu.step();
    ASSERT_EQ(cpu.pc(), 0x08u);
    EXPECT_EQ(cpu.banked(Mode::Svc, 14), 0x103cu);  // the SWI's link
    EXPECT_EQ(cpu.spsr(Mode::Svc) & PSR_T, 0u);     // it ran in ARM state
    EXPECT_EQ(cpu.reg(1), 200u);                    // muls r1, r2: 5 * 40
    EXPECT_EQ(cpu.reg(2), static_cast<std::uint32_t>(-200));
    EXPECT_EQ(cpu.reg(3), 45u);
    EXPECT_EQ(cpu.reg(4), 0xfffffffeu);  // 5 - 7
    EXPECT_EQ(cpu.reg(5), 5u);           // pop {r5, r6}
    EXPECT_EQ(cpu.reg(6), 40u);
    EXPECT_EQ(cpu.reg(7), 0x12345678u);  // the literal, word-aligned PC
    EXPECT_EQ(cpu.reg(8), 45u);          // beq taken: movs r0, #0xee skipped
    EXPECT_EQ(cpu.reg(0), 0x1038u);      // adr of the ARM code
    EXPECT_EQ(word(DATA + 0x800 - 4), 0xabcdu);  // push's lr
    // the flow: bx into Thumb, bl (a call), bx lr (a return), beq, bx to ARM, the SWI
    ASSERT_GE(flows.size(), 5u);
    EXPECT_EQ(flows[0].kind, FlowKind::Jump);
    EXPECT_TRUE(flows[0].thumb);
    EXPECT_EQ(flows[1].kind, FlowKind::Call);
    EXPECT_EQ(flows[1].to, 0x102eu);
    EXPECT_EQ(flows[2].kind, FlowKind::Return);
    EXPECT_EQ(flows[2].to, 0x101cu);
    EXPECT_EQ(flows.back().kind, FlowKind::Exception);
}

TEST_F(Arm7Host, DecoderDescribesWhatTheBoardReads) {
    const Decoded lit = decode(0xe51f0004, 0x100, false);  // ldr r0, [pc, #-4]
    EXPECT_EQ(lit.op, Op::Load);
    EXPECT_TRUE(lit.cycles.literal);
    EXPECT_EQ(lit.cycles.reads, 1);
    const Decoded bl = decode(0xeb000010, 0x100, false);
    EXPECT_EQ(bl.op, Op::Branch);
    EXPECT_TRUE(bl.link);
    EXPECT_EQ(bl.target, 0x148u);
    EXPECT_TRUE(bl.cycles.refill);
    const Decoded pop = decode(0xbd10, 0x100, true);  // pop {r4, pc}
    EXPECT_EQ(pop.op, Op::LoadMultiple);
    EXPECT_EQ(pop.reg_list, 0x8010);
    EXPECT_TRUE(pop.writes_pc);
    EXPECT_EQ(pop.cycles.reads, 2);
    const Decoded strh = decode(0x8008, 0x100, true);  // strh r0, [r1, #0]
    EXPECT_EQ(strh.op, Op::Store);
    EXPECT_EQ(strh.bytes, 2);
    EXPECT_TRUE(strh.cycles.fetch_n);
    const Decoded mul = decode(0xe0000291, 0x100, false);
    EXPECT_EQ(mul.cycles.mul_rs, 2);
}

}  // namespace
}  // namespace arm7test

namespace arm7test {
namespace {

// Every mode's view of r8..r14 (ARM ARM, "Registers"): FIQ has its own r8..r14, the other
// exception modes their own r13 and r14; user and system share one bank.
TEST_F(Arm7Host, ModesSeeTheirOwnBanks) {
    const std::uint32_t modes[] = {0x10, 0x11, 0x12, 0x13, 0x17, 0x1b, 0x1f};
    for (std::uint32_t m : modes) {  // each mode writes r8..r14 as it sees them
        cpu.set_cpsr(m);
        for (unsigned i = 8; i < 15; ++i) cpu.set_reg(i, m << 8 | i);
    }
    for (std::uint32_t m : modes) {
        cpu.set_cpsr(m == 0x10 ? 0x1f : 0x10);  // (seen from another mode)
        for (unsigned i = 8; i < 15; ++i) {
            // (user and system share a bank, which system wrote last; r8..r12 are FIQ's or shared)
            const std::uint32_t owner = m == 0x11 || (i >= 13 && m != 0x10) ? m : 0x1f;
            EXPECT_EQ(cpu.banked(static_cast<Mode>(m), i), owner << 8 | i) << "mode " << m << " r" << i;
        }
        cpu.set_cpsr(m);
        for (unsigned i = 8; i < 15; ++i) EXPECT_EQ(cpu.reg(i), cpu.banked(static_cast<Mode>(m), i));
    }
    // an exception entry from FIQ to abort keeps FIQ's r8..r12 away from the handler
    cpu.set_cpsr(0x11);
    put(0x100, {0xe5910000});  // ldr r0, [r1]: aborts
    cpu.set_reg(1, ABORTS);
    cpu.set_reg(15, 0x100);
    cpu.step();
    EXPECT_EQ(mode(), 0x17u);
    EXPECT_EQ(cpu.reg(8), 0x1fu << 8 | 8);
    EXPECT_EQ(cpu.reg(13), 0x17u << 8 | 13);
    EXPECT_EQ(cpu.banked(Mode::Fiq, 8), 0x11u << 8 | 8);
}

}  // namespace
}  // namespace arm7test
