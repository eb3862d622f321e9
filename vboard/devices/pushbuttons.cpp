/*
 * Keeps a pressed flag per button and passes its inverse to the SoC as the line level, so false at
 * construction drives both lines high.
 */
#include "devices/pushbuttons.h"

namespace vb {

PushButtons::PushButtons(Soc &soc, PortPin left, PortPin right) : soc_(soc), left_line_(left), right_line_(right) {
    soc_.set_input_line(left_line_.port, left_line_.pin, !left_);
    soc_.set_input_line(right_line_.port, right_line_.pin, !right_);
}

void PushButtons::set(Side s, bool down) {
    (s == Side::Left ? left_ : right_) = down;
    const PortPin &line = s == Side::Left ? left_line_ : right_line_;
    soc_.set_input_line(line.port, line.pin, !down);
}

}  // namespace vb
