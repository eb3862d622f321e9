// UART1 on a stand-in for the board: the same model as UART0 at its own registers, with its own
// interrupt requests and clock gate.
#include <gtest/gtest.h>

#include <string>

#include "devices/uart.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

TEST(Uart1Model, LoopbackThroughItsOwnRegistersRequestsAndClockGate) {
    vbtest::StandInSoc soc;
    Uart u0 = vbtest::uart_on_chip(soc, 0), u1 = vbtest::uart_on_chip(soc, 1);
    const std::uint32_t b = chip::UART1;
    ASSERT_EQ(soc.maps.size(), 2u);
    EXPECT_EQ(soc.maps[1].base, 0x01d04000u);
    EXPECT_STREQ(Uart::REGS_OF[1][Uart::R_UBRDIV].name, "UBRDIV1");
    std::string sent;
    u1.on_transmit([&](std::uint8_t c) { sent.push_back(static_cast<char>(c)); });
    std::vector<std::pair<Uart::Pin, Uart::Frame>> line;
    u1.on_frame([&](Uart::Pin pin, const Uart::Frame &f) { line.emplace_back(pin, f); });

    auto wr = [&](std::uint32_t off, std::uint32_t v, unsigned size = 4) { ASSERT_TRUE(u1.write(b + off, size, v)); };
    wr(0x00, 3);      // 8N1
    wr(0x28, 33);     // UBRDIV1
    wr(0x04, 0x25);   // loopback, transmit and receive interrupts
    wr(0x20, 'k', 1);
    const vtime t = u1.char_time();
    EXPECT_EQ(t, cycles_to_ps(10ULL * 16 * 34, soc.mclk));
    soc.run_for(t);
    std::uint32_t v = 0;
    ASSERT_TRUE(u1.read(b + 0x10, 4, v));
    EXPECT_EQ(v & 1, 1u) << "data ready";
    ASSERT_TRUE(u1.read(b + 0x24, 1, v));
    EXPECT_EQ(v, std::uint32_t('k'));
    EXPECT_EQ(sent, "") << "looped back, not sent";
    EXPECT_EQ(soc.irq_sources(), (std::vector<Source>{SRC_UTXD1, SRC_URXD1}));
    ASSERT_EQ(line.size(), 1u);
    EXPECT_EQ(line[0].first, Uart::Pin::TXD);
    const Uart::Frame &f = line[0].second;
    EXPECT_EQ(f.bit_start(f.bits) - f.start, t);
    EXPECT_EQ((f.levels >> 1) & 0xff, unsigned('k')) << "the data bits after the start bit";

    // UART0's gate does not hold UART1; its own does
    wr(0x04, 0x05);
    soc.clkcon &= ~(1u << CLK_UART0);
    wr(0x20, 'a', 1);
    soc.run_for(t);
    EXPECT_EQ(sent, "a");
    soc.clkcon &= ~(1u << CLK_UART1);
    wr(0x20, 'b', 1);
    soc.run_for(2 * t);
    EXPECT_EQ(sent, "a");
    soc.clkcon |= 1u << CLK_UART1;
    u1.clock_gates_changed();
    soc.run_for(t);
    EXPECT_EQ(sent, "ab");
}

}  // namespace
