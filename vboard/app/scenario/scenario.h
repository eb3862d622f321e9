// Scenario files: a YAML list of steps that drive the virtual board's inputs and check what it
// shows, run in order on the virtual clock.
//
//   auto sc = vb::scenario::parse_file("tests/scenarios/demo.yaml");   // throws vb::scenario::Error
//   auto r  = vb::scenario::run(target, sc);                             // r.ok, r.message
//
// parse_file() reads the file and every file it includes and validates all of it (step kinds,
// fields, durations, key names, coordinates, grey levels, includes) before anything runs; a fault
// is an Error whose message starts with "FILE:LINE:". run() first checks what only the board can
// tell (every symbol named exists, has a size of 1, 2, 4 or 8 bytes and can hold the values the
// steps compare it with), then runs the steps on a Target: an abstract board, so the runner is
// tested on its own; board_target.h adapts it to vb::Board and its device models.
//
// The kinds of step are the rows of one table (steps.h), from which docs/scenarios.md's step
// reference and docs/scenario.schema.json are made; in short (a file is this list, or a map
// {name:, description:, steps: [...]}):
//   - wait: 2s                                  let the board run
//   - key: F / key: {key: C, hold: 3500ms}      press and release a keypad key
//   - key: {key: 1, times: 10}                  the same key ten times
//   - press: 5 / release: 5                     a key held across later steps
//   - touch: {x: 160, y: 120, hold: 1s}         touch a screen point
//   - touch-down: {x: 10, y: 20} / touch-up
//   - button: {side: left, hold: 2s} / button: right     a push button
//   - button-down: left / button-up: {side: left}
//   - wait-uart: "text" / wait-uart: {text: "text", timeout: 5s}
//   - wait-pixel: {x: 10, y: 20, grey: 15, timeout: 1s}
//   - wait-symbol: {name: contador, equals: 1}   (or min:/max:, and timeout:)
//   - screenshot: out/menu.png                  (.png or .pgm)
//   - expect: {symbol: NAME, equals: V} / {uart-contains: "t"} / {led: left, lit: true} /
//             {pixel: [x, y], grey: G}
//   - include: other.yaml                       relative to the including file
//   - uart-send: "text"                         into the console's receive side
//   - uart1-send: "text"                        into UART1's receive side
//   - save-state: out/main.qst                  the whole board's state to a file
//   - load-state: out/main.qst                  the board as that file has it (same image)
// key, touch and button are gestures: pressed for `hold`, then released for `gap` before the
// next step (both 150ms unless given), `times` over (1 unless given); press/release, touch-down/
// touch-up and button-down/button-up take no time.
// Durations: a number (decimals allowed) and a unit, us, ms or s: "500us", "250ms", "1.5s".
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/vtime.h"

namespace vb::scenario {

// Panel size, for the range of coordinates.
constexpr unsigned PANEL_WIDTH = 320;
constexpr unsigned PANEL_HEIGHT = 240;
// Default hold and release gap of key, touch and button, and timeout of the waiting steps.
constexpr vtime DEFAULT_HOLD = ms(150);
constexpr vtime DEFAULT_GAP = ms(150);
constexpr vtime DEFAULT_TIMEOUT = seconds(10);

enum class Side { Left, Right };

// A kind of step: its row in the table of kinds (steps.h).
struct StepKind;

// A comparison of a symbol's value: `equals`, or `min` and/or `max` (inclusive). When a bound is
// negative the symbol is read as a signed number of its width, otherwise as unsigned.
struct Bounds {
    std::optional<__int128> equals, min, max;
    bool is_signed() const;
    // Does the value, `size` bytes as read from memory (zero-extended), satisfy the bounds?
    bool holds(std::uint64_t raw, unsigned size) const;
    // Can any value of `size` bytes satisfy them? Empty when yes, otherwise why not.
    std::string fits(unsigned size) const;
    std::string describe() const;  // "== 5", "in [1, 9]", ">= 3"
};

// What the timing checks measure (timing.h), and what they found over a run of steps: values in
// picoseconds (IrqLatency, IrqOff), MCLK cycles (Cycles) or bytes (Stack).
enum class Measure { IrqLatency, Cycles, IrqOff, Stack };
struct Measured {
    std::uint64_t count = 0;   // samples
    std::uint64_t worst = 0;
    double sum = 0;
    vtime worst_at = 0;        // when the worst one ended
};

// A comparison of a named figure (figures.h): `equals` a number or, for a state, its name
// (`state`), or `min` and/or `max` (inclusive).
struct FigureBounds {
    std::optional<double> equals, min, max;
    std::string state;
    std::string describe() const;  // "in [30, 32]", "== records"
};

struct Step {
    const StepKind *kind = nullptr;
    std::string where;  // "file.yaml:12", plus " (included from main.yaml:3)" for included steps
    std::string file;   // the file and 1-based line of the step itself
    int line = 0;
    std::string text;   // the step as written, in YAML flow form: `key: {key: C, hold: 3500ms}`

