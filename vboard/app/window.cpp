// The interactive window of the virtual board (see window.h).
#include "app/window.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "core/format.h"
#include "core/shared_library.h"
#include "machine/board.h"
#include "machine/snapshot.h"
#include "app/record/screenshot.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/pushbuttons.h"
#include "devices/segs.h"
#include "devices/touchpanel.h"
#include "app/gdbstub.h"
#include "app/gdb_target.h"
#include "app/scenario/panel_text.h"
#include "app/scenario/board_target.h"

namespace vb {

namespace {

constexpr vtime SLICE = Window::SLICE;
// The window is redrawn 30 times a second at most: the panel's picture alone costs a couple of
// milliseconds to fetch, time the board's run needs more.
constexpr auto FRAME = std::chrono::milliseconds(33);
// Running behind the wall clock by more than this, the pacing gives up catching up.
constexpr auto MAX_LAG = std::chrono::milliseconds(200);
constexpr unsigned LEFT_LED_PIN = 9, RIGHT_LED_PIN = 10;  // port B, lit at 0
constexpr std::size_t CONSOLE_KEEP = 200;                   // lines kept
constexpr int CONSOLE_ROWS = 10;                            // lines shown

// Colours, 0xRRGGBB.
constexpr std::uint32_t BACKGROUND = 0x2b2f36, BEZEL = 0x111316, KEY = 0xd9d9d0, KEY_DOWN = 0x7fa4d0,
                        KEY_TEXT = 0x1d1d1d, LED_ON = 0xff3b2f, LED_OFF = 0x4a2222, SEG_ON = 0xff4a1c,
                        SEG_OFF = 0x2e1714, DIGIT_BACK = 0x0c0c0c, CONTROL = 0x4d5563, CONTROL_TEXT = 0xf0f0f0,
                        TEXT = 0xd8dde5, DIM_TEXT = 0x8d96a3, ALERT = 0xff6b5e, CONSOLE_BACK = 0x15181c,
                        CONSOLE_TEXT = 0x9fe0a0, TOUCH_MARK = 0x2f7fff;

// The interface's own font: 5x7 glyphs of the printable ASCII characters, one byte a row (bit 4
// the leftmost column), top row first.
constexpr int GLYPH_W = 5, GLYPH_H = 7, GLYPH_ADVANCE = 6, LINE_ADVANCE = 9;
constexpr std::uint8_t GLYPHS[95][7] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // ' '
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x00, 0x04},  // !
    {0x0a, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00},  // "
    {0x0a, 0x0a, 0x1f, 0x0a, 0x1f, 0x0a, 0x0a},  // #
    {0x04, 0x0f, 0x14, 0x0e, 0x05, 0x1e, 0x04},  // $
    {0x18, 0x19, 0x02, 0x04, 0x08, 0x13, 0x03},  // %
    {0x0c, 0x12, 0x14, 0x08, 0x15, 0x12, 0x0d},  // &
    {0x04, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // '
    {0x02, 0x04, 0x08, 0x08, 0x08, 0x04, 0x02},  // (
    {0x08, 0x04, 0x02, 0x02, 0x02, 0x04, 0x08},  // )
    {0x00, 0x04, 0x15, 0x0e, 0x15, 0x04, 0x00},  // *
    {0x00, 0x04, 0x04, 0x1f, 0x04, 0x04, 0x00},  // +
    {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08},  // ,
    {0x00, 0x00, 0x00, 0x1f, 0x00, 0x00, 0x00},  // -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x0c},  // .
    {0x00, 0x01, 0x02, 0x04, 0x08, 0x10, 0x00},  // /
    {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e},  // 0
    {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e},  // 1
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f},  // 2
    {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e},  // 3
    {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02},  // 4
    {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e},  // 5
    {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e},  // 6
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},  // 7
    {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e},  // 8
    {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c},  // 9
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x0c, 0x00},  // :
    {0x00, 0x0c, 0x0c, 0x00, 0x0c, 0x04, 0x08},  // ;
    {0x02, 0x04, 0x08, 0x10, 0x08, 0x04, 0x02},  // <
    {0x00, 0x00, 0x1f, 0x00, 0x1f, 0x00, 0x00},  // =
    {0x08, 0x04, 0x02, 0x01, 0x02, 0x04, 0x08},  // >
    {0x0e, 0x11, 0x01, 0x02, 0x04, 0x00, 0x04},  // ?
    {0x0e, 0x11, 0x01, 0x0d, 0x15, 0x15, 0x0e},  // @
    {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11},  // A
    {0x1e, 0x11, 0x11, 0x1e, 0x11, 0x11, 0x1e},  // B
    {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e},  // C
    {0x1c, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1c},  // D
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x1f},  // E
    {0x1f, 0x10, 0x10, 0x1e, 0x10, 0x10, 0x10},  // F
    {0x0e, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0f},  // G
    {0x11, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11},  // H
    {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e},  // I
    {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0c},  // J
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11},  // K
    {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1f},  // L
    {0x11, 0x1b, 0x15, 0x15, 0x11, 0x11, 0x11},  // M
    {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},  // N
    {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e},  // O
    {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10},  // P
    {0x0e, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0d},  // Q
    {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11},  // R
    {0x0f, 0x10, 0x10, 0x0e, 0x01, 0x01, 0x1e},  // S
    {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // T
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e},  // U
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x0a, 0x04},  // V
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0a},  // W
    {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11},  // X
    {0x11, 0x11, 0x11, 0x0a, 0x04, 0x04, 0x04},  // Y
    {0x1f, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1f},  // Z
    {0x0e, 0x08, 0x08, 0x08, 0x08, 0x08, 0x0e},  // [
    {0x00, 0x10, 0x08, 0x04, 0x02, 0x01, 0x00},  // backslash
    {0x0e, 0x02, 0x02, 0x02, 0x02, 0x02, 0x0e},  // ]
    {0x04, 0x0a, 0x11, 0x00, 0x00, 0x00, 0x00},  // ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1f},  // _
    {0x08, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00},  // `
    {0x00, 0x00, 0x0e, 0x01, 0x0f, 0x11, 0x0f},  // a
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x1e},  // b
    {0x00, 0x00, 0x0e, 0x10, 0x10, 0x11, 0x0e},  // c
    {0x01, 0x01, 0x0d, 0x13, 0x11, 0x11, 0x0f},  // d
    {0x00, 0x00, 0x0e, 0x11, 0x1f, 0x10, 0x0e},  // e
    {0x06, 0x09, 0x08, 0x1c, 0x08, 0x08, 0x08},  // f
    {0x00, 0x0f, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // g
    {0x10, 0x10, 0x16, 0x19, 0x11, 0x11, 0x11},  // h
    {0x04, 0x00, 0x0c, 0x04, 0x04, 0x04, 0x0e},  // i
    {0x02, 0x00, 0x06, 0x02, 0x02, 0x12, 0x0c},  // j
    {0x10, 0x10, 0x12, 0x14, 0x18, 0x14, 0x12},  // k
    {0x0c, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e},  // l
    {0x00, 0x00, 0x1a, 0x15, 0x15, 0x11, 0x11},  // m
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x00, 0x00, 0x0e, 0x11, 0x11, 0x11, 0x0e},  // o
    {0x00, 0x00, 0x1e, 0x11, 0x1e, 0x10, 0x10},  // p
    {0x00, 0x00, 0x0d, 0x13, 0x0f, 0x01, 0x01},  // q
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
    {0x00, 0x00, 0x0e, 0x10, 0x0e, 0x01, 0x1e},  // s
    {0x08, 0x08, 0x1c, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0d},  // u
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x0a, 0x04},  // v
    {0x00, 0x00, 0x11, 0x11, 0x15, 0x15, 0x0a},  // w
    {0x00, 0x00, 0x11, 0x0a, 0x04, 0x0a, 0x11},  // x
    {0x00, 0x00, 0x11, 0x11, 0x0f, 0x01, 0x0e},  // y
    {0x00, 0x00, 0x1f, 0x02, 0x04, 0x08, 0x1f},  // z
    {0x02, 0x04, 0x04, 0x08, 0x04, 0x04, 0x02},  // {
    {0x04, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},  // |
    {0x08, 0x04, 0x04, 0x02, 0x04, 0x04, 0x08},  // }
    {0x00, 0x00, 0x08, 0x15, 0x02, 0x00, 0x00},  // ~
};

