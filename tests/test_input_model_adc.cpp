// The converter model alone, on a stand-in board.
#include <gtest/gtest.h>

#include <vector>

#include "devices/adc.h"
#include "stand_in_soc.h"

using namespace vb;

namespace {

// Checks the converter model from outside: each test writes its registers, moves the board's time
// forward and reads back the flag, the result and the counts. The inputs here hand the converter a
// distinct value per channel and log which channel it sampled, so both a wrong input and an
// unwanted conversion show. Time passes only through soc.run_for, so a start written to ADCCON has
// no effect until the test runs the clock. Each test keeps one converter throughout, so its
// conversion counts add up from step to step.
struct Inputs : AnalogInputs {
    std::uint16_t value[8] = {100, 201, 302, 403, 504, 605, 706, 807};
    std::vector<unsigned> sampled;
    std::uint16_t sample(unsigned ch) override {
        sampled.push_back(ch);
        return value[ch];
    }
};

struct Converter : vbtest::ModelTest<Adc> {
    Adc &adc = model;
    Inputs in;
    void SetUp() override { adc.connect(&in); }
};

// The conversion clock is MCLK / (2 * (ADCPSR + 1)) and a conversion takes 16 of them: 8 MHz with
// 255 gives 15625 Hz, 64 us a clock, 1024 us in all.
TEST_F(Converter, ConversionTimeFollowsPrescalerAndClock) {
    struct Case {
        std::uint32_t mclk, psr;
        vtime time;
    } cases[] = {
        {64000000, 19, us(10)},           // 1.6 MHz conversion clock, 16 clocks
        {64000000, 0, 500 * PS_PER_NS},   // MCLK / 2
        {8000000, 255, us(1024)},
    };
    for (const auto &c : cases) {
        soc.mclk = c.mclk;
        wr(chip::ADC + Adc::ADCPSR, c.psr);
        EXPECT_EQ(adc.conversion_time(), c.time);
        // Taking up the start costs one more clock before the 16, so the result is due 17 clocks
        // after the write: 10.625 us in the first case. Stopping 1 ps short of each edge pins it
        // exactly.
        const vtime clock = c.time / 16;
        wr(chip::ADC + Adc::ADCCON, (2 << 2) | 1);  // input 2, start
        soc.run_for(clock - 1);
        EXPECT_EQ(rd(chip::ADC + Adc::ADCCON) & 1, 1u) << "start not yet taken up";
        soc.run_for(1);
        EXPECT_EQ(rd(chip::ADC + Adc::ADCCON) & 0x41, 0u) << "started, not finished";
        soc.run_for(c.time - 1);
        EXPECT_EQ(rd(chip::ADC + Adc::ADCCON) & 0x40, 0u);
        soc.run_for(1);
        // 0x48 is the finished flag, 0x40, with input 2 in bits 2 and up; the start bit has
        // cleared itself.
        EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x48u);
        EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 302u);
    }
    EXPECT_EQ(adc.conversions(), 3u);
    EXPECT_EQ(soc.irq_sources(), (std::vector<Source>{SRC_ADC, SRC_ADC, SRC_ADC}));
}

TEST_F(Converter, FlagRisesOnlyAfterAStartedConversion) {
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x20u) << "asleep after reset, no flag";
    wr(chip::ADC + Adc::ADCCON, 7 << 2);  // awake, input 7, no start
    soc.run_for(ms(5));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x1cu);
    EXPECT_TRUE(in.sampled.empty());
    wr(chip::ADC + Adc::ADCCON, (7 << 2) | 1);
    soc.run_for(ms(1));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x5cu);
    EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 807u);
    // A second start: the old flag stands until the start is taken up, then drops.
    in.value[7] = 5;
    wr(chip::ADC + Adc::ADCCON, (7 << 2) | 1);
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x5du);
    soc.run_for(adc.conversion_time() / 16);
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x1cu);
    EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 807u) << "the old result until the end";
    soc.run_for(adc.conversion_time());
    EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 5u);
}

TEST_F(Converter, SleepingOrUnclockedConvertsNothing) {
    wr(chip::ADC + Adc::ADCCON, 0x20 | (1 << 2) | 1);  // start while asleep
    soc.run_for(ms(1));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x25u) << "start pending, no flag";
    EXPECT_EQ(adc.conversions(), 0u);
    // This write has the start bit at 0, yet the earlier start survives it: a 0 does not cancel a
    // pending start.
    wr(chip::ADC + Adc::ADCCON, 1 << 2);  // woken: the pending start goes ahead
    soc.run_for(ms(1));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x44u);
    EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 201u);

    soc.clkcon &= ~(1u << CLK_ADC);
    wr(chip::ADC + Adc::ADCCON, (3 << 2) | 1);
    soc.run_for(ms(1));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON) & 1, 1u) << "start pending";
    EXPECT_EQ(adc.conversions(), 1u);
    soc.clkcon |= 1u << CLK_ADC;
    // Setting the CLKCON bit tells the converter nothing by itself; this register access is where
    // it notices, so the read must stay although its value is dropped.
    rd(chip::ADC + Adc::ADCCON);  // the converter sees its clock again
    soc.run_for(ms(1));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 403u);

    // Put to sleep, or unclocked, in the middle of a conversion: no result.
    for (bool by_sleep : {true, false}) {
        in.value[3] = by_sleep ? 11 : 22;
        wr(chip::ADC + Adc::ADCCON, (3 << 2) | 1);
        // Half the time is 8 clocks: one to take up the start and 7 of the conversion.
        soc.run_for(adc.conversion_time() / 2);
        if (by_sleep) wr(chip::ADC + Adc::ADCCON, 0x20 | (3 << 2));
        else soc.clkcon &= ~(1u << CLK_ADC);
        soc.run_for(ms(1));
        EXPECT_EQ(rd(chip::ADC + Adc::ADCCON) & 0x40, 0u);
        // 403 is the last completed result; 11 or 22 here would mean that the broken-off
        // conversion had delivered.
        EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 403u);
        soc.clkcon |= 1u << CLK_ADC;
    }
    EXPECT_EQ(adc.conversions(), 2u);
}

TEST_F(Converter, ReadStartChainsConversionsOnDataReads) {
    wr(chip::ADC + Adc::ADCCON, (5 << 2) | 2);  // READ_START
    // The value is of no interest: with READ_START set, the read itself starts the first
    // conversion.
    rd(chip::ADC + Adc::ADCDAT);
    soc.run_for(ms(1));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCCON), 0x56u);
    EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 605u);  // and starts the next
    soc.run_for(ms(1));
    EXPECT_EQ(adc.conversions(), 2u);
    EXPECT_EQ(in.sampled, (std::vector<unsigned>{5, 5}));
}

TEST_F(Converter, AccessesOutsideTheRegistersAreRejected) {
    std::uint32_t v;
    EXPECT_FALSE(adc.write(chip::ADC + Adc::ADCDAT, 4, 1));
    EXPECT_TRUE(adc.read(chip::ADC + Adc::ADCCON, 1, v)) << "a byte of a word register: reported, reads 0";
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(soc.reports.size(), 1u);
    soc.reports.clear();
    EXPECT_FALSE(adc.read(chip::ADC + 0xc, 4, v));
    // The input gives 16 bits, of which the result keeps the low ten: 0xffff becomes 0x3ff.
    in.value[0] = 0xffff;
    wr(chip::ADC + Adc::ADCCON, 1);
    soc.run_for(ms(1));
    EXPECT_EQ(rd(chip::ADC + Adc::ADCDAT), 0x3ffu) << "ten bits";
}

}  // namespace
