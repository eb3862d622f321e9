// The ARM7TDMI's JTAG port alone: the TAP state machine, the instructions and their data
// registers, the EmbeddedICE registers through scan chain 2, the watchpoint units, and debug
// state through scan chain 1 with a stand-in processor.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/jtag.h"
#include "jtag_driver.h"

namespace {

using namespace vb::jtag;
using vbtest::JtagDriver;

// Bit 0 of the ID is 1, as IEEE 1149.1 asks of every device ID, while a bypass register captures
// 0. The first bit of a DR scan therefore already tells the two apart.
constexpr std::uint32_t S3C44B0X_ID = 0x1f0f0f0f;

// ---- the state machine ----

struct Walk {
    // One character per TCK, leftmost first. "0100" is Run-Test/Idle, Select-DR, Capture-DR,
    // Shift-DR.
    const char *tms;  // from Test-Logic-Reset
    State end;
};
// GoogleTest finds PrintTo through the argument's namespace. Without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const Walk &w, std::ostream *os) { *os << "TMS " << w.tms << " to " << state_name(w.end); }
class TapWalk : public ::testing::TestWithParam<Walk> {};

// No reset is clocked in before the walk, so the rows also depend on a new port starting in
// Test-Logic-Reset. The states are compared by name so that a failure prints readable text.
TEST_P(TapWalk, TmsSequenceFromResetEndsInState) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver(port).tms(GetParam().tms);
    EXPECT_STREQ(state_name(port.state()), state_name(GetParam().end)) << "TMS " << GetParam().tms;
}

// Traced, "0100110" goes Run-Test/Idle, Select-DR, Capture-DR, Shift-DR, Exit1-DR, Update-DR and
// back to Run-Test/Idle. "01011" goes from Capture-DR straight to Exit1-DR, so nothing is shifted,
// and the last 1 of "01111" shows that Test-Logic-Reset holds while TMS stays high.
INSTANTIATE_TEST_SUITE_P(Tap, TapWalk, ::testing::Values(
    Walk{"1", State::TestLogicReset}, Walk{"0", State::RunTestIdle}, Walk{"00", State::RunTestIdle},
    Walk{"01", State::SelectDr}, Walk{"010", State::CaptureDr}, Walk{"0100", State::ShiftDr},
    Walk{"01000", State::ShiftDr}, Walk{"01001", State::Exit1Dr}, Walk{"010010", State::PauseDr},
    Walk{"0100100", State::PauseDr}, Walk{"01001001", State::Exit2Dr}, Walk{"010010010", State::ShiftDr},
    Walk{"010010011", State::UpdateDr}, Walk{"0100110", State::RunTestIdle}, Walk{"0100111", State::SelectDr},
    Walk{"011", State::SelectIr}, Walk{"0110", State::CaptureIr}, Walk{"01100", State::ShiftIr},
    Walk{"011001", State::Exit1Ir}, Walk{"0110010", State::PauseIr}, Walk{"01100101", State::Exit2Ir},
    Walk{"011001010", State::ShiftIr}, Walk{"011001011", State::UpdateIr}, Walk{"0110011", State::UpdateIr},
    Walk{"01100110", State::RunTestIdle}, Walk{"01100111", State::SelectDr}, Walk{"0111", State::TestLogicReset},
    Walk{"01011", State::UpdateDr}, Walk{"01111", State::TestLogicReset}));

TEST(Tap, FiveTmsHighReachTestLogicResetFromEveryState) {
    // Every state is reached by some walk; five TMS-high clocks from there end in reset, which
    // makes IDCODE current again and selects scan chain 3.
    const char *walks[] = {"0", "01", "010", "0100", "01001", "010010", "0100101", "0100111",
                           "011", "0110", "01100", "011001", "0110010", "01100101", "0110011"};
    for (const char *w : walks) {
        Arm7Debug port(S3C44B0X_ID);
        JtagDriver d(port);
        d.reset();
        d.ir(BYPASS);
        d.select_chain(2);
        // The walks are written from Test-Logic-Reset, so the controller has to be back there
        // after the scans above.
        d.reset();
        d.tms(w);
        // Five is the least that serves all the walks: from Shift-DR the ones lead through
        // Exit1-DR, Update-DR, Select-DR and Select-IR before reset. Run-Test/Idle would need only
        // three, and the surplus clocks stay in Test-Logic-Reset.
        d.tms("11111");
        EXPECT_EQ(port.state(), State::TestLogicReset) << "from the walk " << w;
        EXPECT_EQ(port.instruction(), IDCODE);
        EXPECT_EQ(port.scan_chain(), 3);
    }
}

