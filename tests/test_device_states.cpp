// A model's section read back from a state whose checksum holds but whose values no run of the
// model can leave: the model refuses it with one line naming its section, rather than run on
// from it (a counter running without a clock divided by zero, a touch off the panel).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/state.h"
#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/touchpanel.h"
#include "devices/uart.h"
#include "devices/watchdog.h"
#include "machine/board.h"
#include "stand_in_soc.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

struct Patch {
    std::ptrdiff_t at;  // where: from the section's start, or (below 0) back from its end
    std::uint64_t value;
    unsigned width;
};

struct Case {
    const char *what;
    std::function<void(vbtest::StandInSoc &, vb::StateIO &)> io;  // a fresh model's section, saved or read back
    std::vector<Patch> patches;
    const char *says;
};

// The model's section as it saves it, then with `patches`, read back into a fresh model.
TEST(DeviceState, ValuesNoRunCanLeaveAreRefused) {
    auto watchdog = [](vbtest::StandInSoc &s, vb::StateIO &io) {
        vb::Watchdog(s, chip::WATCHDOG, vb::SRC_WDT, [] {}).state(io);
    };
    auto clkpow = [](vbtest::StandInSoc &s, vb::StateIO &io) { vbtest::on_chip<vb::ClockPower>(s).state(io); };
    auto touch = [](vbtest::StandInSoc &s, vb::StateIO &io) { vb::TouchPanel(s, vb::Board::TOUCH_LINE).state(io); };
    auto intc = [](vbtest::StandInSoc &s, vb::StateIO &io) { vbtest::on_chip<vb::Intc>(s).state(io); };
    auto uart = [](vbtest::StandInSoc &s, vb::StateIO &io) { vbtest::uart_on_chip(s, 0).state(io); };
    // The watchdog's section ends with its counter (kind 1, running 1, count 4, load tick 8,
    // tick 0 8, divisor 8, clock 4) and its expiry event (16); the clock's with its MCLK (4)
    // and its reports (16), the interrupt controller's with its IRQ and FIQ lines (1 each) and its
    // reports (16); the UART's starts with its reports (16) and its registers, a word each
    // (UTXH0, a byte register, the ninth); the touch panel's with x, y, noise (4 each) and its generator (8).
    const Case cases[] = {
        {"a counter running without a clock", watchdog, {{-49, 1, 1}, {-28, 0, 8}}, "holds a counter running without a clock"},
        {"a counter of no kind", watchdog, {{-50, 7, 1}}, "holds a counter of no kind"},
        {"an MCLK its PLL does not give", clkpow, {{-20, 1, 4}}, "holds an MCLK of 1 Hz, its registers give"},
        {"an IRQ line its registers do not give", intc, {{-18, 1, 1}}, "holds request lines its registers do not give"},
        {"a byte register holding more than a byte", uart, {{16 + 8 * 4, 0x1ff, 4}}, "holds 0x000001ff in UTXH0, a 1-byte register"},
        {"a touch off the panel", touch, {{-20, 320, 4}}, "holds a touch off the panel"},
        {"a noise above the converter's range", touch, {{-12, 5000, 4}}, "holds a touch panel reading above the converter's 1023"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vbtest::StandInSoc soc;
        soc.mclk = 64000000;
        vb::StateIO out("device m");
        c.io(soc, out);
        Bytes bytes = out.take();
        {
            vb::StateIO in("device m", bytes);
            ASSERT_NO_THROW(c.io(soc, in)) << "the section as saved";
        }
        for (const Patch &p : c.patches) {
            const std::size_t at = p.at >= 0 ? static_cast<std::size_t>(p.at) : bytes.size() - static_cast<std::size_t>(-p.at);
            ASSERT_LE(at + p.width, bytes.size());
            std::memcpy(bytes.data() + at, &p.value, p.width);
        }
        vb::StateIO in("device m", bytes);
        try {
            c.io(soc, in);
            ADD_FAILURE() << "taken";
        } catch (const vb::StateError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(std::string("section \"device m\": ") + c.says, 0), 0u) << e.what();
        }
    }
}

}  // namespace
