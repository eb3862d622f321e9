// The LCD controller and panel model alone, on a stand-in board with SDRAM: what the panel shows
// for a known frame buffer under the firmware's set-up and under set-ups that are wrong, and the
// frame timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "devices/lcd.h"
#include "stand_in_soc.h"

namespace {

using vb::Lcd;
using vbtest::StandInSoc;

constexpr std::uint32_t FB = 0x0c1f0000;  // a frame buffer address like the image's
constexpr unsigned W = Lcd::PANEL_WIDTH, H = Lcd::PANEL_HEIGHT;

std::uint8_t shade(unsigned level) { return static_cast<std::uint8_t>(255 - 17 * level); }

class PanelModel : public ::testing::Test {
public:  // the tables of cases below reach the fixture through lambdas
    void SetUp() override {
        // Every byte different from its neighbours, all 16 levels in both nibbles.
        for (unsigned i = 0; i < 38400; ++i) fb(i) = static_cast<std::uint8_t>(i * 7 + (i >> 7));
    }

    std::uint8_t &fb(unsigned i) { return soc.ram[FB - StandInSoc::SDRAM + i]; }
    // Grey level of buffer pixel n, counted row by row: the layout the firmware draws in.
    unsigned level_at(unsigned n) {
        const std::uint8_t b = fb(n / 2 % 38400);
        return n % 2 ? b & 0xf : b >> 4;
    }
    unsigned level_at(unsigned x, unsigned y) { return level_at(y * W + x); }

    void set(Lcd::Reg r, std::uint32_t v) { ASSERT_TRUE(lcd.write(chip::LCD + r, 4, v)); }
    std::uint32_t get(Lcd::Reg r) {
        std::uint32_t v = 0;
        EXPECT_TRUE(lcd.read(chip::LCD + r, 4, v));
        return v;
    }

    // The controller as the firmware's lcd_init leaves it, with the output switched on.
    void firmware_setup(std::uint32_t fb_addr = FB) {
        set(Lcd::DITHMODE, 0x12210);
        set(Lcd::LCDCON2, 0x13cef);
        set(Lcd::LCDCON3, 0);
        set(Lcd::LCDSADDR1, (fb_addr >> 1) | 0x10000000);
        set(Lcd::LCDSADDR2, (((fb_addr + 38400) & 0x3fffff) >> 1) | 0x20000000);
        set(Lcd::LCDSADDR3, 0x50);
        set(Lcd::LCDCON1, 0x1c021);
    }

    // Cells of row y that differ from `want(x)`, as "x:got/want" for the failure message.
    std::string row_diff(const std::vector<std::uint8_t> &img, unsigned y, const std::function<int(unsigned)> &want) {
        std::string out;
        for (unsigned x = 0; x < W; ++x)
            if (img[y * W + x] != want(x))
                out += " " + std::to_string(x) + ":" + std::to_string(img[y * W + x]) + "/" + std::to_string(want(x));
        return out.substr(0, 200);
    }
    unsigned cells_not(const std::vector<std::uint8_t> &img, const std::function<int(unsigned, unsigned)> &want) {
        unsigned bad = 0;
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = 0; x < W; ++x) bad += img[y * W + x] != want(x, y);
        return bad;
    }

    StandInSoc soc{StandInSoc::SDRAM_SIZE};
    Lcd lcd = vbtest::on_chip<Lcd>(soc);
};

TEST_F(PanelModel, ShowsTheFrameBufferPixelForPixelWithByteSwapOn) {
    firmware_setup();
    ASSERT_TRUE(lcd.panel_driven());
    const auto img = lcd.panel();
    ASSERT_EQ(img.size(), W * H);
    EXPECT_EQ(cells_not(img, [&](unsigned x, unsigned y) { return shade(level_at(x, y)); }), 0u)
        << "row 0:" << row_diff(img, 0, [&](unsigned x) { return shade(level_at(x, 0)); });
    EXPECT_TRUE(soc.reports.empty());
}

TEST_F(PanelModel, EveryGreyLevelHasItsShade) {
    firmware_setup();
    for (unsigned i = 0; i < 38400; ++i) fb(i) = 0;
    for (unsigned g = 0; g < 16; ++g) fb(g * 8) = static_cast<std::uint8_t>(g << 4 | (15 - g));
    const auto img = lcd.panel();
    for (unsigned g = 0; g < 16; ++g) {
        EXPECT_EQ(img[g * 16], 255 - 17 * g) << "level " << g;
        EXPECT_EQ(img[g * 16 + 1], 255 - 17 * (15 - g)) << "level " << 15 - g;
    }
}