// The latch bits of the segments a, b, c, d, e, f, g and the point. The fatal-error loop writes
// 0x70, which lights the five segments of an "E" (a, d, e, f, g) and leaves b, c and the point
// dark; 0xff darkens everything.
constexpr unsigned SEGMENT_BITS[8] = {7, 6, 5, 3, 2, 0, 1, 4};

SDL_Rect sdl(const Window::Rect &r) { return SDL_Rect{r.x, r.y, r.w, r.h}; }

void colour(SDL_Renderer *ren, std::uint32_t rgb) {
    SDL_SetRenderDrawColor(ren, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff, 0xff);
}

}  // namespace

#ifndef QARN_DEMO_RIDE
#define QARN_DEMO_RIDE ""
#endif
std::filesystem::path default_demo_ride() { return QARN_DEMO_RIDE; }

unsigned segment_bit(SegmentBar s) { return SEGMENT_BITS[s]; }
bool segment_lit(std::uint8_t latch, SegmentBar s) { return !((latch >> SEGMENT_BITS[s]) & 1); }

bool display_named() {
    const char *x = std::getenv("DISPLAY"), *wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

bool display_available(std::string *why) {
    const char *x = std::getenv("DISPLAY"), *wl = std::getenv("WAYLAND_DISPLAY");
    if (!display_named()) {
        if (why) *why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
        return false;
    }
    try {  // (SDL is loaded for this)
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    } catch (const LibraryMissing &e) {
        if (why) *why = e.what();
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (why) *why = std::string("SDL cannot open the display: ") + SDL_GetError();
        return false;
    }
    // When no X server or compositor answers, SDL falls back to drivers that draw into memory:
    // a window there is seen by nobody, and a run in it would never end.
    const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    if (driver == "offscreen" || driver == "dummy" || driver.empty()) {
        if (why) {
            std::string named = x && *x ? std::string("DISPLAY=") + x : std::string("WAYLAND_DISPLAY=") + wl;
            *why = "nothing answers at " + named + " (SDL could start only its " +
                   (driver.empty() ? std::string("no") : driver) + " video driver, which shows nothing)";
        }
        return false;
    }
    return true;
}

// The scenario runner's board while a scenario plays in the window. The board looks at the
// step's condition at every poll of its runs; the window lives there (events, drawing, pacing,
// pause) once a slice of virtual time has gone by. Cutting the waits into slices instead
// would move the polls, and with them the moments a waiting step sees its condition: the run
// would differ from the same scenario headless.
class WindowTarget : public GdbTarget {
public:
    explicit WindowTarget(Window &w) : GdbTarget(w.board_, w.opt_.gdb), w_(w), next_(w.board_.now()) {}

    std::string halted() const override { return reason(); }
    std::string stopped() const override {
        const std::string why = outside();
        return why.empty() ? GdbTarget::stopped() : why;
    }

    // The window stays live while the steps run: its events are handled and it is drawn every
    // slice of virtual time; while it is paused the run waits here (N lets one slice through).
    // Under GDB the runs go through the stub as well.
    bool run_until(vtime deadline, const std::function<bool()> &cond) override {
        serve();
        return GdbTarget::run_until(deadline, [&] {
            serve();
            return cond && cond();
        });
    }

    // A loaded state moves the clock: the pacing and the console start again from it.
    std::string load_state(const std::filesystem::path &path) override {
        std::string err = BoardTarget::load_state(path);
        if (err.empty()) {
            w_.restart_view();
            next_ = w_.board_.now();
        }
        return err;
    }

private:
    void serve() {
        if (w_.board_.now() < next_) return;
        w_.pump();
        next_ = w_.board_.now() + SLICE;
        while (w_.paused_ && reason().empty()) {
            if (w_.steps_requested_) {  // one slice, then paused again
                --w_.steps_requested_;
                break;
            }
            w_.pump();
        }
    }

    // What ends the run from outside the scenario.
    std::string outside() const {
        if (w_.closed_) return "the window was closed";
        if (w_.opt_.gdb && w_.opt_.gdb->killed()) return "the debugger ended the run";
        if (w_.stop_demo_) return "the scenario was stopped from the window";
        if (w_.opt_.interrupted && w_.opt_.interrupted()) return "the run was interrupted";
        return {};
    }
    std::string reason() const {
        const std::string why = outside();
        return why.empty() ? GdbTarget::halted() : why;
    }

    Window &w_;
    vtime next_;
};

Window::Window(Board &board, WindowOptions opt) : board_(board), opt_(std::move(opt)) {
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        throw std::runtime_error(std::string("SDL cannot open the display: ") + SDL_GetError());
    scale_ = opt_.scale ? opt_.scale : 2;
    speed_index_ = opt_.fast ? 3 : 0;
    layout();
    // A scale the screen cannot hold (with room for the title bar) comes down to one it can.
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        const unsigned asked = scale_;
        while (scale_ > 1 && (usable.w < width_ || usable.h < height_ + 40)) {
            --scale_;
            layout();
        }
        if (scale_ != asked && opt_.scale)
            notice_ = "--scale " + std::to_string(asked) + " does not fit the screen (" + std::to_string(usable.w) +
                      "x" + std::to_string(usable.h) + "): the window uses --scale " + std::to_string(scale_);
    }
    win_ = SDL_CreateWindow("Qarn - virtual S3CEV40", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width_,
                            height_, SDL_WINDOW_SHOWN);
    if (win_) {
        ren_ = SDL_CreateRenderer(win_, -1, SDL_RENDERER_ACCELERATED);
        if (!ren_) ren_ = SDL_CreateRenderer(win_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (ren_)
        panel_tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                       Lcd::PANEL_WIDTH, Lcd::PANEL_HEIGHT);
    if (!panel_tex_) {
        std::string why = SDL_GetError();
        if (ren_) SDL_DestroyRenderer(ren_);
        if (win_) SDL_DestroyWindow(win_);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        throw std::runtime_error("SDL cannot open the window: " + why);
    }
    SDL_SetTextureScaleMode(panel_tex_, SDL_ScaleModeNearest);
    make_font();
    if (opt_.gdb) opt_.gdb->set_idle([this] { return gdb_idle(); });
    message_ = "0-9 a-f: keypad  arrows: buttons  space: pause  +/-: speed  ? or h: all keys";
    lines_.emplace_back();
    record_start_ = board_.now();
    reanchor();
    draw();
}

Window::~Window() {
    if (opt_.gdb) opt_.gdb->set_idle(nullptr);
    release_inputs();
    if (font_tex_) SDL_DestroyTexture(font_tex_);
    SDL_DestroyTexture(panel_tex_);
    SDL_DestroyRenderer(ren_);
    SDL_DestroyWindow(win_);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

std::uint32_t Window::id() const { return SDL_GetWindowID(win_); }

// ---- layout: in units of the scale ----------------------------------------------------------

void Window::layout() {
    const int u = ui_ = static_cast<int>(std::max(1u, scale_));
    const int m = 8 * u;
    panel_ = {m, m, static_cast<int>(Lcd::PANEL_WIDTH * scale_), static_cast<int>(Lcd::PANEL_HEIGHT * scale_)};
    const int x0 = panel_.x + panel_.w + 12 * u;
    for (unsigned code = 0; code < 16; ++code)
        keys_[code] = {x0 + static_cast<int>(code % 4) * 32 * u, m + static_cast<int>(code / 4) * 32 * u, 28 * u, 28 * u};
    buttons_[0] = {x0, m + 132 * u, 60 * u, 22 * u};
    buttons_[1] = {x0 + 64 * u, m + 132 * u, 60 * u, 22 * u};
    leds_[0] = {x0 + 4 * u, m + 166 * u, 14 * u, 14 * u};
    leds_[1] = {x0 + 34 * u, m + 166 * u, 14 * u, 14 * u};
    digit_ = {x0 + 82 * u, m + 160 * u, 24 * u, 40 * u};
    // The digit's seven bars a..g and its point.
    const Rect &d = digit_;
    const int t = 3 * u, lx = d.x + 3 * u, bw = 14 * u;
    const int top = d.y + 3 * u, mid = d.y + d.h / 2 - t / 2, bottom = d.y + d.h - 3 * u - t;
    bars_[SEG_A] = {lx + t, top, bw - 2 * t, t};
    bars_[SEG_B] = {lx + bw - t, top + t, t, mid - top - t};
    bars_[SEG_C] = {lx + bw - t, mid + t, t, bottom - mid - t};
    bars_[SEG_D] = {lx + t, bottom, bw - 2 * t, t};
    bars_[SEG_E] = {lx, mid + t, t, bottom - mid - t};
    bars_[SEG_F] = {lx, top + t, t, mid - top - t};
    bars_[SEG_G] = {lx + t, mid, bw - 2 * t, t};
    bars_[SEG_DP] = {lx + bw + 2 * u, bottom, t, t};
    for (int i = 0; i < 4; ++i) controls_[i] = {x0 + i * 31 * u, m + 212 * u, 30 * u, 20 * u};
    width_ = x0 + 124 * u + m;
    const int below = std::max(panel_.y + panel_.h, controls_[3].y + controls_[3].h) + 6 * u;
    status_ = {m, below, width_ - 2 * m, 2 * LINE_ADVANCE * u};
    console_ = {m, status_.y + status_.h + 3 * u, width_ - 2 * m, (CONSOLE_ROWS * LINE_ADVANCE + 4) * u};
    height_ = console_.y + console_.h + m;
}

// ---- running ---------------------------------------------------------------------------------

Window::End Window::run() {
    reanchor();
    auto end = [&]() -> End {
        if (opt_.gdb && opt_.gdb->killed()) return End::Killed;
        if (opt_.interrupted && opt_.interrupted()) return End::Interrupted;
        if (board_.now() >= opt_.until) {
            if (opt_.gdb) opt_.gdb->finish();
            return End::Until;
        }
        if (closed_) {
            if (opt_.gdb) opt_.gdb->finish();
            return board_.core().halted().empty() ? End::Closed : End::Halted;
        }
        return End::Closed;
    };
    if (!wait_for_gdb()) return end();
    if (opt_.play_demo) play_demo(false);
    for (;;) {
        if (opt_.gdb && opt_.gdb->killed()) return end();
        if (opt_.interrupted && opt_.interrupted()) return end();
        if (board_.now() >= opt_.until) return end();
        if (!step()) return end();
    }
}

// Under GDB the board stands at its first instruction until GDB connects; the window meanwhile
// shows where to connect. False when the window was closed (or the run interrupted) first.
bool Window::wait_for_gdb() {
    if (!opt_.gdb || gdb_seen_) return true;
    const std::string where = "waiting for GDB: target remote :" + std::to_string(opt_.gdb->port());
    message_ = where;
    // (a GDB that connects and detaches within one service has been there all the same)
    const unsigned before = opt_.gdb->connections();
    while (opt_.gdb->connections() == before) {
        if (closed_ || opt_.gdb->killed() || (opt_.interrupted && opt_.interrupted())) return false;
        opt_.gdb->service();
        if (opt_.gdb->connections() != before) break;
        pump();
    }
    gdb_seen_ = gdb_connected_shown_ = true;
    message_ = "GDB connected: the board runs when GDB continues it";
    follow_gdb();
    reanchor();
    // Serves GDB while it holds the target; the window stays live meanwhile (gdb_idle).
    opt_.gdb->service();
    return !closed_;
}

// While GDB holds the target: the window's events and drawing, virtual time standing still.
bool Window::gdb_idle() {
    if (closed_) return false;
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    follow_gdb();
    follow_console();
    const auto now = Clock::now();
    if (now - last_draw_ >= FRAME) {
        draw();
        last_draw_ = now;
    }
    reanchor();
    return !closed_;
}

bool Window::step() {
    if (closed_) return false;
    if (!wait_for_gdb()) return false;
    run_slice();
    pump();
    if (demo_requested_) {
        demo_requested_ = false;
        play_demo(true);
    }
    return !closed_;
}

void Window::run_slice() {
    if (paused_) {
        if (steps_requested_ == 0) return;
        --steps_requested_;
    }
    if (!board_.core().halted().empty() || board_.now() >= opt_.until) return;
    // The slice ends early where a short press is to be let go.
    const vtime deadline = std::min({board_.now() + SLICE, opt_.until, next_release()});
    if (opt_.gdb)
        board_.core().run_until(
            [&] {
                opt_.gdb->service();
                return opt_.gdb->killed() || closed_;
            },
            deadline, us(100));
    else
        board_.core().run_until(deadline);
    release_due();
}

// The message line follows GDB's coming and going (a detach lets the board run freely).
void Window::follow_gdb() {
    if (!opt_.gdb || !gdb_seen_ || opt_.gdb->connected() == gdb_connected_shown_) return;
    gdb_connected_shown_ = opt_.gdb->connected();
    message_ = gdb_connected_shown_ ? "GDB connected again"
                                    : "GDB detached: the board runs freely; another GDB may connect (target remote :" +
                                          std::to_string(opt_.gdb->port()) + ")";
}

void Window::pump() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) handle(e);
    follow_gdb();
    release_due();
    follow_console();
    const auto now = Clock::now();
    const bool idle = paused_ || !board_.core().halted().empty() || board_.now() >= opt_.until;
    // Paused, the board does not run: GDB's packets (Ctrl-C) are looked at here.
    if (idle && opt_.gdb && gdb_seen_) opt_.gdb->service();
    if (idle || now - last_draw_ >= FRAME) {
        draw();
        last_draw_ = now;
    }
    measure_speed();
    if (idle) {
        if (!steps_requested_) std::this_thread::sleep_for(opt_.idle_wait);
        reanchor();
    } else if (speed() != 0) {
        pace();
    }
}

