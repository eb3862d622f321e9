// The LCD driver on the virtual board: controller set-up, output on and off, the pixel layout,
// lines and frames, and clipping at the screen's edges.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devices/clkpow.h"
#include "devices/lcd.h"
#include "devices/ports.h"
#include "test_lcd_frame.h"

namespace {

using namespace lcdtest;
using vb::Lcd;

// Each test runs firmware drawing or control routines by name on the virtual board and judges them
// by what they leave behind. Set-up and switching are checked through the recorded register
// writes, drawing through the frame buffer, which is decoded into a Frame and compared pixel by
// pixel with one drawn on the host. A test first puts the buffer in a known state, with show() or
// lcd_clear, because the comparison covers the whole screen and leftovers would count as errors.
// The two table-driven tests pair a firmware call with the host drawing it must equal.
constexpr std::uint32_t CLKCON = chip::CLKPOW + vb::ClockPower::CLKCON, PCOND = chip::PORTS + vb::Ports::PCOND,
                        PUPD = chip::PORTS + vb::Ports::PUPD;

class LcdDriver : public LcdFirmwareTest {};

TEST_F(LcdDriver, InitProgramsTheControllerInOrderAndLeavesTheOutputOff) {
    Frame drawn;
    // A grey patch on white, so that either clearing or filling the buffer during lcd_init would
    // show in the comparison at the end.
    drawn.rect(0, 0, 99, 99, DARKGRAY);
    show(drawn);
    const std::uint32_t fb = buffer();

    const auto rec = call_recording("lcd_init");
    ASSERT_FALSE(rec.writes.empty());
    EXPECT_EQ(rec.writes.front().addr, CLKCON) << "the controller's clock first";
    EXPECT_TRUE(core().bus_read(CLKCON) & (1u << 6));

    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    // Keeps the two port registers and the LCD block in the order written. Other writes, such as
    // the clock's, are dropped, so they may come anywhere between these without failing the test.
    for (const auto &w : rec.writes)
        if (w.addr == PCOND || w.addr == PUPD || (w.addr >= chip::LCD && w.addr < chip::LCD + Lcd::SIZE))
            got.push_back({w.addr, w.value});
    // The address registers hold halfword addresses, hence the shifts by one. With fb at
    // 0x0c000000, LCDSADDR1 would be 0x16000000; the end, 38400 (0x9600) bytes on, is cut to 22
    // bits and halved to 0x4b00, giving 0x20004b00. The comparison is exact, so a repeated or
    // additional write to these registers fails too.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> want = {
        {PCOND, 0xaaaa},
        {PUPD, 0xff},
        {chip::LCD + Lcd::DITHMODE, 0x12210},
        {chip::LCD + Lcd::DP1_2, 0xa5a5},
        {chip::LCD + Lcd::DP4_7, 0xba5da65},
        {chip::LCD + Lcd::DP3_5, 0xa5a5f},
        {chip::LCD + Lcd::DP2_3, 0xd6b},
        {chip::LCD + Lcd::DP5_7, 0xeb7b5ed},
        {chip::LCD + Lcd::DP3_4, 0x7dbe},
        {chip::LCD + Lcd::DP4_5, 0x7ebdf},
        {chip::LCD + Lcd::DP6_7, 0x7fdfbfe},
        {chip::LCD + Lcd::REDLUT, 0},
        {chip::LCD + Lcd::GREENLUT, 0},
        {chip::LCD + Lcd::BLUELUT, 0},
        {chip::LCD + Lcd::LCDCON2, 0x13cef},
        {chip::LCD + Lcd::LCDCON3, 0},
        {chip::LCD + Lcd::LCDSADDR1, (fb >> 1) | 0x10000000},
        {chip::LCD + Lcd::LCDSADDR2, (((fb + 38400) & 0x3fffff) >> 1) | 0x20000000},
        {chip::LCD + Lcd::LCDSADDR3, 0x50},
        {chip::LCD + Lcd::LCDCON1, 0x1c020},
        {chip::LCD + Lcd::LCDCON1, 0x1c020},  // lcd_off
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(call("lcd_status"), 0u);
    EXPECT_EQ(diff(screen(), drawn), "") << "lcd_init does not touch the buffer";
    // An odd address would lose its lowest bit in the halving above.
    EXPECT_EQ(fb % 2, 0u);
    // Tests the last byte, not the end address, so a buffer ending exactly on a window's boundary
    // still passes.
    EXPECT_EQ(fb >> 22, (fb + 38399) >> 22) << "the buffer lies in one 4 MB window";
}

TEST_F(LcdDriver, OnAndOffSwitchOnlyTheOutputBitAndTheState) {
    call("lcd_init");
    const std::uint32_t con1 = chip::LCD + Lcd::LCDCON1;
    auto rec = call_recording("lcd_on");
    // Fatal on failure, because the next line indexes the first write.
    ASSERT_EQ(rec.writes.size(), 1u);
    EXPECT_EQ(rec.writes[0].value & 0x3fffff, 0x1c021u);
    EXPECT_EQ(call("lcd_status"), 1u);
    EXPECT_TRUE(board().device<Lcd>()->panel_driven());

    call("lcd_init");  // the touch screen's calibration initialises it again
    EXPECT_EQ(call("lcd_status"), 0u) << "lcd_init leaves the output off even after lcd_on";
    EXPECT_EQ(core().bus_read(con1) & 0x3fffff, 0x1c020u);

    // The second lcd_init has switched the output off, so it must go on again for lcd_off to have
    // something to change.
    call("lcd_on");
    rec = call_recording("lcd_off");
    ASSERT_EQ(rec.writes.size(), 1u);
    // Read-modify-write: the line counter read back in bits 31-22 is not writable.
    EXPECT_EQ(rec.writes[0].value & 0x3fffff, 0x1c020u);
    EXPECT_EQ(call("lcd_status"), 0u);
    EXPECT_FALSE(board().device<Lcd>()->scanning());
}

TEST_F(LcdDriver, PixelLayoutAndNibbleOrder) {
    show(Frame::filled(WHITE));
    // On an all-white (zero) buffer the byte shows exactly what was stored: x = 0 fills the high
    // nibble, giving 0xF0, then x = 1 the low one, giving 0xF5.
    call("lcd_putpixel", {0, 0, BLACK});
    EXPECT_EQ(bytes(buffer(), 1)[0], 0xF0);
    call("lcd_putpixel", {1, 0, LIGHTGRAY});
    EXPECT_EQ(bytes(buffer(), 1)[0], 0xF5);
    EXPECT_EQ(call("lcd_getpixel", {0, 0}), 15u);
    EXPECT_EQ(call("lcd_getpixel", {1, 0}), 5u);
    // White is level 0, so this passes only if the old nibble is cleared before the new level goes
    // in; merely OR-ing would leave 0xF5.
    call("lcd_putpixel", {0, 0, WHITE});
    EXPECT_EQ(bytes(buffer(), 1)[0], 0x05) << "the other nibble stays";

    // Every level at an even and an odd x of a row further down: byte y * 160 + x / 2.
    for (std::uint32_t g = 0; g < 16; ++g) {
        // g and 15 - g are never equal, so swapped nibbles show at every step. For g = 3, pixels 6
        // and 7 get 3 and 12, and byte 32160 + 3 must read 0x3c.
        call("lcd_putpixel", {2 * g, 201, g});
        call("lcd_putpixel", {2 * g + 1, 201, 15 - g});
        EXPECT_EQ(bytes(buffer() + 201 * 160 + g, 1)[0], g << 4 | (15 - g));
        EXPECT_EQ(call("lcd_getpixel", {2 * g, 201}), g);
        EXPECT_EQ(call("lcd_getpixel", {2 * g + 1, 201}), 15 - g);
    }
    call("lcd_clear");
    EXPECT_EQ(diff(screen(), Frame::filled(WHITE)), "");
}

TEST_F(LcdDriver, LinesAndFrames) {
    struct Case {
        const char *what;
        std::function<void(LcdDriver &)> draw;
        std::function<void(Frame &)> want;
    };
    // As the expected rectangles show, hline takes x0, x1, y and vline y0, y1, x, each followed by
    // colour and width. Both ends are included, and width grows downwards or to the right from the
    // given line. A box takes two opposite corners and grows inwards.
    const Case cases[] = {
        {"hline of 4 pixels", [](LcdDriver &t) { t.call("lcd_draw_hline", {0, 3, 7, BLACK, 1}); },
         [](Frame &f) { f.rect(0, 7, 3, 7, BLACK); }},
        {"hline with reversed ends draws nothing", [](LcdDriver &t) { t.call("lcd_draw_hline", {3, 0, 7, BLACK, 1}); },
         [](Frame &) {}},
        {"hline of width 0 draws nothing", [](LcdDriver &t) { t.call("lcd_draw_hline", {0, 300, 7, BLACK, 0}); },
         [](Frame &) {}},
        {"hline of width 3 covers rows 10 to 12",
         [](LcdDriver &t) { t.call("lcd_draw_hline", {5, 250, 10, DARKGRAY, 3}); },
         [](Frame &f) { f.rect(5, 10, 250, 12, DARKGRAY); }},
        {"vline of width 3 covers columns 20 to 22",
         [](LcdDriver &t) { t.call("lcd_draw_vline", {30, 200, 20, LIGHTGRAY, 3}); },
         [](Frame &f) { f.rect(20, 30, 22, 200, LIGHTGRAY); }},
        {"vline with reversed ends draws nothing", [](LcdDriver &t) { t.call("lcd_draw_vline", {200, 30, 20, BLACK, 2}); },
         [](Frame &) {}},
        {"frame of width 5: five nested rectangles, nothing inside",
         [](LcdDriver &t) { t.call("lcd_draw_box", {10, 10, 310, 230, BLACK, 5}); },
         [](Frame &f) {
             // The innermost outline, i = 4, runs from (14,14) to (306,226), so everything from
             // (15,15) to (305,225) must stay white.
             for (int i = 0; i < 5; ++i) f.outline(10 + i, 10 + i, 310 - i, 230 - i, BLACK);
         }},
        {"frame of width 1 on 2x2 pixels", [](LcdDriver &t) { t.call("lcd_draw_box", {0, 0, 1, 1, BLACK, 1}); },
         [](Frame &f) { f.rect(0, 0, 1, 1, BLACK); }},
        {"frame of width 0 draws nothing", [](LcdDriver &t) { t.call("lcd_draw_box", {10, 10, 20, 20, BLACK, 0}); },
         [](Frame &) {}},
        {"frame wider than half its side fills the box and no more",
         [](LcdDriver &t) { t.call("lcd_draw_box", {100, 100, 103, 140, DARKGRAY, 9}); },
         [](Frame &f) { f.rect(100, 100, 103, 140, DARKGRAY); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        call("lcd_clear");
        c.draw(*this);
        Frame want;
        c.want(want);
        EXPECT_EQ(diff(screen(), want), "");
    }
}

// Nothing is ever stored outside the screen: not in the next row, not past the buffer.
TEST_F(LcdDriver, DrawingClipsAtTheEdges) {
    // First byte past the buffer, which is also where an unclipped pixel (0,240) would land: 240 *
    // 160 = 38400. The 256 bytes saved here cover more than one further row of 160.
    const std::uint32_t after = buffer() + BUFFER_BYTES;
    const auto beyond = bytes(after, 256);
    const std::string prompt = "Pulse la esquina inferior derecha:     ";  // reaches x = 321
    // The expectation also receives the fixture, since text needs the firmware's font. A null one
    // means that the screen must stay white.
    struct Case {
        const char *what;
        std::function<void(LcdDriver &)> draw;
        std::function<void(LcdDriver &, Frame &)> want;
    };
    // The host side needs no clipping of its own in the text cases, as Frame::set drops points off
    // the screen. An unclipped pixel at (320,0) would appear at (0,1), where the comparison finds
    // it.
    const Case cases[] = {
        {"pixel right of the edge", [](LcdDriver &t) { t.call("lcd_putpixel", {320, 0, BLACK}); }, nullptr},
        {"pixel below the last row", [](LcdDriver &t) { t.call("lcd_putpixel", {0, 240, BLACK}); }, nullptr},
        {"pixel far away", [](LcdDriver &t) { t.call("lcd_putpixel", {65535, 65535, BLACK}); }, nullptr},
        {"hline past the right edge", [](LcdDriver &t) { t.call("lcd_draw_hline", {300, 400, 5, BLACK, 1}); },
         [](LcdDriver &, Frame &f) { f.rect(300, 5, 319, 5, BLACK); }},
        {"hline to the last x", [](LcdDriver &t) { t.call("lcd_draw_hline", {0, 65535, 8, BLACK, 1}); },
         [](LcdDriver &, Frame &f) { f.rect(0, 8, 319, 8, BLACK); }},
        {"thick hline past the bottom", [](LcdDriver &t) { t.call("lcd_draw_hline", {0, 319, 238, BLACK, 5}); },
         [](LcdDriver &, Frame &f) { f.rect(0, 238, 319, 239, BLACK); }},
        {"thick vline past the corner", [](LcdDriver &t) { t.call("lcd_draw_vline", {230, 300, 318, BLACK, 4}); },
         [](LcdDriver &, Frame &f) { f.rect(318, 230, 319, 239, BLACK); }},
        {"frame past two edges", [](LcdDriver &t) { t.call("lcd_draw_box", {300, 200, 340, 260, BLACK, 2}); },
         [](LcdDriver &, Frame &f) {
             // Only the top and left sides remain, each two pixels thick; the right side near x =
             // 340 and the bottom near y = 260 are wholly off the screen.
             f.rect(300, 200, 319, 201, BLACK);
             f.rect(300, 200, 301, 239, BLACK);
         }},
        {"the calibration prompt two pixels past the right edge",
         [&](LcdDriver &t) { t.draw_text("lcd_puts", 10, 216, BLACK, prompt); },
         [&](LcdDriver &t, Frame &f) { f.text(t.font(), 10, 216, BLACK, prompt); }},
        {"double-size characters in the corner",
         [](LcdDriver &t) { t.draw_text("lcd_puts_x2", 296, 220, BLACK, "MW"); },
         [](LcdDriver &t, Frame &f) { f.text(t.font(), 296, 220, BLACK, "MW", 2); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        call("lcd_clear");
        c.draw(*this);
        Frame want;
        // Calling an empty std::function throws, so cases without an expectation must skip this.
        if (c.want) c.want(*this, want);
        EXPECT_EQ(diff(screen(), want), "");
        EXPECT_EQ(bytes(after, 256), beyond) << "memory after the frame buffer changed";
    }
    // With everything black, an unclipped read at (320,0) would return 15 from the start of the
    // next row, so the WHITE expected below can only come from a bounds check.
    show(Frame::filled(BLACK));
    EXPECT_EQ(call("lcd_getpixel", {320, 0}), WHITE);
    EXPECT_EQ(call("lcd_getpixel", {0, 240}), WHITE);
}

}  // namespace