TEST(Tap, TrstResetsTheControllerAtOnce) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    d.ir(BYPASS);
    d.tms("0100");  // in Shift-DR
    // There is no clock between this call and the checks, so TRST has to act without TCK, even in
    // the middle of a scan.
    port.trst();
    EXPECT_EQ(port.state(), State::TestLogicReset);
    EXPECT_EQ(port.instruction(), IDCODE);
}

// ---- instructions and their data registers ----

TEST(Tap, DeviceIdShiftsOutStraightAfterReset) {
    // What a debugger does first: a DR scan with no IR scan before it reads the ID.
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    // The first bit out of TDO lands in bit 0 of the result. A scan twice as long as the register
    // thus holds the ID in its low half and the 32 ones fed in through TDI in its high half.
    const std::uint64_t out = d.dr(64, 0xffffffffULL);
    EXPECT_EQ(out & 0xffffffff, S3C44B0X_ID);
    EXPECT_EQ(out >> 32, 0xffffffffULL) << "what went in comes out 32 bits later";
}

TEST(Tap, InstructionRegisterCapturesOneInTheLowBit) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    // ir() returns the bits that leave while the new instruction goes in. Those come from
    // Capture-IR, not from the current instruction, which is why the later scan gives 1 again
    // although BYPASS is loaded.
    EXPECT_EQ(d.ir(BYPASS), 0x1u);
    EXPECT_EQ(port.instruction(), BYPASS);
    EXPECT_EQ(d.ir(IDCODE), 0x1u);
}

// One expected data register: the instruction that selects it, the chain it depends on, its
// length, and the value Capture-DR loads. Only the low `length` bits of `captured` are compared.
struct DataRegister {
    std::uint8_t ir;
    int chain;  // selected by SCAN_N first (-1: none)
    unsigned length;
    std::uint64_t captured;
};
// The instruction is a uint8_t, which a stream would print as a character, hence the conversion to
// unsigned.
void PrintTo(const DataRegister &c, std::ostream *os) {
    *os << "IR " << unsigned(c.ir) << (c.chain >= 0 ? ", chain " + std::to_string(c.chain) : "") << ": " << c.length << " bits";
}
class TapInstruction : public ::testing::TestWithParam<DataRegister> {};

// The length of the register between TDI and TDO and what it captured: shift ones in behind the
// captured bits and see where they come out.
TEST_P(TapInstruction, PutsItsRegisterBetweenTdiAndTdo) {
    const DataRegister &c = GetParam();
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    // INTEST, EXTEST and SAMPLE_PRELOAD work on whichever chain is selected, so SCAN_N has to come
    // before the instruction under test.
    if (c.chain >= 0) {
        d.ir(SCAN_N);
        d.dr(4, static_cast<unsigned>(c.chain));
    }
    d.ir(c.ir);
    // This scan leaves known zeros behind, so that what the next one captures does not depend on
    // earlier contents.
    d.dr(c.length, 0);  // (chain 2: a read of register 0, which is 0)
    const std::uint64_t out = d.dr(64, ~0ULL);
    // Shifting a 64-bit value by 64 is undefined in C++, so a full-width register gets its mask
    // without a shift.
    const std::uint64_t low = c.length >= 64 ? ~0ULL : (1ULL << c.length) - 1;
    EXPECT_EQ(out & low, c.captured & low) << "captured";
    // For BYPASS, bit 0 of `out` is the captured 0 and the other 63 bits must be ones. A register
    // shorter than expected lets a one into the captured part too early, and a longer one still
    // delivers captured bits where the ones should begin.
    if (c.length < 64) {
        EXPECT_EQ(out >> c.length, ~0ULL >> c.length) << "length " << c.length;
    }
}

