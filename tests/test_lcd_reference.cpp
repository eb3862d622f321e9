// Every drawing routine against the plain pixel-at-a-time rules: random and edge arguments (cut
// at each edge, zero sizes, reversed ends, off the screen, every colour and colour bytes above 15)
// drawn over a random screen give a frame buffer byte for byte the same as the rules drawn on the
// host, and nothing after the buffer changes.
#include <random>
#include <string>
#include <vector>

#include "test_lcd_frame.h"

namespace {

using namespace lcdtest;

// The rules, pixel by pixel: a pixel off the screen is dropped, a colour is its low 4 bits.
struct Rules {
    // Held by reference: the rules paint straight into the caller's frame, which check() then
    // compares with the buffer.
    Frame &f;
    const std::vector<std::uint8_t> &font;

    // Signed coordinates let a value below zero be dropped like one past the far edge. A colour
    // byte of 0x1f draws as 15.
    void pixel(long x, long y, std::uint32_t c) {
        if (x >= 0 && x < W && y >= 0 && y < H) f.level[y * W + x] = c & 0xf;
    }
    // Covers w rows from y downwards, both ends included. With xl > xr or w = 0 a loop never runs,
    // and that is how reversed ends and zero widths draw nothing.
    void hline(long xl, long xr, long y, std::uint32_t c, long w) {
        for (long row = y; row < y + w; ++row)
            for (long x = xl; x <= xr; ++x) pixel(x, row, c);
    }
    // The same rule turned round: w columns from x to the right, each from yu to yd.
    void vline(long yu, long yd, long x, std::uint32_t c, long w) {
        for (long col = x; col < x + w; ++col)
            for (long y = yu; y <= yd; ++y) pixel(col, y, c);
    }
    // Nested one-pixel rectangles, no more once they cross.
    void box(long xl, long yu, long xr, long yd, std::uint32_t c, long w) {
        // For (100,100)-(103,140) and w = 9, the first ring spans x 100-103 and the second
        // 101-102; the third would be 102-101, so the loop stops after two and the box is full.
        for (long n = 0; n < w && xl <= xr && yu <= yd; ++n, ++xl, --xr, ++yu, --yd) {
            hline(xl, xr, yu, c, 1);
            hline(xl, xr, yd, c, 1);
            vline(yu, yd, xl, c, 1);
            vline(yu, yd, xr, c, 1);
        }
    }
    // A glyph is 16 bytes, one a row, leftmost pixel in bit 7. At scale 2, k = 4 and 5 both test
    // 0x80 >> 2 = 0x20, so each font pixel becomes two by two. Unset pixels are painted WHITE, not
    // left alone.
    void cell(long x, long y, std::uint32_t c, unsigned char ch, int scale) {
        for (int r = 0; r < 16 * scale; ++r)
            for (int k = 0; k < 8 * scale; ++k)
                pixel(x + k, y + r, (font[ch * 16 + r / scale] & (0x80 >> (k / scale))) ? c : WHITE);
    }
    // One cell every 8 (16) pixels while the cell starts on the screen.
    void text(long x, long y, std::uint32_t c, const std::string &s, int scale) {
        // Taken as unsigned so that codes above 127 index the font forwards instead of turning
        // negative.
        for (unsigned char ch : s) {
            // x only grows, so once a cell starts past the edge the rest do too. A cell that
            // starts on the screen but runs over the edge is still drawn, clipped by pixel().
            if (x >= W) break;
            cell(x, y, c, ch, scale);
            x += 8 * scale;
        }
    }
};

// Generates arguments and compares the two drawings. A test picks its values once and hands
// check() two callables, one calling the firmware and one calling Rules, so both sides must
// capture the same values.
class LcdReference : public LcdFirmwareTest {
protected:
    // A fixed seed repeats the same cases on each run with a given library. The generator is
    // shared by all the pickers, so adding or reordering a pick changes every later case in that
    // test.
    std::mt19937 rng{20260101};

