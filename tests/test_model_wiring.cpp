// A model knows its registers, not where it sits: on a stand-in for the board it answers at the
// base it was given and requests the interrupt sources it was given, whatever the chip's map says.
#include <gtest/gtest.h>

#include <vector>

#include "devices/pwm_timers.h"
#include "devices/watchdog.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

constexpr std::uint32_t ELSEWHERE = 0x40000000;

TEST(ModelWiring, AModelAnswersAtTheBaseItIsGivenAndNotAtTheChips) {
    vbtest::StandInSoc soc;
    Watchdog wd(soc, ELSEWHERE, SRC_WDT, [] {});
    ASSERT_EQ(soc.maps.size(), 1u);
    EXPECT_EQ(soc.maps[0].base, ELSEWHERE);
    EXPECT_EQ(soc.maps[0].size, Watchdog::SIZE);
    std::uint32_t v = 0;
    ASSERT_TRUE(wd.read(ELSEWHERE + Watchdog::WTDAT, 4, v));
    EXPECT_EQ(v, 0x8000u) << "WTDAT's reset value";
    ASSERT_TRUE(wd.write(ELSEWHERE + Watchdog::WTDAT, 4, 0x1234));
    ASSERT_TRUE(wd.read(ELSEWHERE + Watchdog::WTDAT, 4, v));
    EXPECT_EQ(v, 0x1234u);
    EXPECT_FALSE(wd.read(chip::WATCHDOG + Watchdog::WTDAT, 4, v)) << "nothing of it at the chip's address";
}

// The watchdog's single request and one of the six timers', each to a source picked to be none
// the chip gives it.
TEST(ModelWiring, ItsInterruptGoesToTheSourceItIsGiven) {
    {
        vbtest::StandInSoc soc;
        Watchdog wd(soc, chip::WATCHDOG, SRC_ADC, [] {});
        ASSERT_TRUE(wd.write(chip::WATCHDOG + Watchdog::WTCNT, 4, 2));
        ASSERT_TRUE(wd.write(chip::WATCHDOG + Watchdog::WTCON, 4, 0x0024));  // on, interrupt, no reset, prescaler 0
        soc.run_for(us(10));
        ASSERT_FALSE(soc.irq_sources().empty());
        EXPECT_EQ(soc.irq_sources().front(), SRC_ADC);
    }
    vbtest::StandInSoc soc;
    PwmTimers::Lines lines{{SRC_TIMER0, SRC_TIMER1, SRC_EINT3, SRC_TIMER3, SRC_TIMER4, SRC_TIMER5}};
    PwmTimers pwm(soc, chip::PWM_TIMERS, lines);
    ASSERT_TRUE(pwm.write(chip::PWM_TIMERS + PwmTimers::tcntb(2), 4, 10));
    ASSERT_TRUE(pwm.write(chip::PWM_TIMERS + PwmTimers::TCON, 4, 0x2000));  // timer 2: manual update
    ASSERT_TRUE(pwm.write(chip::PWM_TIMERS + PwmTimers::TCON, 4, 0x1000));  // start, one shot
    soc.run_for(ms(1));
    EXPECT_EQ(soc.irq_sources(), (std::vector<Source>{SRC_EINT3})) << "timer 2's underflow";
}

}  // namespace
