// The wheel emulator on the virtual board: the push buttons step the speed index with their
// press delay, auto-repeat and release delay, all on interrupts; timer 4 delivers one revolution
// per period of the index, none at index 0.
#include "test_app_support.h"

namespace {

using namespace app_test;
using vb::Side;

class WheelEmulator : public AppTest {
protected:
    void SetUp() override {
        call("sys_init");
        set_var("longitud", 64);  // one metre a revolution: the trip distance counts them
        set_var("distancia", 0);
        set_var("time", 0);
        set_var("timeOld", 0);
        idle();
    }
    void start(std::uint32_t index) { call("startWheelEmulator", {addr("wheelTickHandler"), index}); }
    std::uint64_t index() { return var("ci"); }
    std::uint64_t revolutions() { return var("distancia") / 64; }
    // Runs to `t` after `t0`.
    void to(vtime t0, vtime t) { run_for(t0 + t - now()); }
    // A press of `hold`, then the release delay and a margin.
    void tap(Side s, vtime hold = ms(150)) {
        buttons().press(s);
        run_for(hold);
        buttons().release(s);
        run_for(ms(150));
    }
};

TEST_F(WheelEmulator, HoldingStepsAfterThePressDelayThenAfterASecondThenTenTimesASecond) {
    start(0);
    vtime t0 = now();
    buttons().press(Side::Right);
    const std::pair<vtime, unsigned> samples[] = {
        {ms(29), 0},   {ms(31), 1},    // 30 ms after the press
        {ms(1029), 1}, {ms(1031), 2},  // 1 s later
        {ms(1129), 2}, {ms(1132), 3},  // then every 100 ms
        {ms(1232), 4}, {ms(2033), 12},
    };
    for (auto [t, want] : samples) {
        to(t0, t);
        EXPECT_EQ(index(), want) << "at " << t / ms(1) << " ms";
    }
    buttons().release(Side::Right);
    run_for(ms(500));
    EXPECT_EQ(index(), 12u) << "a release steps nothing";
}

TEST_F(WheelEmulator, StepsStopAtBothEndsAndTheLeftButtonWins) {
    struct {
        unsigned from;
        bool left, right;
        unsigned to;
    } cases[] = {
        {1, true, false, 0},  {2, true, false, 0},    // two steps in 1.1 s, stopping at 0
        {98, false, true, 99}, {99, false, true, 99},
        {50, true, true, 48},  // both held: down
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.from));
        start(c.from);
        if (c.left) buttons().press(Side::Left);
        if (c.right) buttons().press(Side::Right);
        run_for(ms(1100));
        buttons().release(Side::Left);
        buttons().release(Side::Right);
        run_for(ms(300));
        EXPECT_EQ(index(), c.to);
    }
}

// Timer 4 counts 64 us a count, 112500 / i rounded a revolution (65535 at index 1).
TEST_F(WheelEmulator, RevolutionPeriodFollowsTheIndex) {
    struct {
        unsigned start, index, revolutions;  // in 2.1 s
    } cases[] = {
        {1, 1, 0},      // 4.19 s
        {10, 10, 2},    // 0.72 s
        {36, 36, 10},   // 0.2 s
        {72, 72, 20},   // 100 ms
        {99, 99, 28},   // 72.7 ms
        {200, 99, 28},  // above 99 taken as 99
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("start at " + std::to_string(c.start));
        start(c.start);
        EXPECT_EQ(index(), c.index);
        std::uint64_t before = revolutions();
        run_for(ms(2100));
        EXPECT_EQ(revolutions() - before, c.revolutions);
    }
}

TEST_F(WheelEmulator, IndexZeroStandsStillAndAStepUpStartsTheWheel) {
    start(0);
    run_for(seconds(5));
    EXPECT_EQ(revolutions(), 0u);

    start(2);
    tap(Side::Left);  // 1
    tap(Side::Left);  // 0
    ASSERT_EQ(index(), 0u);
    std::uint64_t before = revolutions();
    run_for(seconds(5));
    EXPECT_EQ(revolutions(), before) << "no revolution at index 0";

    tap(Side::Right);  // 1: 4.19 s a revolution
    ASSERT_EQ(index(), 1u);
    run_for(ms(4300));
    EXPECT_EQ(revolutions(), before + 1);
}

// A press let go within its 30 ms delay steps nothing, but the machine goes on as if held: the
// auto-repeat restarts timer 4 every 100 ms, so from then on no revolution completes at 36.
TEST_F(WheelEmulator, PressShorterThanThePressDelay) {
    start(36);
    vtime t0 = now();
    tap(Side::Right, ms(20));
    to(t0, ms(1200));
    EXPECT_EQ(index(), 36u);
    std::uint64_t before = revolutions();
    run_for(seconds(2));
    EXPECT_EQ(index(), 36u);
    EXPECT_EQ(revolutions(), before);
}

// A press that starts inside the 100 ms release delay of the previous one is not seen, nor is
// its release; the next press is a fresh one.
TEST_F(WheelEmulator, PressInsideTheReleaseDelayIsNotSeen) {
    start(10);
    buttons().press(Side::Right);
    run_for(ms(150));
    buttons().release(Side::Right);
    EXPECT_EQ(index(), 11u);
    run_for(ms(50));
    buttons().press(Side::Right);
    run_for(ms(150));
    buttons().release(Side::Right);
    run_for(ms(800));
    EXPECT_EQ(index(), 11u);
    tap(Side::Right);
    EXPECT_EQ(index(), 12u);
}

TEST_F(WheelEmulator, RestartDuringAutoRepeatStopsItAndSetsTheIndex) {
    start(10);
    buttons().press(Side::Right);
    run_for(ms(1500));
    ASSERT_GT(index(), 12u);
    start(5);
    run_for(seconds(1));
    EXPECT_EQ(index(), 5u) << "the held button steps no more";
    buttons().release(Side::Right);
    run_for(ms(200));
    EXPECT_EQ(index(), 5u);
    tap(Side::Right);
    EXPECT_EQ(index(), 6u);
}

}  // namespace