    vtime duration = 0;              // wait
    vtime hold = DEFAULT_HOLD;       // key, touch, button: pressed this long,
    vtime gap = DEFAULT_GAP;         //   then released this long before the next step,
    unsigned times = 1;              //   this many times over
    vtime timeout = DEFAULT_TIMEOUT; // wait-uart, wait-pixel, wait-symbol
    unsigned key = 0;                // key, press, release: scan code 0..15
    unsigned x = 0, y = 0;           // touch, touch-down, wait-pixel, expect pixel
    unsigned grey = 0;               // wait-pixel, expect pixel: grey level 0 (white) .. 15 (black)
    unsigned size = 0;               // wait-text, expect text: 1 normal, 2 double, 0 either
    unsigned x1 = 0, y1 = 0;         // expect/wait picture: the region's last column and row
    std::vector<std::uint8_t> picture;  // expect/wait picture: the region's grey levels, row by row
    Side side = Side::Left;          // button*, expect led
    bool lit = false;                // expect led
    std::string str;                 // uart and panel texts, symbol name, screenshot and state paths
    Bounds bounds;                   // wait-symbol, expect symbol
    FigureBounds figure;             // expect figure (the figure's name in `str`)
    std::string what;                // print: figure, time, text, symbol or pixel
    std::vector<Step> during;        // a timing check's own steps, measured over
    Measure measure{};               // the timing checks (the source, routine or stack in `str`):
    std::optional<std::uint64_t> worst, mean;  // their limits, ps, cycles or bytes
};

struct Scenario {
    std::string file;  // the top file as given
    std::string name, description;  // of the titled form {name:, description:, steps:}
    std::vector<Step> steps;  // includes resolved, in run order
};

// A malformed scenario (or one the board cannot run: unknown symbol). what() is the whole
// message, "FILE:LINE: problem"; file and line are also kept apart.
class Error : public std::runtime_error {
public:
    Error(std::string file, int line, const std::string &problem);
    // A fault of the file as a whole, `whole` already naming it (line 0).
    explicit Error(const std::string &whole);
    const std::string &file() const { return file_; }
    int line() const { return line_; }

private:
    std::string file_;
    int line_;
};

Scenario parse_file(const std::filesystem::path &file);
// The same from text in memory; includes are resolved relative to `dir`.
Scenario parse_text(std::string_view yaml, const std::string &name,
                    const std::filesystem::path &dir = ".");

// "250ms" → picoseconds. Throws std::invalid_argument with the reason.
vtime parse_duration(std::string_view text);
// Picoseconds → "1.5 s", "250 ms", "20 us" (for messages).
std::string format_duration(vtime t);

// A figure a timing check measured, for the results (JUnit properties, JSON).
struct Measurement {
    std::string step;    // where the check is, "file.yaml:12"
    std::string name;    // "irq-latency TIMER1", "cycles wheelTickHandler", "stack irq", "irq-off"
    double value = 0;    // in `unit`
    std::string unit;    // "us", "cycles", "bytes"
    std::string text;    // what the check says it saw
    bool held = false;
};

// What the runner needs of a board.
class Target {
public:
    virtual ~Target() = default;

    virtual vtime now() const = 0;
    // Run until `deadline`, or until `cond` holds (when given): the board checks it often enough
    // to see a change within a short time (the adapter's poll interval). True when `cond` held.
    virtual bool run_until(vtime deadline, const std::function<bool()> &cond) = 0;
    // Why the board cannot run on (a fatal error of the firmware, a CPU fault); empty if it can.
    virtual std::string halted() const = 0;
    // Why the run was stopped from outside the scenario (Ctrl-C, the window's stop or close),
    // which is no failure of a step; empty if it was not. halted() says so as well.
    virtual std::string stopped() const { return {}; }

