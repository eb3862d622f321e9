// Exceptions as the ARM7TDMI takes them (TRM, "Exceptions"): the undefined instruction trap for
// every encoding ARMv4T does not have, SWI, and the aborts with the TRM's base-updated data
// abort model ("Data Abort": LDR/STR write the base back, the load's register is not written,
// LDM/STM complete with no register written after the abort, PC kept).
#include "test_arm7tdmi_host.h"

#include "core/format.h"

namespace arm7test {
namespace {

struct UndefinedCase {
    const char *name;
    std::uint32_t insn;
    bool thumb;
};
void PrintTo(const UndefinedCase &c, std::ostream *os) {
    *os << c.name << " (" << (c.thumb ? vb::hex(c.insn) : vb::hex32(c.insn)) << (c.thumb ? ", Thumb)" : ")");
}

class Arm7Undefined : public Arm7Host, public ::testing::WithParamInterface<UndefinedCase> {};

TEST_P(Arm7Undefined, TrapsWithTheLinkToTheNextInstruction) {
    const UndefinedCase &t = GetParam();
    if (t.thumb) put16(0x100, {static_cast<std::uint16_t>(t.insn), static_cast<std::uint16_t>(t.insn >> 16)});
    else put(0x100, {t.insn});
    const std::uint32_t psr = 0x10 | (t.thumb ? PSR_T : 0) | 0x20000000;
    start(0x100, psr);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x04u);
    EXPECT_EQ(mode(), 0x1bu);
    EXPECT_EQ(cpu.cpsr() & (PSR_T | PSR_I), PSR_I);
    EXPECT_EQ(cpu.reg(14), t.thumb ? 0x102u : 0x104u);
    EXPECT_EQ(cpu.spsr(Mode::Und), psr);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Table, Arm7Undefined, ::testing::Values(
    UndefinedCase{"clz", 0xe16f0f11, false},
    UndefinedCase{"blx_register", 0xe12fff31, false},
    UndefinedCase{"qadd", 0xe1020051, false},
    UndefinedCase{"smlabb", 0xe1003281, false},
    UndefinedCase{"bkpt", 0xe1200071, false},
    UndefinedCase{"ldrd", 0xe1c200d0, false},
    UndefinedCase{"strd", 0xe1c200f0, false},
    UndefinedCase{"pld", 0xf5d0f000, false},
    UndefinedCase{"blx_immediate", 0xfa000000, false},
    UndefinedCase{"mrc_p15", 0xee110f10, false},
    UndefinedCase{"mcr_p15", 0xee010f10, false},
    UndefinedCase{"cdp", 0xee000100, false},
    UndefinedCase{"ldc", 0xed900100, false},
    UndefinedCase{"stc", 0xed800100, false},
    UndefinedCase{"ldrex", 0xe1910f9f, false},
    UndefinedCase{"umaal", 0xe0410392, false},
    UndefinedCase{"movw", 0xe3010234, false},
    UndefinedCase{"rev", 0xe6bf0f31, false},
    UndefinedCase{"register_offset_bit4", 0xe7910011, false},
    UndefinedCase{"thumb_cbz", 0xb100, true},
    UndefinedCase{"thumb_it", 0xbf08, true},
    UndefinedCase{"thumb_nop_hint", 0xbf00, true},
    UndefinedCase{"thumb_wfi", 0xbf30, true},
    UndefinedCase{"thumb_sev", 0xbf40, true},
    UndefinedCase{"thumb_rev", 0xba08, true},
    UndefinedCase{"thumb_sxth", 0xb208, true},
    UndefinedCase{"thumb_blx_register", 0x4788, true},
    UndefinedCase{"thumb_bkpt", 0xbe01, true},
    UndefinedCase{"thumb_cps", 0xb662, true},
    UndefinedCase{"thumb_udf", 0xde01, true},
    UndefinedCase{"thumb_blx_suffix", 0xe800, true}),
    [](const auto &info) { return std::string(info.param.name); });
// clang-format on

TEST_F(Arm7Host, SwiEntersSupervisorFromEitherState) {
    put16(0x100, {0xdf12});  // Thumb swi 0x12
    start(0x100, 0x10 | PSR_T);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x08u);
    EXPECT_EQ(mode(), 0x13u);
    EXPECT_EQ(cpu.reg(14), 0x102u);
    EXPECT_EQ(cpu.spsr(Mode::Svc), 0x10u | PSR_T);
    put(0x08, {0xe1b0f00e});  // movs pc, lr: back, CPSR from SPSR
    cpu.step();
    EXPECT_EQ(cpu.cpsr(), 0x10u | PSR_T);
    EXPECT_EQ(cpu.pc(), 0x102u);
}