// The instructions given as plain numbers must behave like BYPASS: one bit, captured as 0. SCAN_N
// captures 0x8 whatever chain is selected, and INTEST on chain 3 also comes down to a single bit.
INSTANTIATE_TEST_SUITE_P(Tap, TapInstruction, ::testing::Values(
    DataRegister{IDCODE, -1, 32, S3C44B0X_ID},
    DataRegister{BYPASS, -1, 1, 0}, DataRegister{CLAMP, -1, 1, 0}, DataRegister{HIGHZ, -1, 1, 0},
    DataRegister{CLAMPZ, -1, 1, 0}, DataRegister{RESTART, -1, 1, 0},
    DataRegister{0x1, -1, 1, 0}, DataRegister{0x6, -1, 1, 0}, DataRegister{0x8, -1, 1, 0},
    DataRegister{0xa, -1, 1, 0}, DataRegister{0xb, -1, 1, 0}, DataRegister{0xd, -1, 1, 0},
    DataRegister{SCAN_N, -1, 4, 0x8},
    DataRegister{INTEST, 1, 33, 0}, DataRegister{EXTEST, 1, 33, 0}, DataRegister{SAMPLE_PRELOAD, 1, 33, 0},
    DataRegister{INTEST, 2, 38, 0}, DataRegister{INTEST, 3, 1, 0}));

TEST(Tap, ScanChainSelectReadsBackAndOnlyChangesAtUpdate) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    d.ir(SCAN_N);
    // The scan that selects chain 2 returns the fixed capture value, not the previous selection.
    EXPECT_EQ(d.dr(4, 2), 0x8u);
    EXPECT_EQ(port.scan_chain(), 2);
    d.tms("100");  // Capture, into Shift-DR, and shift a 1 in without updating
    // clock() takes TMS first and TDI second. With TMS low the controller stays in Shift-DR, so
    // only the shift stage changes and the selection must still be 2.
    port.clock(false, true);
    EXPECT_EQ(port.scan_chain(), 2);
}

TEST(Tap, UnmodelledChainsAreReportedOnce) {
    Arm7Debug port(S3C44B0X_ID);
    std::vector<std::string> reports;
    port.set_report([&](const std::string &l) { reports.push_back(l); });
    JtagDriver d(port);
    d.reset();
    d.select_chain(0);
    // Chain 0 is scanned twice, with two lengths, and must still give a single message. Chain 3
    // gets its own, so the three scans make two reports.
    EXPECT_EQ(d.dr(106, 0) & 1, 0u);
    d.dr(105, 0);
    d.select_chain(3);
    d.dr(1, 0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("scan chain 0"), std::string::npos);
    EXPECT_NE(reports[1].find("scan chain 3"), std::string::npos);
}

// ---- EmbeddedICE ----

struct IceCase {
    // `read` differs from `written` where a register has fewer than 32 bits or does not take the
    // write.
    unsigned addr;
    std::uint32_t written, read;
};
void PrintTo(const IceCase &c, std::ostream *os) { *os << "register " << c.addr; }
class IceRegister : public ::testing::TestWithParam<IceCase> {};

TEST_P(IceRegister, WritesAndReadsBackItsBits) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    d.ice_write(GetParam().addr, GetParam().written);
    EXPECT_EQ(d.ice_read(GetParam().addr), GetParam().read) << "register " << GetParam().addr;
}

// A watchpoint control value keeps nine bits (0x1ff) but its mask only eight (0xff), as the enable
// bit cannot be masked. Writing 0x1f to DBG_STATUS changes nothing: it still reads as IFEN alone.
// DBGRQ is left out of the DBG_CTRL row because it takes effect through a latch, which has its own
// test.
INSTANTIATE_TEST_SUITE_P(Ice, IceRegister, ::testing::Values(
    IceCase{DBG_CTRL, 0xffffffff & ~CTRL_DBGRQ, 0x5},
    IceCase{WP0_ADDR, 0x0c001234, 0x0c001234}, IceCase{WP0_ADDR_MASK, 0xffffffff, 0xffffffff},
    IceCase{WP0_DATA, 0xdeadbeef, 0xdeadbeef}, IceCase{WP0_DATA_MASK, 0x00ff00ff, 0x00ff00ff},
    IceCase{WP0_CTRL, 0xffffffff, 0x1ff}, IceCase{WP0_CTRL_MASK, 0xffffffff, 0xff},
    IceCase{WP1_ADDR, 0x00000100, 0x00000100}, IceCase{WP1_ADDR_MASK, 0x3, 0x3},
    IceCase{WP1_DATA, 0x12345678, 0x12345678}, IceCase{WP1_DATA_MASK, 0x80000000, 0x80000000},
    IceCase{WP1_CTRL, 0x100, 0x100}, IceCase{WP1_CTRL_MASK, 0xf7, 0xf7},
    IceCase{DBG_STATUS, 0x1f, STATUS_IFEN}));