TEST_F(PanelModel, ByteSwapOffShowsEachHalfWordsBytesExchanged) {
    firmware_setup();
    set(Lcd::LCDSADDR2, get(Lcd::LCDSADDR2) & ~(1u << 29));
    const auto img = lcd.panel();
    // Pixel pair p of a row comes from byte p ^ 1: bytes 1, 0, 3, 2, ... in address order.
    EXPECT_EQ(cells_not(img, [&](unsigned x, unsigned y) {
                  const unsigned swapped = (y * 160 + x / 2) ^ 1;
                  return shade(level_at(swapped * 2 + x % 2));
              }),
              0u);
    fb(0) = 0xf0;
    fb(1) = 0x05;
    const auto two = lcd.panel();
    EXPECT_EQ((std::vector<int>{two[0], two[1], two[2], two[3]}),
              (std::vector<int>{shade(0), shade(5), shade(15), shade(0)}));
}

// Output off, or anything the panel cannot follow: it shows its blank state, all white.
TEST_F(PanelModel, UndrivenPanelIsBlankWhite) {
    struct Case {
        const char *what;
        std::function<void(PanelModel &)> spoil;
    };
    const Case cases[] = {
        {"output off (ENVID clear)", [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x1c020); }},
        {"LCD clock gated in CLKCON", [](PanelModel &t) { t.soc.clkcon &= ~(1u << vb::CLK_LCD); }},
        {"CLKVAL 0", [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x00021); }},
        {"self-refresh", [](PanelModel &t) { t.set(Lcd::LCDCON3, 1); }},
        {"4-bit dual scan", [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x1c001); }},
        {"8-bit single scan", [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x1c041); }},
        {"VFRAME inverted", [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x1c025); }},
        {"VLINE inverted", [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x1c029); }},
        {"VCLK inverted", [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x1c031); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        soc.clkcon = 0x7ff8;
        firmware_setup();
        c.spoil(*this);
        EXPECT_FALSE(lcd.panel_driven());
        EXPECT_EQ(cells_not(lcd.panel(), [](unsigned, unsigned) { return 255; }), 0u);
    }
    // Back on, the same buffer shows again.
    soc.clkcon = 0x7ff8;
    firmware_setup();
    EXPECT_EQ(cells_not(lcd.panel(), [&](unsigned x, unsigned y) { return shade(level_at(x, y)); }), 0u);
}

// A controller set up wrongly shows a wrong picture, the one its registers make.
TEST_F(PanelModel, MisconfiguredControllerShowsWhatItsRegistersMake) {
    struct Case {
        const char *what;
        std::function<void(PanelModel &)> spoil;
        unsigned row;                         // a row to look at
        std::function<int(PanelModel &, unsigned x)> want;  // its cells
    };
    const Case cases[] = {
        {"upper base one half-word late: 4 pixels left, the next row's first at the end",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR1, t.get(Lcd::LCDSADDR1) + 1); }, 100,
         [](PanelModel &t, unsigned x) { return shade(t.level_at(100 * W + x + 4)); }},
        {"page width one half-word short: rows sheared, the missing 4 pixels at level 0",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR3, 79); }, 100,
         [](PanelModel &t, unsigned x) { return x < 316 ? shade(t.level_at(100 * 316 + x)) : shade(0); }},
        {"page width left 0: nothing fetched",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR3, 0); }, 100,
         [](PanelModel &, unsigned) { return shade(0); }},
        {"offset of 8 half-words after each line",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR3, 80 | 8 << 9); }, 10,
         [](PanelModel &t, unsigned x) { return shade(t.level_at(10 * (W + 32) + x)); }},
        {"lower base at half the frame: the top half again below",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR2, (((FB + 19200) & 0x3fffff) >> 1) | 0x20000000); }, 150,
         [](PanelModel &t, unsigned x) { return shade(t.level_at(x, 30)); }},
        {"lower base 20 half-words into row 120: the rest of that row from the upper base",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR2, (((FB + 19240) & 0x3fffff) >> 1) | 0x20000000); }, 120,
         [](PanelModel &t, unsigned x) { return shade(x < 80 ? t.level_at(x, 120) : t.level_at(x - 80, 0)); }},
        {"lower base 20 half-words into row 120: row 121 goes on from where that row left off",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR2, (((FB + 19240) & 0x3fffff) >> 1) | 0x20000000); }, 121,
         [](PanelModel &t, unsigned x) { return shade(t.level_at(240 + x)); }},
        {"lines of 316 pixels: the last 4 cells get none",
         [](PanelModel &t) { t.set(Lcd::LCDCON2, 0x13cef - (1 << 10)); }, 7,
         [](PanelModel &t, unsigned x) { return x < 316 ? shade(t.level_at(x, 7)) : 255; }},
        {"200 lines: the rest of the panel gets none",
         [](PanelModel &t) { t.set(Lcd::LCDCON2, 0x13c00 | 199); }, 220,
         [](PanelModel &, unsigned) { return 255; }},
        {"data inverted (INVVD): each level shows the complement of its duty",
         [](PanelModel &t) { t.set(Lcd::LCDCON1, 0x1c023); }, 50,
         [](PanelModel &t, unsigned x) {
             // 1 - 5/7 = 2/7 is no level of its own: it falls between 1/4 and 1/3.
             static const int inverted[16] = {0, 17, 34, 51, 85, 102, 119, 136,
                                              153, 170, 187, 197, 204, 221, 238, 255};
             return inverted[t.level_at(x, 50)];
         }},
        {"4-level grey through BLUELUT 0xfa50: 2 bits a pixel",
         [](PanelModel &t) {
             t.set(Lcd::LCDSADDR1, (t.get(Lcd::LCDSADDR1) & ~(3u << 27)) | (1u << 27));
             t.set(Lcd::BLUELUT, 0xfa50);
         },
         0,
         [](PanelModel &t, unsigned x) {
             const std::uint8_t b = t.fb(x / 4);
             const unsigned v = (b >> (6 - 2 * (x % 4))) & 3;
             return shade((0xfa50 >> (4 * v)) & 0xf);
         }},
        {"mono mode: 1 bit a pixel, set bits black",
         [](PanelModel &t) { t.set(Lcd::LCDSADDR1, t.get(Lcd::LCDSADDR1) & ~(3u << 27)); }, 0,
         [](PanelModel &t, unsigned x) { return (t.fb(x / 8) >> (7 - x % 8)) & 1 ? 0 : 255; }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        firmware_setup();
        c.spoil(*this);
        const auto img = lcd.panel();
        EXPECT_EQ(row_diff(img, c.row, [&](unsigned x) { return c.want(*this, x); }), "");
    }
}

