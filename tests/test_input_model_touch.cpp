// The touch-panel model alone, on a stand-in board whose port E levels the test sets.
#include <gtest/gtest.h>

#include <vector>

#include "devices/touchpanel.h"
#include "machine/board.h"
#include "stand_in_soc.h"

using namespace vb;
using vbtest::StandInSoc;

namespace {

struct Panel : ::testing::Test {
    StandInSoc soc;
    TouchPanel tp{soc, vb::Board::TOUCH_LINE};
    void drive(std::uint32_t pdate) {
        soc.set_port(Port::E, pdate);
        tp.port_changed();
    }
    std::uint16_t read_x() { drive(0x60); return tp.sample(1); }
    std::uint16_t read_y() { drive(0x90); return tp.sample(0); }
};

TEST_F(Panel, ReadingsGrowRightwardsAndUpwardsInsideMargins) {
    std::uint16_t prev = 0;
    for (unsigned x = 0; x < 320; ++x) {
        tp.touch_down(x, 120);
        std::uint16_t v = read_x();
        // The first pixel has no predecessor to compare with. The y loop needs the same guard, as
        // prev still holds the last x reading there.
        if (x > 0) {
            EXPECT_GT(v, prev) << "x " << x;
        }
        prev = v;
    }
    EXPECT_GE(prev, 900);
    EXPECT_LE(prev, 1000);  // margin at the right end
    for (unsigned y = 0; y < 240; ++y) {
        tp.touch_down(160, y);
        std::uint16_t v = read_y();
        if (y > 0) {
            EXPECT_LT(v, prev) << "y " << y;  // down the screen = lower reading
        }
        prev = v;
    }
    EXPECT_GE(prev, 50);  // margin at the bottom end
    tp.touch_down(0, 0);
    EXPECT_GE(read_x(), 50);
    EXPECT_LE(read_y(), 1000);
}

TEST_F(Panel, OnlyTheMeasuringPatternsGiveAReading) {
    tp.touch_down(100, 50);
    // These give the reading for a position without port or touch, so they serve as the expected
    // values.
    const std::uint16_t vx = tp.x_reading(100), vy = tp.y_reading(50);
    struct Case {
        std::uint32_t pdate;
        unsigned ch;
        std::uint16_t want;
    } cases[] = {
        {0x60, 1, vx}, {0x60, 0, 0}, {0x90, 0, vy}, {0x90, 1, 0},
        {0xb0, 0, 0},  {0xb0, 1, 0}, {0x00, 1, 0},  {0x6f, 1, vx},  // pins 3..0 do not matter
    };
    for (const auto &c : cases) {
        drive(c.pdate);
        EXPECT_EQ(tp.sample(c.ch), c.want) << "PDATE " << vb::hex(c.pdate) << " input " << c.ch;
    }
    tp.touch_up();
    EXPECT_EQ(read_x(), 0);
    EXPECT_EQ(read_y(), 0);
}

TEST_F(Panel, TouchLineFollowsTouchAndRestPattern) {
    drive(0xb0);
    EXPECT_TRUE(soc.line(Port::G, 2));
    tp.touch_down(10, 10);
    EXPECT_FALSE(soc.line(Port::G, 2));
    drive(0x60);  // measuring: the detection is not powered
    EXPECT_TRUE(soc.line(Port::G, 2));
    drive(0xb0);
    EXPECT_FALSE(soc.line(Port::G, 2));
    tp.touch_down(300, 200);  // a drag keeps the line low
    EXPECT_FALSE(soc.line(Port::G, 2));
    tp.touch_up();
    EXPECT_TRUE(soc.line(Port::G, 2));
    // 320 and 240 are the first coordinates off the panel; 319 and 239 are the last valid ones.
    EXPECT_THROW(tp.touch_down(320, 0), std::out_of_range);
    EXPECT_THROW(tp.touch_down(0, 240), std::out_of_range);
}

TEST_F(Panel, NoiseIsBoundedAndRepeatableBySeed) {
    auto run = [this](unsigned level, std::uint64_t seed) {
        // Setting the noise restarts its sequence from the seed, which is why two runs with 42
        // agree reading for reading although they share one panel.
        tp.set_noise(level, seed);
        tp.touch_down(160, 120);
        std::vector<std::uint16_t> v;
        for (int i = 0; i < 200; ++i) v.push_back(read_x());
        return v;
    };
    const int clean = tp.x_reading(160);
    auto a = run(6, 42), b = run(6, 42), c = run(6, 43);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    bool low = false, high = false;
    for (int v : a) {
        EXPECT_LE(std::abs(v - clean), 6);
        // Staying within 6 would also hold for a panel with no noise, so both extremes must turn
        // up among the 200 readings.
        low |= v == clean - 6;
        high |= v == clean + 6;
    }
    EXPECT_TRUE(low && high) << "the whole range is used";
    for (int v : run(0, 42)) EXPECT_EQ(v, clean);
}

TEST(PanelResponseConstants, EdgesAndClampAtTheConverterRange) {
    StandInSoc soc;
    TouchPanel tp(soc, vb::Board::TOUCH_LINE, PanelResponse{0, 1023, 1023, 0});  // full range, y inverted
    // A pixel is measured at its centre: 0.5 / 320 * 1023 is 1.6, rounded to 2, and 319.5 / 320 *
    // 1023 is 1021.4, rounded to 1021.
    EXPECT_EQ(tp.x_reading(0), 2);  // pixel centres, rounded
    EXPECT_EQ(tp.x_reading(319), 1021);
    EXPECT_EQ(tp.y_reading(0), 2);  // the top edge now reads low
    EXPECT_EQ(tp.y_reading(239), 1021);
    // Around 1021, noise of 50 could reach 1071; the reading has to stop at 1023, the largest
    // ten-bit value.
    tp.set_noise(50, 1);
    tp.touch_down(319, 0);
    soc.set_port(Port::E, 0x60);
    for (int i = 0; i < 100; ++i) EXPECT_LE(tp.sample(1), 1023);
}

}  // namespace