TEST(Ice, AReadReturnsInTheScanAfterIt) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    d.ice_write(WP0_ADDR, 0x11111111);
    d.ice_write(WP1_ADDR, 0x22222222);
    d.select_chain(2);
    // A chain 2 word has the data in bits 0 to 31, the register address from bit 32 and the write
    // flag in bit 37. With bit 37 clear this asks for a read, which is carried out at Update-DR,
    // after this scan's own capture, so the value can only leave with the following scan.
    d.dr(38, std::uint64_t(WP0_ADDR) << 32);
    // Reads can overlap: this scan brings out WP0_ADDR while it asks for WP1_ADDR. The last one is
    // needed only to fetch the second result.
    EXPECT_EQ(d.dr(38, std::uint64_t(WP1_ADDR) << 32) & 0xffffffff, 0x11111111u);
    EXPECT_EQ(d.dr(38, 0) & 0xffffffff, 0x22222222u);
}

TEST(Ice, CommsChannelHandsWordsBothWays) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    EXPECT_EQ(d.ice_read(DCC_CTRL), 0x10000000u) << "version 0001, nothing waiting";
    // DCC_R marks a word waiting for the core and DCC_W one waiting for the debugger. Each flag is
    // set by the writing side and cleared when the other side reads the data, so a reader must
    // look at the control register first.
    d.ice_write(DCC_DATA, 0xcafef00d);
    EXPECT_EQ(d.ice_read(DCC_CTRL), 0x10000000u | DCC_R);
    EXPECT_EQ(port.dcc_read_from_core(), 0xcafef00du);
    EXPECT_EQ(d.ice_read(DCC_CTRL), 0x10000000u) << "the core took it";
    port.dcc_write_from_core(0x0badc0de);
    // Looking through the port, not through a scan, leaves the chain alone, so the data read that
    // follows is what has to clear DCC_W.
    EXPECT_EQ(port.dcc_control() & DCC_W, DCC_W);
    EXPECT_EQ(d.ice_read(DCC_DATA), 0x0badc0deu);
    EXPECT_EQ(port.dcc_control() & DCC_W, 0u) << "the debugger took it";
}

TEST(Ice, AddressWithoutRegisterReadsZeroAndIsReported) {
    Arm7Debug port(S3C44B0X_ID);
    std::vector<std::string> reports;
    port.set_report([&](const std::string &l) { reports.push_back(l); });
    JtagDriver d(port);
    d.reset();
    d.ice_write(0x02, 0xffffffff);  // where an ARM7TDMI-S has its vector catch
    EXPECT_EQ(d.ice_read(0x02), 0u);
    // The write and the read each give a report, unlike an unmodelled scan chain, which is
    // reported only the first time.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("no register at address 0x2"), std::string::npos) << reports[0];
}

TEST(Ice, DebugRequestReachesTheCoreThroughRunTestIdle) {
    Arm7Debug port(S3C44B0X_ID);
    JtagDriver d(port);
    d.reset();
    d.select_chain(2);
    d.idle();
    // A write of DBGRQ that leaves through Update-DR to Select-DR, not through Run-Test/Idle.
    d.tms("100");
    const std::uint64_t v = CTRL_DBGRQ | std::uint64_t(DBG_CTRL) << 32 | 1ULL << 37;
    // The last bit is shifted on the same clock that leaves Shift-DR, so TMS must rise with bit 37
    // and not after it. The next two clocks then pass Update-DR and end in Select-DR.
    for (unsigned i = 0; i < 38; ++i) port.clock(i == 37, (v >> i) & 1);
    d.tms("11");
    EXPECT_FALSE(port.debug_request()) << "the latch opens in Run-Test/Idle only";
    // From Select-DR this is Capture-DR, Exit1-DR, Update-DR and Run-Test/Idle. Arriving there is
    // not enough: the latch opens on a clock that starts in that state.
    d.tms("0110");  // an empty scan to Run-Test/Idle
    EXPECT_FALSE(port.debug_request());
    d.tms("0");     // a clock there
    EXPECT_TRUE(port.debug_request());
    EXPECT_EQ(d.ice_read(DBG_STATUS) & STATUS_DBGRQ, STATUS_DBGRQ);
}

// ---- watchpoint units ----