TEST_F(Arm7Host, LdrAbortWritesTheBaseBackButNotTheRegister) {
    put(0x100, {0xe5b10004, 0xe5a10004});  // ldr r0, [r1, #4]!; str r0, [r1, #4]!
    start(0x100, 0x13);
    cpu.set_reg(0, 0x1111);
    cpu.set_reg(1, ABORTS);
    std::vector<ExceptionEvent> seen;
    cpu.set_exception_callback([&](const ExceptionEvent &e) { seen.push_back(e); });
    cpu.step();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Exception::DataAbort);
    EXPECT_EQ(seen[0].from_pc, 0x100u);
    EXPECT_EQ(cpu.pc(), 0x10u);
    EXPECT_EQ(mode(), 0x17u);
    EXPECT_EQ(cpu.reg(14), 0x108u);  // the aborted instruction + 8
    EXPECT_EQ(cpu.reg(0), 0x1111u);
    EXPECT_EQ(cpu.reg(1), ABORTS + 4);
    start(0x104, 0x13);
    cpu.step();
    EXPECT_EQ(cpu.reg(1), ABORTS + 8);
    EXPECT_EQ(cpu.pc(), 0x10u);
}

TEST_F(Arm7Host, LdmAbortKeepsRegistersFromTheAbortOnAndTheWrittenBackBase) {
    // ldmia r1!, {r2-r5, pc} over the end of the data memory: r2, r3 load, r4 aborts
    put(0x100, {0xe8b1803c, 0xe8b10007});
    put(DATA + 0xfff8, {0x22, 0x33});
    start(0x100, 0x13);
    for (unsigned i = 2; i < 6; ++i) cpu.set_reg(i, 0xa0 + i);
    cpu.set_reg(1, DATA + 0xfff8);
    const std::uint64_t before = cpu.cycles();
    cpu.step();
    EXPECT_EQ(cpu.reg(2), 0x22u);
    EXPECT_EQ(cpu.reg(3), 0x33u);
    EXPECT_EQ(cpu.reg(4), 0xa4u);
    EXPECT_EQ(cpu.reg(5), 0xa5u);
    EXPECT_EQ(cpu.reg(1), DATA + 0xfff8 + 20);
    EXPECT_EQ(cpu.pc(), 0x10u);
    EXPECT_EQ(cpu.banked(Mode::Abt, 14), 0x108u);
    // every transfer still took its cycle: N 5, S 2, then the aborting 7 x 3, I; the entry's
    // three cycles (the next instruction's prefetch, S after the I, then N + S at 0x10)
    EXPECT_EQ(cpu.cycles() - before, 3 + 5 + 2 + 3 * 7 + 1 + 1 + 3 + 1u);
    // ldmia r1!, {r0-r2} with the base's own load aborting: the base ends written back
    start(0x104, 0x13);
    cpu.set_reg(1, DATA + 0xfffc);
    cpu.step();
    EXPECT_EQ(cpu.reg(1), DATA + 0xfffc + 12);
    EXPECT_EQ(cpu.pc(), 0x10u);
}

TEST_F(Arm7Host, SwpAbortOnTheReadWritesNothing) {
    put(0x100, {0xe1010092});  // swp r0, r2, [r1]
    start(0x100, 0x13);
    cpu.set_reg(0, 0x99);
    cpu.set_reg(1, ABORTS + 8);
    cpu.step();
    EXPECT_EQ(cpu.reg(0), 0x99u);
    ASSERT_EQ(bus.log.size(), 1u);  // the read only
    EXPECT_TRUE(bus.log[0].a.lock);
    EXPECT_EQ(cpu.pc(), 0x10u);
}

TEST_F(Arm7Host, PrefetchAbortOnlyWhenTheInstructionRuns) {
    // A branch in the last word before the aborting memory: the prefetch there is not run.
    put(DATA + 0xfffc, {0xea000000 | ((0x100 - (DATA + 0xfffc + 8)) >> 2 & 0xffffff)});
    put(0x100, {0xe12fff11});  // bx r1 into the aborting memory
    start(DATA + 0xfffc, 0x13);
    cpu.step();
    EXPECT_EQ(cpu.pc(), 0x100u);
    cpu.set_reg(1, ABORTS + 0x40);
    std::vector<ExceptionEvent> seen;
    cpu.set_exception_callback([&](const ExceptionEvent &e) { seen.push_back(e); });
    cpu.step();
    cpu.step();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].kind, Exception::PrefetchAbort);
    EXPECT_EQ(cpu.pc(), 0x0cu);
    EXPECT_EQ(cpu.reg(14), ABORTS + 0x44);
    EXPECT_EQ(mode(), 0x17u);
}

