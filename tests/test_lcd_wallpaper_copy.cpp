// lcd_putWallpaper on the virtual board: a bitmap image in SDRAM becomes the whole screen,
// complemented, bottom row first, from wherever its header says the pixels begin.
#include <string>
#include <vector>

#include "test_lcd_frame.h"

namespace {

using namespace lcdtest;

class LcdWallpaper : public LcdFirmwareTest {
public:
    // A bitmap image with its pixels at `offset`: the signature and the offset field (the one
    // field the routine reads), other bytes (0xaa) up to the pixels, then the rows bottom-up.
    static std::vector<std::uint8_t> bitmap(std::uint32_t offset, const std::vector<std::uint8_t> &pixels) {
        std::vector<std::uint8_t> b(offset, 0xaa);
        b[0] = 'B';
        b[1] = 'M';
        for (int i = 0; i < 4; ++i) b[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
        b.insert(b.end(), pixels.begin(), pixels.end());
        return b;
    }
};

TEST_F(LcdWallpaper, CopiesComplementedRowsBottomUpFromThePixelOffset) {
    std::vector<std::uint8_t> pixels(BUFFER_BYTES);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i / 160 * 7 + i % 160 * 3);
    pixels[0] = 0x1e;  // first stored row, first byte: indices 1 and 14

    std::vector<std::uint8_t> want(BUFFER_BYTES);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < 160; ++x) want[y * 160 + x] = static_cast<std::uint8_t>(~pixels[(239 - y) * 160 + x]);

    struct Case {
        const char *what;
        std::uint32_t at, offset;
    };
    const Case cases[] = {
        {"the usual offset 118, at MENU", 0x0c210000, 118},
        {"a larger offset: what lies between is skipped", 0x0c230000, 1078},
        {"an odd offset", scratch(BUFFER_BYTES + 256), 121},
        // The pixels at each place in a word: the copy reads whole words.
        {"pixels word-aligned", scratch(BUFFER_BYTES + 256), 120},
        {"pixels three bytes past a word", scratch(BUFFER_BYTES + 256), 123},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        show(Frame::filled(DARKGRAY));  // nothing drawn before survives
        put_bytes(c.at, bitmap(c.offset, pixels));
        call("lcd_putWallpaper", {c.at});
        EXPECT_TRUE(bytes(buffer(), BUFFER_BYTES) == want);
        EXPECT_EQ(call("lcd_getpixel", {0, 239}), 14u) << "0x1e shows as 0xe1: grey 14 on the left";
        EXPECT_EQ(call("lcd_getpixel", {1, 239}), 1u);
    }

    // All indices 0 show black, all 15 white.
    for (auto [index, level] : {std::pair{0x00, BLACK}, {0xff, WHITE}}) {
        put_bytes(0x0c250000, bitmap(118, std::vector<std::uint8_t>(BUFFER_BYTES, std::uint8_t(index))));
        call("lcd_putWallpaper", {0x0c250000});
        EXPECT_EQ(diff(screen(), Frame::filled(level)), "") << "index byte " << index;
    }
}

}  // namespace