void Window::reanchor() {
    anchor_wall_ = speed_wall_ = Clock::now();
    anchor_virtual_ = speed_virtual_ = board_.now();
    speed_known_ = false;
}

// Sleep until the wall clock reaches the virtual time; running behind, start afresh from now
// rather than race to catch up.
void Window::pace() {
    const auto ahead = std::chrono::nanoseconds((board_.now() - anchor_virtual_) / PS_PER_NS / speed());
    const auto target = anchor_wall_ + std::chrono::duration_cast<Clock::duration>(ahead);
    const auto now = Clock::now();
    if (target > now) std::this_thread::sleep_until(target);
    else if (now - target > MAX_LAG) {
        anchor_wall_ = now;
        anchor_virtual_ = board_.now();
    }
}

void Window::measure_speed() {
    const auto now = Clock::now();
    const auto wall = std::chrono::duration<double>(now - speed_wall_).count();
    if (wall < 0.5) return;
    const double virt = static_cast<double>(board_.now() - speed_virtual_) / static_cast<double>(PS_PER_S);
    speed_ = virt / wall;
    speed_known_ = true;
    speed_wall_ = now;
    speed_virtual_ = board_.now();
}

scenario::Result Window::play(const scenario::Scenario &sc, scenario::RunOptions ro) {
    if (ro.until == NEVER) ro.until = opt_.until;
    if (ro.out_dir.empty()) ro.out_dir = opt_.out;
    if (!wait_for_gdb()) {
        scenario::Result r;
        r.end = board_.now();
        r.message = "the window was closed while waiting for GDB";
        return r;
    }
    WindowTarget t(*this);
    target_ = &t;
    reanchor();
    scenario::Result r = run_restarting(t, sc, ro, [this] {
        message_ = "GDB reset the board: the scenario starts again from its first step";
    });
    target_ = nullptr;
    stop_demo_ = false;
    reanchor();
    return r;
}

