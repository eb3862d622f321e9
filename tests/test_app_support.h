// What the ride computer's suites share: the chip and board addresses they touch, a board that
// idles in a loop of its own while interrupts do the work, the keypad, push buttons and touch
// line driven on the virtual clock, and a reference drawing of the panels made on the host from
// the firmware's own font table by the screen layout rules.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/scenario/board_target.h"
#include "machine/wallpaper.h"
#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/keypad.h"
#include "devices/ports.h"
#include "devices/pushbuttons.h"
#include "devices/pwm_timers.h"
#include "harness.h"

namespace app_test {

using qarn::ms;
using qarn::seconds;
using qarn::us;
using qarn::vtime;

// Chip registers, from the models' tables.
constexpr std::uint32_t INTMSK = chip::INTC + vb::Intc::INTMSK;
constexpr std::uint32_t TCFG0 = chip::PWM_TIMERS + vb::PwmTimers::TCFG0,
                        TCFG1 = chip::PWM_TIMERS + vb::PwmTimers::TCFG1, TCON = chip::PWM_TIMERS + vb::PwmTimers::TCON;
constexpr std::uint32_t PCONG = chip::PORTS + vb::Ports::PCONG, PUPG = chip::PORTS + vb::Ports::PUPG,
                        EXTINT = chip::PORTS + vb::Ports::EXTINT;
constexpr std::uint32_t CLKCON = chip::CLKPOW + vb::ClockPower::CLKCON;

// Interrupt slots and source bits.
constexpr std::uint32_t slot(unsigned source) { return 0x0c7fff20 + 4 * source; }
constexpr std::uint32_t bit(unsigned source) { return 1u << source; }
constexpr std::uint32_t BIT_GLOBAL = 1u << 26;

// Wallpapers in SDRAM.
constexpr std::uint32_t MENU = 0x0c210000, LOGO = 0x0c220000, EXTRA = 0x0c230000,
                        CRONO = 0x0c240000, PREMIO = 0x0c250000;

// Scan codes.
constexpr unsigned KEY0 = 0, KEY1 = 1, KEY2 = 2, KEY3 = 3, KEYA = 10, KEYB = 11, KEYC = 12,
                   KEYD = 13, KEYE = 14, KEYF = 15;
// In a key plan: the rider waits 300 ms (a dialog that clears its frame takes a while).
constexpr unsigned PAUSE = 0x100;

constexpr int W = 320, H = 240;
constexpr std::uint8_t BLACK = 15, WHITE = 0;

// A picture of the panel: one grey level a pixel.
struct Picture {
    std::vector<std::uint8_t> px = std::vector<std::uint8_t>(W * H, WHITE);
    std::uint8_t at(int x, int y) const { return px[y * W + x]; }
    void set(int x, int y, std::uint8_t c) {
        if (x >= 0 && x < W && y >= 0 && y < H) px[y * W + x] = c;
    }
};

// The reference drawing: text cells, frames and clears as the display routines define them.
class Canvas : public Picture {
public:
    explicit Canvas(const std::vector<std::uint8_t> &font) : font_(font) {}

    void fill(int xl, int xr, int yu, int yd, std::uint8_t c = WHITE) {
        for (int x = xl; x <= xr; ++x)
            for (int y = yu; y <= yd; ++y) set(x, y, c);
    }
    // Every cell opaque: ink BLACK, the rest WHITE. Double cells are 16x32.
    void text(int x, int y, const std::string &s, bool x2 = false) {
        int step = x2 ? 16 : 8;
        for (char ch : s) {
            cell(x, y, static_cast<std::uint8_t>(ch), x2);
            x += step;
        }
    }
    void num(int x, int y, std::uint32_t v, bool x2 = false) { text(x, y, std::to_string(v), x2); }
    // w nested one-pixel rectangles, the outermost on the corners given.
    void box(int xl, int yu, int xr, int yd, int w) {
        for (int i = 0; i < w; ++i, ++xl, ++yu, --xr, --yd) {
            for (int x = xl; x <= xr; ++x) set(x, yu, BLACK), set(x, yd, BLACK);
            for (int y = yu; y <= yd; ++y) set(xl, y, BLACK), set(xr, y, BLACK);
        }
    }

