// The five wallpaper files of the build: each must be a bitmap the firmware's copy can take as it
// is, and the panel must show it as drawn (right way up, not negative, pixels in order).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <string>

#include "test_wallpapers_png.h"

using namespace wallpaper_test;

namespace {

const char *const kNames[] = {"MENU", "LOGO", "EXTRA", "CRONO", "PREMIO"};

std::string bmp_path(const std::string &name) { return std::string(QARN_WALLPAPER_DIR) + "/" + name + ".bmp"; }
std::string png_path(const std::string &name) { return std::string(QARN_WALLPAPER_PNG_DIR) + "/" + name + ".png"; }

class WallpaperFile : public testing::TestWithParam<const char *> {};

TEST_P(WallpaperFile, IsA4BitUncompressedBottomUp320x240BitmapWithItsPixelOffset) {
    WALLPAPER_TEST_NEEDS(QARN_WALLPAPER_DIR);
    const std::vector<uint8_t> b = read_bytes(bmp_path(GetParam()));
    ASSERT_EQ(b.size(), 118u + 38400u) << bmp_path(GetParam());
    EXPECT_EQ(b[0], 'B');
    EXPECT_EQ(b[1], 'M');
    EXPECT_EQ(le32(b, 2), b.size()) << "file size field";
    EXPECT_EQ(le32(b, 10), 118u) << "pixel-data offset (the one field the firmware reads)";
    EXPECT_EQ(le32(b, 14), 40u) << "information header size";
    EXPECT_EQ(int32_t(le32(b, 18)), 320);
    EXPECT_EQ(int32_t(le32(b, 22)), 240) << "a positive height: rows stored bottom-up";
    EXPECT_EQ(le16(b, 26), 1u) << "planes";
    EXPECT_EQ(le16(b, 28), 4u) << "bits a pixel";
    EXPECT_EQ(le32(b, 30), 0u) << "compression";
    EXPECT_EQ(le32(b, 34), 38400u) << "pixel bytes: 240 rows of 160, no padding";
    EXPECT_EQ(le32(b, 46), 16u) << "palette entries";
    // Palette entry v is grey 17 v, which is how the panel shows index v, so an image viewer
    // and the panel agree.
    for (int v = 0; v < 16; ++v) {
        const size_t at = 54 + 4 * size_t(v);
        EXPECT_EQ(b[at], 17 * v) << "entry " << v;
        EXPECT_EQ(b[at + 1], 17 * v) << "entry " << v;
        EXPECT_EQ(b[at + 2], 17 * v) << "entry " << v;
    }
}

// The panel view of each file, through the firmware's copy, against the picture rendered from
// its source: within one grey step at every pixel (the dither moves a pixel by less than one
// step) and within a small fraction of a step on average over 8x8 blocks. An upside-down
// copy, a negative, or swapped pixel pairs all fail this.
TEST_P(WallpaperFile, PanelShowsTheRenderedPicture) {
    WALLPAPER_TEST_NEEDS(QARN_WALLPAPER_DIR);
    WALLPAPER_TEST_NEEDS(QARN_WALLPAPER_PNG_DIR);
    const Picture panel = panel_levels(read_bytes(bmp_path(GetParam())));
    const Picture source = read_png(png_path(GetParam()));
    ASSERT_EQ(source.width, kWidth);
    ASSERT_EQ(source.height, kHeight);
    int worst_pixel = 0, worst_block = 0;
    for (int by = 0; by < kHeight; by += 8)
        for (int bx = 0; bx < kWidth; bx += 8) {
            int sum = 0;
            for (int y = by; y < by + 8; ++y)
                for (int x = bx; x < bx + 8; ++x) {
                    const int d = (255 - 17 * panel.at(x, y)) - source.at(x, y);
                    worst_pixel = std::max(worst_pixel, std::abs(d));
                    sum += d;
                }
            worst_block = std::max(worst_block, std::abs(sum) / 64);
        }
    EXPECT_LT(worst_pixel, 17) << GetParam();
    EXPECT_LE(worst_block, 5) << GetParam();
}

INSTANTIATE_TEST_SUITE_P(Built, WallpaperFile, testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<const char *> &i) { return std::string(i.param); });

// Each name has its own picture: a mix-up in the build would show one picture twice.
TEST(WallpaperFiles, AreFiveDifferentPictures) {
    WALLPAPER_TEST_NEEDS(QARN_WALLPAPER_DIR);
    std::set<std::vector<uint8_t>> seen;
    for (const char *name : kNames) EXPECT_TRUE(seen.insert(read_bytes(bmp_path(name))).second) << name;
}

}  // namespace
