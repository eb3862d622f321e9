// The UART0 model: the transmit FIFO draining at the line rate, its status bits, the frame
// format, the receive FIFO fed from the host, overrun, the clock gate.
#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/regs.h"
#include "devices/uart.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::Uart;

// A board that loops on the spot, UART0 as the console driver sets it (FIFOs on, 8N1, polling),
// MCLK 64 MHz; the time of every character that reaches the console is kept.
class UartModel : public ::testing::Test {
protected:
    UartModel() {
        vb::BoardOptions o;
        // Looks fw up when a character arrives, not when the lambda is made, so it can be set
        // before fw exists. The tests count one call for each character.
        o.console_sink = [this](std::string_view) { arrivals.push_back(fw->board().now()); };
        fw = std::make_unique<Firmware>(vb::Image::from_bin(assemble("b .\n"), "loop"), vb::Boot::Reset, o);
        b().core().bus_write(chip::CLKPOW + vb::ClockPower::PLLCON, 0x38021);
        b().core().bus_write(chip::UART0 + Uart::UFCON, 1);
        b().core().bus_write(chip::UART0 + Uart::ULCON, 3);
        // A bit lasts 16 × 34 = 544 MCLK periods, 8.5 us at 64 MHz. CHAR rests on this divisor,
        // the frame and the clock set here, so they have to change together.
        b().core().bus_write(chip::UART0 + Uart::UBRDIV, 33);
        b().core().bus_write(chip::UART0 + Uart::UCON, 5);
        fw->run_for(ms(1));  // past the PLL's lock time
    }
    vb::Board &b() { return fw->board(); }
    // No board time passes between the writes and the FIFO is not checked for room, so a long
    // string overflows it, which the tests use. The cast keeps a negative char from being
    // sign-extended.
    void send(const std::string &s) {
        for (char c : s) b().core().bus_write(chip::UART0 + Uart::UTXH, static_cast<std::uint8_t>(c), 1);
    }
    // The count has four bits and cannot show 16, so a full FIFO has to be recognised with
    // tx_full().
    std::uint32_t tx_count() { return (b().core().bus_read(chip::UART0 + Uart::UFSTAT) >> 4) & 0xf; }
    bool tx_full() { return b().core().bus_read(chip::UART0 + Uart::UFSTAT) & 0x200; }

    std::unique_ptr<Firmware> fw;
    std::vector<vtime> arrivals;
};

// 10 bits × 16 × (33 + 1) MCLK periods at 64 MHz: 85 us a character.
constexpr vtime CHAR = us(85);

TEST_F(UartModel, TransmitFifoHoldsSixteenAndDrainsOneCharacterTimeEach) {
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT), 0x6u) << "buffer and transmitter empty";
    vtime t0 = fw->now();
    send("ABCDEFGHIJKLMNOPQRST");  // the shifter takes A at once, the FIFO holds B..Q
    EXPECT_TRUE(tx_full());
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT), 0x0u);
    // The half step puts the later checks in mid-character, away from the edges. At 1.5 character
    // times B has moved to the shifter and 15 remain; at 16.5 only Q is left, in the shifter; at
    // 17.5 it has gone too.
    fw->run_for(CHAR / 2);
    EXPECT_TRUE(tx_full()) << "A still in the shifter";
    fw->run_for(CHAR);
    EXPECT_FALSE(tx_full());
    EXPECT_EQ(tx_count(), 15u);
    fw->run_for(15 * CHAR);
    EXPECT_EQ(tx_count(), 0u);
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT), 0x2u) << "FIFO empty, Q in the shifter";
    fw->run_for(CHAR);
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT), 0x6u);

    EXPECT_EQ(fw->console(), "ABCDEFGHIJKLMNOPQ") << "R, S, T written to a full FIFO are lost";
    ASSERT_EQ(arrivals.size(), 17u);
    // Arrival is at the end of a character, with no gap between characters: A at 85 us, Q at 17 ×
    // 85 = 1445 us. The match is exact, with no tolerance.
    for (std::size_t i = 0; i < arrivals.size(); ++i) EXPECT_EQ(arrivals[i] - t0, (i + 1) * CHAR) << i;
}

// The character time: start bit, data bits, parity, stop bits, each 16 × (UBRDIV0 + 1) MCLK.
TEST_F(UartModel, CharacterTimeFollowsDivisorClockAndFrame) {
    struct Case {
        std::uint32_t pllcon, ubrdiv, ulcon;
        // Start, data, parity and stop bits together: 1 + 8 + 1 + 1 = 11 with even parity, 1 + 5 +
        // 1 = 7 with five data bits.
        std::uint64_t bits;
    };
    const Case cases[] = {
        {0x38021, 33, 0x03, 10},  // 64 MHz, 8N1
        {0x38080, 27, 0x03, 10},  // 51.2 MHz
        {0x38021, 16, 0x03, 10},
        {0x38021, 33, 0x07, 11},  // two stop bits
        {0x38021, 33, 0x2b, 11},  // even parity
        {0x38021, 33, 0x00, 7},   // five data bits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(vb::hex32(c.pllcon) + " ubrdiv " + std::to_string(c.ubrdiv) + " ulcon " + std::to_string(c.ulcon));
        b().core().bus_write(chip::CLKPOW + vb::ClockPower::PLLCON, c.pllcon);
        b().core().bus_write(chip::UART0 + Uart::UBRDIV, c.ubrdiv);
        b().core().bus_write(chip::UART0 + Uart::ULCON, c.ulcon);
        // Lets the changed PLL setting settle before anything is sent, so that all three
        // characters go out at the new clock.
        fw->run_for(ms(1));
        arrivals.clear();
        send("xyz");
        fw->run_for(ms(5));
        ASSERT_EQ(arrivals.size(), 3u);
        std::uint32_t mclk = vb::ClockPower::mclk_for(c.pllcon, 8);
        // For the 51.2 MHz row this is 10 × 16 × 28 = 4480 periods, 87.5 us. The gaps between
        // arrivals are compared, as each spans exactly one character.
        vtime expected = vb::cycles_to_ps(c.bits * 16 * (c.ubrdiv + 1), mclk);
        EXPECT_EQ(arrivals[2] - arrivals[1], expected);
        EXPECT_EQ(arrivals[1] - arrivals[0], expected);
    }
}

