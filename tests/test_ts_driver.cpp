// The touch-screen driver running on the virtual board: the mapping of readings to coordinates,
// the interactive calibration driven by a simulated user who touches what the screen shows, and
// the touch routines with touches on the virtual clock.
#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "devices/lcd.h"
#include "devices/touchpanel.h"
#include "harness.h"

using namespace qarn;

namespace {

constexpr std::uint32_t TS_OK = 1, TS_TIMEOUT = 0xfe, OFF = 0;
constexpr unsigned W = 320, H = 240;

// ---- what the screen should show ---------------------------------------------------------------

// A picture of the panel: intensities, 0 black, 255 white.
struct Canvas {
    std::vector<std::uint8_t> px = std::vector<std::uint8_t>(W * H, 255);
    void set(unsigned x, unsigned y, bool ink) {
        if (x < W && y < H) px[y * W + x] = ink ? 0 : 255;
    }
    void text(const std::vector<std::uint8_t> &font, unsigned x, unsigned y, const std::string &s) {
        for (unsigned char c : s) {
            for (unsigned r = 0; r < 16; ++r)
                for (unsigned k = 0; k < 8; ++k) set(x + k, y + r, font[c * 16 + r] & (0x80 >> k));
            x += 8;
        }
    }
    void marker(unsigned x, unsigned y, bool ink) {
        for (unsigned i = 0; i < 4; ++i)
            for (unsigned j = 0; j < 4; ++j) set(x + j, y + i, ink);
    }
    void cross(bool ink) {
        for (unsigned i = 155; i <= 165; ++i) set(i, 120, ink);
        for (unsigned i = 115; i <= 125; ++i) set(160, i, ink);
    }
};

// The first difference between two pictures, or "" when they are equal.
std::string first_difference(const std::vector<std::uint8_t> &got, const Canvas &want) {
    for (unsigned i = 0; i < W * H; ++i)
        if (got[i] != want.px[i])
            return "(" + std::to_string(i % W) + ", " + std::to_string(i / W) + ") shows " +
                   std::to_string(got[i]) + ", expected " + std::to_string(want.px[i]);
    return "";
}

const char *const TITLE = "Calibrando la pantalla tactil...";
const char *const PROMPT1 = "Pulse la esquina superior izquierda:";
const char *const PROMPT2 = "Pulse la esquina inferior derecha:     ";
const char *const PROMPT3 = "Pulse sobre la cruz:                  ";

// ---- the fixture ---------------------------------------------------------------------------------

class TsDriver : public FirmwareTest {
protected:
    void SetUp() override {
        call("sys_init");
        call("keypad_init");  // the delays are calibrated there, as at start-up
        call("lcd_init");
        font_ = bytes(addr("font"), 4096);
    }
    vb::TouchPanel &panel() { return *board().device<vb::TouchPanel>(); }
    std::vector<std::uint8_t> shown() { return board().device<vb::Lcd>()->panel(); }
    unsigned fb_pixel(unsigned x, unsigned y) {
        std::uint8_t b = 0;
        core().read_memory(addr("lcd_buffer") + y * 160 + x / 2, &b, 1);
        return x % 2 ? b & 0xf : b >> 4;
    }

    // A touch at (x, y) `at` from now, lifted `hold` later.
    void tap(unsigned x, unsigned y, vtime at, vtime hold) {
        vtime t = now() + at;
        board().sched().at(t, [this, x, y] { panel().touch_down(x, y); });
        board().sched().at(t + hold, [this] { panel().touch_up(); });
    }