TEST_F(PanelModel, FrameCrossingA4MBBoundaryWrapsInsideItsBank) {
    const std::uint32_t fb_addr = 0x0c3f8000;  // 32768 bytes below 0x0c400000: row 204.8
    firmware_setup(fb_addr);
    auto &ram = soc.ram;
    for (unsigned i = 0; i < 38400; ++i) {
        const std::uint32_t a = fb_addr + i;
        if (a < StandInSoc::SDRAM + StandInSoc::SDRAM_SIZE) ram[a - StandInSoc::SDRAM] = 0xff;  // all black
    }
    std::memset(&ram[0], 0x00, 0x2000);  // the bank's start, where the fetch wraps to: white
    const auto img = lcd.panel();
    EXPECT_EQ(img[204 * W], 0);           // still in the frame
    EXPECT_EQ(img[204 * W + 319], 255);   // past 0x0c400000: from 0x0c000000
    EXPECT_EQ(img[230 * W + 10], 255);
}

// Memory that ends in the middle of row 10 (at pixel 100): what lies past it reads 0, level 0,
// and the fetches past it are reported, the first where it ends.
TEST_F(PanelModel, FrameRunningPastTheMemoryReadsZeroAndIsReported) {
    firmware_setup();
    soc.ram.resize(FB - StandInSoc::SDRAM + 10 * 160 + 50);
    const auto img = lcd.panel();
    EXPECT_EQ(row_diff(img, 10, [&](unsigned x) { return shade(x < 100 ? level_at(x, 10) : 0); }), "");
    EXPECT_EQ(row_diff(img, 200, [&](unsigned) { return shade(0); }), "");
    ASSERT_FALSE(soc.reports.empty());
    EXPECT_NE(soc.reports[0].find("frame fetch at 0x0c1f0672"), std::string::npos) << soc.reports[0];
}

// Each call shows the frame and the registers as they stand then: a byte changed after a picture
// (the frame's last), changed back, and a grey level's pattern changed.
TEST_F(PanelModel, EachPictureShowsTheFrameAsItStandsThen) {
    firmware_setup();
    const auto before = lcd.panel();
    fb(38399) = 0x0f;
    auto img = lcd.panel();
    EXPECT_EQ(img[W * H - 2], shade(0));
    EXPECT_EQ(img[W * H - 1], shade(15));
    EXPECT_EQ(std::count_if(img.begin(), img.end() - 2, [&, i = 0u](std::uint8_t v) mutable { return v != before[i++]; }), 0);
    fb(38399) = static_cast<std::uint8_t>(38399 * 7 + (38399 >> 7));
    EXPECT_TRUE(lcd.panel() == before);
    fb(0) = 0x77;
    set(Lcd::DP1_2, 0xffff);  // level 7 always on
    img = lcd.panel();
    EXPECT_EQ(img[0], 0);
    EXPECT_EQ(img[1], 0);
}

