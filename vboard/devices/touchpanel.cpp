#include "devices/touchpanel.h"

#include <stdexcept>
#include <string>

namespace vb {

TouchPanel::TouchPanel(Soc &soc, PortPin line, PanelResponse response) : soc_(soc), line_(line), resp_(response) {
    update_line();
}

void TouchPanel::touch_down(unsigned x, unsigned y) {
    if (x >= WIDTH || y >= HEIGHT)
        throw std::out_of_range("touch panel: (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") is off the screen");
    touched_ = true;
    x_ = x;
    y_ = y;
    update_line();
}

void TouchPanel::touch_up() {
    touched_ = false;
    update_line();
}

void TouchPanel::set_noise(unsigned level, std::uint64_t seed) {
    noise_ = level;
    rng_ = seed;
}

// Linear from `lo` at one edge to `hi` at the other, taken at the centre of pixel `p` of `n` and
// rounded to the nearest count (halves away from `lo`), the same way in either direction.
static std::uint16_t along(std::uint16_t lo, std::uint16_t hi, unsigned p, unsigned n) {
    std::int64_t num = (std::int64_t{hi} - lo) * (2 * std::int64_t{p} + 1), den = 2 * std::int64_t{n};
    std::int64_t step = num >= 0 ? (num + n) / den : -((-num + n) / den);
    return static_cast<std::uint16_t>(lo + step);
}

std::uint16_t TouchPanel::x_reading(unsigned x) const { return along(resp_.x_left, resp_.x_right, x, WIDTH); }

std::uint16_t TouchPanel::y_reading(unsigned y) const {
    return along(resp_.y_bottom, resp_.y_top, HEIGHT - 1 - y, HEIGHT);
}

std::uint16_t TouchPanel::noisy(std::uint16_t v) {
    if (noise_ == 0) return v;
    // splitmix64: one step per reading.
    std::uint64_t z = (rng_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    z ^= z >> 31;
    std::int64_t r = std::int64_t{v} + static_cast<std::int64_t>(z % (2 * std::uint64_t{noise_} + 1)) -
                     std::int64_t{noise_};
    return static_cast<std::uint16_t>(r < 0 ? 0 : r > 1023 ? 1023 : r);
}

std::uint16_t TouchPanel::sample(unsigned ch) {
    if (!touched_) return 0;
    std::uint32_t d = drive();
    if (d == DRIVE_X && ch == X_INPUT) return noisy(x_reading(x_));
    if (d == DRIVE_Y && ch == Y_INPUT) return noisy(y_reading(y_));
    return 0;
}

void TouchPanel::update_line() {
    soc_.set_input_line(line_.port, line_.pin, !(touched_ && drive() == DRIVE_REST));
}

}  // namespace vb