    std::uint32_t pick(std::uint32_t lo, std::uint32_t hi) {
        return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    }
    // A coordinate: mostly on the screen, often at or just past an edge, sometimes far away.
    std::uint32_t coord(std::uint32_t size) {
        // Ten equal chances, five of them for an ordinary on-screen value. With size 320, case 1
        // gives 317 to 319 and case 2 gives 320 to 340.
        switch (pick(0, 9)) {
        case 0: return 0;
        case 1: return size - 1 - pick(0, 2);
        case 2: return size + pick(0, 20);
        case 3: return pick(0, 65535);
        case 4: return 65535;
        default: return pick(0, size - 1);
        }
    }
    // One time in ten the byte is above 15, to exercise the rule that only the low 4 bits count.
    std::uint32_t colour() { return pick(0, 9) == 0 ? pick(16, 255) : pick(0, 15); }
    // Half the picks are 1 to 12; the 100 to 400 range can exceed the whole screen, and 0 must
    // draw nothing.
    std::uint32_t thickness() {
        switch (pick(0, 5)) {
        case 0: return 0;
        case 1: return 1;
        case 2: return pick(100, 400);
        default: return pick(1, 12);
        }
    }
    // A noisy background shows stray writes and skipped pixels that a plain one of the drawing's
    // own colour would hide.
    Frame random_frame() {
        Frame f;
        for (auto &l : f.level) l = static_cast<std::uint8_t>(pick(0, 15));
        return f;
    }
    std::string random_text(std::size_t max) {
        std::string s(pick(0, static_cast<std::uint32_t>(max)), ' ');
        // Code 0 is left out: it ends a C string, while the rules would draw it as one more cell.
        for (auto &ch : s) ch = static_cast<char>(pick(0, 9) == 0 ? pick(1, 255) : pick(0x20, 0x7e));
        return s;
    }