    // The simulated user: for each step, waits until `ready` holds (looked at every ms), then
    // touches the point for 150 ms; `seen` runs just before the touch.
    struct Step {
        std::function<bool()> ready;
        unsigned x, y;
        std::function<void()> seen = {};
    };
    std::vector<Step> user_;
    std::size_t next_ = 0;
    void start_user(std::vector<Step> steps) {
        user_ = std::move(steps);
        next_ = 0;
        poll();
    }
    void poll() {
        board().sched().after(ms(1), [this] {
            if (next_ >= user_.size()) return;
            Step &s = user_[next_];
            if (!s.ready()) return poll();
            if (s.seen) s.seen();
            ++next_;
            panel().touch_down(s.x, s.y);
            board().sched().after(ms(150), [this] {
                panel().touch_up();
                poll();
            });
        });
    }
    std::function<bool()> marker_tl() {
        return [this] { return fb_pixel(0, 0) == 15 && fb_pixel(3, 3) == 15; };
    }
    std::function<bool()> marker_br() {
        return [this] { return fb_pixel(316, 236) == 15 && fb_pixel(319, 239) == 15; };
    }
    std::function<bool()> cross() {
        return [this] { return fb_pixel(155, 120) == 15 && fb_pixel(160, 125) == 15; };
    }
    // One calibration pass touching the corners at (1, 1) and (318, 238), then `check`.
    std::vector<Step> pass(unsigned cx, unsigned cy) {
        return {{marker_tl(), 1, 1}, {marker_br(), 318, 238}, {cross(), cx, cy}};
    }
    // Runs ts_init with the user's steps; fails the test unless every step was taken.
    void init_with(std::vector<Step> steps) {
        std::size_t n = steps.size();
        start_user(std::move(steps));
        call("ts_init", {}, seconds(30));
        EXPECT_EQ(next_, n) << "touches taken by the calibration";
    }

    // The driver's mapping with the calibration the corner touches give.
    struct Cal {
        int xmin, xmax, ymin, ymax;
    };
    Cal corner_cal() {
        auto &p = panel();
        return {p.x_reading(1), p.x_reading(318), p.y_reading(238), p.y_reading(1)};
    }
    static int map_x(const Cal &c, int v) {
        if (v < c.xmin) return 0;
        if (v > c.xmax) return 319;
        int q = (v - c.xmin) * 320 / (c.xmax - c.xmin);
        return q >= 320 ? 319 : q;
    }
    static int map_y(const Cal &c, int v) {
        if (v < c.ymin) return 239;
        if (v > c.ymax) return 0;
        int q = 239 - (v - c.ymin) * 240 / (c.ymax - c.ymin);
        return q < 0 ? 0 : q;
    }
    // The screen column whose touch maps to `want` (the first whose mapping reaches it).
    unsigned column_mapping_to(int want) {
        Cal c = corner_cal();
        for (unsigned x = 0; x < W; ++x)
            if (map_x(c, panel().x_reading(x)) >= want) return x;
        return W - 1;
    }
    unsigned row_mapping_to(int want) {  // the last row (top down) whose mapping is at most `want`
        Cal c = corner_cal();
        unsigned best = 0;
        for (unsigned y = 0; y < H; ++y)
            if (map_y(c, panel().y_reading(y)) <= want) best = y;
        return best;
    }

    std::uint16_t u16(std::uint32_t a) { return static_cast<std::uint16_t>(read32(a) & 0xffff); }

