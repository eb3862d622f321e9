// The keypad driver running on the virtual board, with keys pressed and released on the virtual
// clock while the driver waits.
#include <functional>
#include <initializer_list>
#include <vector>

#include "devices/intc.h"
#include "devices/keypad.h"
#include "devices/ports.h"
#include "harness.h"

using namespace qarn;
using vb::Intc;
using vb::Ports;

namespace {

constexpr std::uint32_t FAILURE = 0xff, TIMEOUT = 0xfe, KEY_DOWN = 1, KEY_UP = 0;
constexpr std::uint32_t BIT_KEYPAD = 1u << 24, BIT_GLOBAL = 1u << 26;
constexpr std::uint32_t pISR_KEYPAD = 0x0c7fff80;

class KeypadDriver : public FirmwareTest {
protected:
    void SetUp() override {
        call("sys_init");
        call("keypad_init");
    }
    vb::Keypad &keypad() { return *board().device<vb::Keypad>(); }

    // Key `code` goes down `at` from now and comes up `hold` later.
    void stroke(unsigned code, vtime at, vtime hold) {
        vtime t = now() + at;
        board().sched().at(t, [this, code] { keypad().press(code); });
        board().sched().at(t + hold, [this, code] { keypad().release(code); });
    }
};

// Within `tol` of `want`.
void expect_near_time(vtime got, vtime want, vtime tol, const char *what) {
    EXPECT_GE(got + tol, want) << what << ": " << got / us(1) << " us";
    EXPECT_LE(got, want + tol) << what << ": " << got / us(1) << " us";
}

TEST_F(KeypadDriver, ScanGivesTheLowestKeyDown) {
    struct Case {
        std::vector<unsigned> keys;
        std::uint32_t code;
    } cases[] = {
        {{}, FAILURE}, {{5, 10}, 5}, {{4, 7}, 4}, {{15, 3}, 3}, {{14, 15}, 14}, {{12, 9}, 9},
    };
    for (const auto &c : cases) {
        keypad().release_all();
        for (unsigned k : c.keys) keypad().press(k);
        EXPECT_EQ(call("keypad_scan"), c.code) << "first key " << (c.keys.empty() ? -1 : int(c.keys[0]));
    }
    for (unsigned k = 0; k < 16; ++k) {
        keypad().release_all();
        keypad().press(k);
        EXPECT_EQ(call("keypad_scan"), k);
    }
}

TEST_F(KeypadDriver, StatusReadsExactlyOneKey) {
    for (unsigned k = 0; k < 16; ++k) {
        keypad().release_all();
        keypad().press(k);
        for (unsigned other = 0; other < 16; ++other)
            EXPECT_EQ(call("keypad_status", {other}), other == k ? KEY_DOWN : KEY_UP) << k << " down, asked " << other;
    }
    for (unsigned k = 0; k < 16; ++k) keypad().press(k);
    EXPECT_EQ(call("keypad_status", {16}), KEY_UP);
    EXPECT_EQ(call("keypad_status", {0xff}), KEY_UP);
}

TEST_F(KeypadDriver, GetcharDebouncesPressAndRelease) {
    // A press of 150 ms: the code, 100 ms after the release.
    stroke(6, ms(10), ms(150));
    auto r = timed_call("keypad_getchar", {});
    EXPECT_EQ(r.r0, 6u);
    expect_near_time(r.took, ms(260), ms(3), "getchar");
    // Let go within the 30 ms: nothing is found, and the release delay is still waited.
    stroke(6, ms(10), ms(20));
    r = timed_call("keypad_getchar", {});
    EXPECT_EQ(r.r0, FAILURE);
    expect_near_time(r.took, ms(140), ms(3), "short press");
}

TEST_F(KeypadDriver, WaitKeyupIgnoresOtherKeys) {
    stroke(8, ms(50), ms(200));   // the wrong key: waited out
    stroke(3, ms(600), ms(200));  // released at 800 ms
    auto r = timed_call("keypad_wait_keyup", {3});
    expect_near_time(r.took, ms(900), ms(3), "wait_keyup(3)");
    // wait_keydown returns 30 ms after its key goes down, with the key still down.
    stroke(8, ms(50), ms(200));
    stroke(3, ms(600), ms(200));
    r = timed_call("keypad_wait_keydown", {3});
    expect_near_time(r.took, ms(630), ms(3), "wait_keydown(3)");
    EXPECT_TRUE(keypad().is_down(3));
}

TEST_F(KeypadDriver, GetchartimeTimesThePress) {
    struct Case {
        vtime hold;
        unsigned lo, hi;
    } cases[] = {{ms(2000), 1990, 2010}, {ms(250), 245, 255}, {seconds(10), 6553, 6553}};
    std::uint32_t p = scratch(4);
    for (const auto &c : cases) {
        write32(p, 0xffffffff);
        stroke(0xc, ms(20), c.hold);
        auto r = timed_call("keypad_getchartime", {p}, seconds(15));
        EXPECT_EQ(r.r0, 0xcu);
        unsigned got = read32(p) & 0xffff;
        EXPECT_GE(got, c.lo) << "held " << c.hold / ms(1) << " ms";
        EXPECT_LE(got, c.hi) << "held " << c.hold / ms(1) << " ms";
        EXPECT_EQ(read32(p) >> 16, 0xffffu) << "a 16-bit store";
        expect_near_time(r.took, ms(20) + c.hold + ms(100), ms(5), "getchartime");
    }
}

TEST_F(KeypadDriver, TimeoutGetcharCoversPressAndRelease) {
    struct Case {
        std::uint32_t ms;
        vtime press_at, hold;  // hold 0: no key
        std::uint32_t result;
        vtime took, tol;
    } cases[] = {
        {1000, 0, 0, TIMEOUT, ms(1000), ms(3)},
        {1000, ms(100), ms(200), 9, ms(400), ms(3)},        // in time: the code after 100 ms
        {500, ms(100), ms(1000), TIMEOUT, ms(500), ms(3)},  // held past the time-out
        {0, 0, 0, TIMEOUT, ms(1), us(300)},                 // taken as 1 ms
        {7000, 0, 0, TIMEOUT, ms(6553), ms(10)},            // taken as 6553 ms, not wrapped
        {65535, 0, 0, TIMEOUT, ms(6553), ms(10)},
    };
    for (const auto &c : cases) {
        if (c.hold) stroke(9, c.press_at, c.hold);
        auto r = timed_call("keypad_timeout_getchar", {c.ms}, seconds(10));
        EXPECT_EQ(r.r0, c.result) << c.ms << " ms";
        expect_near_time(r.took, c.took, c.tol, "timeout_getchar");
        keypad().release_all();
        run_for(ms(300));
    }
}

TEST_F(KeypadDriver, InitArmsTheKeypadLineAndOpenCloseTheSource) {
    core().bus_write(chip::PORTS + Ports::EXTINT, 0xffffffff);
    core().bus_write(chip::PORTS + Ports::PUPG, 0xff);
    core().bus_write(chip::PORTS + Ports::PCONG, 0);
    core().bus_write(chip::PORTS + Ports::PCONB, 0);
    std::uint32_t extint = core().bus_read(chip::PORTS + Ports::EXTINT);  // as the register keeps it
    call("keypad_init");
    EXPECT_EQ(core().bus_read(chip::PORTS + Ports::EXTINT), (extint & ~0x70u) | 0x20)
        << "EINT1 on the falling edge, the rest kept";
    EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PUPG), 0xfdu);
    EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PCONG), 0xcu);
    EXPECT_EQ(core().bus_read(chip::PORTS + Ports::PCONB), 0x100u);

    std::uint32_t isr = addr("keypad_scan");  // any address will do: the slot only holds it
    call("keypad_open", {isr});
    EXPECT_EQ(read32(pISR_KEYPAD), isr);
    EXPECT_EQ(core().bus_read(chip::INTC + Intc::INTMSK) & (BIT_KEYPAD | BIT_GLOBAL), 0u);
    call("keypad_close");
    EXPECT_EQ(read32(pISR_KEYPAD), addr("isr_KEYPAD_dummy"));
    EXPECT_EQ(core().bus_read(chip::INTC + Intc::INTMSK) & BIT_KEYPAD, BIT_KEYPAD);
}

}  // namespace
