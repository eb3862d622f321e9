// The interactive window of the virtual board (SDL2): the LCD panel with its grey levels and,
// around it, the board's controls and indicators.
//
//   +-----------------------------+  +--------------+
//   |                             |  |  0  1  2  3  |  keypad: mouse, or keys 0-9 and a-f
//   |     the LCD panel (2x)      |  |  4  5  6  7  |
//   |  the mouse on it touches    |  |  8  9  A  B  |
//   |  the screen while held      |  |  C  D  E  F  |
//   |                             |  | [ <  ] [  > ]|  push buttons: mouse, or left/right arrows
//   |                             |  | (o) (o)  8.  |  left and right LED, the 8-segment display
//   +-----------------------------+  | Pause Shot Demo Speed
//   time, speed against real time, messages
//   the serial console, its last lines
//
// Keyboard: Space or P pause and resume, N (while paused) runs one slice of 10 ms, + and - the
// speed (real time, x2, x4, as fast as it goes), S writes a screenshot of the panel (into the
// window's folder, `out`, named on the message line), R plays the
// demo ride (again: stops it), ? or H shows the keys, Q or Escape closes the window. F5 saves the whole board to the current slot, F9
// loads it, F6 and F7 choose the slot (app/state_slots.h).
//
// One thread does everything: it runs a slice of virtual time (10 ms), handles the window's
// events, draws, and unless it runs as fast as it goes sleeps until the wall clock (times the
// speed) has caught up with the virtual one. The wall clock enters only there: it decides when
// inputs reach the board, never what the firmware computes from them (virtual time moves by the
// board's own rules). The window is redrawn about 30 times a second, and its events are handled
// after every slice.
//
// Authoring: the status line shows the panel point under the mouse and its grey level; a right
// click on the panel copies a step that checks what is there (the text under it, or the pixel)
// to the clipboard and prints it.
//
// A press shorter than MIN_HOLD of virtual time (a click with no hold, as automation tools send
// it) is held that long: the firmware debounces its inputs and would not see it.
//
// Recording (`record`): every input that reaches the board, at its virtual time, kept for
// recording() to write as a scenario that replays the same run (app/scenario/scenario.h). A demo ride
// played from the control starts it afresh, with the ride's file included first; a ride stopped
// partway (or the window closed during it) leaves the board as it stood saved in the window's
// folder (qarn-demo-stopped.qst), and the recording starts by loading that instead.
//
// Under GDB (`gdb`): the board waits for GDB before it runs, runs only while GDB lets it, and
// while GDB holds the target the window stays live (drawn, its inputs reach the models; virtual
// time stands still).
//
// Playing the demo ride from the control resets the board (as the reset button does: memory
// kept, the program starts again from flash) and runs the scenario file's steps in the window,
// paced like the free run; pause holds it, the controls stay live.
#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/vtime.h"
#include "app/scenario/scenario.h"
#include "app/state_slots.h"

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
union SDL_Event;