void Window::hold(const scenario::Result &r) {
    outcome_.clear();
    outcome_ok_ = r.ok && !r.cut;
    std::string m = r.message;
    for (std::size_t start = 0; start <= m.size();) {
        std::size_t end = m.find('\n', start);
        if (end == std::string::npos) end = m.size();
        outcome_.push_back(m.substr(start, end - start));
        start = end + 1;
    }
    message_ = std::string(outcome_ok_ ? "the scenario passed" : r.rejected ? "the scenario was refused"
                           : !r.stopped.empty() ? "the scenario was stopped" : r.cut ? "the scenario was cut short"
                                                                                     : "the scenario failed") +
               ": the board stands where it ended; close the window (Q, Escape) to end";
    release_inputs();
    paused_ = true;
    while (!closed_ && !(opt_.interrupted && opt_.interrupted())) pump();
}

void Window::play_demo(bool reset) {
    if (playing()) return;
    std::error_code ec;
    if (opt_.demo.empty() || !std::filesystem::is_regular_file(opt_.demo, ec)) {
        message_ = "no demo ride at " + (opt_.demo.empty() ? std::string("(none given)") : opt_.demo.string()) +
                   " (see --demo)";
        return;
    }
    scenario::Scenario sc;
    try {
        sc = scenario::parse_file(opt_.demo);
    } catch (const scenario::Error &e) {
        message_ = e.what();
        return;
    }
    release_inputs();
    if (reset) board_.core().reset();
    paused_ = false;
    // The recording starts afresh: the ride, then what follows it.
    events_.clear();
    record_include_ = std::filesystem::absolute(opt_.demo).lexically_normal().string();
    record_state_.clear();
    message_ = "playing the demo ride " + opt_.demo.filename().string() + " (R stops it, ? or H: the keys)";
    const scenario::Result r = play(sc);
    record_start_ = board_.now();
    // Stopped partway (R, the control, the window closed): what follows starts from the board as
    // the ride left it, saved here, and not from the whole ride.
    std::string saved;
    if (!r.stopped.empty() && opt_.record) {
        const std::filesystem::path path = opt_.out / "qarn-demo-stopped.qst";
        std::error_code ec;
        std::filesystem::create_directories(opt_.out, ec);
        std::string error;
        if (save_state_file(board_, path.string(), error)) {
            record_include_.clear();
            record_state_ = std::filesystem::absolute(path).lexically_normal().string();
            saved = "; the recording goes on from " + path.string();
        } else {
            saved = "; " + error;
        }
    }
    if (opt_.demo_done) opt_.demo_done(sc, r);
    if (closed_) return;
    message_ = r.ok ? "the demo ride is over"
               : !r.stopped.empty() ? "demo ride stopped at " + seconds_text(r.end, 3) + " after " +
                                          std::to_string(r.steps_done) + " of " + std::to_string(sc.steps.size()) +
                                          " steps" + saved
                                    : "demo ride: " + r.message;
}

// ---- inputs ----------------------------------------------------------------------------------

