/*
 * Keeps a pressed flag per button and passes its inverse to the Soc, at construction and on each
 * set().
 */
#include "devices/pushbuttons.h"

namespace vb {

PushButtons::PushButtons(Soc &soc) : soc_(soc) {
    soc_.set_input_line(Port::G, LEFT_PIN, !left_);
    soc_.set_input_line(Port::G, RIGHT_PIN, !right_);
}

void PushButtons::set(Side s, bool down) {
    (s == Side::Left ? left_ : right_) = down;
    soc_.set_input_line(Port::G, s == Side::Left ? LEFT_PIN : RIGHT_PIN, !down);
}

}  // namespace vb
