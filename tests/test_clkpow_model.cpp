// The clock and power manager on a stand-in for the board: what a byte store does to LOCKTIME.
#include <gtest/gtest.h>

#include "devices/clkpow.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

// The ARM7TDMI puts a stored byte on all four lanes and LOCKTIME latches the word: its 12 bits
// get the byte in bits 7:0 and the byte's low nibble in bits 11:8. No report.
TEST(ClockPowerModel, AByteStoreToLocktimeLatchesTheByteOnEveryLane) {
    vbtest::StandInSoc soc;
    ClockPower cp = vbtest::on_chip<ClockPower>(soc);
    for (const auto &[byte, locktime] : {std::pair{0x34u, 0x434u}, std::pair{0xffu, 0xfffu}, std::pair{0x80u, 0x080u}}) {
        EXPECT_TRUE(cp.write(chip::CLKPOW + ClockPower::LOCKTIME, 1, byte));
        std::uint32_t v = 0;
        EXPECT_TRUE(cp.read(chip::CLKPOW + ClockPower::LOCKTIME, 4, v));
        EXPECT_EQ(v, locktime) << hex(byte);
    }
    EXPECT_TRUE(soc.reports.empty());
}

}  // namespace