void Window::handle(const SDL_Event &e) {
    switch (e.type) {
    case SDL_QUIT:
        closed_ = true;
        break;
    case SDL_WINDOWEVENT:
        if (e.window.event == SDL_WINDOWEVENT_CLOSE) closed_ = true;
        if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            // Keys held on the keyboard would never see their release.
            for (unsigned code = 0; code < 16; ++code)
                if (kb_keys_ >> code & 1) set_keypad(code, false, false);
            for (bool right : {false, true})
                if (kb_buttons_[right]) set_button(right, false, false);
        }
        break;
    case SDL_KEYDOWN:
        if (!e.key.repeat) key_event(e.key.keysym.sym, true);
        break;
    case SDL_KEYUP:
        key_event(e.key.keysym.sym, false);
        break;
    case SDL_MOUSEBUTTONDOWN:
        if (e.button.button == SDL_BUTTON_LEFT) mouse_down(e.button.x, e.button.y);
        if (e.button.button == SDL_BUTTON_RIGHT && panel_.contains(e.button.x, e.button.y))
            copy_step(e.button.x, e.button.y);
        break;
    case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) mouse_up();
        break;
    case SDL_MOUSEMOTION:
        if (touching_) touch_at(e.motion.x, e.motion.y);
        hover_ = panel_.contains(e.motion.x, e.motion.y);
        hover_x_ = (e.motion.x - panel_.x) / static_cast<int>(scale_);
        hover_y_ = (e.motion.y - panel_.y) / static_cast<int>(scale_);
        break;
    default:
        break;
    }
}

void Window::key_event(int sym, bool down) {
    if (sym >= SDLK_0 && sym <= SDLK_9) return set_keypad(static_cast<unsigned>(sym - SDLK_0), down, false);
    if (sym >= SDLK_a && sym <= SDLK_f) return set_keypad(static_cast<unsigned>(sym - SDLK_a + 10), down, false);
    if (sym == SDLK_LEFT) return set_button(false, down, false);
    if (sym == SDLK_RIGHT) return set_button(true, down, false);
    if (!down) return;
    switch (sym) {
    case SDLK_SPACE:
    case SDLK_p: control(Control::Pause); break;
    case SDLK_s: control(Control::Screenshot); break;
    case SDLK_r: control(Control::Demo); break;
    case SDLK_n:
        if (paused_) ++steps_requested_;  // each press one slice, however quick the presses
        else message_ = "N runs one slice of 10 ms while paused (space pauses)";
        break;
    case SDLK_PLUS:
    case SDLK_EQUALS:
    case SDLK_KP_PLUS: speed_step(+1); break;
    case SDLK_MINUS:
    case SDLK_KP_MINUS: speed_step(-1); break;
    case SDLK_h:
    case SDLK_QUESTION:
    case SDLK_SLASH: legend_ = !legend_; break;
    case SDLK_q:
    case SDLK_ESCAPE: closed_ = true; break;
    case SDLK_F5:
    case SDLK_F6:
    case SDLK_F7:
    case SDLK_F9: state_key(sym); break;
    default: break;
    }
}

// After a load: the console, the alerts and the pacing start again from the board.
void Window::restart_view() {
    console_pos_ = 0;
    lines_.assign(1, std::string());
    halted_shown_ = false;
    reanchor();
}

// The save slots. A loaded board holds its own inputs: what the window held is let go of
// without touching the board, and the console and the pacing start again from the board.
void Window::state_key(int sym) {
    if (sym == SDLK_F6 || sym == SDLK_F7) {
        message_ = slots_.select(sym == SDLK_F6 ? -1 : 1);
        return;
    }
    if (sym == SDLK_F5) {
        message_ = slots_.save(board_);
        return;
    }
    if (playing()) {
        message_ = "a state loads only while no scenario plays";
        return;
    }
    bool loaded = false;
    message_ = slots_.load(board_, loaded);
    if (!loaded) return;
    kb_keys_ = 0;
    mouse_key_ = mouse_button_ = -1;
    kb_buttons_[0] = kb_buttons_[1] = false;
    touching_ = false;
    restart_view();
    // The recording starts afresh from the loaded board.
    events_.clear();
    record_include_.clear();
    record_state_ = std::filesystem::absolute(slots_.path(slots_.current())).lexically_normal().string();
    record_start_ = board_.now();
}

void Window::mouse_down(int x, int y) {
    if (panel_.contains(x, y)) {
        touching_ = true;
        return touch_at(x, y);
    }
    for (unsigned code = 0; code < 16; ++code)
        if (keys_[code].contains(x, y)) {
            mouse_key_ = static_cast<int>(code);
            return set_keypad(code, true, true);
        }
    for (int side = 0; side < 2; ++side)
        if (buttons_[side].contains(x, y)) {
            mouse_button_ = side;
            return set_button(side == 1, true, true);
        }
    for (int c = 0; c < 4; ++c)
        if (controls_[c].contains(x, y)) return control(static_cast<Control>(c));
}

void Window::mouse_up() {
    if (touching_) {
        touching_ = false;
        apply(Input::Touch, 0, false);
    }
    if (mouse_key_ >= 0) {
        const unsigned code = static_cast<unsigned>(mouse_key_);
        mouse_key_ = -1;
        set_keypad(code, false, true);
    }
    if (mouse_button_ >= 0) {
        const bool right = mouse_button_ == 1;
        mouse_button_ = -1;
        set_button(right, false, true);
    }
}

// The finger follows the mouse; off the panel it stays at the nearest edge.
// A right click on the panel: a step that checks what is there, to the clipboard and standard
// error (app/scenario/panel_text.h).
void Window::copy_step(int x, int y) {
    const unsigned px = static_cast<unsigned>((x - panel_.x) / static_cast<int>(scale_));
    const unsigned py = static_cast<unsigned>((y - panel_.y) / static_cast<int>(scale_));
    scenario::BoardTarget t(board_);
    scenario::PanelFont font;
    if (auto table = t.symbol_bytes(scenario::PanelFont::SYMBOL)) font.load(*table);
    const std::string line = scenario::step_at(t.panel_greys(), font, px, py);
    if (line.empty()) {
        message_ = "the panel shows nothing";
        return;
    }
    SDL_SetClipboardText(line.c_str());
    std::fprintf(stderr, "vboard: %s\n", line.c_str());
    message_ = "copied: " + line;
}

void Window::touch_at(int x, int y) {
    auto *tp = board_.device<TouchPanel>();
    if (!tp) return;
    const int s = static_cast<int>(scale_);
    const int px = std::clamp((x - panel_.x) / s, 0, static_cast<int>(Lcd::PANEL_WIDTH) - 1);
    const int py = std::clamp((y - panel_.y) / s, 0, static_cast<int>(Lcd::PANEL_HEIGHT) - 1);
    if (tp->touched() && tp->x() == static_cast<unsigned>(px) && tp->y() == static_cast<unsigned>(py)) return;
    apply(Input::Touch, 0, true, static_cast<unsigned>(px), static_cast<unsigned>(py));
}

void Window::set_keypad(unsigned code, bool down, bool from_mouse) {
    if (!from_mouse) kb_keys_ = static_cast<std::uint16_t>(down ? kb_keys_ | 1u << code : kb_keys_ & ~(1u << code));
    apply(Input::Key, code, (kb_keys_ >> code & 1) || mouse_key_ == static_cast<int>(code));
}