    std::vector<std::uint8_t> font_;
};

// ---- the mapping ---------------------------------------------------------------------------------

TEST_F(TsDriver, Sample2coordMapsAndClamps) {
    struct Case {
        std::uint16_t xmin, xmax, ymin, ymax, vx, vy, x, y;
    } cases[] = {
        {100, 900, 120, 880, 500, 500, 160, 119},
        {100, 900, 120, 880, 300, 700, 80, 56},
        {100, 900, 120, 880, 99, 881, 0, 0},
        {100, 900, 120, 880, 901, 119, 319, 239},
        {100, 900, 120, 880, 900, 120, 319, 239},
        {100, 900, 120, 880, 100, 880, 0, 0},
        {500, 500, 300, 300, 500, 300, 0, 239},    // equal values on both axes: no division
        {500, 500, 300, 300, 499, 301, 0, 0},      // and the clamps still apply
        {500, 500, 300, 300, 501, 299, 319, 239},
        {900, 100, 880, 120, 500, 500, 0, 239},    // corners swapped: the clamps decide
        {900, 100, 880, 120, 950, 50, 319, 239},
        {0, 1023, 0, 1023, 1023, 0, 319, 239},
    };
    // A division by zero would reach the run time's handler (which here just returns 0).
    int by_zero = 0;
    core().add_breakpoint(addr("__aeabi_idiv0"), [&by_zero] {
        ++by_zero;
        return false;
    });
    std::uint32_t px = scratch(4), py = scratch(4);
    for (const auto &c : cases) {
        set_var("Vxmin", c.xmin);
        set_var("Vxmax", c.xmax);
        set_var("Vymin", c.ymin);
        set_var("Vymax", c.ymax);
        write32(px, 0xffffffff);
        write32(py, 0xffffffff);
        call("ts_sample2coord", {c.vx, c.vy, px, py});
        EXPECT_EQ(u16(px), c.x) << "x of (" << c.vx << ", " << c.vy << ") with x " << c.xmin << ".." << c.xmax;
        EXPECT_EQ(u16(py), c.y) << "y of (" << c.vx << ", " << c.vy << ") with y " << c.ymin << ".." << c.ymax;
        EXPECT_EQ(read32(px) >> 16, 0xffffu) << "a 16-bit store";
    }
    EXPECT_EQ(by_zero, 0) << "divisions by zero";
}

// ---- the calibration -----------------------------------------------------------------------------

TEST_F(TsDriver, CalibrationShowsPromptsAndMarkersAndTakesTheCorners) {
    std::vector<std::vector<std::uint8_t>> screens;
    auto snap = [this, &screens] { screens.push_back(shown()); };
    init_with({{marker_tl(), 1, 1, snap}, {marker_br(), 318, 238, snap}, {cross(), 160, 120, snap}});

    // The screens as they stood when each marker was touched.
    Canvas want;
    want.text(font_, 10, 200, TITLE);
    want.text(font_, 10, 216, PROMPT1);
    want.marker(0, 0, true);
    ASSERT_EQ(screens.size(), 3u);
    EXPECT_EQ(first_difference(screens[0], want), "") << "top-left prompt";
    want.marker(0, 0, false);
    want.text(font_, 304, 216, "OK");
    want.text(font_, 10, 216, PROMPT2);  // its last cell is cut at the right edge
    want.marker(316, 236, true);
    EXPECT_EQ(first_difference(screens[1], want), "") << "bottom-right prompt";
    want.marker(316, 236, false);
    want.text(font_, 288, 216, "OK");
    want.text(font_, 10, 216, PROMPT3);
    want.cross(true);
    EXPECT_EQ(first_difference(screens[2], want), "") << "cross prompt";

    Cal c = corner_cal();
    EXPECT_EQ(var("Vxmin"), unsigned(c.xmin));
    EXPECT_EQ(var("Vxmax"), unsigned(c.xmax));
    EXPECT_EQ(var("Vymin"), unsigned(c.ymin));
    EXPECT_EQ(var("Vymax"), unsigned(c.ymax));
    // Afterwards: screen cleared, output off, converter off.
    EXPECT_EQ(call("ts_status"), OFF);
    EXPECT_EQ(call("lcd_status"), OFF);
    EXPECT_EQ(call("adc_status"), OFF);
    auto buf = bytes(addr("lcd_buffer"), 38400);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 38400);
}

TEST_F(TsDriver, CheckTouchOffTheCrossRepeatsTheCalibration) {
    // The check touches that map exactly to the edges of the allowed square pass at once...
    struct Case {
        int want_x, want_y;
        bool passes;
    } cases[] = {{165, 115, true}, {155, 125, true}, {166, 120, false}, {160, 114, false}, {154, 120, false}};
    for (const auto &c : cases) {
        unsigned cx = column_mapping_to(c.want_x), cy = row_mapping_to(c.want_y);
        Cal cal = corner_cal();
        ASSERT_EQ(map_x(cal, panel().x_reading(cx)), c.want_x) << "no column maps to " << c.want_x;
        ASSERT_EQ(map_y(cal, panel().y_reading(cy)), c.want_y) << "no row maps to " << c.want_y;
        std::vector<std::uint8_t> again;
        auto steps = pass(cx, cy);
        if (!c.passes) {
            // ...the others start again from a cleared screen with the first prompt.
            auto more = pass(160, 120);
            more[0].seen = [this, &again] { again = shown(); };
            steps.insert(steps.end(), more.begin(), more.end());
        }
        init_with(steps);
        if (!c.passes) {
            Canvas want;
            want.text(font_, 10, 200, TITLE);
            want.text(font_, 10, 216, PROMPT1);
            want.marker(0, 0, true);
            EXPECT_EQ(first_difference(again, want), "") << "after a check at (" << c.want_x << ", " << c.want_y << ")";
        }
    }
}

