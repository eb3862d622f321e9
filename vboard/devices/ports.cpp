/*
 * Models the I/O ports: a pin's level comes from the data register when the pin is an output and
 * from the outside line otherwise. Register writes, set_line() and reset() follow one path: take a
 * snapshot of the pins, change the state, then call changed(), which tells the watchers which
 * ports moved and runs the interrupt detection. The output masks are cached per port, so they must
 * be refreshed after a control register changes and before the pins are compared.
 */
#include "devices/ports.h"

#include <array>

namespace vb {

namespace {

constexpr unsigned WIDTH[7] = {10, 11, 16, 8, 9, 9, 8};

std::uint32_t pin_mask(Port p) { return (1u << WIDTH[static_cast<unsigned>(p)]) - 1; }

}  // namespace

Ports::Ports(Soc &soc, std::uint32_t base, Lines lines)
    : Device("ports"), soc_(soc), lines_(lines), regs_(soc, "ports", base, REGS) {
    // Lines nobody drives rest high; reset() leaves them alone, as they belong to the outside.
    for (auto &p : ports_) p.line = 0xffffffff;
    reset();
    soc_.map(base, SIZE, *this);
}

unsigned Ports::width(Port p) { return WIDTH[static_cast<unsigned>(p)]; }

void Ports::reset() {
    auto before = snapshot();
    regs_.reset(r_);
    for (unsigned i = 0; i < 7; ++i) update_outputs(static_cast<Port>(i));
    // Disarmed so that level changes from the reset itself raise no edge.
    eint_armed_.fill(false);
    changed(before);
}

Ports::Mode Ports::mode(Port p, unsigned pin) const {
    std::uint32_t con = this->con(p);
    switch (p) {
    case Port::A:
    case Port::B: return (con >> pin) & 1 ? Mode::Function : Mode::Output;
    case Port::F:
        if (pin >= 5) {
            // Pins 5 and up have 3-bit fields after the ten bits of pins 0 to 4: pin 6 uses bits
            // 15..13.
            unsigned f = (con >> (10 + 3 * (pin - 5))) & 7;
            return f == 0 ? Mode::Input : f == 1 ? Mode::Output : Mode::Function;
        }
        [[fallthrough]];
    default: {
        unsigned f = (con >> (2 * pin)) & 3;
        if (f == 0) return Mode::Input;
        if (f == 1) return Mode::Output;
        if (p == Port::G && f == 3) return Mode::Eint;
        return Mode::Function;
    }
    }
}

std::uint32_t Ports::pins(Port p) const {
    const PortState &s = st(p);
    return ((dat(p) & s.out) | (s.line & ~s.out)) & pin_mask(p);
}

void Ports::update_outputs(Port p) {
    PortState &s = st(p);
    s.out = 0;
    for (unsigned i = 0; i < width(p); ++i)
        if (mode(p, i) == Mode::Output) s.out |= 1u << i;
}

bool Ports::led_lit(unsigned pin) const {
    return mode(Port::B, pin) == Mode::Output && !((dat(Port::B) >> pin) & 1);
}

std::array<std::uint32_t, 7> Ports::snapshot() const {
    std::array<std::uint32_t, 7> a{};
    for (unsigned i = 0; i < 7; ++i) a[i] = pins(static_cast<Port>(i));
    return a;
}

void Ports::changed(const std::array<std::uint32_t, 7> &before) {
    for (unsigned i = 0; i < 7; ++i) {
        std::uint32_t now = pins(static_cast<Port>(i));
        if (now != before[i])
            for (auto &w : watchers_) w(static_cast<Port>(i), before[i], now);
    }
    // Runs even when no pin moved, since a write may have changed the trigger, the pin mode or the
    // pending bits.
    detect_eint();
}

void Ports::detect_eint() {
    std::uint32_t g = pins(Port::G);
    for (unsigned n = 0; n < 8; ++n) {
        bool armed = mode(Port::G, n) == Mode::Eint;
        bool lvl = (g >> n) & 1;
        // Trigger field: 0 low level, 1 high level, 2 and 3 falling edge, 4 and 5 rising edge, 6
        // and 7 both edges.
        unsigned m = Field{4 * n, 3}.get(r_[R_EXTINT]);
        bool edge = false;
        // An edge needs the pin armed at the previous pass too, so switching a pin to Eint mode
        // raises none.
        if (armed && eint_armed_[n] && lvl != eint_level_[n]) {
            bool falling = !lvl;
            edge = (m >= 6) || ((m == 2 || m == 3) && falling) || ((m == 4 || m == 5) && !falling);
        }
        bool active = armed && ((m == 0 && !lvl) || (m == 1 && lvl));
        eint_armed_[n] = armed;
        eint_level_[n] = lvl;
        if (n < 4) {
            if (edge) soc_.irq_pulse(lines_.eint[n]);
            if (active != eint_active_[n]) {
                eint_active_[n] = active;
                soc_.irq_level(lines_.eint[n], active);
            }
        } else if (edge || active) {
            // A level still active sets its bit again on each pass, so clearing it by a write does
            // not last.
            r_[R_EXTINTPND] |= 1u << (n - 4);
        }
    }
    bool req = r_[R_EXTINTPND] != 0;
    if (req != eint4567_) {
        eint4567_ = req;
        soc_.irq_level(lines_.eint4567, req);
    }
}

void Ports::set_line(Port p, unsigned pin, bool high) {
    if (pin >= width(p)) return;
    auto before = snapshot();
    std::uint32_t &l = st(p).line;
    l = high ? (l | (1u << pin)) : (l & ~(1u << pin));
    changed(before);
}

// The port whose PDATx is each row (7: none), from CON_ROW.
static constexpr std::array<std::uint8_t, Ports::ROWS> DATA_PORT = [] {
    std::array<std::uint8_t, Ports::ROWS> a{};
    a.fill(7);
    // Relies on each data register's row directly following its control register's row.
    for (unsigned i = 0; i < 7; ++i) a[Ports::CON_ROW[i] + 1u] = static_cast<std::uint8_t>(i);
    return a;
}();

bool Ports::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) {
        const unsigned p = DATA_PORT[row];
        return p < 7 ? pins(static_cast<Port>(p)) : r_[row];
    });
}

bool Ports::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    auto before = snapshot();
    return regs_.write(addr, size, value, r_, [&](unsigned row, std::uint32_t v) {
        // Stored first, because update_outputs() works from the new control word.
        r_[row] = v;
        for (unsigned i = 0; i < 7; ++i)
            if (row == CON_ROW[i]) update_outputs(static_cast<Port>(i));
        changed(before);
    });
}

}  // namespace vb
