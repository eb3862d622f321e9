// The resistive touch panel over the LCD, read through the converter.
//
// Port E pins 7..4 drive the panel (read from the port's pin levels):
//   0x6_ (pins 5, 6 high; 4, 7 low)  the x plate is energised: converter input 1 gives x
//   0x9_ (pins 4, 7 high; 5, 6 low)  the y plate is energised: converter input 0 gives y
//   0xb_ (pins 4, 5, 7 high; 6 low)  rest: a touch pulls the touch line low (the pin the board
//                                    gives it: port G pin 2, EINT2)
// Any other pattern, an untouched panel, or another input reads 0 and leaves the line high.
//
// The transfer function is linear between the readings at the screen's edges: x grows from
// `x_left` at the left edge to `x_right` at the right edge, y from `y_bottom` at the bottom edge
// to `y_top` at the top edge; a pixel reads the value at its centre. The defaults leave margins
// at both ends of the converter's range, as a real panel does. An optional noise level adds to
// each reading an integer drawn evenly from −level..+level by a PRNG of a fixed seed, so a run is
// repeatable; readings are clamped to 0..1023.
#pragma once
#include <algorithm>
#include <cstdint>

#include "devices/soc.h"
#include "devices/adc.h"

namespace vb {

struct PanelResponse {
    std::uint16_t x_left = 80, x_right = 940;
    std::uint16_t y_bottom = 100, y_top = 920;
};

class TouchPanel : public AnalogInputs {
public:
    static constexpr unsigned WIDTH = 320, HEIGHT = 240;
    static constexpr unsigned X_INPUT = 1, Y_INPUT = 0;
    static constexpr std::uint32_t DRIVE_X = 0x6, DRIVE_Y = 0x9, DRIVE_REST = 0xb;

    // Drives the touch line, `line` (low while touched at the rest pattern). The board connects
    // the panel to the converter's inputs and calls port_changed() whenever the levels of port E
    // change.
    TouchPanel(Soc &soc, PortPin line, PanelResponse response = {});

    // The drive pattern on port E may have changed: the touch line follows it.
    void port_changed() { update_line(); }

    // Host side: touch the screen point (x, y), 0 ≤ x < 320, 0 ≤ y < 240 (std::out_of_range
    // otherwise); touching again while down moves the point. touch_up lifts the finger.
    void touch_down(unsigned x, unsigned y);
    void touch_up();
    bool touched() const { return touched_; }
    unsigned x() const { return x_; }
    unsigned y() const { return y_; }

    void set_noise(unsigned level, std::uint64_t seed);
    unsigned noise() const { return noise_; }
    void set_response(const PanelResponse &r) { resp_ = r; }
    // Its part of the board's state (core/state.h).
    void state(StateIO &io) {
        io(resp_.x_left, resp_.x_right, resp_.y_bottom, resp_.y_top, touched_, x_, y_, noise_, rng_);
        if (!io.loading()) return;
        if (std::max({resp_.x_left, resp_.x_right, resp_.y_bottom, resp_.y_top}) > 1023 || noise_ > 1023)
            io.fail("holds a touch panel reading above the converter's 1023");
        if (x_ >= WIDTH || y_ >= HEIGHT) io.fail("holds a touch off the panel");
    }
    const PanelResponse &response() const { return resp_; }

    // Noise-free readings of a screen point.
    std::uint16_t x_reading(unsigned x) const;
    std::uint16_t y_reading(unsigned y) const;

    // AnalogInputs: what the converter sees on input `ch` now.
    std::uint16_t sample(unsigned ch) override;

private:
    std::uint32_t drive() const { return (soc_.port_pins(Port::E) >> 4) & 0xf; }
    void update_line();
    std::uint16_t noisy(std::uint16_t v);

    Soc &soc_;
    PortPin line_;
    PanelResponse resp_;
    bool touched_ = false;
    unsigned x_ = 0, y_ = 0;
    unsigned noise_ = 0;
    std::uint64_t rng_ = 0;
};

}  // namespace vb
