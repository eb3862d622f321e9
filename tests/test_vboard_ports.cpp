// The I/O port model: pin levels by configuration, the LEDs, and the external interrupts EINT0..7
// with every detection mode.
#include "devices/intc.h"
#include "devices/ports.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::Intc;
using vb::Ports;

TEST(PortsModel, DataRegistersReadOutputsAsWrittenAndOtherPinsAsTheirLines) {
    vb::Board b;
    b.core().bus_write(chip::PORTS + Ports::PCONC, 0x5555aaa0);  // pins 0,1 input, 2..7 function, 8..15 output
    b.core().bus_write(chip::PORTS + Ports::PDATC, 0x0000f0f3);
    b.set_input_line(vb::Port::C, 0, false);
    b.set_input_line(vb::Port::C, 9, false);  // an output pin: its line does not matter
    EXPECT_EQ(b.core().bus_read(chip::PORTS + Ports::PDATC), 0xf0feu)
        << "pin 0 low line, pin 1 high line, functions high";
    EXPECT_EQ(b.port_pins(vb::Port::C), 0xf0feu);

    b.core().bus_write(chip::PORTS + Ports::PCONF, 1u << 10 | 1u);  // F0 and F5 outputs (F5: a 3-bit field)
    b.core().bus_write(chip::PORTS + Ports::PDATF, 0);
    EXPECT_EQ(b.core().bus_read(chip::PORTS + Ports::PDATF), 0x1ffu & ~0x21u) << "9 pins, outputs at 0";
    EXPECT_EQ(b.core().bus_read(chip::PORTS + Ports::PDATD), 0xffu) << "8 input pins, lines high";
}

TEST(PortsModel, LedsAreLitWhileTheirPinsDriveZero) {
    vb::Board b;
    EXPECT_FALSE(b.led_lit(Ports::LEFT_LED_PIN)) << "after reset the pins are nGCS functions";
    b.core().bus_write(chip::PORTS + Ports::PCONB, 0x14f);
    b.core().bus_write(chip::PORTS + Ports::PDATB, 0x400);
    EXPECT_TRUE(b.led_lit(Ports::LEFT_LED_PIN));
    EXPECT_FALSE(b.led_lit(Ports::RIGHT_LED_PIN));
    b.core().bus_write(chip::PORTS + Ports::PDATB, 0x200);
    EXPECT_FALSE(b.led_lit(Ports::LEFT_LED_PIN));
    EXPECT_TRUE(b.led_lit(Ports::RIGHT_LED_PIN));
}

// One detection mode, a sequence of line levels, and after each level whether a request is
// pending (looked at and cleared, as a routine would, after each level). A level request is
// pending again at once while the line stays at its level, so one is still latched after the
// line has left it.
struct EintCase {
    const char *name;
    unsigned mode;
    std::vector<int> levels;     // starting from the line high
    std::vector<int> requests;   // 1 = a request pending after that level
};
void PrintTo(const EintCase &c, std::ostream *os) { *os << c.name; }

const EintCase EINT_CASES[] = {
    {"LowLevel", 0, {1, 0, 0, 1, 1, 0}, {0, 1, 1, 1, 0, 1}},
    {"HighLevel", 1, {0, 0, 1, 1, 0, 0}, {1, 0, 1, 1, 1, 0}},
    {"FallingEdge", 2, {0, 0, 1, 0, 1}, {1, 0, 0, 1, 0}},
    {"FallingEdgeToo", 3, {0, 1}, {1, 0}},
    {"RisingEdge", 4, {0, 1, 1, 0, 1}, {0, 1, 0, 0, 1}},
    {"RisingEdgeToo", 5, {0, 1}, {0, 1}},
    {"BothEdges", 6, {0, 0, 1, 0}, {1, 0, 1, 1}},
    {"BothEdgesToo", 7, {1, 0}, {0, 1}},
};

class Eint : public ::testing::TestWithParam<std::tuple<EintCase, unsigned>> {};

