// The interrupt controller model: pending, masking, priorities, vectors, FIQ routing, levels.
#include "devices/intc.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::Intc;

// Drives the interrupt controller through the board's bus, as firmware would, and through the
// model's own line and acknowledge calls. The fixture gives each test a fresh board with INTCON at
// 1 and the reset mask still in place, so a source has to be unmasked before it can raise a line.
// The usual path is a pulse or level on a source, a look at INTPND and the line, an acknowledge
// that puts the source in service, and a write of its bit to I_ISPC or F_ISPC to clear it.
class IntcModel : public ::testing::Test {
protected:
    vb::Board b;
    // Bound to the controller inside b, so b has to stay declared first: members are initialised
    // in declaration order.
    Intc &ic = b.intc();
    void SetUp() override {
        b.core().bus_write(chip::INTC + Intc::INTCON, 0x1);  // vectored, IRQ line on, FIQ line off
    }
    // A set bit in INTMSK masks. The whole register is written, so sources left out of `bits` are
    // masked again; calls do not add up. GLOBAL is opened each time, as no source gets through
    // without it.
    void unmask(std::uint32_t bits) {
        b.core().bus_write(chip::INTC + Intc::INTMSK, ~(bits | Intc::GLOBAL) & 0x07ffffff);
    }
};

TEST_F(IntcModel, RequestStaysPendingWhileMaskedAndReachesTheCoreWhenUnmasked) {
    const std::uint32_t bit = 1u << vb::SRC_TIMER3;
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTMSK), 0x07ffffffu) << "reset: all masked";
    b.irq_pulse(vb::SRC_TIMER3);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTPND), bit);
    EXPECT_FALSE(ic.irq_line());

    b.core().bus_write(chip::INTC + Intc::INTMSK, ~bit & 0x07ffffff);  // the source, but not BIT_GLOBAL
    EXPECT_FALSE(ic.irq_line()) << "BIT_GLOBAL masks everything";
    unmask(bit);
    EXPECT_TRUE(ic.irq_line());
    // The request stays latched while the line is off, so writing 0x1 back raises the line again
    // without a new pulse.
    b.core().bus_write(chip::INTC + Intc::INTCON, 0x3);
    EXPECT_FALSE(ic.irq_line()) << "INTCON.I turns the IRQ line off";
    b.core().bus_write(chip::INTC + Intc::INTCON, 0x1);
    EXPECT_TRUE(ic.irq_line());

    b.core().bus_write(chip::INTC + Intc::I_ISPC, 1u << vb::SRC_TIMER2);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTPND), bit) << "I_ISPC clears only its bits";
    b.core().bus_write(chip::INTC + Intc::I_ISPC, bit);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTPND), 0u);
    EXPECT_FALSE(ic.irq_line());
}

// Served one at a time in the order of the vector table, each at its vector, shown in I_ISPR.
TEST_F(IntcModel, PendingSourcesAreServedInVectorTableOrderAtTheirVectors) {
    unmask(Intc::ALL_SOURCES);
    // Everything is requested before the first acknowledge, so the order of service comes from
    // priority and not from arrival.
    for (unsigned s = 0; s < vb::SRC_COUNT; ++s) b.irq_pulse(static_cast<vb::Source>(s));
    std::vector<std::uint32_t> vectors;
    while (ic.irq_line()) {
        std::uint32_t v = ic.acknowledge_irq();
        std::uint32_t ispr = b.core().bus_read(chip::INTC + Intc::I_ISPR);
        ASSERT_EQ(__builtin_popcount(ispr), 1) << "one source in service";
        vectors.push_back(v);
        b.core().bus_write(chip::INTC + Intc::I_ISPC, ispr);
        // Bounds the loop: if a clear failed to take, the line would stay active and the loop
        // would not end.
        ASSERT_LE(vectors.size(), 26u);
    }
    // Four groups of six vectors, 4 bytes apart within a group and starting at 0x20, 0x40, 0x60
    // and 0x80, then two single ones at 0xa0 and 0xc0.
    const std::vector<std::uint32_t> expected = {0x20, 0x24, 0x28, 0x2c, 0x30, 0x34, 0x40, 0x44, 0x48,
                                                 0x4c, 0x50, 0x54, 0x60, 0x64, 0x68, 0x6c, 0x70, 0x74,
                                                 0x80, 0x84, 0x88, 0x8c, 0x90, 0x94, 0xa0, 0xc0};
    EXPECT_EQ(vectors, expected);

    b.core().bus_write(chip::INTC + Intc::INTCON, 0x5);  // non-vectored
    b.irq_pulse(vb::SRC_RTC);
    b.irq_pulse(vb::SRC_TICK);
    // Without vectoring the acknowledge gives the common IRQ address 0x18, and I_ISPR is what
    // tells the source. TICK is served first although RTC was pulsed before it.
    EXPECT_EQ(ic.acknowledge_irq(), 0x18u);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::I_ISPR), 1u << vb::SRC_TICK);
}