    // --- the application's layout rules ---
    // A panel screen before any figure: the right part cleared, the two frames.
    void panel() {
        fill(166, 319, 0, 239);
        box(170, 10, 310, 230, 5);
        box(170, 170, 310, 230, 5);
    }
    static int digits(std::uint32_t v) { return static_cast<int>(std::to_string(v).size()); }
    // Two cells: a 0 and the digit below 10, else the number.
    void two(int x, int y, std::uint32_t v, bool x2) { text(x, y, (v < 10 ? "0" : "") + std::to_string(v), x2); }
    // Kilometres right-aligned to end at 239, the point, three metre digits and "Km"; from 10000
    // km on the block starts at 176 and everything after the kilometres moves 16 pixels right.
    void distance(std::uint32_t metres, int ya, int yb) {
        std::uint32_t km = metres / 1000, m = metres % 1000;
        char mm[4];
        std::snprintf(mm, sizeof mm, "%03u", m);
        if (km >= 10000) {
            num(176, ya, km, true);
            text(256, yb, ".");
            text(264, yb, mm);
            text(288, yb, "Km");
        } else {
            num(224 - 16 * (std::min(digits(km), 4) - 1), ya, km, true);
            text(240, yb, ".");
            text(248, yb, mm);
            text(280, yb, "Km");
        }
    }
    // The speed right-aligned to end at 241 with " Km/h"; on the main screen the cells from 194
    // to the number are wiped over the ink rows when it has fewer than three digits.
    void speed(std::uint32_t kmh, bool wipe) {
        int x = 226 - 16 * (digits(kmh) - 1);
        if (wipe && kmh < 100) fill(194, x - 1, 122, 145);
        num(x, 122, kmh, true);
        text(242, 134, " Km/h");
    }
    void main_panel(std::uint32_t metres, std::uint32_t kmh) {
        text(194, 30, "Distancia: ");
        distance(metres, 54, 66);
        text(194, 90, "Velocidad: ");
        speed(kmh, true);
    }
    void records_panel(std::uint32_t max_m, std::uint32_t max_kmh, std::uint32_t total_m) {
        text(188, 30, "Distancia MAX:");
        distance(max_m, 54, 66);
        text(188, 90, "Velocidad MAX:");
        speed(max_kmh, false);
        text(182, 180, "Distancia Total");
        distance(total_m, 194, 204);
    }
    void clock(int h, int mi, int s, int d, int mo, int yy) {
        two(194, 192, h, true);
        text(226, 192, ":", true);
        two(242, 192, mi, true);
        text(274, 204, ":");
        two(282, 204, s, false);
        two(234, 180, d, false);
        text(250, 180, "/");
        two(258, 180, mo, false);
        text(274, 180, "/");
        two(282, 180, yy, false);
    }
    // mm:ss in double size at y, :hh 12 pixels lower; minutes from 100 on start at 178, below
    // 100 the cell at 178 is blank.
    void stopwatch(int y, int mi, int s, int c) {
        if (mi >= 100) {
            num(178, y, mi, true);
        } else {
            text(178, y, " ", true);
            two(194, y, mi, true);
        }
        text(226, y, ":", true);
        two(242, y, s, true);
        text(274, y + 12, ":");
        two(282, y + 12, c, false);
    }

private:
    void cell(int x, int y, std::uint8_t ch, bool x2) {
        int k = x2 ? 2 : 1;
        for (int r = 0; r < 16 * k; ++r)
            for (int c = 0; c < 8 * k; ++c)
                set(x + c, y + r, (font_[ch * 16 + r / k] & (0x80 >> (c / k))) ? BLACK : WHITE);
    }
    const std::vector<std::uint8_t> &font_;
};

// Where two pictures differ inside a region: empty when they agree, else the count and the
// first few pixels.
inline std::string differences(const Picture &seen, const Picture &want, int xl, int xr, int yu, int yd) {
    std::ostringstream out;
    int n = 0;
    for (int y = yu; y <= yd; ++y)
        for (int x = xl; x <= xr; ++x)
            if (seen.at(x, y) != want.at(x, y)) {
                if (n < 6) out << " (" << x << "," << y << ") " << int(seen.at(x, y)) << " not " << int(want.at(x, y));
                ++n;
            }
    if (n == 0) return "";
    return std::to_string(n) + " pixels differ:" + out.str();
}

// A board with the image after a loader start, and what the ride computer's tests do with it.
class AppTest : public qarn::FirmwareTest {
protected:
    // The font of the image, for the reference drawings.
    const std::vector<std::uint8_t> &font() {
        if (font_.empty()) font_ = bytes(addr("font"), 4096);
        return font_;
    }
    Canvas canvas() { return Canvas(font()); }

