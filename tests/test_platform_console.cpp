// The serial console (UART0): number and string output, line and number input, the bounded
// line reader, and the port set-up at both system clocks.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "devices/clkpow.h"
#include "devices/ports.h"
#include "devices/regs.h"
#include "devices/uart.h"
#include "harness.h"

namespace {

using vb::ClockPower;
using vb::Ports;
using vb::Uart;

std::uint32_t u32(std::int32_t v) { return static_cast<std::uint32_t>(v); }

// After sys_init (console at 115200 bit/s from 64 MHz) with the banner sent.
class PlatformConsole : public qarn::FirmwareTest {
protected:
    void SetUp() override {
        call("sys_init");
        ASSERT_TRUE(run_until([&] { return uart_idle(); }, qarn::ms(500)));
    }
    // What fn(arg) sends on the line.
    std::string sent(const char *fn, std::uint32_t arg) {
        std::size_t mark = console().size();
        call(fn, {arg});
        EXPECT_TRUE(run_until([&] { return uart_idle(); }, qarn::ms(50)));
        return console_since(mark);
    }
    void type(const std::string &s) { board().uart().host_send(s); }
};

TEST_F(PlatformConsole, PutintSendsTheSignedDecimal) {
    const std::pair<std::int32_t, const char *> cases[] = {
        {0, "0"},
        {7, "7"},
        {10, "10"},
        {-45, "-45"},
        {-100, "-100"},
        {123456789, "123456789"},
        {std::numeric_limits<std::int32_t>::max(), "2147483647"},
        {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
        {-1, "-1"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(sent("uart0_putint", u32(v)), text) << v;
}

TEST_F(PlatformConsole, PuthexSendsLowerCaseDigitsWithoutLeadingZeros) {
    const std::pair<std::uint32_t, const char *> cases[] = {
        {0x0, "0"},
        {0xa, "a"},
        {0x10, "10"},
        {0x1a2b, "1a2b"},
        {0x80000000, "80000000"},
        {0xffffffff, "ffffffff"},
        {0x0c10cafe, "c10cafe"},
    };
    for (auto [v, text] : cases) EXPECT_EQ(sent("uart0_puthex", v), text) << vb::hex32(v);
}

TEST_F(PlatformConsole, PutsSendsTheStringAsItStands) {
    for (const std::string &s : {std::string("a\nb"), std::string(), std::string("\r\n\t~"), std::string(40, 'x')})
        EXPECT_EQ(sent("uart0_puts", put_string(s)), s);
}

TEST_F(PlatformConsole, NumberReadersTakeOneLine) {
    struct Case {
        const char *fn;
        std::string line;
        std::uint32_t value;
    };
    const Case cases[] = {
        {"uart0_getint", "-12\n", u32(-12)},
        {"uart0_getint", "345\n", 345},
        {"uart0_getint", "\n", 0},
        {"uart0_getint", "-\n", 0},
        {"uart0_getint", "2147483647\n", 2147483647u},
        {"uart0_getint", "-2147483648\n", 0x80000000u},
        {"uart0_getint", "4294967297\n", 1},                  // 32-bit arithmetic wraps
        {"uart0_getint", "1a\n", 10 + ('a' - '0')},          // no character is rejected
        {"uart0_gethex", "7F\n", 0x7f},
        {"uart0_gethex", "ff\n", 0xff},
        {"uart0_gethex", "aB09\n", 0xab09},
        {"uart0_gethex", "\n", 0},
        {"uart0_gethex", "FFFFFFFF\n", 0xffffffff},
        {"uart0_gethex", "123456789\n", 0x23456789},          // only the last eight digits stay
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.fn) + " \"" + c.line.substr(0, c.line.size() - 1) + "\"");
        type(c.line);
        EXPECT_EQ(call(c.fn), c.value);
    }
    // nothing is echoed
    std::size_t mark = console().size();
    run_for(qarn::ms(5));
    EXPECT_EQ(console_since(mark), "");
}

TEST_F(PlatformConsole, GetsKeepsWhatFitsAndDropsTheRestOfTheLine) {
    struct Case {
        std::uint32_t size;
        std::string line;
        std::string stored;
    };
    const Case cases[] = {
        {5, "abc\n", "abc"},
        {5, "abcd\n", "abcd"},          // exactly size - 1
        {5, "abcdefghij\n", "abcd"},    // cut; the rest up to the line feed is read and dropped
        {5, "\n", ""},
        {5, "a\rb\n", "a\rb"},          // a carriage return is kept like any other character
        {1, "xyz\n", ""},
    };
    constexpr std::size_t ROOM = 16;
    for (const Case &c : cases) {
        SCOPED_TRACE("size " + std::to_string(c.size) + " line \"" + c.line.substr(0, c.line.size() - 1) + "\"");
        std::uint32_t buf = scratch(ROOM);
        put_bytes(buf, std::vector<std::uint8_t>(ROOM, 0xee));
        type(c.line + "next\n");
        call("uart0_gets", {buf, c.size});
        auto got = bytes(buf, ROOM);
        EXPECT_EQ(cstring(buf), c.stored);
        for (std::size_t i = c.size; i < ROOM; ++i) ASSERT_EQ(got[i], 0xee) << "byte " << i << " written";
        // the following line is read whole
        call("uart0_gets", {buf, 5});
        EXPECT_EQ(cstring(buf), "next");
    }
    // size 0: nothing is stored, the line is still consumed
    std::uint32_t buf = scratch(ROOM);
    put_bytes(buf, std::vector<std::uint8_t>(ROOM, 0xee));
    type("abc\nok\n");
    call("uart0_gets", {buf, 0});
    EXPECT_EQ(bytes(buf, ROOM), std::vector<std::uint8_t>(ROOM, 0xee));
    call("uart0_gets", {buf, 8});
    EXPECT_EQ(cstring(buf), "ok");
}

TEST_F(PlatformConsole, NumberReadersSurviveALineLongerThanTheirBuffer) {
    // 300 characters: 255 are kept, the 5 at the end is dropped with the rest of the line. A
    // reader writing past its 256-character buffer would wreck its own stack frame.
    type(std::string(299, '0') + "5\n" + "42\n");
    EXPECT_EQ(call("uart0_getint"), 0u);
    EXPECT_EQ(call("uart0_getint"), 42u);
    type(std::string(280, '0') + "7\n" + "1f\n");
    EXPECT_EQ(call("uart0_gethex"), 0u);
    EXPECT_EQ(call("uart0_gethex"), 0x1fu);
}

TEST_F(PlatformConsole, InitSetsThePortForTheClockInUse) {
    struct Case {
        std::uint32_t mclk;
        std::uint32_t ubrdiv;
    };
    for (Case c : {Case{64000000, 33}, Case{8000000, 3}}) {
        SCOPED_TRACE("mclk " + std::to_string(c.mclk));
        set_var("mclk", c.mclk);
        core().bus_write(chip::PORTS + Ports::PCONE, 0x3ffff);
        core().bus_write(chip::PORTS + Ports::PUPE, 0x0);
        core().bus_write(chip::CLKPOW + ClockPower::CLKCON, 0x0);
        auto rec = call_recording("uart0_init");
        EXPECT_EQ(core().bus_read(chip::UART0 + Uart::UBRDIV), c.ubrdiv);
        EXPECT_EQ(core().bus_read(chip::UART0 + Uart::ULCON), 3u);
        EXPECT_EQ(core().bus_read(chip::UART0 + Uart::UCON), 5u);
        EXPECT_EQ(core().bus_read(chip::UART0 + Uart::UMCON), 0u);
        EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PCONE), 0x3ffebu);  // pins 1 and 2 to the UART, others kept
        EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PUPE), 0x6u);
        EXPECT_EQ(core().bus_read(chip::CLKPOW + ClockPower::CLKCON), 0x580u);  // UART0 with BDMA and GPIO
        // FIFOs on without a FIFO reset: UFCON0 is written 1
        auto ufcon = std::vector<vb::BusAccess>();
        for (const auto &a : rec.writes)
            if (a.addr == chip::UART0 + Uart::UFCON) ufcon.push_back(a);
        ASSERT_EQ(ufcon.size(), 1u);
        EXPECT_EQ(ufcon[0].value, 1u);
    }
}

}  // namespace