struct WatchCase {
    const char *what;
    // Being a std::map, the registers are written in ascending address order, whatever order a row
    // lists them in.
    std::map<unsigned, std::uint32_t> regs;
    // The rows give the address, the data, the size in bytes, whether it is a write and whether it
    // is an instruction fetch, in that order, then one more flag.
    Access access;
    bool match;
};
void PrintTo(const WatchCase &c, std::ostream *os) { *os << c.what; }
class IceWatch : public ::testing::TestWithParam<WatchCase> {};

// A set mask bit means "do not compare", so this mask accepts every data value, and a mask of 0
// demands an exact match.
constexpr std::uint32_t ANY_DATA = 0xffffffff;
constexpr std::uint32_t FETCH = WP_ENABLE | 2u << WP_MAS_SHIFT;  // a word instruction fetch

TEST_P(IceWatch, MatchesAsItsRegistersSay) {
    Arm7Debug port(S3C44B0X_ID);
    // The registers are written directly, without the TAP, so a failure here points at the
    // comparison and not at the scanning.
    for (auto [a, v] : GetParam().regs) port.ice_write(a, v);
    EXPECT_EQ(port.matches(GetParam().access), GetParam().match) << GetParam().what;
}

// In the 16-byte row, 0x0c00010c differs from 0x0c000100 only by 0xc, which lies within the mask
// 0xf. In the range rows, unit 0's mask 0x77 leaves the fetch bit and the range bit compared, both
// wanted as 0. Unit 1 matches at 0x8000 even though it is not enabled, which raises range and
// holds unit 0 off; at 0x8004 it does not match, so unit 0 breaks.
INSTANTIATE_TEST_SUITE_P(Ice, IceWatch, ::testing::Values(
    WatchCase{"breakpoint on the fetch at its address",
              {{WP0_ADDR, 0x1000}, {WP0_DATA_MASK, ANY_DATA}, {WP0_CTRL, FETCH}, {WP0_CTRL_MASK, WP_NTRANS}},
              {0x1000, 0xe1a00000, 4, false, true, false}, true},
    WatchCase{"breakpoint: another address",
              {{WP0_ADDR, 0x1000}, {WP0_DATA_MASK, ANY_DATA}, {WP0_CTRL, FETCH}, {WP0_CTRL_MASK, WP_NTRANS}},
              {0x1004, 0xe1a00000, 4, false, true, false}, false},
    WatchCase{"breakpoint: a data read at its address is no fetch",
              {{WP0_ADDR, 0x1000}, {WP0_DATA_MASK, ANY_DATA}, {WP0_CTRL, FETCH}, {WP0_CTRL_MASK, WP_NTRANS}},
              {0x1000, 0, 4, false, false, false}, false},
    WatchCase{"not enabled",
              {{WP0_ADDR, 0x1000}, {WP0_DATA_MASK, ANY_DATA}, {WP0_CTRL, FETCH & ~WP_ENABLE}, {WP0_CTRL_MASK, WP_NTRANS}},
              {0x1000, 0, 4, false, true, false}, false},
    WatchCase{"address mask: a range of 16 bytes",
              {{WP1_ADDR, 0x0c000100}, {WP1_ADDR_MASK, 0xf}, {WP1_DATA_MASK, ANY_DATA},
               {WP1_CTRL, WP_ENABLE | WP_NOPC | WP_NRW}, {WP1_CTRL_MASK, 0xf6}},
              {0x0c00010c, 7, 1, true, false, true}, true},
    WatchCase{"watchpoint on writes: a read does not match",
              {{WP1_ADDR, 0x0c000100}, {WP1_ADDR_MASK, 0xf}, {WP1_DATA_MASK, ANY_DATA},
               {WP1_CTRL, WP_ENABLE | WP_NOPC | WP_NRW}, {WP1_CTRL_MASK, 0xf6}},
              {0x0c000100, 7, 4, false, false, true}, false},
    WatchCase{"data value: only that value written",
              {{WP0_ADDR_MASK, 0xffffffff}, {WP0_DATA, 0x42}, {WP0_CTRL, WP_ENABLE | WP_NOPC}, {WP0_CTRL_MASK, 0xf7}},
              {0x0c000000, 0x43, 4, true, false, false}, false},
    WatchCase{"range: unit 0 on every fetch but where unit 1 matches (a single step)",
              {{WP0_ADDR_MASK, 0xffffffff}, {WP0_DATA_MASK, ANY_DATA}, {WP0_CTRL, WP_ENABLE}, {WP0_CTRL_MASK, 0x77},
               {WP1_ADDR, 0x8000}, {WP1_DATA_MASK, ANY_DATA}, {WP1_CTRL, 0}, {WP1_CTRL_MASK, 0xf7}},
              {0x8000, 0, 4, false, true, false}, false},
    WatchCase{"range: the next instruction breaks",
              {{WP0_ADDR_MASK, 0xffffffff}, {WP0_DATA_MASK, ANY_DATA}, {WP0_CTRL, WP_ENABLE}, {WP0_CTRL_MASK, 0x77},
               {WP1_ADDR, 0x8000}, {WP1_DATA_MASK, ANY_DATA}, {WP1_CTRL, 0}, {WP1_CTRL_MASK, 0xf7}},
              {0x8004, 0, 4, false, true, false}, true}));

