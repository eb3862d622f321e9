// The keypad and push-button models alone, on a stand-in board.
#include <gtest/gtest.h>

#include <initializer_list>

#include "devices/keypad.h"
#include "devices/pushbuttons.h"
#include "machine/board.h"
#include "stand_in_soc.h"

using namespace vb;
using vbtest::StandInSoc;

namespace {

// Checks the keypad and push-button models by pressing keys and reading back bytes and port G
// lines. A row is selected by a low address bit, A1 for row 0 up to A4 for row 3, so the two
// tables reach the same rows through different offsets: 0x1a and 0xfb both have only A2 low among
// these. Within a byte, a pressed key pulls its column bit low, and everything else reads 1.
constexpr std::uint32_t SCAN_ROW[4] = {0x1c, 0x1a, 0x16, 0x0e};
constexpr std::uint32_t STATUS_ROW[4] = {0xfd, 0xfb, 0xf7, 0xef};

std::uint8_t read_byte(Keypad &k, std::uint32_t offset) {
    // The start value exposes a read that succeeds without storing: it would return 0xef, which no
    // test here expects.
    std::uint32_t v = 0xdeadbeef;
    EXPECT_TRUE(k.read(vb::Board::KEYPAD_BASE + offset, 1, v));
    return static_cast<std::uint8_t>(v);
}

TEST(KeypadModel, EachKeyShowsInItsRowAndColumnOnly) {
    StandInSoc soc;
    Keypad k(soc, vb::Board::KEYPAD_BASE, vb::Board::KEYPAD_LINE);
    for (unsigned code = 0; code < 16; ++code) {
        k.release_all();
        k.press(code);
        for (unsigned row = 0; row < 4; ++row) {
            // Columns run from bit 3 down to bit 0: key 6 is row 1, column 2, so 8 >> 2 clears bit
            // 1 and row 1 reads 0xfd.
            std::uint8_t want = row == code / 4 ? static_cast<std::uint8_t>(0xff & ~(8u >> (code % 4))) : 0xff;
            EXPECT_EQ(read_byte(k, SCAN_ROW[row]), want) << "key " << code << " row " << row;
            EXPECT_EQ(read_byte(k, STATUS_ROW[row]), want) << "key " << code << " row " << row;
        }
    }
}

// Selected rows are ANDed. For keys 1 and 6 at 0x18, row 0 gives 0xfb and row 1 gives 0xfd,
// together 0xf9.
TEST(KeypadModel, SeveralKeysCombineAsTheWires) {
    struct Case {
        std::initializer_list<unsigned> keys;
        std::uint32_t offset;
        std::uint8_t byte;
    } cases[] = {
        {{}, 0x00, 0xff},          // idle, every row selected: upper bits pulled up
        {{4, 7}, 0x1a, 0xf6},      // same row: both columns low
        {{5, 10}, 0x1c, 0xff},     // neither in row 0
        {{5, 10}, 0x1a, 0xfb},
        {{5, 10}, 0x16, 0xfd},
        {{0, 15}, 0x00, 0xf6},     // all rows at once: columns ANDed over the rows
        {{0, 15}, 0x0c, 0xf6},     // A1 and A4 low: rows 0 and 3
        {{1, 6}, 0x18, 0xf9},      // A1 and A2 low: rows 0 and 1
        {{1, 6}, 0xfb, 0xfd},      // row 1 alone
        {{3, 12}, 0x1d, 0xfe},     // A0 is not decoded
    };
    for (const auto &c : cases) {
        StandInSoc soc;
        Keypad k(soc, vb::Board::KEYPAD_BASE, vb::Board::KEYPAD_LINE);
        for (unsigned key : c.keys) k.press(key);
        EXPECT_EQ(read_byte(k, c.offset), c.byte) << "offset " << vb::hex(c.offset);
    }
}

TEST(KeypadModel, LineIsLowWhileAnyKeyIsDown) {
    StandInSoc soc;
    // Port G starts at 0, so the high line seen right after construction is the model's own doing.
    soc.set_port(Port::G, 0);
    Keypad k(soc, vb::Board::KEYPAD_BASE, vb::Board::KEYPAD_LINE);
    ASSERT_EQ(soc.maps.size(), 1u);
    EXPECT_EQ(soc.maps[0].base, 0x06000000u);
    EXPECT_EQ(soc.maps[0].size, 0x100u);
    EXPECT_TRUE(soc.line(Port::G, 1));
    k.press(3);
    EXPECT_FALSE(soc.line(Port::G, 1));
    k.press(9);
    // Key 9 is still down, so releasing key 3 must not raise the line; it is shared by all the
    // keys.
    k.release(3);
    EXPECT_FALSE(soc.line(Port::G, 1));
    EXPECT_TRUE(k.is_down(9));
    k.release(9);
    EXPECT_TRUE(soc.line(Port::G, 1));
    EXPECT_EQ(read_byte(k, 0x00), 0xff);
}

TEST(KeypadModel, RejectsWhatTheBoardDoesNotHave) {
    StandInSoc soc;
    Keypad k(soc, vb::Board::KEYPAD_BASE, vb::Board::KEYPAD_LINE);
    EXPECT_THROW(k.press(16), std::out_of_range);
    EXPECT_THROW(k.release(0xff), std::out_of_range);
    std::uint32_t v;
    EXPECT_FALSE(k.write(vb::Board::KEYPAD_BASE + 0x1c, 1, 0));
    EXPECT_FALSE(k.read(vb::Board::KEYPAD_BASE + 0x100, 1, v));
    // The start, 0xfe, lies inside the 0x100 bytes, but four bytes from there run past the end.
    EXPECT_FALSE(k.read(vb::Board::KEYPAD_BASE + 0xfe, 4, v));
    k.press(0);
    ASSERT_TRUE(k.read(vb::Board::KEYPAD_BASE + 0x1c, 4, v));  // one byte per lane: 0x1c, 0x1d, 0x1e, 0x1f
    // Lanes 0x1c and 0x1d both select row 0, where key 0 gives 0xf7; 0x1e and 0x1f have A1 to A4
    // high, select no row and read 0xff.
    EXPECT_EQ(v, 0xfffff7f7u);
}

TEST(PushButtonModel, EachButtonPullsItsOwnLine) {
    StandInSoc soc;
    soc.set_port(Port::G, 0);
    PushButtons pb(soc, vb::Board::LEFT_BUTTON_LINE, vb::Board::RIGHT_BUTTON_LINE);
    EXPECT_TRUE(soc.line(Port::G, 6));
    EXPECT_TRUE(soc.line(Port::G, 7));
    pb.press(Side::Left);
    EXPECT_FALSE(soc.line(Port::G, 6));
    EXPECT_TRUE(soc.line(Port::G, 7));
    // Right goes down before left comes up, so a line that followed the wrong button would show.
    pb.press(Side::Right);
    pb.release(Side::Left);
    EXPECT_TRUE(soc.line(Port::G, 6));
    EXPECT_FALSE(soc.line(Port::G, 7));
    EXPECT_TRUE(pb.pressed(Side::Right));
}

}  // namespace