namespace vb {

class Board;
class GdbStub;
class WindowTarget;

struct WindowOptions {
    unsigned scale = 0;                 // the panel's scale; 0: 2, or 1 where 2 does not fit
    bool fast = false;                  // run as fast as possible instead of in real time
    std::filesystem::path demo;         // the demo ride scenario file
    bool play_demo = false;             // play it as the free run starts (the board as it stands)
    // The one folder the window writes to (made when first needed): the screenshot key's
    // qarn-NNN.png, the save slots, and the relative paths of the scenarios it plays.
    std::filesystem::path out = "out";
    vtime until = NEVER;                // the run ends at this virtual time
    std::function<bool()> interrupted;  // polled every slice (Ctrl-C): ends the run
    // How long a pass waits while the board does not run (paused, halted, at its end) before it
    // looks at the window again: a frame.
    std::chrono::milliseconds idle_wait{33};
    // Told how each demo ride ended.
    std::function<void(const scenario::Scenario &, const scenario::Result &)> demo_done;
    bool record = false;                // keep the inputs for recording()
    GdbStub *gdb = nullptr;             // run under this debugger (listening already)
};

// A display to open a window on: $DISPLAY or $WAYLAND_DISPLAY set and SDL's video starts on a
// driver that shows its windows (not its offscreen or dummy one). `why` gets the reason when not.
bool display_available(std::string *why = nullptr);
// $DISPLAY or $WAYLAND_DISPLAY is set (whether or not anything answers there).
bool display_named();

// The demo ride of the source tree (tests/scenarios/demo_ride.yaml), as the build compiled it in.
std::filesystem::path default_demo_ride();

// The board's 8-segment latch: which bit drives which segment (a lit segment's bit is 0).
enum SegmentBar : unsigned { SEG_A, SEG_B, SEG_C, SEG_D, SEG_E, SEG_F, SEG_G, SEG_DP };
unsigned segment_bit(SegmentBar s);
bool segment_lit(std::uint8_t latch, SegmentBar s);

class Window {
public:
    struct Rect {
        int x = 0, y = 0, w = 0, h = 0;
        bool contains(int px, int py) const { return px >= x && py >= y && px < x + w && py < y + h; }
        int cx() const { return x + w / 2; }
        int cy() const { return y + h / 2; }
    };
    enum class Control { Pause, Screenshot, Demo, Speed };
    enum class End { Closed, Until, Interrupted, Halted, Killed };
    // The virtual time run between two looks at the window, and the single step while paused.
    static constexpr vtime SLICE = ms(10);
    // The shortest press the window gives the board (the firmware's debounce is 30 ms).
    static constexpr vtime MIN_HOLD = ms(100);
    // Speeds against real time; 0: as fast as it goes.
    static constexpr unsigned SPEEDS[] = {1, 2, 4, 0};

    // Opens the window (SDL video must be available). Throws std::runtime_error with SDL's reason.
    Window(Board &board, WindowOptions opt);
    ~Window();
    Window(const Window &) = delete;
    Window &operator=(const Window &) = delete;

    // The free run: until the window is closed, --until, an interrupt, or a halt of the board
    // (which is shown until the window is closed). A fatal error of the firmware keeps running:
    // the board blinks its LEDs and display, and the window says why.
    End run();
    // Runs a scenario in the window from the board as it stands (`play` of the demo control
    // resets the board first). The result is the runner's; closing the window fails the step
    // that is running.
    scenario::Result play(const scenario::Scenario &sc, scenario::RunOptions ro = {});
    // After a scenario has played: the board stands where it ended, and how it ended (the
    // failing step, what was expected and what was seen, or the steps done) shows in place of
    // the console, until the window is closed or the run interrupted.
    void hold(const scenario::Result &r);
    // What hold() shows, line by line (empty before).
    const std::vector<std::string> &outcome_lines() const { return outcome_; }

    // One pass of the free run: a slice of virtual time unless paused, then the window's events,
    // the drawing when due and the pacing. False once the window is closed.
    bool step();

    // Draws the window now and returns the pixels of `r` as RGB triplets, row by row.
    std::vector<std::uint8_t> grab(const Rect &r);

    // Where things are, in window coordinates.
    Rect panel_rect() const { return panel_; }
    Rect key_rect(unsigned code) const { return keys_[code]; }
    Rect button_rect(bool right) const { return buttons_[right ? 1 : 0]; }
    Rect control_rect(Control c) const { return controls_[static_cast<int>(c)]; }
    Rect led_rect(bool right) const { return leds_[right ? 1 : 0]; }
    Rect segment_rect(SegmentBar s) const { return bars_[s]; }
    Rect console_rect() const { return console_; }
    unsigned scale() const { return scale_; }
    std::uint32_t id() const;

    bool paused() const { return paused_; }
    unsigned speed() const { return SPEEDS[speed_index_]; }  // 1, 2, 4 or 0 (as fast as it goes)
    bool legend_shown() const { return legend_; }
    // What the window had to change of what was asked ("--scale 4 does not fit..."), or "".
    const std::string &notice() const { return notice_; }
    // The inputs since the window opened (or since the last demo ride started from it) as a
    // scenario file; `end` is the time the last wait runs to (the board's now by default).
    std::string recording(vtime end = NEVER) const;
    bool closed() const { return closed_; }
    bool playing() const { return target_ != nullptr; }
    const std::string &message() const { return message_; }
    // Console lines as the window keeps them (the last one may be incomplete).
    const std::deque<std::string> &console_lines() const { return lines_; }

private:
    friend class WindowTarget;
    using Clock = std::chrono::steady_clock;