TEST_F(Arm7Host, RewrittenCodeRunsAsWrittenAndCostsItsOwnCycles) {
    put(0x100, {0xe5812000, NOP, 0xe3a00001, NOP});  // str r2, [r1]; nop; mov r0, #1
    start(0x108);
    cpu.step();  // (decoded once)
    EXPECT_EQ(cpu.reg(0), 1u);
    start(0x100);
    cpu.set_reg(1, 0x108);
    cpu.set_reg(2, 0xe0810312);  // add r0, r1, r2, lsl r3: 1 S + 1 I
    cpu.set_reg(3, 0);
    cpu.step();
    cpu.step();
    EXPECT_EQ(step_cost(), 2u);
    EXPECT_EQ(cpu.reg(0), 0x108u + 0xe0810312u);
}

TEST_F(Arm7Host, AStoreThroughAMirrorDropsTheCodeItRewrites) {
    put(DATA + 0x10, {0xe3a00001, 0xe3a00002});  // mov r0, #1; mov r0, #2 (code in RAM)
    put(0x100, {0xe5812000});                    // str r2, [r1]
    start(DATA + 0x14);
    cpu.step();
    ASSERT_EQ(cpu.reg(0), 2u);
    start(0x100);
    cpu.set_reg(1, MIRROR + 0x14);
    cpu.set_reg(2, 0xe3a00007);  // mov r0, #7
    cpu.step();
    start(DATA + 0x14);
    cpu.step();
    EXPECT_EQ(cpu.reg(0), 7u);
}

}  // namespace
}  // namespace arm7test

namespace arm7test {
namespace {

// A memory smaller than the map's pages (the chip's 8 KB of internal SRAM): its code runs from
// the decoded cache, a store there drops what it rewrites, the rest of the page is the bus's.
TEST_F(Arm7Host, SmallMemoryMapsIn4KbCells) {
    std::vector<std::uint8_t> iram(0x2000);
    cpu.map_memory(0x50000, 0x2000, iram.data(), 0x2000, true);
    const std::uint32_t code_words[] = {0xe3a00001, 0xe5812000, 0xe3a00002, 0xe5913000};
    std::memcpy(iram.data(), code_words, sizeof code_words);  // mov r0,#1; str r2,[r1]; mov r0,#2; ldr r3,[r1,#0]
    start(0x50008);
    cpu.step();
    ASSERT_EQ(cpu.reg(0), 2u);
    start(0x50000);
    cpu.set_reg(1, 0x50008);
    cpu.set_reg(2, 0xe3a00007);  // mov r0, #7
    for (int i = 0; i < 3; ++i) cpu.step();
    EXPECT_EQ(cpu.reg(0), 7u);
    EXPECT_TRUE(bus.log.empty());
    cpu.set_reg(1, 0x52000);  // past the memory: the bus
    cpu.step();
    ASSERT_EQ(bus.log.size(), 1u);
    EXPECT_EQ(bus.log[0].a.addr, 0x52000u);
    cpu.unmap(0x51000, 0x1000);  // its second half gone
    cpu.set_reg(1, 0x51000);
    start(0x5000c);
    cpu.step();
    EXPECT_EQ(bus.log.size(), 2u);
    start(0x50000);
    cpu.step();
    EXPECT_EQ(cpu.reg(0), 1u);  // the first half still there
    // 12 KB, not a power of two, once: its last word is memory, the word after it the bus's
    std::vector<std::uint8_t> odd(0x3000);
    odd[0x2ffc] = 0x5a;
    cpu.map_memory(0x61000, 0x3000, odd.data(), 0x3000, true);
    put(0x100, {0xe5910000});  // ldr r0, [r1]
    start(0x100);
    cpu.set_reg(1, 0x63ffc);
    cpu.step();
    EXPECT_EQ(cpu.reg(0), 0x5au);
    start(0x100);
    cpu.set_reg(1, 0x64000);
    cpu.step();
    EXPECT_EQ(bus.log.back().a.addr, 0x64000u);
    EXPECT_THROW(cpu.map_memory(0x50800, 0x800, iram.data(), 0x800, true), std::invalid_argument);
    EXPECT_THROW(cpu.map_memory(0x51000, 0x4000, iram.data(), 0x2000, true), std::invalid_argument);  // repeated, unaligned
}

}  // namespace
}  // namespace arm7test