    virtual void press_key(unsigned code) = 0;
    virtual void release_key(unsigned code) = 0;
    virtual void touch_down(unsigned x, unsigned y) = 0;
    virtual void touch_up() = 0;
    virtual void button(Side side, bool down) = 0;

    // Everything the console has printed since power-on.
    virtual std::string uart_text() const = 0;
    virtual void uart_send(std::string_view text) = 0;
    // Characters into UART1's receive side.
    virtual void uart1_send(std::string_view text) = 0;

    // Grey level 0..15 the panel shows at a point now; -1 while the panel shows nothing.
    virtual int panel_pixel(unsigned x, unsigned y) const = 0;
    // The whole panel's grey levels, row by row (PANEL_WIDTH x PANEL_HEIGHT); empty while it
    // shows nothing.
    virtual std::vector<std::uint8_t> panel_greys() const;
    // The bytes of a data object of the image (a table); nullopt when there is none.
    virtual std::optional<std::vector<std::uint8_t>> symbol_bytes(const std::string &) const { return std::nullopt; }
    struct Symbol {
        std::uint64_t value;  // its `size` bytes, little-endian, zero-extended
        unsigned size;
    };
    // A data symbol of the image; nullopt when there is none of that name.
    virtual std::optional<Symbol> symbol(const std::string &name) const = 0;
    virtual bool led_lit(Side side) const = 0;
    // Write what the panel shows now; empty on success, else why it failed.
    virtual std::string screenshot(const std::filesystem::path &path) = 0;
    // The whole board's state to a file, or the board as a file has it; empty on success, else
    // why it failed (a refused file: the board is as it was).
    virtual std::string save_state(const std::filesystem::path &) { return "this board cannot save its state"; }
    virtual std::string load_state(const std::filesystem::path &) { return "this board cannot load a state"; }

    // The timing checks: start measuring before the first step ("" or why the board cannot),
    // told as each step starts, and what was measured from a step on.
    virtual std::string watch(Measure, const std::string &) { return "this board measures no timing"; }
    // (`uart_cursor`: where the next wait-uart looks from, as the runner stands.)
    virtual void step_starts(std::size_t /*index*/, std::size_t /*uart_cursor*/) {}
    virtual Measured measured(Measure, const std::string &, std::size_t) const { return {}; }
};

struct RunOptions {
    vtime until = NEVER;  // absolute virtual time at which the run is cut (--until)
    std::filesystem::path out_dir;  // relative screenshot paths are taken from here (empty: cwd)
    std::function<void(const Step &, vtime)> on_step;  // called as each step starts
    // What the print steps print ("t.yaml:5: speed_kmh = 45.3 km/h ..."); also in Result::printed.
    std::function<void(const std::string &)> on_print;
    // Start at this step, the runner as it stood there (a replay from a state saved at it).
    std::size_t first_step = 0;
    std::size_t uart_cursor = 0;
};

struct Result {
    bool ok = false;   // every step ran and held (or the run was cut at `until` before a fault)
    bool cut = false;  // the run reached `until` before the last step ended
    bool rejected = false;  // the board cannot run this scenario (checked before the first step)
    std::string stopped;    // the run was stopped from outside (Target::stopped): why
    std::size_t steps_done = 0;
    vtime end = 0;
    std::string message;  // the failure: where, the step, what was expected and what was seen
    // The failing step (an index into the scenario's steps), what it expected and what was seen.
    std::optional<std::size_t> failed;
    std::string expected, seen;
    std::vector<Measurement> measurements;  // of the timing checks, in step order
    std::vector<std::string> printed;       // by the print steps, each "FILE:LINE: what = value"
};

// The checks that need the board (symbols); throws Error.
void check(const Target &target, const Scenario &sc);
// check(), then what the board must start doing for the steps (the timing checks' watches):
// "" or the first fault, "FILE:LINE: problem". run() calls it first; vboard --check alone.
std::string validate(Target &target, const Scenario &sc);
Result run(Target &target, const Scenario &sc, const RunOptions &opt = {});

// The step's kind as written ("wait", "expect").
const char *kind_name(const StepKind *k);

}  // namespace vb::scenario