TEST(Ice, ChainedUnitMatchesOnceTheOtherHas) {
    // Unit 1 (not enabled) watches a read of 0x0c000010 with the value 7; unit 0 breaks at 0x2000
    // only once that has happened.
    Arm7Debug port(S3C44B0X_ID);
    // Unit 1's data mask is not written, so its data value is compared in full, which is what
    // makes the read of 6 below fail.
    port.ice_write(WP1_ADDR, 0x0c000010), port.ice_write(WP1_DATA, 7);
    port.ice_write(WP1_CTRL, WP_NOPC | 2u << WP_MAS_SHIFT), port.ice_write(WP1_CTRL_MASK, WP_NTRANS);
    port.ice_write(WP0_ADDR, 0x2000), port.ice_write(WP0_DATA_MASK, ANY_DATA);
    // The control mask hides only WP_NTRANS, so WP_CHAIN is compared and must be 1 for unit 0 to
    // match.
    port.ice_write(WP0_CTRL, FETCH | WP_CHAIN), port.ice_write(WP0_CTRL_MASK, WP_NTRANS);
    EXPECT_FALSE(port.matches({0x2000, 0, 4, false, true, false}));
    // matches() also keeps state: a match in unit 1 is remembered for later calls, even when the
    // call itself returns false. The order of these checks is therefore part of the test.
    EXPECT_FALSE(port.matches({0x0c000010, 6, 4, false, false, false})) << "another value: no chain";
    EXPECT_FALSE(port.matches({0x2000, 0, 4, false, true, false}));
    EXPECT_FALSE(port.matches({0x0c000010, 7, 4, false, false, false})) << "unit 1 is not enabled";
    EXPECT_TRUE(port.matches({0x2000, 0, 4, false, true, false}));
    port.ice_write(WP1_CTRL, WP_NOPC | 2u << WP_MAS_SHIFT);  // written: the chain starts afresh
    EXPECT_FALSE(port.matches({0x2000, 0, 4, false, true, false}));
}

// ---- debug state through scan chain 1 ----

// A processor that runs the few instructions a debugger feeds it: STM/LDM of r0-r15, MOV r0, pc,
// MOV r0, r0, B, and LDR r1, [r0] at system speed from `memory`.
class StandInCore : public DebugCore {
public:
    std::uint32_t r[16] = {};
    std::map<std::uint32_t, std::uint32_t> memory;
    // Every instruction handed over is logged, including those execute() refuses.
    std::vector<Injected> ran;
    std::vector<std::pair<bool, std::uint32_t>> transitions;

    bool thumb() const override { return false; }
    // Carries out one instruction and hands its effects back in the result: words stored, a new
    // pc, or ok = false for an encoding it does not know. The caller supplies the pc as the
    // instruction sees it and the words for a load.
    InjectedResult execute(const Injected &in) override {
        ran.push_back(in);
        InjectedResult out;
        const std::uint32_t i = in.insn;
        // The stored words go back in ascending register order, with r15 taken from the pc passed
        // in. No memory is touched, since the debugger reads them from the data bus.
        if ((i & 0xfff00000) == 0xe8800000) {  // STMIA r0, {list}
            for (unsigned k = 0; k < 16; ++k)
                if (i & (1u << k)) out.stores.push_back(k == 15 ? in.pc : r[k]);
        } else if ((i & 0xfff00000) == 0xe8900000) {  // LDMIA r0, {list}
            std::size_t n = 0;
            // The lowest register takes the first word. at() throws if the port supplied fewer
            // words than the list has registers.
            for (unsigned k = 0; k < 16; ++k)
                if (i & (1u << k)) r[k] = in.loads.at(n++);
        } else if (i == 0xe1a0000f) {
            r[0] = in.pc;
        } else if ((i & 0xff000000) == 0xea000000) {
            // Shifting left by 8 moves the sign bit of the 24-bit field to bit 31, and shifting
            // back by only 6 keeps a factor of 4, as the field counts words. For B -7 the field
            // 0xfffff9 becomes 0xfffff900 and then -28.
            std::int32_t off = static_cast<std::int32_t>(i << 8) >> 6;
            out.wrote_pc = true;
            out.pc = in.pc + static_cast<std::uint32_t>(off);
        } else if (i == 0xe5901000 && in.system_speed) {
            // The load works only when flagged as system speed; the same encoding at debug speed
            // falls through to ok = false. An address absent from `memory` reads as 0.
            r[1] = memory[r[0]];
        } else if (i != 0xe1a00000) {
            out.ok = false;
        }
        return out;
    }
    // Logs each entry to debug state as {true, pc} and each exit as {false, pc}.
    void debug_state(bool entered, std::uint32_t pc, bool) override { transitions.push_back({entered, pc}); }
};

