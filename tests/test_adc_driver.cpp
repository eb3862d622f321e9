// The converter driver running on the virtual board, with scripted readings on the converter's
// inputs in place of the touch panel.
#include <deque>
#include <vector>

#include "devices/adc.h"
#include "devices/clkpow.h"
#include "harness.h"

using namespace qarn;
using vb::Adc;
using vb::ClockPower;

namespace {

constexpr std::uint32_t CLK_ADC = 1u << 12, SLEEP = 1u << 5;
constexpr std::uint32_t OFF = 0, ON = 1;

// Gives the queued readings in turn (then 0) and notes which input each conversion sampled.
struct Script : vb::AnalogInputs {
    std::deque<std::uint16_t> next;
    std::vector<unsigned> inputs;
    std::uint16_t sample(unsigned ch) override {
        inputs.push_back(ch);
        if (next.empty()) return 0;
        std::uint16_t v = next.front();
        next.pop_front();
        return v;
    }
};

class AdcDriver : public FirmwareTest {
protected:
    Script script;
    void SetUp() override {
        call("sys_init");
        call("timers_init");
        board().device<vb::Adc>()->connect(&script);
        call("adc_init");
    }
};

TEST_F(AdcDriver, SampleIsTheTruncatedAverageOfFiveConversions) {
    struct Case {
        std::vector<std::uint16_t> readings;
        std::uint32_t sample;
    } cases[] = {
        {{100, 101, 101, 102, 103}, 101},  // 507 / 5
        {{1023, 1023, 1023, 1023, 1023}, 1023},
        {{0, 0, 0, 0, 0}, 0},
        {{0, 0, 0, 0, 4}, 0},
        {{1023, 1023, 1023, 1023, 1019}, 1022},
        {{900, 0, 0, 0, 0}, 180},  // the first conversion counts too
        {{0, 0, 0, 0, 900}, 180},  // and the last
    };
    call("adc_on");
    for (const auto &c : cases) {
        script.next.assign(c.readings.begin(), c.readings.end());
        EXPECT_EQ(call("adc_getSample", {2}), c.sample) << c.readings[0] << "...";
        EXPECT_TRUE(script.next.empty()) << "five conversions";
    }
}

TEST_F(AdcDriver, SampleSelectsItsInputThenStartsFiveConversions) {
    call("adc_on");
    for (std::uint32_t ch : {1u, 7u, 0u}) {
        script.inputs.clear();
        Writes rec(board());
        vtime t0 = now();
        call("adc_getSample", {ch});
        vtime took = now() - t0;
        auto w = rec.to(chip::ADC + Adc::ADCCON);
        ASSERT_EQ(w.size(), 6u);
        EXPECT_EQ(w[0].value, ch << 2) << "input " << ch << " selected, awake, no start";
        // Each start is a read-modify-write of ADCCON: the end flag read back goes with it.
        for (std::size_t i = 1; i < 6; ++i) EXPECT_EQ(w[i].value & 0x3f, (ch << 2) | 1) << "start " << i;
        EXPECT_GE(w[1].time - w[0].time, us(9900)) << "the input settles first";
        EXPECT_LT(w[1].time - w[0].time, ms(11));
        EXPECT_EQ(script.inputs, std::vector<unsigned>(5, ch));
        EXPECT_LT(took, ms(11)) << "five conversions of 10 us each after the settling";
    }
}

TEST_F(AdcDriver, OnAndOffSwitchClockSleepAndState) {
    EXPECT_EQ(call("adc_status"), OFF);
    EXPECT_EQ(core().bus_read(chip::ADC + Adc::ADCPSR), 19u);
    EXPECT_EQ(core().bus_read(chip::ADC + Adc::ADCCON) & SLEEP, SLEEP);
    EXPECT_EQ(core().bus_read(chip::CLKPOW + ClockPower::CLKCON) & CLK_ADC, 0u);
    for (int round = 0; round < 2; ++round) {
        vtime t0 = now();
        call("adc_on");
        EXPECT_GE(now() - t0, ms(10)) << "waits for the converter to wake";
        EXPECT_EQ(call("adc_status"), ON);
        EXPECT_EQ(core().bus_read(chip::ADC + Adc::ADCCON) & SLEEP, 0u);
        EXPECT_EQ(core().bus_read(chip::CLKPOW + ClockPower::CLKCON) & CLK_ADC, CLK_ADC);
        call("adc_off");
        EXPECT_EQ(call("adc_status"), OFF);
        EXPECT_EQ(core().bus_read(chip::ADC + Adc::ADCCON) & SLEEP, SLEEP);
        EXPECT_EQ(core().bus_read(chip::CLKPOW + ClockPower::CLKCON) & CLK_ADC, 0u);
    }
    // Sampling with the converter off: its clock is gated, nothing ends the conversion.
    auto r = try_call("adc_getSample", {1}, ms(100));
    EXPECT_FALSE(r.returned);
    EXPECT_TRUE(script.inputs.empty());
}

}  // namespace