    void layout();
    void run_slice();
    // Events, the drawing when due, and the pacing against the wall clock.
    void pump();
    void handle(const SDL_Event &e);
    void key_event(int sym, bool down);
    void mouse_down(int x, int y);
    void mouse_up();
    void touch_at(int x, int y);
    void copy_step(int x, int y);
    void control(Control c);
    void screenshot();
    void play_demo(bool reset);
    void release_inputs();
    void set_keypad(unsigned code, bool down, bool from_mouse);
    void set_button(bool right, bool down, bool from_mouse);
    // The inputs as they reach the models, recorded; a release before MIN_HOLD waits for it.
    enum class Input { Key, Button, Touch };
    void apply(Input in, unsigned code, bool down, unsigned x = 0, unsigned y = 0);
    void release_due();
    vtime next_release() const;
    bool wait_for_gdb();
    void follow_gdb();
    bool gdb_idle();
    void speed_step(int by);
    void reanchor();
    void pace();
    void measure_speed();
    void follow_console();
    void state_key(int sym);
    void restart_view();

    void render();  // the whole window into the back buffer
    void draw();    // render and present
    void draw_panel();
    void draw_keypad();
    void draw_buttons();
    void draw_indicators();
    void draw_controls();
    void draw_status();
    void draw_console();
    void draw_legend();
    void fill(const Rect &r, std::uint32_t rgb);
    void frame(const Rect &r, std::uint32_t rgb, int thickness);
    void text(int x, int y, const std::string &s, std::uint32_t rgb, int size);
    int text_width(const std::string &s, int size) const;
    void disc(int cx, int cy, int radius, std::uint32_t rgb);
    void make_font();

    Board &board_;
    WindowOptions opt_;
    unsigned scale_ = 2;
    SDL_Window *win_ = nullptr;
    SDL_Renderer *ren_ = nullptr;
    SDL_Texture *panel_tex_ = nullptr;
    SDL_Texture *font_tex_ = nullptr;

    // Layout.
    int width_ = 0, height_ = 0;
    Rect panel_, keys_[16], buttons_[2], leds_[2], digit_, bars_[8], controls_[4], status_, console_;
    int ui_ = 1;  // the size of the interface's units (the scale, at least 1)

    // State.
    bool closed_ = false, paused_ = false, halted_shown_ = false;
    bool demo_requested_ = false, stop_demo_ = false;
    bool legend_ = false;
    unsigned steps_requested_ = 0;  // N presses while paused, a slice each
    unsigned speed_index_ = 0;
    bool gdb_seen_ = false, gdb_waiting_shown_ = false, gdb_connected_shown_ = false;
    std::string message_, notice_;
    bool hover_ = false;          // the mouse is over the panel, at this panel point
    int hover_x_ = -1, hover_y_ = -1;
    WindowTarget *target_ = nullptr;  // while a scenario plays

    // Inputs held: by the keyboard and by the mouse (an input is released when neither holds it).
    std::uint16_t kb_keys_ = 0;
    int mouse_key_ = -1;
    bool kb_buttons_[2] = {false, false};
    int mouse_button_ = -1;
    bool touching_ = false;
    // When each input went down (virtual time), and the releases waiting for MIN_HOLD.
    vtime key_down_at_[16] = {}, button_down_at_[2] = {}, touch_down_at_ = 0;
    struct Release {
        Input in;
        unsigned code;
        vtime at;
    };
    std::vector<Release> releases_;
    // Recording: the inputs at their times, from `record_start_` on.
    struct Event {
        vtime t;
        Input in;
        bool down;
        unsigned code, x, y;  // the key or side (1: right); the touch's point
    };
    std::vector<Event> events_;
    vtime record_start_ = 0;
    std::string record_include_;  // the demo ride the recording starts with, or ""
    std::string record_state_;    // the saved slot it starts from (loaded with F9), or ""

    // Pacing and speed.
    Clock::time_point anchor_wall_{}, last_draw_{}, speed_wall_{};
    vtime anchor_virtual_ = 0, speed_virtual_ = 0;
    double speed_ = 0;
    bool speed_known_ = false;

    StateSlots slots_{opt_.out};

    // Console.
    std::size_t console_pos_ = 0;
    std::deque<std::string> lines_;
    std::vector<std::string> outcome_;  // how the scenario ended (hold)
    bool outcome_ok_ = false;
};

}  // namespace vb