constexpr std::uint32_t NOP = 0xe1a00000;

class DebugState : public ::testing::Test {
protected:
    // Chain 1 is selected before debug state is entered, so a test can call enter_debug and start
    // feeding instructions at once.
    DebugState() : port(S3C44B0X_ID, &core), d(port) {
        d.reset();
        d.select_chain(1);
    }
    // B -(n): the branch back of a debugger
    static std::uint32_t branch_back(unsigned n) { return 0xea000000 | ((0u - n) & 0xffffff); }
    // The declaration order matters: members are constructed in it, the port gets the address of
    // `core`, and the driver works on `port`.
    StandInCore core;
    Arm7Debug port;
    JtagDriver d;
};

TEST_F(DebugState, StoreMultipleShowsTheRegistersOnTheDataBus) {
    for (unsigned k = 0; k < 16; ++k) core.r[k] = 0x100 + k;
    port.enter_debug(DebugEntry::Breakpoint, 0x8000, false);
    d.chain1(0xe880000f);  // STMIA r0, {r0-r3}: fetched
    d.chain1(NOP);         // decoded
    d.chain1(NOP);         // executes: its first cycle fetches this NOP
    std::vector<std::uint32_t> seen;
    // Each clock drives one register as its cycle begins: the next scan reads it.
    for (int k = 0; k < 4; ++k) seen.push_back(d.chain1(NOP));
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0x100, 0x101, 0x102, 0x103}));
    // The first instruction to reach the core must be the STM itself; nothing from the pipeline
    // before debug entry is passed on.
    ASSERT_FALSE(core.ran.empty());
    EXPECT_EQ(core.ran[0].insn, 0xe880000fu);
    EXPECT_FALSE(core.ran[0].system_speed);
}

TEST_F(DebugState, LoadMultipleTakesTheWordsScannedIn) {
    port.enter_debug(DebugEntry::Request, 0x8000, false);
    // Bits 1 and 2 of the list select r1 and r2. After fetch and decode, the instruction takes one
    // first cycle, one scan per loaded word and one internal cycle, so the data must follow at
    // exactly this distance.
    d.chain1(0xe8900006);  // LDMIA r0, {r1, r2}
    d.chain1(NOP);
    d.chain1(NOP);         // first cycle
    d.chain1(0xaaaa5555);  // r1
    d.chain1(0x12345678);  // r2
    d.chain1(NOP);         // the internal cycle
    EXPECT_EQ(core.r[1], 0xaaaa5555u);
    EXPECT_EQ(core.r[2], 0x12345678u);
}

struct ReturnCase {
    DebugEntry why;
    unsigned back;  // the debugger's branch: B -(4 + N) after a breakpoint or watchpoint, -(3 + N) after DBGRQ
};
void PrintTo(const ReturnCase &c, std::ostream *os) {
    // The index is the numeric value of the enum, so these names must stay in the order of
    // DebugEntry.
    static const char *const WHY[] = {"none", "request", "breakpoint", "watchpoint", "system speed"};
    *os << WHY[static_cast<unsigned>(c.why)] << ", back " << c.back;
}
// The fixture already derives from ::testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would add a second Test base.
class DebugReturn : public DebugState, public ::testing::WithParamInterface<ReturnCase> {};

