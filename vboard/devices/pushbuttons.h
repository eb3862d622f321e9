// The board's two push buttons: left on port G pin 6 (EINT6), right on pin 7 (EINT7). Each line
// is pulled up and reads 0 while its button is pressed.
#pragma once
#include "devices/soc.h"

namespace vb {

enum class Side { Left, Right };

class PushButtons {
public:
    static constexpr unsigned LEFT_PIN = 6, RIGHT_PIN = 7;  // port G

    // Drives both lines (released).
    explicit PushButtons(Soc &soc);

    void press(Side s) { set(s, true); }
    void release(Side s) { set(s, false); }
    bool pressed(Side s) const { return s == Side::Left ? left_ : right_; }
    // Its part of the board's state (core/state.h).
    void state(StateIO &io) { io(left_, right_); }

private:
    void set(Side s, bool down);

    Soc &soc_;
    bool left_ = false, right_ = false;
};

}  // namespace vb