TEST_P(Eint, DetectsAsItsModeSays) {
    const auto &[c, pin] = GetParam();
    vb::Board b;
    b.core().bus_write(chip::PORTS + Ports::PCONG, 0xffff);  // every pin EINTn
    b.core().bus_write(chip::PORTS + Ports::EXTINT, c.mode << (4 * pin));
    // EINT0..3 have sources of their own; EINT4..7 go through EXTINTPND to EINT4567.
    const vb::Source src = pin < 4 ? static_cast<vb::Source>(vb::SRC_EINT0 - pin) : vb::SRC_EINT4567;
    auto seen = [&] {
        bool pending = b.core().bus_read(chip::INTC + Intc::INTPND) & (1u << src);
        if (pin >= 4) {
            bool latched = b.core().bus_read(chip::PORTS + Ports::EXTINTPND) & (1u << (pin - 4));
            EXPECT_EQ(pending, latched) << "EINT4567 follows EXTINTPND";
            b.core().bus_write(chip::PORTS + Ports::EXTINTPND, 1u << (pin - 4));
        }
        b.core().bus_write(chip::INTC + Intc::I_ISPC, 1u << src);
        return pending;
    };
    seen();
    for (std::size_t i = 0; i < c.levels.size(); ++i) {
        b.set_input_line(vb::Port::G, pin, c.levels[i]);
        EXPECT_EQ(seen(), bool(c.requests[i])) << "after level " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, Eint, ::testing::Combine(::testing::ValuesIn(EINT_CASES), ::testing::Values(0u, 2u, 6u)),
                         [](const auto &i) {
                             return std::string(std::get<0>(i.param).name) + "_EINT" +
                                    std::to_string(std::get<1>(i.param));
                         });

TEST(PortsModel, EdgesWhileMaskedStayPendingAndOnlyEintPinsDetect) {
    vb::Board b;
    b.core().bus_write(chip::INTC + Intc::INTCON, 0x1);
    b.core().bus_write(chip::PORTS + Ports::EXTINT, 0x22222222);  // falling edges
    b.core().bus_write(chip::PORTS + Ports::PCONG, 0xf0ff);       // EINT0..3 and EINT6, 7; pins 4, 5 inputs
    b.set_input_line(vb::Port::G, 4, false);
    EXPECT_EQ(b.core().bus_read(chip::PORTS + Ports::EXTINTPND), 0u) << "pin 4 is a plain input";
    b.set_input_line(vb::Port::G, 2, false);
    b.set_input_line(vb::Port::G, 7, false);
    EXPECT_FALSE(b.intc().irq_line());
    EXPECT_EQ(b.core().bus_read(chip::INTC + Intc::INTPND), (1u << vb::SRC_EINT2) | (1u << vb::SRC_EINT4567));
    EXPECT_EQ(b.core().bus_read(chip::PORTS + Ports::EXTINTPND), 0x8u);
    b.core().bus_write(chip::INTC + Intc::INTMSK, ~((1u << vb::SRC_EINT2) | Intc::GLOBAL) & 0x07ffffff);
    EXPECT_TRUE(b.intc().irq_line());
    EXPECT_EQ(b.intc().acknowledge_irq(), 0x28u);

    // EINT4567 stays requested until EXTINTPND is cleared, even through I_ISPC.
    b.core().bus_write(chip::INTC + Intc::I_ISPC, 1u << vb::SRC_EINT4567);
    EXPECT_TRUE(b.core().bus_read(chip::INTC + Intc::INTPND) & (1u << vb::SRC_EINT4567));
    b.core().bus_write(chip::PORTS + Ports::EXTINTPND, 0x8);
    b.core().bus_write(chip::INTC + Intc::I_ISPC, 1u << vb::SRC_EINT4567);
    EXPECT_FALSE(b.core().bus_read(chip::INTC + Intc::INTPND) & (1u << vb::SRC_EINT4567));
}

}  // namespace
}  // namespace qarn
