// Our chip tour (tests/images/chip_tour) on the virtual board from reset: the program goes
// through the IIC bus and its EEPROM by interrupts, both UARTs, the flash's commands and the
// cache, and the board runs it as the chip would.
#include <gtest/gtest.h>

#include "devices/cache.h"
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

// The tour times 1000 rounds of its loop (start.S: spin) with timer 0 at MCLK / 2, as the
// difference of a 2000-round and a 1000-round run, before the cache is on and after. A round is
// ldr, ldr, subs, bne (taken): the prefetches and loads of the TRM's cycle timings, each load
// 1 S fetch + 1 N read + 1 I, the branch 1 S + the refill's N + S.
//   Uncached, the banks as reset leaves them (the tour does not set them): SDRAM on bank 6,
//   8 bits wide (BWSCON 0), Trcd 4 (BANKCON6), CAS latency 1 (MRSRB6 0: the reserved 0 taken
//   as 1); a word read is four transfers: S = CL + 1 + 3 = 5 clocks, N = Trcd + 5 = 9. A round
//   is (5 + 9) + (5 + 9) + 5 + (5 + 9 + 5) = 52 bus clocks and 2 I. Refresh is on from reset
//   (REFRESH: Trp 4 + Trc 7 every 2049 clocks), so a bus clock lasts 1 + 11/2038 clocks (354/65536):
//   52 x 65890 / 65536 + 2 = 54.281 clocks a round, 54281 for 1000: 27140.5 timer clocks.
//   Cached (after the first round every access hits, one clock each, not stretched): 3 + 3 + 1 +
//   3 = 10 clocks a round, 10000 for 1000: 5000 timer clocks.
// Each timed run is read to one timer clock, so the difference is within two of the figure.
TEST(ChipTour, TimesALoopUncachedAndCachedAsTheRulesGive) {
    Firmware fw = tour();
    ASSERT_TRUE(run_tour(fw)) << fw.console();
    EXPECT_NEAR(fw.var("tour_spin_uncached"), 27140.5, 2);
    EXPECT_NEAR(fw.var("tour_spin_cached"), 5000, 2);
    EXPECT_NE(fw.console().find("1000 rounds: " + std::to_string(fw.var("tour_spin_uncached")) + " timer clocks uncached, " +
                                std::to_string(fw.var("tour_spin_cached")) + " cached\n"),
              std::string::npos)
        << fw.console();
    // The loop's lines are in the cache, as its tag memory says: spin's code at its address.
    const Cache &c = *fw.board().device<Cache>();
    const std::uint32_t spin = fw.addr("spin"), line = (spin >> 4) & 127;
    bool held = false;
    for (unsigned w = 0; w < Cache::WAYS; ++w) held = held || c.tag(w, line) == (0x80000000u | (spin & 0x0ffff800));
    EXPECT_TRUE(held);
    EXPECT_EQ(fw.core().bus_read(chip::CACHE_TAGS + line * 16) & 0x80000000u, 0x80000000u) << "set 0's line: filled first";
}

// A board saved with the cache and the write buffer on, in the middle of the cached loop, goes
// on as the one that never stopped: the same cycles, the same lines.
TEST(ChipTour, ALoadedStateGoesOnWithTheCacheAsItWas) {
    Firmware a = tour();
    const std::uint32_t spin = a.addr("spin");
    for (int call = 0; call < 5; ++call) a.run_to(spin);  // the cached part's first timed runs
    a.run_for(us(50));
    ASSERT_NE(a.board().device<Cache>()->hits(), 0u);
    const StateSections saved = a.core().save_state();
    Firmware b = tour();
    b.core().load_state(saved);
    ASSERT_TRUE(run_tour(a));
    ASSERT_TRUE(b.run_until([&] { return b.var("tour_done") != 0; }, seconds(2)));
    EXPECT_EQ(b.core().cycles(), a.core().cycles());
    EXPECT_EQ(b.var("tour_spin_cached"), a.var("tour_spin_cached"));
    EXPECT_EQ(b.core().save_state().list, a.core().save_state().list);
}

// Our ARM7TDMI times the cache per access; the Unicorn engine cannot, and says so once.
TEST(ChipTour, OnUnicornTheCacheKeepsTheUncachedCostsAndSaysSo) {
    BoardOptions opt;
    opt.cpu = CpuKind::Unicorn;
    Firmware fw(Image::load_file(QARN_CHIP_TOUR), Boot::Reset, opt);
    ASSERT_TRUE(run_tour(fw)) << fw.console();
    unsigned told = 0;
    for (const auto &r : fw.core().reports()) told += r.find("needs our ARM7TDMI") != std::string::npos;
    EXPECT_EQ(told, 1u);
    EXPECT_GT(fw.var("tour_spin_cached"), 20000u) << "uncached costs";
}

TEST(ChipTour, PrintsOnBothUarts) {
    Firmware fw = tour();
    ASSERT_TRUE(run_tour(fw)) << fw.console();
    ASSERT_TRUE(fw.run_until([&] { return fw.board().uart1().tx_idle(); }, ms(10)));
    EXPECT_EQ(fw.console().rfind("chip tour\n", 0), 0u) << fw.console();
    EXPECT_EQ(fw.board().console1(), "chip tour\ndone\n");
}

}  // namespace