TEST_F(UartModel, WithoutFifoOneCharacterWaitsBehindTheShifter) {
    b().core().bus_write(chip::UART0 + Uart::UFCON, 0);
    // a goes to the shifter, b waits in the holding register, and c finds it full and is lost. The
    // three character times below would have been enough to show c.
    send("abc");
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT) & 0x2, 0u) << "holding register full";
    fw->run_for(3 * CHAR);
    EXPECT_EQ(fw->console(), "ab");
}

TEST_F(UartModel, NothingIsSentWhileTheUartClockIsGatedOff) {
    // Only the UART0 bit is taken out of CLKCON. The characters written meanwhile are kept and go
    // out once the clock is back.
    b().core().bus_write(chip::CLKPOW + vb::ClockPower::CLKCON, 0x7ff8 & ~(1u << vb::CLK_UART0));
    send("hi");
    fw->run_for(10 * CHAR);
    EXPECT_EQ(fw->console(), "");
    b().core().bus_write(chip::CLKPOW + vb::ClockPower::CLKCON, 0x7ff8);
    fw->run_for(3 * CHAR);
    EXPECT_EQ(fw->console(), "hi");
}

TEST_F(UartModel, HostCharactersArriveAtTheLineRateIntoTheReceiveFifo) {
    b().uart().host_send("0123456789abcdefghij");
    vtime t0 = fw->now();
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UFSTAT) & 0xf, 0u);
    // The two checks stand 1 us before and 1 us after the first character is complete.
    fw->run_for(CHAR - us(1));
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT) & 1, 0u);
    fw->run_for(us(2));
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT) & 1, 1u) << "data ready one character time after";
    // The mask takes in the full flag, bit 8, as well as the count, so 1 means one character and
    // not full.
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UFSTAT) & 0x1ff, 1u);
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::URXH, 1), unsigned('0'));
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UTRSTAT) & 1, 0u);

    // Runs to a time counted from t0, whatever has been used up so far. All 20 characters have
    // arrived by 20 character times; with '0' already read, 19 compete for 16 places.
    fw->run_for(t0 + 25 * CHAR - fw->now());
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UFSTAT) & 0x100, 0x100u) << "receive FIFO full";
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UERSTAT) & 1, 1u) << "overrun: 19 characters for 16 places";
    EXPECT_EQ(b().core().bus_read(chip::UART0 + Uart::UERSTAT), 0u) << "reading UERSTAT0 clears it";
    std::string got;
    // Each read of URXH takes one character out, and the ready bit drops with the last. The oldest
    // 16 are kept, 1 to g; h, i and j were lost.
    while (b().core().bus_read(chip::UART0 + Uart::UTRSTAT) & 1)
        got.push_back(static_cast<char>(b().core().bus_read(chip::UART0 + Uart::URXH, 1)));
    EXPECT_EQ(got, "123456789abcdefg");
}

TEST(UartReceiver, HostInputWaitsUntilTheReceiverIsEnabled) {
    Firmware fw(vb::Image::from_bin(assemble("b .\n"), "loop"), vb::Boot::Reset);
    vb::Board &b = fw.board();
    b.uart().host_send("x");
    fw.run_for(ms(5));
    b.core().bus_write(chip::UART0 + Uart::UBRDIV, 27);
    b.core().bus_write(chip::UART0 + Uart::ULCON, 3);
    // UCON comes last because it enables the receiver: divisor and frame have to be set by then.
    // The waiting character still takes its time on the line, so it is not ready at once.
    b.core().bus_write(chip::UART0 + Uart::UCON, 1);
    EXPECT_EQ(b.core().bus_read(chip::UART0 + Uart::UTRSTAT) & 1, 0u);
    fw.run_for(ms(1));
    EXPECT_EQ(b.core().bus_read(chip::UART0 + Uart::URXH, 1), unsigned('x'));
}

// In interrupt mode the transmitter requests UTXD0 when its FIFO falls to the trigger level.
TEST_F(UartModel, TransmitInterruptAtTheFifoTriggerLevel) {
    b().core().bus_write(chip::UART0 + Uart::UFCON, 1 | (1u << 6));  // trigger: 4 characters
    send("0123456789");  // 9 in the FIFO
    // Drops a request latched while the FIFO was being filled, so that what shows up later comes
    // from the drain.
    b().core().bus_write(chip::INTC + vb::Intc::I_ISPC, 1u << vb::SRC_UTXD0);
    // 0 went straight to the shifter. Four character times move four more out of the FIFO, 9 - 4 =
    // 5, and the extra 1 us puts the check just past that edge.
    fw->run_for(4 * CHAR + us(1));
    EXPECT_EQ(b().core().bus_read(chip::INTC + vb::Intc::INTPND) & (1u << vb::SRC_UTXD0), 0u) << "5 left";
    fw->run_for(CHAR);
    EXPECT_NE(b().core().bus_read(chip::INTC + vb::Intc::INTPND) & (1u << vb::SRC_UTXD0), 0u) << "4 left";
}

}  // namespace
}  // namespace qarn