// ---- the touch routines --------------------------------------------------------------------------

class TsCalibrated : public TsDriver {
protected:
    void SetUp() override {
        TsDriver::SetUp();
        init_with(pass(160, 120));
        call("ts_on");
    }
};

void expect_near_time(vtime got, vtime want, vtime tol, const std::string &what) {
    EXPECT_GE(got + tol, want) << what << ": " << got / us(1) << " us";
    EXPECT_LE(got, want + tol) << what << ": " << got / us(1) << " us";
}

TEST_F(TsCalibrated, WaitDownAndWaitUpReturnWhenTheySay) {
    tap(100, 100, ms(50), ms(500));
    auto r = timed_call("ts_wait_down", {}, seconds(10));
    expect_near_time(r.took, ms(70), ms(1), "wait_down: 20 ms after the touch");
    EXPECT_TRUE(panel().touched());
    call("sw_delay_ms", {500});  // (a run here would run main, which is not part of the driver)
    tap(100, 100, ms(50), ms(300));
    r = timed_call("ts_wait_up", {}, seconds(10));
    expect_near_time(r.took, ms(350), ms(1), "wait_up: at the release");
}

TEST_F(TsCalibrated, TouchesBecomeScreenCoordinates) {
    std::uint32_t px = scratch(4), py = scratch(4), pms = scratch(4);
    struct Point {
        unsigned x, y;
    } points[] = {{160, 120}, {20, 30}, {300, 220}, {1, 238}, {318, 1}};
    for (const auto &p : points) {
        tap(p.x, p.y, ms(30), ms(200));
        call("ts_getpos", {px, py});
        EXPECT_NEAR(u16(px), p.x, 1) << "x of (" << p.x << ", " << p.y << ")";
        EXPECT_NEAR(u16(py), p.y, 1) << "y of (" << p.x << ", " << p.y << ")";
    }
    tap(40, 200, ms(30), ms(750));
    call("ts_getpostime", {px, py, pms});
    EXPECT_NEAR(u16(px), 40, 1);
    EXPECT_NEAR(u16(py), 200, 1);
    EXPECT_NEAR(u16(pms), 750, 3) << "from the touch seen to the release seen";
}

TEST_F(TsCalibrated, TimeoutGetposCoversTouchAndRelease) {
    struct Case {
        std::uint32_t ms;
        vtime touch_at, hold;  // hold 0: no touch
        std::uint32_t result;
        bool coords;  // the point is stored
        vtime took, tol;
    } cases[] = {
        {1000, 0, 0, TS_TIMEOUT, false, ms(1000), ms(3)},
        {1000, ms(100), ms(300), TS_OK, true, ms(400), ms(3)},
        {500, ms(100), ms(1000), TS_TIMEOUT, true, ms(500), ms(3)},  // held past it
        {0, 0, 0, TS_TIMEOUT, false, ms(1), us(300)},                // taken as 1 ms
        {7000, 0, 0, TS_TIMEOUT, false, ms(6553), ms(10)},           // taken as 6553 ms
    };
    std::uint32_t px = scratch(4), py = scratch(4);
    for (const auto &c : cases) {
        write32(px, 0xffff);
        write32(py, 0xffff);
        if (c.hold) tap(250, 40, c.touch_at, c.hold);
        auto r = timed_call("ts_timeout_getpos", {px, py, c.ms}, seconds(10));
        EXPECT_EQ(r.r0, c.result) << c.ms << " ms";
        expect_near_time(r.took, c.took, c.tol, std::to_string(c.ms) + " ms");
        if (c.coords) {
            EXPECT_NEAR(u16(px), 250, 1);
            EXPECT_NEAR(u16(py), 40, 1);
        } else {
            EXPECT_EQ(u16(px), 0);
            EXPECT_EQ(u16(py), 0);
        }
        run_for(ms(1100));
    }
}

}  // namespace
