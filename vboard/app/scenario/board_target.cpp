// Scenario steps on the virtual board (see board_target.h).
#include "app/scenario/board_target.h"

#include <stdexcept>

#include "app/record/screenshot.h"
#include "machine/snapshot.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/pushbuttons.h"
#include "devices/touchpanel.h"
#include "devices/uart.h"

namespace vb::scenario {

namespace {

constexpr unsigned LEFT_LED_PIN = 9, RIGHT_LED_PIN = 10;  // port B, lit at 0

// Looks up a device model and turns a missing one into a std::runtime_error naming it, so callers
// can use the reference without a null check.
template <class T>
T &need(const Board &b, const char *what) {
    T *d = b.device<T>();
    if (!d) throw std::runtime_error(std::string("this board has no ") + what + " model");
    return *d;
}

}  // namespace

BoardTarget::BoardTarget(Board &board, BoardTargetOptions opt) : b_(board), opt_(opt) {}

vtime BoardTarget::now() const { return b_.now(); }

// Gives the first reason the board cannot go on: a core halt, then an interrupted run, then a
// fatal report if fatal_halts is set. An empty string means it can continue, and run_until relies
// on that.
std::string BoardTarget::halted() const {
    if (!b_.core().halted().empty()) return b_.core().halted();
    if (interrupted_) return "the run was interrupted";
    if (opt_.fatal_halts)
        if (auto f = b_.fatal())
            return "the firmware reported a fatal error (\"" + f->message + "\")";
    return {};
}

std::string BoardTarget::stopped() const { return interrupted_ ? "the run was interrupted" : std::string(); }

// Returns true only if cond held while the board could still go on. An empty cond simply runs to
// the deadline and returns false, as does a board that is already halted, because the loop is then
// never entered.
bool BoardTarget::run_until(vtime deadline, const std::function<bool()> &cond) {
    // Stop as soon as the board cannot go on (or the firmware has stopped in its fatal report),
    // else at the condition or the deadline.
    auto stopped = [&] { return !halted().empty(); };
    bool held = false;
    // While this is set, intensities() may reuse its copy of the panel, so a condition polled many
    // times within one frame copies it once.
    polling_ = true;
    while (b_.now() < deadline && !stopped()) {
        bool hit = b_.core().run_until([&] { return stopped() || (cond && cond()); }, deadline, opt_.poll);
        if (hit) {
            // The core's predicate also fires on a stop, so a hit alone does not prove the
            // condition. Cond is evaluated a second time here and must give the same answer when
            // nothing has run in between.
            held = !stopped() && cond && cond();
            break;
        }
        // A core halt is excluded here because it has its own message; the loop test then ends the
        // run. Once interrupted_ is set, halted() is non-empty and further calls do not enter the
        // loop.
        if (b_.now() < deadline && b_.core().halted().empty()) {
            // The board gave up before the deadline without halting: a stop was requested.
            interrupted_ = true;
            break;
        }
    }
    polling_ = false;
    cache_valid_ = false;
    return held;
}

void BoardTarget::press_key(unsigned code) { need<Keypad>(b_, "keypad").press(code); }
void BoardTarget::release_key(unsigned code) { need<Keypad>(b_, "keypad").release(code); }
void BoardTarget::touch_down(unsigned x, unsigned y) {
    need<TouchPanel>(b_, "touch panel").touch_down(x, y);
}
void BoardTarget::touch_up() { need<TouchPanel>(b_, "touch panel").touch_up(); }
void BoardTarget::button(Side side, bool down) {
    auto &pb = need<PushButtons>(b_, "push-button");
    // The scenario's Side and the device's vb::Side are separate types, so the value is mapped by
    // hand.
    vb::Side s = side == Side::Left ? vb::Side::Left : vb::Side::Right;
    if (down) pb.press(s);
    else pb.release(s);
}

std::string BoardTarget::uart_text() const { return b_.console(); }
void BoardTarget::uart_send(std::string_view text) { b_.uart().host_send(text); }
void BoardTarget::uart1_send(std::string_view text) { b_.uart1().host_send(text); }

Lcd &BoardTarget::lcd() const { return need<Lcd>(b_, "LCD"); }

// Returns a reference to the shared cache_, which a later call may overwrite. During a run the
// copy is keyed by the LCD's frame count; outside a run the panel is copied on every call.
const std::vector<std::uint8_t> &BoardTarget::intensities() const {
    Lcd &l = lcd();
    if (polling_) {
        std::uint64_t f = l.frames();
        if (!cache_valid_ || f != cache_frame_) {
            cache_ = l.panel();
            cache_frame_ = f;
            cache_valid_ = true;
            // The greys are derived from cache_, so they go stale with it.
            greys_valid_ = false;
        }
    } else {
        cache_ = l.panel();
        cache_valid_ = false;
        greys_valid_ = false;
    }
    return cache_;
}

// An intensity as the nearest grey level of 255 - 17 g.
static int grey_of(int intensity) { return (255 - intensity + 8) / 17; }

int BoardTarget::panel_pixel(unsigned x, unsigned y) const {
    // The bounds check comes before the index is formed. A pixel off the panel and a panel that is
    // not scanning or driven both give -1, which no grey level can be.
    if (x >= Lcd::PANEL_WIDTH || y >= Lcd::PANEL_HEIGHT) return -1;
    Lcd &l = lcd();
    if (!l.scanning() || !l.panel_driven()) return -1;
    return grey_of(intensities()[y * Lcd::PANEL_WIDTH + x]);
}

// Returns an empty vector when the panel is not scanning or driven. Otherwise each intensity is
// rounded to a level from 0 to 15: 255 gives 8 / 17 = 0, 238 gives 25 / 17 = 1 and 0 gives 263 /
// 17 = 15.
std::vector<std::uint8_t> BoardTarget::panel_greys() const {
    Lcd &l = lcd();
    if (!l.scanning() || !l.panel_driven()) return {};
    const std::vector<std::uint8_t> &in = intensities();
    if (!greys_valid_) {
        greys_.resize(in.size());
        for (std::size_t i = 0; i < in.size(); ++i) greys_[i] = static_cast<std::uint8_t>(grey_of(in[i]));
        // The greys stay valid only within a run, matching the life of the intensity cache.
        greys_valid_ = polling_;
    }
    return greys_;
}

std::optional<std::vector<std::uint8_t>> BoardTarget::symbol_bytes(const std::string &name) const {
    const vb::Symbol *s = b_.symbol(name);
    // Functions, symbols without a size and those above 1 MiB are refused before the buffer is
    // allocated.
    if (!s || s->function || s->size == 0 || s->size > (1u << 20)) return std::nullopt;
    std::vector<std::uint8_t> bytes(s->size);
    if (!b_.core().read_memory(s->addr, bytes.data(), s->size)) return std::nullopt;
    return bytes;
}

// Only an unknown name gives nullopt. A function or unreadable memory gives value 0 and size 0,
// while an object of another size, such as an array, keeps its size with value 0.
std::optional<Target::Symbol> BoardTarget::symbol(const std::string &name) const {
    const vb::Symbol *s = b_.symbol(name);
    if (!s) return std::nullopt;
    if (s->function) return Target::Symbol{0, 0};
    Target::Symbol out{0, s->size};
    if (s->size == 1 || s->size == 2 || s->size == 4 || s->size == 8) {
        std::uint8_t bytes[8] = {};
        if (!b_.core().read_memory(s->addr, bytes, s->size)) return Target::Symbol{0, 0};
        // Assembles the value low byte first, so bytes 34 12 (hex) become 0x1234. The byte is
        // widened to 64 bits before the shift, since shifting a promoted int by 32 or more would
        // be undefined.
        for (unsigned i = 0; i < s->size; ++i) out.value |= std::uint64_t{bytes[i]} << (8 * i);
    }
    return out;
}

bool BoardTarget::led_lit(Side side) const {
    return b_.led_lit(side == Side::Left ? LEFT_LED_PIN : RIGHT_LED_PIN);
}

// Writes the raw panel intensities, not the grey levels, and does not check that the panel is
// driven. As with save_state and load_state, an empty string means success and anything else is
// the error text.
std::string BoardTarget::screenshot(const std::filesystem::path &path) {
    std::string err;
    if (!write_grey_image(path.string(), Lcd::PANEL_WIDTH, Lcd::PANEL_HEIGHT, lcd().panel(), err))
        return err;
    return {};
}

std::string BoardTarget::save_state(const std::filesystem::path &path) {
    std::string err;
    return save_state_file(b_, path.string(), err) ? std::string() : err;
}

std::string BoardTarget::load_state(const std::filesystem::path &path) {
    std::string err;
    if (!load_state_file(b_, path.string(), err)) return err;
    // The loaded state may have the same frame count as the cached copy, so the count alone could
    // not show that the copy is stale.
    cache_valid_ = false;
    return {};
}

// The timing watch is created on first use, so step_starts and measured must cope with its
// absence.
std::string BoardTarget::watch(Measure m, const std::string &name) {
    if (!timing_) timing_ = std::make_unique<TimingWatch>(b_);
    return timing_->watch(m, name);
}

// How far back the kept states reach, and how far apart they are at least (but the last one).
constexpr vtime KEPT_SPAN = seconds(5), KEPT_SPACING = seconds(1);

// Tells the timing watch about the step even when no states are kept, then records a checkpoint
// from which the step can be identified by index, time and UART cursor.
void BoardTarget::step_starts(std::size_t index, std::size_t uart_cursor) {
    if (timing_) timing_->step_starts(index);
    if (!opt_.keep_states) return;
    Checkpoint c{index, b_.now(), uart_cursor, b_.core().save_state()};
    auto &k = checkpoints_;
    // The new state is compared with the last but one, and replaces the last if they are under a
    // second apart. With states at 0 s and 0.4 s, one at 0.8 s replaces the latter; one at 1.2 s
    // is then appended.
    if (k.size() >= 2 && c.time - k[k.size() - 2].time < KEPT_SPACING) k.back() = std::move(c);
    else k.push_back(std::move(c));
    // The oldest one kept is the last at least KEPT_SPAN before now.
    while (k.size() >= 2 && k[1].time + KEPT_SPAN <= b_.now()) k.erase(k.begin());
}

Measured BoardTarget::measured(Measure m, const std::string &name, std::size_t from_step) const {
    return timing_ ? timing_->since(m, name, from_step) : Measured{};
}

Result run(Board &board, const Scenario &sc, const RunOptions &opt, BoardTargetOptions target) {
    BoardTarget t(board, target);
    return run(t, sc, opt);
}

Result run_file(Board &board, const std::filesystem::path &file, const RunOptions &opt,
                BoardTargetOptions target) {
    try {
        // Both parsing and running are inside the try, so an Error from either becomes a rejected
        // result stamped with the board's current time. Exceptions of unrelated types pass through
        // to the caller.
        return run(board, parse_file(file), opt, target);
    } catch (const Error &e) {
        Result r;
        r.rejected = true;
        r.end = board.now();
        r.message = e.what();
        return r;
    }
}

}  // namespace vb::scenario