void Window::set_button(bool right, bool down, bool from_mouse) {
    if (!from_mouse) kb_buttons_[right] = down;
    apply(Input::Button, right, kb_buttons_[right] || mouse_button_ == static_cast<int>(right));
}

// An input as it reaches its model: a press at once (recorded when it changes something), a
// release once the input has been down for MIN_HOLD of virtual time.
void Window::apply(Input in, unsigned code, bool down, unsigned x, unsigned y) {
    auto *kp = board_.device<Keypad>();
    auto *pb = board_.device<PushButtons>();
    auto *tp = board_.device<TouchPanel>();
    if (in == Input::Key ? !kp : in == Input::Button ? !pb : !tp) return;  // a board without it
    const Side side = code ? Side::Right : Side::Left;
    const bool is_down = in == Input::Key ? kp->is_down(code) : in == Input::Button ? pb->pressed(side) : tp->touched();
    vtime &since = in == Input::Key ? key_down_at_[code] : in == Input::Button ? button_down_at_[code] : touch_down_at_;
    const bool record = opt_.record && !playing();
    std::erase_if(releases_, [&](const Release &r) { return r.in == in && r.code == code; });
    if (down) {
        if (in == Input::Touch) {
            if (is_down && tp->x() == x && tp->y() == y) return;
            tp->touch_down(x, y);  // down, or moved while down
        } else if (is_down) {
            return;  // held already (by the keyboard and the mouse, or a release not yet due)
        } else if (in == Input::Key) {
            kp->press(code);
        } else {
            pb->press(side);
        }
        if (!is_down) since = board_.now();
        if (record) events_.push_back({board_.now(), in, true, code, x, y});
        return;
    }
    if (!is_down) return;
    if (board_.now() < since + MIN_HOLD) {
        releases_.push_back({in, code, since + MIN_HOLD});
        return;
    }
    if (in == Input::Key) kp->release(code);
    if (in == Input::Button) pb->release(side);
    if (in == Input::Touch) tp->touch_up();
    if (record) events_.push_back({board_.now(), in, false, code, 0, 0});
}

vtime Window::next_release() const {
    vtime t = NEVER;
    for (const Release &r : releases_) t = std::min(t, r.at);
    return t;
}

void Window::release_due() {
    while (next_release() <= board_.now()) {
        auto it = std::min_element(releases_.begin(), releases_.end(),
                                   [](const Release &a, const Release &b) { return a.at < b.at; });
        const Release r = *it;
        releases_.erase(it);
        apply(r.in, r.code, false);
    }
}

void Window::release_inputs() {
    releases_.clear();
    kb_keys_ = 0;
    mouse_key_ = mouse_button_ = -1;
    kb_buttons_[0] = kb_buttons_[1] = false;
    touching_ = false;
    if (auto *kp = board_.device<Keypad>()) kp->release_all();
    if (auto *pb = board_.device<PushButtons>()) {
        pb->release(Side::Left);
        pb->release(Side::Right);
    }
    if (auto *tp = board_.device<TouchPanel>()) tp->touch_up();
}

void Window::control(Control c) {
    switch (c) {
    case Control::Pause:
        paused_ = !paused_;
        reanchor();
        break;
    case Control::Screenshot:
        screenshot();
        break;
    case Control::Demo:
        if (playing()) stop_demo_ = true;
        else demo_requested_ = true;
        break;
    case Control::Speed:
        speed_step(speed_index_ + 1 < std::size(SPEEDS) ? +1 : -static_cast<int>(speed_index_));
        break;
    }
}

void Window::speed_step(int by) {
    const int n = static_cast<int>(std::size(SPEEDS));
    speed_index_ = static_cast<unsigned>(std::clamp(static_cast<int>(speed_index_) + by, 0, n - 1));
    opt_.fast = speed() == 0;
    message_ = speed() == 0 ? "speed: as fast as it goes" : speed() == 1 ? "speed: real time"
                                                          : "speed: x" + std::to_string(speed()) + " real time";
    reanchor();
}

void Window::screenshot() {
    std::error_code ec;
    for (unsigned n = 1; n < 10000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "qarn-%03u.png", n);
        const std::filesystem::path path = opt_.out / name;
        if (std::filesystem::exists(path, ec)) continue;
        std::filesystem::create_directories(opt_.out, ec);
        std::string error;
        message_ = save_panel(board_, path.string(), error) ? "panel written to " + path.string() : error;
        return;
    }
    message_ = "no free screenshot name in " + opt_.out.string();
}

// ---- recording ---------------------------------------------------------------------------------

namespace {

// A duration as a scenario writes it, exactly: "150ms", "20us", "0.100001687500 s".
std::string yaml_duration(vtime t) {
    if (t % PS_PER_MS == 0) return std::to_string(t / PS_PER_MS) + "ms";
    if (t % PS_PER_US == 0) return std::to_string(t / PS_PER_US) + "us";
    return seconds_text(t, 12);
}

std::string key_name(unsigned code) { return std::string(1, "0123456789ABCDEF"[code & 15]); }

}  // namespace

std::string Window::recording(vtime end) const {
    if (end == NEVER) end = board_.now();
    std::string y = "# Recorded from the vboard window: the inputs at their virtual times, from " +
                    seconds_text(record_start_, 6) + " on.\n# Replay: vboard --script THIS_FILE IMAGE\n";
    if (!record_include_.empty()) y += "- include: \"" + record_include_ + "\"\n";
    if (!record_state_.empty()) y += "- load-state: \"" + record_state_ + "\"\n";
    vtime t = record_start_;
    auto wait_to = [&](vtime at) {
        if (at > t) y += "- wait: " + yaml_duration(at - t) + "\n";
        t = std::max(t, at);
    };
    for (std::size_t i = 0; i < events_.size(); ++i) {
        const Event &e = events_[i];
        wait_to(e.t);
        const std::string side = e.code ? "right" : "left";
        // A press let go before anything else happened: one gesture, held and released.
        if (e.down && i + 1 < events_.size() && !events_[i + 1].down && events_[i + 1].in == e.in &&
            events_[i + 1].code == e.code) {
            const vtime up = events_[i + 1].t, next = i + 2 < events_.size() ? events_[i + 2].t : std::max(end, up);
            const std::string timing = "hold: " + yaml_duration(up - e.t) + ", gap: " + yaml_duration(next - up) + "}";
            if (e.in == Input::Key) y += "- key: {key: " + key_name(e.code) + ", " + timing + "\n";
            if (e.in == Input::Button) y += "- button: {side: " + side + ", " + timing + "\n";
            if (e.in == Input::Touch)
                y += "- touch: {x: " + std::to_string(e.x) + ", y: " + std::to_string(e.y) + ", " + timing + "\n";
            t = next;
            ++i;
            continue;
        }
        if (e.in == Input::Key) y += std::string(e.down ? "- press: " : "- release: ") + key_name(e.code) + "\n";
        if (e.in == Input::Button) y += std::string(e.down ? "- button-down: " : "- button-up: ") + side + "\n";
        if (e.in == Input::Touch)
            y += e.down ? "- touch-down: {x: " + std::to_string(e.x) + ", y: " + std::to_string(e.y) + "}\n"
                        : std::string("- touch-up\n");
    }
    wait_to(end);
    return y;
}

