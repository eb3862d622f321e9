// Text on the virtual board: character cells at both sizes, strings, the number routines' edge
// values, and numbers drawn from an interrupt while the main flow draws one.
#include <climits>
#include <string>
#include <vector>

#include "devices/intc.h"
#include "test_lcd_frame.h"

namespace {

using namespace lcdtest;

class LcdText : public LcdFirmwareTest {};

TEST_F(LcdText, CharacterCellIsOverwrittenWhole) {
    // Over a wallpaper (here all black) the unset pixels of the cell turn white; the rest stays.
    struct Case {
        const char *what;
        char ch;
        int x, y;
    };
    const Case cases[] = {
        {"letter at an odd x", 'g', 9, 20},
        {"digit at an even x", '7', 100, 37},
        {"space", ' ', 40, 60},
        {"line feed", '\n', 40, 60},
        {"code 0x80", '\x80', 41, 61},
        {"code 0xff", '\xff', 42, 62},
        {"n with tilde, 0xf1", '\xf1', 50, 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        show(Frame::filled(BLACK));
        call("lcd_putchar", {std::uint32_t(c.x), std::uint32_t(c.y), DARKGRAY, static_cast<unsigned char>(c.ch)});
        Frame want = Frame::filled(BLACK);
        want.text(font(), c.x, c.y, DARKGRAY, std::string(1, c.ch));
        EXPECT_EQ(diff(screen(), want), "");
    }
    // The blank codes leave their cell all white.
    show(Frame::filled(BLACK));
    call("lcd_putchar", {40, 60, BLACK, 0x20});
    Frame want = Frame::filled(BLACK);
    want.rect(40, 60, 47, 75, WHITE);
    EXPECT_EQ(diff(screen(), want), "");
}

TEST_F(LcdText, StringsAdvanceOneCellACharacter) {
    show(Frame::filled(LIGHTGRAY));
    draw_text("lcd_puts", 10, 200, BLACK, "OK");
    Frame want = Frame::filled(LIGHTGRAY);
    want.rect(10, 200, 25, 215, WHITE);  // the two cells: x 10 to 25, y 200 to 215
    want.text(font(), 10, 200, BLACK, "OK");
    EXPECT_EQ(diff(screen(), want), "");

    draw_text("lcd_puts", 100, 100, BLACK, "");
    EXPECT_EQ(diff(screen(), want), "") << "an empty string draws nothing";

    draw_text("lcd_puts_x2", 20, 40, BLACK, "Km/h");
    want.text(font(), 20, 40, BLACK, "Km/h", 2);
    EXPECT_EQ(diff(screen(), want), "");
}

TEST_F(LcdText, DoubleSizeCellDrawsEachFontPixelAsTwoByTwo) {
    call("lcd_clear");
    call("lcd_putchar_x2", {0, 0, BLACK, 'A'});
    const Frame s = screen();
    for (auto [x, y] : {std::pair{6, 6}, {7, 6}, {6, 7}, {7, 7}}) EXPECT_EQ(s.at(x, y), BLACK) << x << "," << y;
    for (int y : {0, 1, 2, 3, 4, 5, 24, 25, 26, 27, 28, 29, 30, 31})
        for (int x = 0; x < 16; ++x) EXPECT_EQ(s.at(x, y), WHITE) << x << "," << y;
    Frame want;
    want.text(font(), 0, 0, BLACK, "A", 2);
    EXPECT_EQ(diff(s, want), "");
}

TEST_F(LcdText, NumbersAtTheirEdgeValues) {
    struct Case {
        const char *fn;
        std::uint32_t value;
        const char *text;
    };
    const Case cases[] = {
        {"lcd_putint", 0, "0"},
        {"lcd_putint", std::uint32_t(-5), "-5"},
        {"lcd_putint", std::uint32_t(INT32_MIN), "-2147483648"},  // 11 cells, 88 pixels
        {"lcd_putint", INT32_MAX, "2147483647"},
        {"lcd_putint", 1000000, "1000000"},
        {"lcd_putint", std::uint32_t(-10), "-10"},
        {"lcd_puthex", 0, "0"},
        {"lcd_puthex", 255, "ff"},
        {"lcd_puthex", 0xffffffff, "ffffffff"},
        {"lcd_puthex", 0x1a2b3c4d, "1a2b3c4d"},
        {"lcd_puthex", 0x100, "100"},
        {"lcd_putint_x2", std::uint32_t(INT32_MIN), "-2147483648"},
        {"lcd_putint_x2", 7, "7"},
        {"lcd_puthex_x2", 0xffffffff, "ffffffff"},
        {"lcd_puthex_x2", 0xabc, "abc"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " " + c.text);
        const bool x2 = std::string(c.fn).ends_with("_x2");
        show(Frame::filled(LIGHTGRAY));  // cells past the number stay as they were
        call(c.fn, {8, 50, BLACK, c.value});
        Frame want = Frame::filled(LIGHTGRAY);
        want.text(font(), 8, 50, BLACK, c.text, x2 ? 2 : 1);
        EXPECT_EQ(diff(screen(), want), "");
    }
}

// The touch routine draws numbers from its interrupt while the main loop may be inside the same
// routine. Here an interrupt arrives at moments spread over the main flow's call, and its routine
// draws another number with the same routine: both must come out right.
TEST_F(LcdText, NumberDrawnFromAnInterruptLeavesBothRight) {
    call("sys_init");  // vectored interrupts, IRQ enabled in the processor
    constexpr std::uint32_t INTMSK = chip::INTC + vb::Intc::INTMSK, I_ISPC = chip::INTC + vb::Intc::I_ISPC,
                            BIT_EINT0 = 1u << 25;
    constexpr std::uint32_t pISR_EINT0 = 0x0c7fff20 + 4 * 25;

    struct Case {
        const char *fn;
        int scale;
        std::int32_t main_value, isr_value;
        const char *main_text, *isr_text;
    };
    const Case cases[] = {
        {"lcd_putint", 1, 1234567890, -987654321, "1234567890", "-987654321"},
        {"lcd_putint_x2", 2, -2147483647 - 1, 99, "-2147483648", "99"},
        {"lcd_puthex", 1, 0x12345678, static_cast<std::int32_t>(0xfedcba98), "12345678", "fedcba98"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fn);
        // The interrupt routine: draws isr_value at (160, 120) with the same routine, acknowledges
        // its source and returns from the exception.
        const std::string source = std::string(R"(
            stmfd sp!, {r0-r3, r12, lr}
            ldr   r0, =160
            ldr   r1, =120
            mov   r2, #15
            ldr   r3, =)") + std::to_string(static_cast<std::uint32_t>(c.isr_value)) + R"(
            ldr   r12, =)" + std::to_string(addr(c.fn)) + R"(
            mov   lr, pc
            bx    r12
            )" + qarn::irq_ack(BIT_EINT0) + R"(
            ldmfd sp!, {r0-r3, r12, lr}
            subs  pc, lr, #4
            .ltorg
        )";
        const std::uint32_t isr = scratch(256);
        put_bytes(isr, qarn::assemble(source));
        write32(pISR_EINT0, isr);
        core().bus_write(I_ISPC, BIT_EINT0);
        core().bus_write(INTMSK, core().bus_read(INTMSK) & ~(BIT_EINT0 | (1u << 26)));

        Frame want;
        want.text(font(), 0, 0, BLACK, c.main_text, c.scale);
        want.text(font(), 160, 120, BLACK, c.isr_text, c.scale);

        call("lcd_clear");
        const vb::CallResult alone = try_call(c.fn, {0, 0, BLACK, static_cast<std::uint32_t>(c.main_value)});
        ASSERT_TRUE(alone.returned) << alone.error;
        int irqs = 0;
        const int obs = core().add_exception_observer([&](const vb::ExceptionEntry &e) {
            if (e.kind == vb::Exception::Irq) ++irqs;
        });
        constexpr int moments = 16;
        for (int k = 1; k <= moments; ++k) {
            SCOPED_TRACE("interrupt after " + std::to_string(k) + "/" + std::to_string(moments + 1) + " of the call");
            call("lcd_clear");
            irqs = 0;
            board().sched().after(alone.elapsed * k / (moments + 1), [this] { board().irq_pulse(vb::SRC_EINT0); });
            call(c.fn, {0, 0, BLACK, static_cast<std::uint32_t>(c.main_value)});
            EXPECT_EQ(irqs, 1) << "the interrupt came during the call";
            EXPECT_EQ(diff(screen(), want), "");
        }
        core().remove_exception_observer(obs);
    }
}

}  // namespace