TEST_F(PanelModel, ChangedDitherPatternChangesItsGreyOnly) {
    firmware_setup();
    auto shades = lcd.level_intensities();
    for (unsigned g = 0; g < 16; ++g) EXPECT_EQ(shades[g], 255 - 17 * g);
    set(Lcd::DP1_2, 0xffff);  // level 7 always on, like 15
    shades = lcd.level_intensities();
    EXPECT_EQ(shades[7], 0);
    EXPECT_EQ(shades[8], 255 - 17 * 8);
    set(Lcd::DP1_2, 0xa5a5);
    set(Lcd::DP6_7, 0x7ffffff);  // 27 of 28: between 6/7 (level 14) and 1
    shades = lcd.level_intensities();
    EXPECT_GT(shades[14], 0);
    EXPECT_LT(shades[14], 255 - 17 * 14);
    EXPECT_GT(shades[1], 255 - 17 * 1);  // its complement lightens level 1
}

TEST_F(PanelModel, FramePeriodFollowsClockDividerSizesAndMclk) {
    struct Case {
        std::uint32_t con1, con2, mclk;
        std::uint64_t cycles;
    };
    const Case cases[] = {
        {0x1c021, 0x13cef, 64000000, 240ull * (80 * 56 + 4 + 4)},  // the firmware's: 59.4 Hz
        {0x1c021, 0x13cef, 8000000, 240ull * (80 * 56 + 4 + 4)},
        {0x1cd21, 0x13cef | 3u << 21, 64000000, 240ull * (80 * 56 + 16 + 8 + 24)},  // WLH, WDLY, blank
        {0x02021, 0x13c00 | 119, 64000000, 120ull * (80 * 4 + 8)},
    };
    for (const auto &c : cases) {
        soc.set_mclk(c.mclk);
        set(Lcd::LCDCON2, c.con2);
        set(Lcd::LCDCON1, c.con1);
        EXPECT_EQ(lcd.frame_cycles(), c.cycles) << std::hex << c.con1 << " " << c.con2;
        EXPECT_EQ(lcd.frame_period(), vb::cycles_to_ps(c.cycles, c.mclk));
    }
    set(Lcd::LCDCON1, 0x1c020);
    EXPECT_EQ(lcd.frame_period(), 0u);
}

TEST_F(PanelModel, FramesCountWhileScanningAtTheCurrentMclk) {
    firmware_setup();
    soc.run_for(vb::seconds(1));
    EXPECT_EQ(lcd.frames(), 59u);  // 16.83 ms a frame
    set(Lcd::LCDCON1, 0x1c020);
    soc.run_for(vb::seconds(1));
    EXPECT_EQ(lcd.frames(), 59u);  // output off: no frames

    soc.set_mclk(8000000);
    set(Lcd::LCDCON1, 0x1c021);
    soc.set_mclk(64000000);  // at once back to 64 MHz: the model must notice
    soc.run_for(vb::seconds(1));
    EXPECT_EQ(lcd.frames(), 59u + 59u);
}

TEST_F(PanelModel, LinecntCountsDownThroughEachFrame) {
    firmware_setup();
    const vb::vtime period = lcd.frame_period();
    auto linecnt = [&] { return get(Lcd::LCDCON1) >> 22; };
    EXPECT_EQ(linecnt(), 239u);
    soc.run_for(period / 2);
    EXPECT_EQ(linecnt(), 119u);
    soc.run_for(period / 2 - 1000);
    EXPECT_EQ(linecnt(), 0u);
    soc.run_for(2000);
    EXPECT_EQ(linecnt(), 239u);
    EXPECT_EQ(get(Lcd::LCDCON1) & 0x3fffff, 0x1c021u);  // the written fields read back beside it
}

TEST_F(PanelModel, RegisterAccessRules) {
    std::uint32_t v = 0;
    set(Lcd::LCDCON2, 0x1234);
    EXPECT_TRUE(lcd.read(chip::LCD + Lcd::LCDCON2, 1, v));  // word registers only: reported, no effect
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(lcd.write(chip::LCD + Lcd::LCDCON2, 2, 0));
    EXPECT_EQ(get(Lcd::LCDCON2), 0x1234u);
    EXPECT_EQ(soc.reports.size(), 2u);
    soc.reports.clear();
    EXPECT_FALSE(lcd.read(chip::LCD + Lcd::SIZE, 4, v));
    EXPECT_EQ(get(Lcd::DP4_7), 0xba5da65u);  // the patterns' reset values
    EXPECT_EQ(get(Lcd::DP6_7), 0x7fdfbfeu);

    soc.clkcon &= ~(1u << vb::CLK_LCD);
    set(Lcd::LCDSADDR3, 0x50);  // lost: the controller has no clock
    ASSERT_EQ(soc.reports.size(), 1u);
    EXPECT_NE(soc.reports[0].find("LCDSADDR3"), std::string::npos) << soc.reports[0];
    soc.clkcon |= 1u << vb::CLK_LCD;
    EXPECT_EQ(get(Lcd::LCDSADDR3), 0u);
}

}  // namespace
