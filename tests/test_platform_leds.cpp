// The LED driver: leds_init, led_on, led_off, led_toggle and led_status, seen on the firmware's
// results and on the board's two LEDs (port B pins 9 and 10, lit at 0).
#include <cstdint>
#include <string>
#include <vector>

#include "devices/clkpow.h"
#include "devices/ports.h"
#include "devices/regs.h"
#include "harness.h"

namespace {

using vb::ClockPower;
using vb::Ports;
constexpr std::uint32_t LEFT = 1, RIGHT = 2, BOTH = 3;
constexpr std::uint32_t OTHER_PINS = 0x0a5;  // port B pins other than the LEDs' keep this

class PlatformLeds : public qarn::FirmwareTest {
protected:
    // Port B all outputs with both LEDs lit and a pattern on the other pins, GPIO clock off;
    // then leds_init.
    void SetUp() override {
        core().bus_write(chip::CLKPOW + ClockPower::CLKCON, 0x0);
        core().bus_write(chip::PORTS + Ports::PCONB, 0x0);
        core().bus_write(chip::PORTS + Ports::PDATB, OTHER_PINS);
        call("leds_init");
    }
    std::uint32_t status(std::uint32_t mask) { return call("led_status", {mask}); }
};

TEST_F(PlatformLeds, InitLeavesBothDarkAndTheirPinsOutputs) {
    EXPECT_FALSE(board().led_lit(9));
    EXPECT_FALSE(board().led_lit(10));
    EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PDATB), OTHER_PINS | 0x600);
    EXPECT_EQ(status(LEFT), 0u);
    EXPECT_EQ(status(RIGHT), 0u);
    EXPECT_EQ(status(BOTH), 0u);
    EXPECT_NE(core().bus_read(chip::CLKPOW + ClockPower::CLKCON) & (1u << 10), 0u) << "GPIO clock";

    // the two pins become outputs, the other pins' configuration stays
    core().bus_write(chip::PORTS + Ports::PCONB, 0x7ff);
    call("leds_init");
    EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PCONB), 0x1ffu);
}

TEST_F(PlatformLeds, OperationsDriveThePinsAndTheStatus) {
    struct Op {
        const char *fn;
        std::uint32_t mask;
    };
    struct Case {
        std::vector<Op> ops;
        bool left_lit, right_lit;
        std::uint32_t status_left, status_right, status_both;
    };
    const Case cases[] = {
        {{{"led_on", RIGHT}}, false, true, 0, 1, 2},  // RIGHT reads 1, not 2
        {{{"led_on", LEFT}}, true, false, 1, 0, 1},
        {{{"led_on", BOTH}}, true, true, 1, 1, 3},
        {{{"led_on", BOTH}, {"led_off", LEFT}}, false, true, 0, 1, 2},
        {{{"led_on", LEFT}, {"led_off", LEFT}, {"led_off", LEFT}}, false, false, 0, 0, 0},
        {{{"led_toggle", LEFT}}, true, false, 1, 0, 1},
        {{{"led_toggle", LEFT}, {"led_toggle", LEFT}}, false, false, 0, 0, 0},
        {{{"led_on", LEFT}, {"led_toggle", BOTH}}, false, true, 0, 1, 2},
        {{{"led_on", RIGHT}, {"led_on", LEFT}, {"led_off", BOTH}}, false, false, 0, 0, 0},
        {{{"led_on", 4}}, false, false, 0, 0, 0},  // a mask above both LEDs reaches neither
    };
    for (const Case &c : cases) {
        std::string what;
        for (const Op &op : c.ops) what += std::string(op.fn) + "(" + std::to_string(op.mask) + ") ";
        SCOPED_TRACE(what);
        call("leds_init");
        for (const Op &op : c.ops) call(op.fn, {op.mask});
        EXPECT_EQ(board().led_lit(9), c.left_lit);
        EXPECT_EQ(board().led_lit(10), c.right_lit);
        EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PDATB) & 0x1ff, OTHER_PINS);
        EXPECT_EQ(status(LEFT), c.status_left);
        EXPECT_EQ(status(RIGHT), c.status_right);
        EXPECT_EQ(status(BOTH), c.status_both);
    }
}

}  // namespace