TEST_F(IntcModel, FiqSourcesGoToTheFiqLineOnly) {
    const std::uint32_t bit = 1u << vb::SRC_URXD0;
    unmask(bit);
    b.core().bus_write(chip::INTC + Intc::INTMOD, bit);
    // With 0 both lines are enabled, so a low IRQ line below comes from the INTMOD routing and not
    // from INTCON.
    b.core().bus_write(chip::INTC + Intc::INTCON, 0x0);
    b.irq_pulse(vb::SRC_URXD0);
    EXPECT_TRUE(ic.fiq_line());
    EXPECT_FALSE(ic.irq_line());
    b.core().bus_write(chip::INTC + Intc::INTCON, 0x1);
    EXPECT_FALSE(ic.fiq_line()) << "INTCON.F turns the FIQ line off";
    b.core().bus_write(chip::INTC + Intc::INTCON, 0x0);
    ic.acknowledge_fiq();
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::F_ISPR), bit);
    b.core().bus_write(chip::INTC + Intc::F_ISPC, bit);
    EXPECT_FALSE(ic.fiq_line());
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::F_ISPR), 0u);
}

// A level request is pending while active: clearing it then has no effect; released, it clears.
TEST_F(IntcModel, LevelRequestIsPendingAgainWhileActive) {
    const std::uint32_t bit = 1u << vb::SRC_EINT4567;
    unmask(bit);
    b.irq_level(vb::SRC_EINT4567, true);
    b.core().bus_write(chip::INTC + Intc::I_ISPC, bit);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTPND), bit);
    b.irq_level(vb::SRC_EINT4567, false);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTPND), bit) << "stays latched after the line drops";
    // This clear works because the level has gone. A routine therefore has to quiet the source
    // first and clear the request after.
    b.core().bus_write(chip::INTC + Intc::I_ISPC, bit);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTPND), 0u);
}

TEST_F(IntcModel, PriorityRegistersKeepTheirValuesAndOddOnesAreReported) {
    b.core().bus_write(chip::INTC + Intc::I_PMST, 0x1f1b);
    b.core().bus_write(chip::INTC + Intc::I_PSLV, 0x1b1b1b1b);
    // The streamed text is evaluated only if the check fails, that is when there is a report, so
    // front() is not called on an empty list.
    EXPECT_TRUE(b.core().reports().empty()) << b.core().reports().front();
    // The two writes leave one report between them, and the last value is stored all the same: a
    // report does not reject the write.
    b.core().bus_write(chip::INTC + Intc::I_PSLV, 0x1b1b1b27);
    b.core().bus_write(chip::INTC + Intc::I_PSLV, 0x1b1b1b39);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::I_PSLV), 0x1b1b1b39u);
    ASSERT_EQ(b.core().reports().size(), 1u);
    EXPECT_NE(b.core().reports()[0].find("I_PSLV"), std::string::npos);
}

// The chip's registers take accesses of their own unit (a word here); the bus does the same
// for every model: another width is reported once per register and direction and does nothing.
TEST_F(IntcModel, AByteOrHalfwordAccessToAWordRegisterIsReportedAndIgnored) {
    // A zero would unmask every source if it were taken. It is written twice to show that the
    // repeat adds no second report.
    b.core().bus_write(chip::INTC + Intc::INTMSK, 0x00, 1);
    b.core().bus_write(chip::INTC + Intc::INTMSK, 0x00, 1);
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTMSK), 0x07ffffffu) << "nothing unmasked";
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTMSK + 2, 2), 0u);
    // The whole list is compared, so a report from the word reads above would fail the test too.
    EXPECT_EQ(b.core().reports(), (std::vector<std::string>{
                               "intc: 1-byte write to INTMSK (0x01e0000c) ignored: the register takes 4-byte "
                               "accesses at 0x01e0000c",
                               "intc: 2-byte read of INTMSK (0x01e0000e) gives 0: the register takes 4-byte "
                               "accesses at 0x01e0000c",
                           }));
}

}  // namespace
}  // namespace qarn
