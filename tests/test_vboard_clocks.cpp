// The clock and power manager (MCLK from PLLCON and CLKSLOW, the PLL's lock time) and the
// watchdog, which after a reset runs and resets the board unless the firmware stops it.
#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/regs.h"
#include "devices/watchdog.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::ClockPower;
using vb::Watchdog;

Firmware looping(const std::string &extra = "") {
    return Firmware::from_source("b start\nstart:\n" + extra + "b .\n.ltorg\n");
}

TEST(ClockModel, MclkFollowsThePllAndSlowMode) {
    struct Case {
        std::uint32_t pllcon, clkslow, hz;
    };
    const Case cases[] = {
        {0x38021, 0x08, 64000000},   // (56 + 8) × 8 MHz / ((2 + 2) × 2^1)
        {0x38080, 0x09, 51200000},   // the reset values: 64 × 8 MHz / 10
        {0x5c040, 0x00, 133333333},  // 100 × 8 MHz / 6, rounded down
        {0x20013, 0x00, 13333333},   // (32 + 8) × 8 MHz / ((1 + 2) × 2^3)
        {0x38021, 0x18, 500000},     // slow mode: 8 MHz / (2 × 8)
        {0x38021, 0x10, 8000000},    // slow mode with SLOW_VAL 0: CLKIN
    };
    for (const auto &c : cases) {
        vb::Board b;
        b.core().bus_write(chip::CLKPOW + ClockPower::PLLCON, c.pllcon);
        b.core().bus_write(chip::CLKPOW + ClockPower::CLKSLOW, c.clkslow);
        EXPECT_EQ(b.mclk_hz(), c.hz) << vb::hex32(c.pllcon) << " " << c.clkslow;
        EXPECT_EQ(b.core().bus_read(chip::CLKPOW + ClockPower::PLLCON), c.pllcon);
    }
    vb::Board b;
    EXPECT_EQ(b.mclk_hz(), 51200000u) << "after a reset";
    EXPECT_EQ(b.core().bus_read(chip::CLKPOW + ClockPower::CLKCON), 0x7ff8u);
}

// A PLLCON write stops the processor's clock for LOCKTIME periods of CLKIN.
TEST(ClockModel, PllLockTimeStallsTheProcessor) {
    for (std::uint32_t locktime : {0xfffu, 0x100u}) {
        Firmware fw = looping("ldr r0, =0x01d80000\nldr r1, =" + std::to_string(locktime) +
                              "\nstr r1, [r0, #0xc]\nldr r1, =0x38021\nbefore: str r1, [r0]\nafter: mov r0, r0\n");
        fw.run_to("before", ms(1));
        vtime t0 = fw.now();
        std::uint64_t i0 = fw.core().instructions();
        fw.run_to("after", ms(2));
        EXPECT_EQ(fw.core().instructions() - i0, 1u);
        vtime stall = vb::cycles_to_ps(locktime, 8000000);
        EXPECT_GE(fw.now() - t0, stall) << locktime;
        // ... and the store's own cycles: the register write and the next fetch from flash at the
        // reset wait states (Tacc 14, two transfers), 31 clocks of either clock.
        EXPECT_LT(fw.now() - t0, stall + vb::cycles_to_ps(31, 8000000));
    }
}

constexpr std::uint32_t ISPC = chip::INTC + vb::Intc::I_ISPC, INTPND = chip::INTC + vb::Intc::INTPND;

// 0x8000 counts at 51.2 MHz / 129 / 16: the board resets 1.32 s after power-on.
TEST(WatchdogModel, RunningAfterResetItResetsTheBoard) {
    Firmware fw = looping("ldr r0, =0x01e0000c\nmov r1, #0\nstr r1, [r0]\nmarker: mov r0, r0\n");
    vb::Core &core = fw.board().core();
    const vtime expiry = vb::cycles_to_ps(0x8000ULL * 129 * 16, 51200000);
    int starts = 0;
    core.add_breakpoint(fw.addr("marker"), [&] { return ++starts, false; });
    fw.run_for(expiry - ms(1));
    EXPECT_EQ(core.resets(), 0u);
    EXPECT_EQ(starts, 1);
    EXPECT_EQ(core.bus_read(chip::INTC + vb::Intc::INTMSK), 0u);
    std::uint32_t cnt = core.bus_read(chip::WATCHDOG + Watchdog::WTCNT);
    EXPECT_GT(cnt, 0u);
    EXPECT_LT(cnt, 40u) << "counted down";
    fw.run_for(ms(2));
    EXPECT_EQ(core.resets(), 1u);
    EXPECT_EQ(starts, 2) << "the program ran again from the reset vector";
    EXPECT_EQ(core.bus_read(chip::INTC + vb::Intc::INTMSK), 0u) << "... and unmasked again after the chip's reset";
    EXPECT_EQ(core.bus_read(chip::WATCHDOG + Watchdog::WTCON), 0x8021u);
    fw.run_for(expiry);
    EXPECT_EQ(core.resets(), 2u) << "and again, as long as nobody stops it";
}

TEST(WatchdogModel, StoppedItNeverResetsAndWithItsInterruptItRequestsEachPeriod) {
    Firmware off = looping("ldr r0, =0x01d30000\nmov r1, #0\nstr r1, [r0]\n");
    off.run_for(seconds(3));
    EXPECT_EQ(off.core().resets(), 0u);

    // Interrupt only: prescaler 0, factor 16, WTDAT 1000 → a request every 16000 MCLK periods.
    Firmware irq = looping("ldr r0, =0x01d30000\nldr r1, =1000\nstr r1, [r0, #4]\nstr r1, [r0, #8]\n"
                           "ldr r1, =0x0024\nstr r1, [r0]\n");
    vb::Core &core = irq.board().core();
    const vtime period = vb::cycles_to_ps(16000, 51200000);
    irq.run_for(period / 2);
    core.bus_write(ISPC, 1u << vb::SRC_WDT);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(core.bus_read(INTPND) & (1u << vb::SRC_WDT), 0u) << i;
        irq.run_for(period);
        EXPECT_NE(core.bus_read(INTPND) & (1u << vb::SRC_WDT), 0u) << i;
        core.bus_write(ISPC, 1u << vb::SRC_WDT);
    }
    EXPECT_EQ(core.resets(), 0u);
}

}  // namespace
}  // namespace qarn
