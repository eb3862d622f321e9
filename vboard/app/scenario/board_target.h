// Scenario steps on the virtual board: the runner's Target over vb::Board and its device models
// (keypad, touch panel, push buttons, UART0, LCD panel, LEDs, the image's symbols).
//
//   vb::Board board;  board.load(vb::Image::load_file(elf));
//   auto r = vb::scenario::run_file(board, "tests/scenarios/demo.yaml");
//   if (!r.ok) std::cerr << r.message << "\n";
#pragma once
#include "machine/board.h"
#include "app/scenario/scenario.h"
#include "app/scenario/timing.h"

#include <memory>

namespace vb {
class Lcd;
}

namespace vb::scenario {

struct BoardTargetOptions {
    // How often the waiting steps look at their condition, in virtual time. Pixel conditions are
    // looked at once per frame the panel scans (what the panel shows changes no faster).
    vtime poll = us(50);
    // The firmware's fatal-error report (it then blinks the LEDs for ever) ends the run: the step
    // that was running fails with the report's text.
    bool fatal_halts = true;
    // Keep the board's state as steps start (the failing step's, and enough before it to play
    // the last seconds again): what a failure bundle is made of (failure.h).
    bool keep_states = false;
};

// The board as a step found it, and the runner as it stood then.
struct Checkpoint {
    std::size_t step = 0;
    vtime time = 0;
    std::size_t uart_cursor = 0;
    StateSections state;
};

class BoardTarget : public Target {
public:
    explicit BoardTarget(Board &board, BoardTargetOptions opt = {});

    vtime now() const override;
    bool run_until(vtime deadline, const std::function<bool()> &cond) override;
    std::string halted() const override;
    std::string stopped() const override;

    // The input steps need the board's keypad, touch panel and push-button models; on a board
    // without one they throw std::runtime_error, which fails the step.
    void press_key(unsigned code) override;
    void release_key(unsigned code) override;
    void touch_down(unsigned x, unsigned y) override;
    void touch_up() override;
    void button(Side side, bool down) override;

    std::string uart_text() const override;
    void uart_send(std::string_view text) override;
    void uart1_send(std::string_view text) override;

    // The panel's intensity at the point as a grey level: the nearest of 255 - 17 g; -1 while the
    // panel is not driven (output off, clock gated, ...), when it shows its blank state.
    int panel_pixel(unsigned x, unsigned y) const override;
    std::vector<std::uint8_t> panel_greys() const override;
    std::optional<std::vector<std::uint8_t>> symbol_bytes(const std::string &name) const override;
    // A data object of the ELF; a function reads as size 0 (not comparable).
    std::optional<Symbol> symbol(const std::string &name) const override;
    bool led_lit(Side side) const override;
    std::string screenshot(const std::filesystem::path &path) override;
    std::string save_state(const std::filesystem::path &path) override;
    std::string load_state(const std::filesystem::path &path) override;
    std::string watch(Measure m, const std::string &name) override;
    void step_starts(std::size_t index, std::size_t uart_cursor) override;
    Measured measured(Measure m, const std::string &name, std::size_t from_step) const override;

    // The states kept (keep_states), oldest first; the last is the current step's.
    const std::vector<Checkpoint> &checkpoints() const { return checkpoints_; }
    Board &board() const { return b_; }
    const BoardTargetOptions &options() const { return opt_; }

private:
    Lcd &lcd() const;
    // The panel's intensities now (while a waiting step polls: as of the last frame scanned).
    const std::vector<std::uint8_t> &intensities() const;

    Board &b_;
    BoardTargetOptions opt_;
    bool interrupted_ = false;
    // While a waiting step polls, the panel picture is taken once per scanned frame.
    bool polling_ = false;
    mutable bool cache_valid_ = false;
    mutable std::uint64_t cache_frame_ = 0;
    mutable std::vector<std::uint8_t> cache_;
    mutable bool greys_valid_ = false;
    mutable std::vector<std::uint8_t> greys_;
    std::unique_ptr<TimingWatch> timing_;  // made by the first timing check
    std::vector<Checkpoint> checkpoints_;
};

// check → run on `board` as it stands (loaded, at whatever time it has reached).
Result run(Board &board, const Scenario &sc, const RunOptions &opt = {},
           BoardTargetOptions target = {});
// parse → check → run: a malformed file gives a Result with `rejected` set and the parser's
// message, so a test needs only EXPECT_TRUE(r.ok) << r.message.
Result run_file(Board &board, const std::filesystem::path &file, const RunOptions &opt = {},
                BoardTargetOptions target = {});

}  // namespace vb::scenario