// ---- the console -----------------------------------------------------------------------------

void Window::follow_console() {
    const std::string &text = board_.console();
    if (console_pos_ > text.size()) console_pos_ = 0;
    const std::size_t cols = static_cast<std::size_t>(console_.w / (GLYPH_ADVANCE * ui_)) - 1;
    for (; console_pos_ < text.size(); ++console_pos_) {
        const unsigned char c = static_cast<unsigned char>(text[console_pos_]);
        if (c == '\n') {
            lines_.emplace_back();
            continue;
        }
        if (c == '\r') continue;
        if (lines_.back().size() >= cols) lines_.emplace_back();
        if (c == '\t') {
            do lines_.back() += ' ';
            while (lines_.back().size() % 4 && lines_.back().size() < cols);
        } else {
            lines_.back() += (c >= 32 && c < 127) ? static_cast<char>(c) : '?';
        }
    }
    while (lines_.size() > CONSOLE_KEEP) lines_.pop_front();
}

// ---- drawing ---------------------------------------------------------------------------------

void Window::make_font() {
    std::vector<std::uint32_t> px(95 * GLYPH_W * GLYPH_H, 0);
    for (int g = 0; g < 95; ++g)
        for (int row = 0; row < GLYPH_H; ++row)
            for (int col = 0; col < GLYPH_W; ++col)
                if (GLYPHS[g][row] >> (GLYPH_W - 1 - col) & 1) px[row * 95 * GLYPH_W + g * GLYPH_W + col] = 0xffffffff;
    font_tex_ = SDL_CreateTexture(ren_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, 95 * GLYPH_W, GLYPH_H);
    if (!font_tex_) return;  // no text then, the rest still works
    SDL_UpdateTexture(font_tex_, nullptr, px.data(), 95 * GLYPH_W * 4);
    SDL_SetTextureBlendMode(font_tex_, SDL_BLENDMODE_BLEND);
    SDL_SetTextureScaleMode(font_tex_, SDL_ScaleModeNearest);
}

void Window::fill(const Rect &r, std::uint32_t rgb) {
    colour(ren_, rgb);
    const SDL_Rect s = sdl(r);
    SDL_RenderFillRect(ren_, &s);
}

void Window::frame(const Rect &r, std::uint32_t rgb, int t) {
    fill({r.x - t, r.y - t, r.w + 2 * t, t}, rgb);
    fill({r.x - t, r.y + r.h, r.w + 2 * t, t}, rgb);
    fill({r.x - t, r.y, t, r.h}, rgb);
    fill({r.x + r.w, r.y, t, r.h}, rgb);
}

int Window::text_width(const std::string &s, int size) const {
    return s.empty() ? 0 : static_cast<int>(s.size()) * GLYPH_ADVANCE * size - size;
}

void Window::text(int x, int y, const std::string &s, std::uint32_t rgb, int size) {
    if (!font_tex_) return;
    SDL_SetTextureColorMod(font_tex_, (rgb >> 16) & 0xff, (rgb >> 8) & 0xff, rgb & 0xff);
    for (char ch : s) {
        const unsigned char c = static_cast<unsigned char>(ch);
        const int g = (c >= 32 && c < 127) ? c - 32 : '?' - 32;
        const SDL_Rect src{g * GLYPH_W, 0, GLYPH_W, GLYPH_H};
        const SDL_Rect dst{x, y, GLYPH_W * size, GLYPH_H * size};
        SDL_RenderCopy(ren_, font_tex_, &src, &dst);
        x += GLYPH_ADVANCE * size;
    }
}

void Window::disc(int cx, int cy, int r, std::uint32_t rgb) {
    colour(ren_, rgb);
    for (int dy = -r; dy <= r; ++dy) {
        const int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
        SDL_RenderDrawLine(ren_, cx - half, cy + dy, cx + half, cy + dy);
    }
}

void Window::render() {
    colour(ren_, BACKGROUND);
    SDL_RenderClear(ren_);
    draw_panel();
    draw_keypad();
    draw_buttons();
    draw_indicators();
    draw_controls();
    draw_status();
    draw_console();
    if (legend_) draw_legend();
}

// Every key of the window, over the panel, until ? or H again.
void Window::draw_legend() {
    static const char *const LINES[] = {
        "Keys of the window (? or H: close)",
        "",
        "0-9, a-f      keypad keys (or click them)",
        "left, right   push buttons: slower, faster",
        "mouse on the  touch screen (press and drag)",
        "  panel",
        "space or P    pause, resume",
        "N             one slice of 10 ms while paused",
        "+ and -       speed: real time, x2, x4, max",
        "S             screenshot: qarn-NNN.png",
        "R             demo ride from reset (again: stop)",
        "F5, F9        save, load the board: a slot",
        "F6, F7        the slot before, after (1-4)",
        "Q or Escape   close",
    };
    const int pad = 6 * ui_;
    Rect box{panel_.x + pad, panel_.y + pad, panel_.w - 2 * pad, 0};
    box.h = static_cast<int>(std::size(LINES)) * LINE_ADVANCE * ui_ + 2 * pad;
    fill(box, CONSOLE_BACK);
    frame(box, CONTROL, ui_);
    int y = box.y + pad;
    for (const char *line : LINES) {
        text(box.x + pad, y, line, line == LINES[0] ? TEXT : CONSOLE_TEXT, ui_);
        y += LINE_ADVANCE * ui_;
    }
}

void Window::draw() {
    render();
    SDL_RenderPresent(ren_);
}

std::vector<std::uint8_t> Window::grab(const Rect &r) {
    // Read the picture back before presenting it: after a present the back buffer is undefined.
    follow_console();
    render();
    std::vector<std::uint8_t> px(static_cast<std::size_t>(r.w) * r.h * 3);
    const SDL_Rect s = sdl(r);
    if (SDL_RenderReadPixels(ren_, &s, SDL_PIXELFORMAT_RGB24, px.data(), r.w * 3) != 0) px.clear();
    SDL_RenderPresent(ren_);
    return px;
}

