// Our chip tour (tests/images/chip_tour) on the virtual board from reset: the program goes
// through the IIC bus and its EEPROM by interrupts, both UARTs, the flash's commands and the
// cache, and the board runs it as the chip would.
#include <gtest/gtest.h>

#include "devices/eeprom.h"
#include "devices/uart.h"
#include "harness.h"

#ifndef QARN_CHIP_TOUR
#define QARN_CHIP_TOUR "chip_tour.elf"
#endif

namespace {

using namespace qarn;
using namespace vb;

Firmware tour() { return Firmware(Image::load_file(QARN_CHIP_TOUR), Boot::Reset); }

bool run_tour(Firmware &fw) { return fw.run_until([&] { return fw.var("tour_done") != 0; }, seconds(2)); }

TEST(ChipTour, SavesAndReadsBackABlockInTheEepromThroughIicInterrupts) {
    Firmware fw = tour();
    ASSERT_TRUE(run_tour(fw)) << fw.console();
    EXPECT_EQ(fw.var("tour_eeprom_ok"), 1u) << fw.console();
    EXPECT_NE(fw.console().find("eeprom ok, run 00\n"), std::string::npos) << fw.console();
    const auto &rom = fw.board().device<Eeprom>()->contents();
    EXPECT_EQ(rom[0x1f0], 0x00);
    for (unsigned i = 0; i < 32; ++i) EXPECT_EQ(rom[0x40 + i], static_cast<std::uint8_t>(i * 7)) << i;
    // 70 bytes on the bus at 250 kHz and five write cycles: well under a tenth of a second
    EXPECT_LT(fw.now(), ms(100));
    for (const auto &r : fw.core().reports()) EXPECT_EQ(r.find("iic"), std::string::npos) << r;
}

TEST(ChipTour, IdentifiesErasesAndProgramsTheFlash) {
    Firmware fw = tour();
    ASSERT_TRUE(run_tour(fw)) << fw.console();
    EXPECT_EQ(fw.var("tour_flash_id"), 0x00bf2782u);
    EXPECT_EQ(fw.var("tour_flash_ok"), 1u) << fw.console();
    EXPECT_NE(fw.console().find("flash 00bf2782 ok\n"), std::string::npos) << fw.console();
    for (unsigned i = 0; i < 8; ++i)
        EXPECT_EQ(fw.read32(0x1f0000 + 4 * i), (0x5a00u + (2 * i + 1) * 0x11) << 16 | (0x5a00u + 2 * i * 0x11)) << i;
    EXPECT_EQ(fw.read32(0x1f0020), 0xffffffffu);
    for (const auto &r : fw.core().reports()) EXPECT_EQ(r.find("flash"), std::string::npos) << r;
}

// The cache turned on at boot, as the chip's documentation shows: the tags cleared first (no
// abort there), then SYSCFG; the program runs on.
TEST(ChipTour, TurnsTheCacheOnAtBootAndRunsOn) {
    Firmware fw = tour();
    ASSERT_TRUE(run_tour(fw)) << fw.console();
    EXPECT_EQ(fw.var("tour_cache_ok"), 1u);
    EXPECT_NE(fw.console().find("cache on\n"), std::string::npos) << fw.console();
    for (const auto &r : fw.core().reports()) EXPECT_NE(r.rfind("abort: ", 0), 0u) << r;
}

TEST(ChipTour, PrintsOnBothUarts) {
    Firmware fw = tour();
    ASSERT_TRUE(run_tour(fw)) << fw.console();
    ASSERT_TRUE(fw.run_until([&] { return fw.board().uart1().tx_idle(); }, ms(10)));
    EXPECT_EQ(fw.console().rfind("chip tour\n", 0), 0u) << fw.console();
    EXPECT_EQ(fw.board().console1(), "chip tour\ndone\n");
}

}  // namespace
