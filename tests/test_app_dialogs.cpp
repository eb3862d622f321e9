// The set-up dialogs driven from the keypad on the virtual clock: the fields' wrap-arounds, the
// day correction by month (and leap year), the radius steps by one and by ten, the radius drawn
// as two digits, and the restart with key C, which one key F confirms.
#include "test_app_support.h"

namespace {

using namespace app_test;

struct Clock {
    unsigned hour, min, mday, mon, year;
    bool operator==(const Clock &) const = default;
};
std::ostream &operator<<(std::ostream &o, const Clock &c) {
    return o << c.hour << ":" << c.min << " " << c.mday << "/" << c.mon << "/" << c.year;
}

class AppDialogs : public AppTest {
protected:
    void SetUp() override {
        call("sys_init");
        call("keypad_init");  // with the delays calibrated
        call("rtc_init");
        call("lcd_clear");
        call("pintaConf");
        idle();
    }
    // Runs a dialog with the keys pressed one after another from now on; false when it does not
    // return once they are done.
    bool run(const std::string &dialog, const std::vector<unsigned> &plan, std::initializer_list<std::uint32_t> args = {}) {
        vtime end = keys(plan, now() + ms(50));
        auto r = try_call(dialog, args, end - now() + seconds(1));
        return r.returned;
    }
    Clock clock() {
        std::uint32_t rec = scratch(8);
        call("rtc_gettime", {rec});
        auto b = bytes(rec, 7);
        return {b[2], b[1], b[3], b[5], b[6]};
    }
    unsigned weekday() {
        std::uint32_t rec = scratch(8);
        call("rtc_gettime", {rec});
        return bytes(rec, 7)[4];
    }
    static std::vector<unsigned> fields(std::initializer_list<std::vector<unsigned>> each) {
        std::vector<unsigned> out;
        for (const auto &f : each) {
            out.insert(out.end(), f.begin(), f.end());
            out.push_back(KEYF);
        }
        return out;
    }
};

// The record passed in, weekday 5: r0 = sec, min, hour, mday; r1 = wday, mon, year.
constexpr std::uint32_t REC0 = 0x01000000, REC1 = 0x00010105;

TEST_F(AppDialogs, ClockFieldsWrapAroundAndTheDayFitsTheMonth) {
    struct {
        const char *what;
        std::vector<unsigned> plan;  // keys of the five fields, each ended by F
        Clock want;
    } cases[] = {
        {"every field stepped down past its lowest value",
         fields({{KEY0}, {KEY0}, {KEY0}, {KEY0, KEY1}, seq({times(KEY0, 17), {KEY1}})}), {23, 59, 31, 1, 0}},
        {"hour 23 up, 31 February of 2024",
         fields({{KEY0, KEY1}, {KEY1, KEY1}, {KEY0}, {KEY1}, times(KEY1, 8)}), {0, 2, 29, 2, 24}},
        {"31 February of 2026", fields({{}, {}, {KEY0}, {KEY1}, times(KEY1, 10)}), {0, 0, 28, 2, 26}},
        {"29 February of 2026", fields({{}, {}, times(KEY1, 28), {KEY1}, times(KEY1, 10)}), {0, 0, 28, 2, 26}},
        {"31 February of 2000", fields({{}, {}, {KEY0}, {KEY1}, times(KEY0, 16)}), {0, 0, 29, 2, 0}},
        {"31 November", fields({{}, {}, {KEY0}, {KEY0, KEY0}, {}}), {0, 0, 30, 11, 16}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto plan = c.plan;
        plan.push_back(KEYF);  // confirm
        ASSERT_TRUE(run("iniciar_reloj2", plan, {REC0, REC1}));
        EXPECT_EQ(clock(), c.want);
        EXPECT_EQ(weekday(), 5u) << "the weekday is the caller's";
    }
}

// Key C at the end runs the dialog again from its start values; one F then confirms.
TEST_F(AppDialogs, ClockRestartsInPlace) {
    auto plan = seq({fields({times(KEY1, 5), {}, {}, {}, {}}), {KEYC, PAUSE}, fields({times(KEY1, 7), {}, {}, {}, {}}),
                     {KEYC, PAUSE}, fields({times(KEY1, 8), {KEY1}, {}, {}, {}}), {KEYF}});
    ASSERT_TRUE(run("iniciar_reloj2", plan, {REC0, REC1})) << "one F after the last restart";
    EXPECT_EQ(clock(), (Clock{8, 1, 1, 1, 16}));
}

TEST_F(AppDialogs, RadiusStepsByOneAndByTen) {
    const std::pair<std::vector<unsigned>, unsigned> cases[] = {
        {{KEY0}, 99},                              // 1 down
        {{KEY0, KEY1}, 1},                         // 99 up
        {{KEY2}, 1},                               // 1 minus ten
        {seq({times(KEY1, 14), {KEY2}}), 5},       // 15 minus ten
        {{KEY0, KEY2, KEY1, KEY3}, 99},            // 90 plus ten
        {seq({{KEY0, KEY2}, times(KEY0, 4), {KEY3}}), 95},  // 85 plus ten
        {seq({times(KEY3, 4), {KEY1}}), 42},
    };
    for (const auto &[keys, radius] : cases) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        ASSERT_TRUE(run("getWheel", seq({keys, {KEYF, KEYF}})));
        EXPECT_EQ(var("longitud"), radius * 402 / 100);
    }
}

// The radius on screen while it is entered: 7 as 0 and 7, 42 from x 20.
TEST_F(AppDialogs, RadiusDrawnAsTwoDigits) {
    for (auto [presses, radius] : {std::pair{6, 7u}, std::pair{41, 42u}}) {
        SCOPED_TRACE("radius " + std::to_string(radius));
        vtime typed = keys(times(KEY1, presses), now() + ms(50));
        Picture seen;
        board().sched().at(typed + ms(100), [&] { seen = screen(); });
        keys({KEYF, KEYF}, typed + ms(200));
        ASSERT_TRUE(try_call("getWheel", {}, typed + seconds(2) - now()).returned);
        Canvas want = canvas();
        want.two(20, 48, radius, true);
        EXPECT_EQ(differences(seen, want, 20, 51, 48, 79), "");
    }
}

TEST_F(AppDialogs, WheelRestartsInPlace) {
    auto plan = seq({times(KEY1, 6), {KEYF, KEYC, PAUSE}, times(KEY3, 4), {KEY1, KEYF, KEYF}});
    ASSERT_TRUE(run("getWheel", plan)) << "one F after the restart";
    EXPECT_EQ(var("longitud"), 42u * 402 / 100);
}

}  // namespace
