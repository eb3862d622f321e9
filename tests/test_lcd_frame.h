// What the display tests expect to see: a screen of 320 x 240 grey levels drawn on the host, to
// compare with the firmware's frame buffer, and a fixture reaching that buffer by its symbol.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "harness.h"

namespace lcdtest {

constexpr int W = 320, H = 240;
constexpr std::size_t BUFFER_BYTES = W * H / 2;
constexpr std::uint8_t WHITE = 0x0, LIGHTGRAY = 0x5, DARKGRAY = 0xa, BLACK = 0xf;

struct Frame {
    std::vector<std::uint8_t> level = std::vector<std::uint8_t>(W * H, WHITE);

    static Frame filled(std::uint8_t c) {
        Frame f;
        f.level.assign(W * H, c);
        return f;
    }
    // The frame buffer's layout: two pixels a byte, the left one in the high nibble.
    static Frame from_buffer(const std::vector<std::uint8_t> &b) {
        Frame f;
        for (int i = 0; i < W * H; ++i) f.level[i] = i % 2 ? b[i / 2] & 0xf : b[i / 2] >> 4;
        return f;
    }
    std::vector<std::uint8_t> to_buffer() const {
        std::vector<std::uint8_t> b(BUFFER_BYTES);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<std::uint8_t>(level[2 * i] << 4 | level[2 * i + 1]);
        return b;
    }

    std::uint8_t at(int x, int y) const { return level[y * W + x]; }
    void set(int x, int y, std::uint8_t c) {
        if (x >= 0 && x < W && y >= 0 && y < H) level[y * W + x] = c;
    }
    // Filled, both corners included, clipped to the screen.
    void rect(int x0, int y0, int x1, int y1, std::uint8_t c) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    void outline(int x0, int y0, int x1, int y1, std::uint8_t c) {
        rect(x0, y0, x1, y0, c);
        rect(x0, y1, x1, y1, c);
        rect(x0, y0, x0, y1, c);
        rect(x1, y0, x1, y1, c);
    }
    // Text as the font says it looks: each cell whole, ink `c` on WHITE, `scale` 1 or 2.
    void text(const std::vector<std::uint8_t> &font, int x, int y, std::uint8_t c, const std::string &s, int scale = 1) {
        for (unsigned char ch : s) {
            for (int r = 0; r < 16 * scale; ++r)
                for (int k = 0; k < 8 * scale; ++k)
                    set(x + k, y + r, (font[ch * 16 + r / scale] & (0x80 >> (k / scale))) ? c : WHITE);
            x += 8 * scale;
        }
    }
};

// The first differences, "(x,y) level got/want", for a failure message; empty when equal.
inline std::string diff(const Frame &got, const Frame &want, int max = 8) {
    std::string out;
    int n = 0;
    for (int i = 0; i < W * H; ++i)
        if (got.level[i] != want.level[i]) {
            if (n++ < max)
                out += " (" + std::to_string(i % W) + "," + std::to_string(i / W) + ") " +
                       std::to_string(got.level[i]) + "/" + std::to_string(want.level[i]);
        }
    if (n > max) out += " ... " + std::to_string(n) + " pixels in all";
    return out;
}

class LcdFirmwareTest : public qarn::FirmwareTest {
public:
    std::uint32_t buffer() { return addr("lcd_buffer"); }
    Frame screen() { return Frame::from_buffer(bytes(buffer(), BUFFER_BYTES)); }
    void show(const Frame &f) { put_bytes(buffer(), f.to_buffer()); }
    const std::vector<std::uint8_t> &font() {
        if (font_.empty()) font_ = bytes(addr("font"), 4096);
        return font_;
    }
    // Calls a drawing routine: (x, y, colour, value) or with a string put in SDRAM first.
    void draw(const std::string &fn, std::initializer_list<std::uint32_t> args) { call(fn, args); }
    void draw_text(const std::string &fn, int x, int y, std::uint8_t c, const std::string &s) {
        call(fn, {std::uint32_t(x), std::uint32_t(y), c, put_string(s)});
    }

private:
    std::vector<std::uint8_t> font_;
};

}  // namespace lcdtest
