// The board's two push buttons, each on the port pin the board gives it (on the S3CEV40: left on
// port G pin 6, EINT6, right on pin 7, EINT7). Each line is pulled up and reads 0 while its
// button is pressed.
#pragma once
#include "devices/soc.h"

namespace vb {

enum class Side { Left, Right };

class PushButtons {
public:
    // Drives both lines, `left` and `right` (released).
    PushButtons(Soc &soc, PortPin left, PortPin right);

    void press(Side s) { set(s, true); }
    void release(Side s) { set(s, false); }
    bool pressed(Side s) const { return s == Side::Left ? left_ : right_; }
    // Its part of the board's state (core/state.h).
    void state(StateIO &io) { io(left_, right_); }

private:
    void set(Side s, bool down);

    Soc &soc_;
    PortPin left_line_, right_line_;
    bool left_ = false, right_ = false;
};

}  // namespace vb