    // Draws with the firmware over a random screen and with the rules over the same screen.
    template <typename Draw, typename Want>
    void check(const std::string &what, Draw draw, Want want) {
        SCOPED_TRACE(what);
        const std::uint32_t after = buffer() + BUFFER_BYTES;
        const auto beyond = bytes(after, 256);
        Frame start = random_frame();
        show(start);
        draw();
        // Copied from the same start as the buffer, so pixels that the drawing should leave alone
        // are compared too.
        Frame ref = start;
        Rules rules{ref, font()};
        want(rules);
        // Bytes are compared first; the diff, which reads the screen again, is built only when
        // they differ.
        EXPECT_TRUE(bytes(buffer(), BUFFER_BYTES) == ref.to_buffer()) << diff(screen(), ref);
        EXPECT_EQ(bytes(after, 256), beyond) << "memory after the frame buffer changed";
    }
    static std::string args(std::initializer_list<std::uint32_t> a) {
        std::string s;
        for (auto v : a) s += (s.empty() ? "" : ", ") + std::to_string(v);
        return s;
    }
};

TEST_F(LcdReference, PixelsLinesAndFramesFollowThePixelRules) {
    for (int i = 0; i < 60; ++i) {
        std::uint32_t x = coord(W), y = coord(H), c = colour();
        check("lcd_putpixel(" + args({x, y, c}) + ")", [&] { call("lcd_putpixel", {x, y, c}); },
              [&](Rules &r) { r.pixel(x, y, c); });
    }
    for (int i = 0; i < 80; ++i) {
        // Three times in four the line is at most 41 pixels long; otherwise its end is independent
        // and may lie before its start.
        std::uint32_t a = coord(W), b = pick(0, 3) == 0 ? coord(W) : a + pick(0, 40), y = coord(H), c = colour(),
                      w = thickness();
        // Keeps the end within 16 bits for both sides: 65535 + 10 becomes 9, a reversed line that
        // draws nothing.
        b &= 0xffff;
        check("lcd_draw_hline(" + args({a, b, y, c, w}) + ")", [&] { call("lcd_draw_hline", {a, b, y, c, w}); },
              [&](Rules &r) { r.hline(a, b, y, c, w); });
    }
    for (int i = 0; i < 80; ++i) {
        std::uint32_t a = coord(H), b = pick(0, 3) == 0 ? coord(H) : a + pick(0, 40), x = coord(W), c = colour(),
                      w = thickness();
        b &= 0xffff;
        check("lcd_draw_vline(" + args({a, b, x, c, w}) + ")", [&] { call("lcd_draw_vline", {a, b, x, c, w}); },
              [&](Rules &r) { r.vline(a, b, x, c, w); });
    }
    for (int i = 0; i < 80; ++i) {
        std::uint32_t xl = coord(W), yu = coord(H);
        // Right and bottom usually lie up to 120 pixels from the first corner, so thick frames
        // often meet in the middle; the mask wraps them as for the lines.
        std::uint32_t xr = pick(0, 4) == 0 ? coord(W) : (xl + pick(0, 120)) & 0xffff;
        std::uint32_t yd = pick(0, 4) == 0 ? coord(H) : (yu + pick(0, 120)) & 0xffff;
        std::uint32_t c = colour(), w = thickness();
        check("lcd_draw_box(" + args({xl, yu, xr, yd, c, w}) + ")",
              [&] { call("lcd_draw_box", {xl, yu, xr, yd, c, w}); }, [&](Rules &r) { r.box(xl, yu, xr, yd, c, w); });
    }
    // Assigning through the reference replaces the whole reference frame with a default one, which
    // is all WHITE.
    check("lcd_clear", [&] { call("lcd_clear"); }, [](Rules &r) { r.f = Frame(); });
}

TEST_F(LcdReference, TextFollowsThePixelRules) {
    const char *const chars[] = {"lcd_putchar", "lcd_putchar_x2"};
    const char *const strings[] = {"lcd_puts", "lcd_puts_x2"};
    for (int i = 0; i < 120; ++i) {
        // Follows the index into the name tables: even i calls the plain routine at scale 1, odd i
        // the _x2 one at scale 2.
        const int scale = 1 + i % 2;
        std::uint32_t x = coord(W), y = coord(H), c = colour(), ch = pick(0, 255);
        check(std::string(chars[i % 2]) + "(" + args({x, y, c, ch}) + ")",
              [&] { call(chars[i % 2], {x, y, c, ch}); }, [&](Rules &r) { r.cell(x, y, c, static_cast<unsigned char>(ch), scale); });
    }
    for (int i = 0; i < 60; ++i) {
        const int scale = 1 + i % 2;
        std::uint32_t x = coord(W), y = coord(H), c = colour();
        // Up to 45 characters are 360 pixels at scale 1, so long strings cross the right edge even
        // from x = 0.
        std::string s = random_text(45);
        check(std::string(strings[i % 2]) + "(" + args({x, y, c}) + ", \"" + s + "\")",
              [&] { draw_text(strings[i % 2], int(x), int(y), std::uint8_t(c), s); },
              [&](Rules &r) { r.text(x, y, c, s, scale); });
    }
    const char *const numbers[] = {"lcd_putint", "lcd_putint_x2", "lcd_puthex", "lcd_puthex_x2"};
    for (int i = 0; i < 60; ++i) {
        const int scale = 1 + i % 2;
        // With i % 4 this matches the table's order: 0 and 1 are decimal, 2 and 3 hexadecimal, the
        // odd ones double size.
        const bool hex = i % 4 >= 2;
        std::uint32_t x = coord(W), y = coord(H), c = colour();
        std::uint32_t v = pick(0, 3) == 0 ? pick(0, 20) : pick(0, 0xffffffffu);
        char digits[16];
        std::snprintf(digits, sizeof digits, hex ? "%x" : "%d", hex ? v : static_cast<std::uint32_t>(v));
        // Decimal numbers are signed: 0xfffffffb must be drawn as -5.
        if (!hex) std::snprintf(digits, sizeof digits, "%d", static_cast<std::int32_t>(v));
        check(std::string(numbers[i % 4]) + "(" + args({x, y, c, v}) + ")", [&] { call(numbers[i % 4], {x, y, c, v}); },
              [&](Rules &r) { r.text(x, y, c, digits, scale); });
    }
}

// The application's clears and frames, over a random screen.
TEST_F(LcdReference, PanelClearsAndFramesFollowThePixelRules) {
    // Width 240 from y = 0 covers the full height, so this clears columns 166 to 319 and must
    // leave 0 to 165 alone.
    check("lcd_half_clear", [&] { call("lcd_half_clear"); }, [](Rules &r) { r.hline(166, 319, 0, WHITE, 240); });
    check("lcd_refresh", [&] { call("lcd_refresh"); }, [](Rules &r) { r.hline(16, 299, 16, WHITE, 204); });
    check("pintaCuadro", [&] { call("pintaCuadro"); },
          [](Rules &r) {
              // The two frames share their left, right and bottom sides; the second adds only a
              // bar across at rows 170 to 174.
              r.box(170, 10, 310, 230, BLACK, 5);
              r.box(170, 170, 310, 230, BLACK, 5);
          });
    check("pintaConf", [&] { call("pintaConf"); }, [](Rules &r) { r.box(10, 10, 310, 230, BLACK, 5); });
}

}  // namespace