// MOV r0, pc; NOP; B -back: N = 3 instructions. The program goes on where it stopped.
TEST_P(DebugReturn, BranchBackAndRestartResumeWhereTheProgramStopped) {
    // After a breakpoint, MOV sees 0x8014 and the branch, two instructions on, sees 0x801c; back 7
    // words (28 bytes) gives 0x8000. After a request both are one word lower, 0x8010 and 0x8018,
    // so 6 words lead to the same address.
    port.enter_debug(GetParam().why, 0x8000, false);
    // The two NOPs after the branch push it through the pipeline until it executes.
    for (std::uint32_t w : {0xe1a0000fu, NOP, branch_back(GetParam().back), NOP, NOP}) d.chain1(w);
    EXPECT_EQ(core.r[0], 0x8000u + (GetParam().why == DebugEntry::Request ? 16 : 20))
        << "MOV r0, pc: the entry's addresses and its own";
    d.ir(RESTART);
    EXPECT_TRUE(port.in_debug()) << "RESTART acts on entering Run-Test/Idle";
    d.idle();
    EXPECT_FALSE(port.in_debug());
    ASSERT_EQ(core.transitions.size(), 2u);
    EXPECT_EQ(core.transitions[1], (std::pair<bool, std::uint32_t>{false, 0x8000}));
}

INSTANTIATE_TEST_SUITE_P(DebugState, DebugReturn, ::testing::Values(
    ReturnCase{DebugEntry::Breakpoint, 4 + 3}, ReturnCase{DebugEntry::Watchpoint, 4 + 3},
    ReturnCase{DebugEntry::Request, 3 + 3}));

TEST_F(DebugState, BreakptOfTheFirstCaptureTellsWatchpointFromBreakpoint) {
    port.enter_debug(DebugEntry::Watchpoint, 0x8000, false);
    d.chain1(NOP);
    EXPECT_TRUE(d.last_breakpt);
    d.chain1(NOP);
    EXPECT_FALSE(d.last_breakpt);
    // The port has not left debug state, yet a new entry must replace the old reason: the first
    // capture now reads BREAKPT as 0.
    port.enter_debug(DebugEntry::Breakpoint, 0x8000, false);
    d.chain1(NOP);
    EXPECT_FALSE(d.last_breakpt);
}

TEST_F(DebugState, SystemSpeedInstructionRunsAtRestartAndTheCoreComesBack) {
    core.r[0] = 0x0c000040;
    core.memory[0x0c000040] = 0x600df00d;
    port.enter_debug(DebugEntry::Request, 0x8000, false);
    d.chain1(NOP);
    // BREAKPT goes in with the instruction before the one it marks, so it accompanies this NOP and
    // not the LDR.
    d.chain1(NOP, true);       // BREAKPT: the next instruction runs at system speed
    d.chain1(0xe5901000);      // LDR r1, [r0]
    d.chain1(NOP);
    d.chain1(NOP);
    EXPECT_EQ(core.r[1], 0u) << "it waits for RESTART";
    d.ir(RESTART);
    d.idle();
    // Entering Run-Test/Idle with RESTART current runs the waiting LDR, after which the port is in
    // debug state again without another enter_debug. The entry reason tells this return from a
    // first stop.
    EXPECT_EQ(core.r[1], 0x600df00du);
    EXPECT_TRUE(port.in_debug());
    EXPECT_EQ(port.entry(), DebugEntry::SystemSpeed);
    // These are the two bits that show the system-speed access is over and the core is back in
    // debug state.
    EXPECT_EQ(d.ice_read(DBG_STATUS) & (STATUS_DBGACK | STATUS_NMREQ), STATUS_DBGACK | STATUS_NMREQ);
    ASSERT_FALSE(core.ran.empty());
    EXPECT_TRUE(core.ran.back().system_speed);
    EXPECT_EQ(core.transitions.size(), 1u) << "the core never left debug state";
}

TEST_F(DebugState, StatusShowsDebugStateAndMaskedInterrupts) {
    EXPECT_EQ(d.ice_read(DBG_STATUS), STATUS_IFEN);
    port.enter_debug(DebugEntry::Request, 0x8000, false);
    // The comparison is exact, so IFEN must drop on entry to debug state as well as DBGACK and
    // nMREQ rise.
    EXPECT_EQ(d.ice_read(DBG_STATUS), STATUS_DBGACK | STATUS_NMREQ);
    EXPECT_TRUE(port.interrupts_masked());
}

}  // namespace