void Window::draw_panel() {
    frame(panel_, BEZEL, 3 * ui_);
    auto *lcd = board_.device<Lcd>();
    std::vector<std::uint32_t> argb(Lcd::PANEL_WIDTH * Lcd::PANEL_HEIGHT, 0xffffffff);
    if (lcd) {
        const std::vector<std::uint8_t> grey = lcd->panel();
        for (std::size_t i = 0; i < argb.size() && i < grey.size(); ++i)
            argb[i] = 0xff000000u | grey[i] * 0x010101u;
    }
    SDL_UpdateTexture(panel_tex_, nullptr, argb.data(), Lcd::PANEL_WIDTH * 4);
    const SDL_Rect dst = sdl(panel_);
    SDL_RenderCopy(ren_, panel_tex_, nullptr, &dst);
    // Where the finger is, while it touches.
    auto *tp = board_.device<TouchPanel>();
    if (tp && tp->touched()) {
        const int s = static_cast<int>(scale_);
        const Rect spot{panel_.x + static_cast<int>(tp->x()) * s - 2 * s, panel_.y + static_cast<int>(tp->y()) * s - 2 * s,
                        5 * s, 5 * s};
        frame(spot, TOUCH_MARK, ui_);
    }
}

void Window::draw_keypad() {
    auto *kp = board_.device<Keypad>();
    for (unsigned code = 0; code < 16; ++code) {
        const Rect &r = keys_[code];
        fill(r, kp && kp->is_down(code) ? KEY_DOWN : KEY);
        const std::string label = key_name(code);
        const int size = 2 * ui_;
        text(r.cx() - text_width(label, size) / 2, r.cy() - GLYPH_H * size / 2, label, KEY_TEXT, size);
    }
}

void Window::draw_buttons() {
    auto *pb = board_.device<PushButtons>();
    for (int side = 0; side < 2; ++side) {
        const Rect &r = buttons_[side];
        const bool down = pb && pb->pressed(side ? Side::Right : Side::Left);
        fill(r, down ? KEY_DOWN : KEY);
        const std::string label = side ? "faster >" : "< slower";
        text(r.cx() - text_width(label, ui_) / 2, r.cy() - GLYPH_H * ui_ / 2, label, KEY_TEXT, ui_);
    }
}

void Window::draw_indicators() {
    const unsigned pins[2] = {LEFT_LED_PIN, RIGHT_LED_PIN};
    const char *names[2] = {"L", "R"};
    for (int i = 0; i < 2; ++i) {
        const Rect &r = leds_[i];
        disc(r.cx(), r.cy(), r.w / 2, board_.led_lit(pins[i]) ? LED_ON : LED_OFF);
        text(r.cx() - text_width(names[i], ui_) / 2, r.y + r.h + 4 * ui_, names[i], DIM_TEXT, ui_);
    }
    fill(digit_, DIGIT_BACK);
    const std::uint8_t latch = board_.segs().value();
    for (int s = 0; s < 8; ++s) fill(bars_[s], segment_lit(latch, static_cast<SegmentBar>(s)) ? SEG_ON : SEG_OFF);
}

void Window::draw_controls() {
    const std::string speed_label = speed() == 0 ? "max" : "x" + std::to_string(speed());
    const std::string labels[4] = {paused_ ? "Run" : "Pause", "Shot", playing() ? "Stop" : "Demo", speed_label};
    for (int c = 0; c < 4; ++c) {
        const Rect &r = controls_[c];
        fill(r, CONTROL);
        text(r.cx() - text_width(labels[c], ui_) / 2, r.cy() - GLYPH_H * ui_ / 2, labels[c], CONTROL_TEXT, ui_);
    }
}

void Window::draw_status() {
    std::string s = "t " + seconds_text(board_.now(), 3);
    char b[64];
    if (opt_.gdb && opt_.gdb->connected() && opt_.gdb->stopped()) s += "  halted by GDB";
    else if (opt_.gdb && !gdb_seen_) s += "  waiting for GDB";
    else if (paused_) s += "  paused (N: one slice)";
    else if (!board_.core().halted().empty()) s += "  halted";
    else if (board_.now() >= opt_.until) s += "  at the end of the run";
    else if (speed_known_) {
        std::snprintf(b, sizeof b, "  %.2fx real time", speed_);
        s += b;
        s += speed() == 0 ? " (as fast as it goes)" : speed() == 1 ? "" : " (x" + std::to_string(speed()) + ")";
    } else {
        s += speed() == 0 ? "  (as fast as it goes)" : speed() == 1 ? "" : "  (x" + std::to_string(speed()) + ")";
    }
    // Where the mouse is on the panel, and its grey (a right click copies a step for it).
    if (hover_ && hover_x_ >= 0 && hover_y_ >= 0) {
        const int g = scenario::BoardTarget(board_).panel_pixel(static_cast<unsigned>(hover_x_), static_cast<unsigned>(hover_y_));
        s += "  (" + std::to_string(hover_x_) + ", " + std::to_string(hover_y_) + ")" +
             (g < 0 ? std::string() : " grey " + std::to_string(g));
    }
    text(status_.x, status_.y, s, TEXT, ui_);
    // What went wrong on the board, after the time; the window's own message on the line below.
    std::string alert;
    if (!board_.core().halted().empty()) alert = "halted: " + board_.core().halted();
    else if (auto f = board_.fatal()) alert = "fatal error: " + f->message;
    auto fit = [&](std::string m, int x) {
        for (char &c : m)
            if (c == '\n') c = ' ';
        const std::size_t room = static_cast<std::size_t>(std::max(0, status_.x + status_.w - x) / (GLYPH_ADVANCE * ui_));
        return m.size() > room ? (room > 3 ? m.substr(0, room - 3) + "..." : std::string()) : m;
    };
    const int x = status_.x + text_width(s, ui_) + 3 * GLYPH_ADVANCE * ui_;
    text(x, status_.y, fit(alert, x), ALERT, ui_);
    text(status_.x, status_.y + LINE_ADVANCE * ui_, fit(message_, status_.x), DIM_TEXT, ui_);
}

void Window::draw_console() {
    fill(console_, CONSOLE_BACK);
    if (!outcome_.empty()) {  // how the scenario ended, in its place
        int y = console_.y + 2 * ui_;
        const std::size_t room = static_cast<std::size_t>(std::max(0, console_.w - 6 * ui_) / (GLYPH_ADVANCE * ui_));
        for (std::size_t i = 0; i < outcome_.size() && i < static_cast<std::size_t>(CONSOLE_ROWS); ++i, y += LINE_ADVANCE * ui_) {
            // A long line keeps its end (the step and what was seen) rather than its start (the path).
            const std::string &l = outcome_[i];
            const std::string shown = l.size() > room && room > 3 ? "..." + l.substr(l.size() - (room - 3)) : l;
            text(console_.x + 3 * ui_, y, shown, outcome_ok_ ? CONSOLE_TEXT : ALERT, ui_);
        }
        return;
    }
    const int rows = CONSOLE_ROWS;
    const std::size_t first = lines_.size() > static_cast<std::size_t>(rows) ? lines_.size() - rows : 0;
    int y = console_.y + 2 * ui_;
    for (std::size_t i = first; i < lines_.size(); ++i, y += LINE_ADVANCE * ui_)
        text(console_.x + 3 * ui_, y, lines_[i], CONSOLE_TEXT, ui_);
}

}  // namespace vb
