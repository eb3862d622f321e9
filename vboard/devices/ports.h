// The I/O ports A to G (PCONx, PDATx, PUPx), SPUCR, and the external interrupts EINT0..7 on
// port G (EXTINT, EXTINTPND).
//
// Pins. Ports A and B have one configuration bit per pin (0 output, 1 the pin's function);
// ports C, D, E and G two (00 input, 01 output, others functions; 11 on port G is EINTn); port F
// two for pins 0 to 4 and three for pins 5 to 8 (000 input, 001 output). Reading PDATx gives,
// per pin, the value written for an output pin and the level of its board line otherwise; a
// board line not driven by any board device stands high. Ports A to G have 10, 11, 16, 8, 9, 9
// and 8 pins. A 0 in PUPx enables a pin's pull-up (kept; lines are driven by the board models).
//
// External interrupts. EXTINT holds 3 bits per EINTn (bits 4n+2:4n): 000 low level, 001 high
// level, 01x falling edge, 10x rising edge, 11x both edges, detected on a port G pin configured
// as EINTn. EINT0..3 are interrupt sources of their own: an edge pulses the source, a level
// holds its request while the pin is at that level. EINT4..7 set their bit in EXTINTPND (bits 0
// to 3; write 1 to clear; a level keeps setting it), and the shared source EINT4567 is requested
// while any EXTINTPND bit is set. Pending bits stay while the source is masked.
//
// The board: LEDs on port B pins 9 and 10 (lit while the pin drives 0), push buttons on port G
// pins 6 and 7, keypad line on G1, touch line on G2 (board models drive them), UART0 on E1, E2.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/device.h"
#include "core/soc.h"

namespace vb {

class Ports : public Device {
public:
    static constexpr std::uint32_t BASE = 0x01d20000, SIZE = 0x58;
    static constexpr std::uint32_t PCONA = BASE + 0x00, PDATA = BASE + 0x04, PCONB = BASE + 0x08,
                                   PDATB = BASE + 0x0c, PCONC = BASE + 0x10, PDATC = BASE + 0x14,
                                   PUPC = BASE + 0x18, PCOND = BASE + 0x1c, PDATD = BASE + 0x20,
                                   PUPD = BASE + 0x24, PCONE = BASE + 0x28, PDATE = BASE + 0x2c,
                                   PUPE = BASE + 0x30, PCONF = BASE + 0x34, PDATF = BASE + 0x38,
                                   PUPF = BASE + 0x3c, PCONG = BASE + 0x40, PDATG = BASE + 0x44,
                                   PUPG = BASE + 0x48, SPUCR = BASE + 0x4c, EXTINT = BASE + 0x50,
                                   EXTINTPND = BASE + 0x54;
    static constexpr unsigned LEFT_LED_PIN = 9, RIGHT_LED_PIN = 10;
    enum class Mode { Input, Output, Function, Eint };

    explicit Ports(Soc &soc);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;

    void set_line(Port p, unsigned pin, bool high);
    // The level on each pin now: outputs as driven, other pins as their board line.
    std::uint32_t pins(Port p) const;
    Mode mode(Port p, unsigned pin) const;
    static unsigned width(Port p);

    // Port B pin 9 (left) or 10 (right) drives its LED: lit while it is an output at 0.
    bool led_lit(unsigned pin) const;
    std::uint32_t extintpnd() const { return extintpnd_; }

    // Called after a change of the level of any pin of a port (old and new pins()).
    void on_pins_change(std::function<void(Port, std::uint32_t, std::uint32_t)> fn) {
        watchers_.push_back(std::move(fn));
    }

private:
    struct PortState {
        std::uint32_t con = 0, dat = 0, pup = 0, line = 0;
        std::uint32_t out = 0;  // pins configured as outputs
    };
    void update_outputs(Port p);
    PortState &st(Port p) { return ports_[static_cast<unsigned>(p)]; }
    const PortState &st(Port p) const { return ports_[static_cast<unsigned>(p)]; }
    // Re-evaluate after a change; `before` are the pins() of every port before it.
    void changed(const std::array<std::uint32_t, 7> &before);
    std::array<std::uint32_t, 7> snapshot() const;
    void detect_eint();

    Soc &soc_;
    std::array<PortState, 7> ports_{};
    std::uint32_t spucr_ = 0, extint_ = 0, extintpnd_ = 0;
    std::array<bool, 8> eint_armed_{};  // pin in EINT mode at the last evaluation
    std::array<bool, 8> eint_level_{};  // its level then
    std::array<bool, 4> eint_active_{};  // EINT0..3 level request held
    bool eint4567_ = false;
    std::vector<std::function<void(Port, std::uint32_t, std::uint32_t)>> watchers_;
};

}  // namespace vb
