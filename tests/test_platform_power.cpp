// Peripheral clocks: power_on, power_off and power_status on the firmware, CLKCON on the board.
//
// Starting values of CLKCON never hold bits 0 to 2: those are the chip's power-mode controls
// (idle, stop) and would stop the processor.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/clkpow.h"
#include "devices/regs.h"
#include "harness.h"

namespace {

using vb::ClockPower;

enum Device : std::uint32_t {
    TIMER = 3, ZDMA = 4, SIO = 5, LCD = 6, BDMA = 7, UART0 = 8, UART1 = 9,
    GPIO = 10, RTC = 11, ADC = 12, IIC = 13, IIS = 14
};

struct Case {
    const char *fn;
    std::uint32_t device;
    std::uint32_t before, after;
};

class PlatformPower : public qarn::FirmwareTest {
protected:
    // Runs fn(device) from CLKCON = before; returns the writes it made to CLKCON.
    std::vector<vb::BusAccess> run(const Case &c) {
        core().bus_write(chip::CLKPOW + ClockPower::CLKCON, c.before);
        qarn::Writes w(board());
        call(c.fn, {c.device});
        return w.to(chip::CLKPOW + ClockPower::CLKCON);
    }
};

TEST_F(PlatformPower, OnAndOffChangeTheirBitsAndTheSharedOnesInOneWrite) {
    const Case cases[] = {
        // power_on: a peripheral brings BDMA (7) and GPIO (10) along
        {"power_on", UART0, 0x0, 0x580},
        {"power_on", TIMER, 0x0, 0x488},
        {"power_on", SIO, 0x0, 0x4a0},
        {"power_on", LCD, 0x0, 0x4c0},
        {"power_on", UART1, 0x0, 0x680},
        {"power_on", ADC, 0x0, 0x1480},
        {"power_on", IIC, 0x0, 0x2480},
        {"power_on", IIS, 0x0, 0x4480},
        // GPIO and RTC bring BDMA only; the DMA controllers nothing
        {"power_on", GPIO, 0x0, 0x480},
        {"power_on", RTC, 0x0, 0x880},
        {"power_on", ZDMA, 0x0, 0x10},
        {"power_on", BDMA, 0x0, 0x80},
        // other bits stay
        {"power_on", LCD, 0x3008, 0x34c8},
        // power_off: BDMA goes with the last peripheral that needs it
        {"power_off", ADC, 0x1080, 0x0},
        {"power_off", ADC, 0x1088, 0x88},
        {"power_off", ADC, 0x1480, 0x480},   // GPIO still on keeps BDMA
        {"power_off", GPIO, 0x480, 0x0},
        {"power_off", RTC, 0x8c8, 0xc8},
        {"power_off", TIMER, 0x98, 0x10},    // ZDMA does not keep BDMA
        {"power_off", UART0, 0x7ff8, 0x7ef8},
        {"power_off", LCD, 0x4c0, 0x480},    // GPIO is never switched off on another's behalf
        // the DMA controllers: their bit only
        {"power_off", ZDMA, 0x90, 0x80},
        {"power_off", BDMA, 0x1080, 0x1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + "(" + std::to_string(c.device) + ") from " + vb::hex32(c.before));
        auto w = run(c);
        ASSERT_EQ(w.size(), 1u);
        EXPECT_EQ(w[0].value, c.after) << vb::hex32(w[0].value);
        EXPECT_EQ(core().bus_read(chip::CLKPOW + ClockPower::CLKCON), c.after);
    }
}

TEST_F(PlatformPower, NumbersThatAreNoDeviceAreIgnored) {
    for (const char *fn : {"power_on", "power_off"})
        for (std::uint32_t device : {0u, 1u, 2u, 15u, 31u, 255u})
            for (std::uint32_t before : {0x0u, 0x7ff8u}) {
                SCOPED_TRACE(std::string(fn) + "(" + std::to_string(device) + ") from " + vb::hex32(before));
                EXPECT_TRUE(run({fn, device, before, before}).empty());
                EXPECT_EQ(core().bus_read(chip::CLKPOW + ClockPower::CLKCON), before);
            }
}

TEST_F(PlatformPower, StatusIsTheDevicesClockBit) {
    core().bus_write(chip::CLKPOW + ClockPower::CLKCON, 0x4848);  // TIMER, LCD, RTC, IIS
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {2, 0}, {3, 1}, {4, 0}, {6, 1}, {7, 0}, {11, 1}, {12, 0}, {14, 1}, {15, 0}, {32, 0}, {255, 0},
    };
    for (auto [device, bit] : cases)
        EXPECT_EQ(call("power_status", {device}), bit) << "device " << device;
}

}  // namespace