    // The frame buffer as a picture.
    Picture screen() {
        auto b = bytes(addr("lcd_buffer"), W * H / 2);
        Picture p;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                std::uint8_t v = b[y * 160 + x / 2];
                p.px[y * W + x] = (x % 2 == 0) ? (v >> 4) : (v & 0xf);
            }
        return p;
    }
    // What lcd_putWallpaper makes of a picture in SDRAM: rows bottom-up, every nibble complemented.
    Picture wallpaper(std::uint32_t bmp) {
        std::uint32_t off = read32(bmp + 10);
        auto b = bytes(bmp + off, W * H / 2);
        Picture p;
        for (int ys = 0; ys < H; ++ys)
            for (int x = 0; x < W; ++x) {
                std::uint8_t v = static_cast<std::uint8_t>(~b[ys * 160 + x / 2]);
                p.px[(H - 1 - ys) * W + x] = (x % 2 == 0) ? (v >> 4) : (v & 0xf);
            }
        return p;
    }

    // Register access as the processor makes it.
    std::uint32_t reg(std::uint32_t a) { return core().bus_read(a); }
    void set_reg(std::uint32_t a, std::uint32_t v) { core().bus_write(a, v); }

    // A routine in a slot with its source unmasked.
    void install(unsigned source, const std::string &routine) {
        write32(slot(source), addr(routine));
        set_reg(INTMSK, reg(INTMSK) & ~(BIT_GLOBAL | bit(source)));
    }
    // The processor waits in a loop of its own, in supervisor mode with IRQ enabled, so that a
    // run lets only the interrupt routines work.
    void idle() {
        if (!park_) {
            park_ = scratch(8);
            write32(park_, 0xeafffffe);  // b .
        }
        core().set_reg(vb::PC, park_);
        core().set_reg(vb::CPSR, 0x53);  // supervisor, IRQ on, FIQ off
    }

    // The five pictures in SDRAM, as the board's loader puts them there.
    void pictures() {
        auto placed = vb::place_wallpapers(board(), qarn::wallpaper_dir(), {});
        ASSERT_TRUE(placed.ok) << placed.error;
        ASSERT_EQ(placed.placed.size(), 5u);
    }

    vb::Keypad &keypad() { return *board().device<vb::Keypad>(); }
    vb::PushButtons &buttons() { return *board().device<vb::PushButtons>(); }

    // Key presses on the virtual clock from `start` on: each held `hold`, `gap` apart (the next
    // press may come during the release delay of the previous one: it is still down after it).
    vtime keys(const std::vector<unsigned> &codes, vtime start, vtime hold = ms(150), vtime gap = ms(30)) {
        vtime t = start;
        for (unsigned c : codes) {
            if (c == PAUSE) {
                t += ms(300);
                continue;
            }
            board().sched().at(t, [this, c] { keypad().press(c); });
            board().sched().at(t + hold, [this, c] { keypad().release(c); });
            t += hold + gap;
        }
        return t;
    }
    static std::vector<unsigned> times(unsigned code, int n) { return std::vector<unsigned>(n, code); }

    // The scenario files of tests/scenarios, on this board as it stands.
    void scenario(const std::string &file) {
        auto sc = vb::scenario::parse_file(qarn::tests_dir() + "/scenarios/" + file);
        auto r = vb::scenario::run(board(), sc);
        ASSERT_TRUE(r.ok) << r.message;
    }

    std::vector<std::uint8_t> font_;
    std::uint32_t park_ = 0;
};

// Joins key sequences: seq({1, 1}, times(0, 3), {15}).
inline std::vector<unsigned> seq(std::initializer_list<std::vector<unsigned>> parts) {
    std::vector<unsigned> out;
    for (const auto &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

}  // namespace app_test
