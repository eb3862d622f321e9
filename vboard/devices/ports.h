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
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class Ports : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x58;
    enum Row : unsigned {
        R_PCONA, R_PDATA, R_PCONB, R_PDATB, R_PCONC, R_PDATC, R_PUPC, R_PCOND, R_PDATD, R_PUPD, R_PCONE,
        R_PDATE, R_PUPE, R_PCONF, R_PDATF, R_PUPF, R_PCONG, R_PDATG, R_PUPG, R_SPUCR, R_EXTINT, R_EXTINTPND,
        ROWS
    };
    // PDATx read the pins' levels; the writable bits of PDATx and PUPx are the port's pins.
    static constexpr Register REGS[ROWS] = {
        {"PCONA", 0x00, 4, Access::RW, 0x3ff, 0x3ff},
        {"PDATA", 0x04, 4, Access::RW, 0, 0x3ff},
        {"PCONB", 0x08, 4, Access::RW, 0x7ff, 0x7ff},
        {"PDATB", 0x0c, 4, Access::RW, 0, 0x7ff},
        {"PCONC", 0x10, 4, Access::RW, 0x0fff0fff, 0xffffffff},
        {"PDATC", 0x14, 4, Access::RW, 0, 0xffff},
        {"PUPC", 0x18, 4, Access::RW, 0, 0xffff},
        {"PCOND", 0x1c, 4, Access::RW, 0, 0xffff},
        {"PDATD", 0x20, 4, Access::RW, 0, 0xff},
        {"PUPD", 0x24, 4, Access::RW, 0, 0xff},
        {"PCONE", 0x28, 4, Access::RW, 0, 0x3ffff},
        {"PDATE", 0x2c, 4, Access::RW, 0, 0x1ff},
        {"PUPE", 0x30, 4, Access::RW, 0, 0x1ff},
        {"PCONF", 0x34, 4, Access::RW, 0, 0x3fffff},
        {"PDATF", 0x38, 4, Access::RW, 0, 0x1ff},
        {"PUPF", 0x3c, 4, Access::RW, 0, 0x1ff},
        {"PCONG", 0x40, 4, Access::RW, 0, 0xffff},
        {"PDATG", 0x44, 4, Access::RW, 0, 0xff},
        {"PUPG", 0x48, 4, Access::RW, 0, 0xff},
        {"SPUCR", 0x4c, 4, Access::RW, 0x4, 0x7},
        {"EXTINT", 0x50, 4, Access::RW, 0, 0x77777777},
        {"EXTINTPND", 0x54, 4, Access::W1C, 0, 0xf},
    };
    static constexpr std::uint32_t PCONA = REGS[R_PCONA].offset,
                                   PDATA = REGS[R_PDATA].offset,
                                   PCONB = REGS[R_PCONB].offset,
                                   PDATB = REGS[R_PDATB].offset,
                                   PCONC = REGS[R_PCONC].offset,
                                   PDATC = REGS[R_PDATC].offset,
                                   PUPC = REGS[R_PUPC].offset,
                                   PCOND = REGS[R_PCOND].offset,
                                   PDATD = REGS[R_PDATD].offset,
                                   PUPD = REGS[R_PUPD].offset,
                                   PCONE = REGS[R_PCONE].offset,
                                   PDATE = REGS[R_PDATE].offset,
                                   PUPE = REGS[R_PUPE].offset,
                                   PCONF = REGS[R_PCONF].offset,
                                   PDATF = REGS[R_PDATF].offset,
                                   PUPF = REGS[R_PUPF].offset,
                                   PCONG = REGS[R_PCONG].offset,
                                   PDATG = REGS[R_PDATG].offset,
                                   PUPG = REGS[R_PUPG].offset,
                                   SPUCR = REGS[R_SPUCR].offset,
                                   EXTINT = REGS[R_EXTINT].offset,
                                   EXTINTPND = REGS[R_EXTINTPND].offset;
    // PCONx of ports A to G; PDATx follows it.
    static constexpr Row CON_ROW[7] = {R_PCONA, R_PCONB, R_PCONC, R_PCOND, R_PCONE, R_PCONF, R_PCONG};
    static constexpr unsigned LEFT_LED_PIN = 9, RIGHT_LED_PIN = 10;
    enum class Mode { Input, Output, Function, Eint };

    // The interrupt sources of the external interrupts: EINT0..3 one each, EINT4..7 one shared.
    struct Lines {
        Source eint[4];
        Source eint4567;
    };
    // Its registers at `base`.
    Ports(Soc &soc, std::uint32_t base, Lines lines);

    // (every register reads what the model holds: PDATx the pins)
    bool steady_read(std::uint32_t addr, unsigned size) const override { return regs_.readable(addr, size); }
    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io(ports_);
        io_registers(io, regs_, r_);
        io(eint_armed_, eint_level_, eint_active_, eint4567_);
    }

    void set_line(Port p, unsigned pin, bool high);
    // The level on each pin now: outputs as driven, other pins as their board line.
    std::uint32_t pins(Port p) const;
    Mode mode(Port p, unsigned pin) const;
    static unsigned width(Port p);

    // Port B pin 9 (left) or 10 (right) drives its LED: lit while it is an output at 0.
    bool led_lit(unsigned pin) const;
    std::uint32_t extintpnd() const { return r_[R_EXTINTPND]; }

    // Called after a change of the level of any pin of a port (old and new pins()).
    void on_pins_change(std::function<void(Port, std::uint32_t, std::uint32_t)> fn) {
        watchers_.push_back(std::move(fn));
    }

private:
    struct PortState {
        std::uint32_t line = 0;
        std::uint32_t out = 0;  // pins configured as outputs
        friend void io_field(StateIO &io, PortState &s) { io(s.line, s.out); }
    };
    // The rows of port p's registers (PUPx: none on ports A and B).
    static constexpr Row con_row(Port p) { return CON_ROW[static_cast<unsigned>(p)]; }
    std::uint32_t con(Port p) const { return r_[con_row(p)]; }
    std::uint32_t dat(Port p) const { return r_[con_row(p) + 1]; }
    void update_outputs(Port p);
    PortState &st(Port p) { return ports_[static_cast<unsigned>(p)]; }
    const PortState &st(Port p) const { return ports_[static_cast<unsigned>(p)]; }
    // Re-evaluate after a change; `before` are the pins() of every port before it.
    void changed(const std::array<std::uint32_t, 7> &before);
    std::array<std::uint32_t, 7> snapshot() const;
    void detect_eint();

    Soc &soc_;
    Lines lines_;
    std::array<PortState, 7> ports_{};
    RegisterBlock regs_;
    std::uint32_t r_[ROWS] = {};
    std::array<bool, 8> eint_armed_{};  // pin in EINT mode at the last evaluation
    std::array<bool, 8> eint_level_{};  // its level then
    std::array<bool, 4> eint_active_{};  // EINT0..3 level request held
    bool eint4567_ = false;
    std::vector<std::function<void(Port, std::uint32_t, std::uint32_t)>> watchers_;
};

}  // namespace vb
