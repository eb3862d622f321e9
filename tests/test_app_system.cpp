// The whole firmware from main, through the start-up scenario to the main loop, watched on the
// screen: each screen's wallpaper and panel as the ride goes on, the figures the formula gives
// for the measured revolutions, and the length of a press of key C measured as the keypad
// driver measures it (3000 ms a trip reset, 3001 ms a records reset).
#include <set>

#include "devices/rtc.h"
#include "test_app_support.h"

namespace {

using namespace app_test;
using vb::Side;

class AppSystem : public AppTest {
protected:
    // The pictures in place and reach_main_screen.yaml played, as its saved state.
    void SetUp() override { load_state(qarn::main_screen_state(vb::Boot::Loader)); }
    std::uint32_t metres() { return static_cast<std::uint32_t>(var("distancia") >> 6); }
    std::uint32_t kmh() { return static_cast<std::uint32_t>(var("velocidadKH") >> 6); }

    // The screen against a wallpaper (left of the panel) and a reference panel; the seconds of
    // the clock are left out, as they may tick between the drawing and the look.
    void expect_screen(std::uint32_t bmp, const Canvas &panel, bool clock_seconds = false) {
        Picture seen = screen();
        EXPECT_EQ(differences(seen, wallpaper(bmp), 0, 165, 0, H - 1), "") << "wallpaper";
        Canvas want = panel;
        if (clock_seconds) {
            Picture cut = seen;
            for (int x = 282; x < 298; ++x)
                for (int y = 204; y < 220; ++y) want.set(x, y, cut.at(x, y));
        }
        EXPECT_EQ(differences(seen, want, 166, W - 1, 0, H - 1), "") << "panel";
    }
    Canvas main_screen() {
        auto c = board().device<vb::Rtc>()->calendar();
        Canvas want = canvas();
        want.panel();
        want.main_panel(metres(), kmh());
        want.clock(c.hour, c.min, c.sec, c.mday, c.mon, c.year);
        return want;
    }
    // Runs to the next revolution, then on until the main loop has drawn it.
    void next_revolution() {
        std::uint64_t d = var("distancia");
        ASSERT_TRUE(run_until([&] { return var("distancia") != d; }, seconds(1)));
        run_for(ms(60));
    }
};

TEST_F(AppSystem, RideOnTheMainScreen) {
    expect_screen(MENU, main_screen(), true);
    EXPECT_EQ(metres(), 0u);

    buttons().press(Side::Right);
    ASSERT_TRUE(run_until([&] { return var("ci") == 36; }, seconds(5)));
    buttons().release(Side::Right);
    next_revolution();  // the first measures from the opening of the time base: slow
    std::uint64_t d0 = var("distancia");
    std::set<std::uint32_t> speeds;
    for (int k = 1; k <= 6; ++k) {
        next_revolution();
        EXPECT_EQ(var("distancia"), d0 + 128u * k) << "2 m a revolution";
        speeds.insert(static_cast<std::uint32_t>(var("velocidadKH")));
        expect_screen(MENU, main_screen(), true);
    }
    for (std::uint32_t v : speeds) EXPECT_TRUE(v == 2307 || v == 1936) << v << ": 5 or 6 ticks in 0.2 s";
    EXPECT_TRUE(speeds.count(2307)) << "36 km/h shown at least once";

    buttons().press(Side::Left);
    ASSERT_TRUE(run_until([&] { return var("ci") == 0; }, seconds(6)));
    buttons().release(Side::Left);
    std::uint64_t stood = var("distancia");
    run_for(seconds(3));
    EXPECT_EQ(var("distancia"), stood) << "no revolution at index 0";
    EXPECT_EQ(var("velocidadKH") >> 6, kmh()) << "the speed of the last revolution stays";
    expect_screen(MENU, main_screen(), true);
}

// The press of C is timed from the moment the main loop takes it up (keypad_getchartime) to its
// release; the reset follows a second press of C.
TEST_F(AppSystem, KeyCPressLengthChoosesTheReset) {
    struct {
        vtime hold;
        bool records;
    } cases[] = {{ms(3000), false}, {ms(3001), true}, {seconds(10), true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.hold / ms(1)) + " ms");
        set_var("distancia", 1000 * 64);
        set_var("distanciaTotal", 5000 * 64);
        set_var("distanciaMaxima", 2000 * 64);
        set_var("velocidadMaxima", 40 * 64);
        keypad().press(KEYC);
        run_to("keypad_getchartime", seconds(1));
        vtime t = now();
        board().sched().at(t + c.hold + us(500), [this] { keypad().release(KEYC); });
        run_for(c.hold + ms(400));
        EXPECT_EQ(var("distancia"), 1000u * 64) << "nothing before the second press";
        EXPECT_EQ(var("distanciaTotal"), 5000u * 64);
        keys({KEYC}, now());
        run_for(ms(600));
        if (c.records) {
            EXPECT_EQ(var("distancia"), 1000u * 64);
            EXPECT_EQ(var("distanciaTotal"), 0u);
            EXPECT_EQ(var("distanciaMaxima"), 0u);
            EXPECT_EQ(var("velocidadMaxima"), 0u);
        } else {
            EXPECT_EQ(var("distancia"), 0u);
            EXPECT_EQ(var("velocidadKH"), 0u);
            EXPECT_EQ(var("distanciaTotal"), 5000u * 64);
            EXPECT_EQ(var("velocidadMaxima"), 40u * 64);
        }
    }
}

// B: records, stopwatch, main; A back; a dialog from the records screen returns to the records
// panel on the MENU wallpaper.
TEST_F(AppSystem, ScreensAndTheirWallpapers) {
    set_var("distanciaMaxima", 12345 * 64);
    set_var("velocidadMaxima", 57 * 64);
    set_var("distanciaTotal", 23456 * 64);
    Canvas records = canvas();
    records.panel();
    records.records_panel(12345, 57, 23456);
    Canvas stopwatch = canvas();
    stopwatch.panel();
    stopwatch.text(194, 192, "00:00", true);
    stopwatch.text(274, 204, ":00");

    keys({KEYB}, now());
    run_for(ms(800));
    EXPECT_EQ(var("pantalla"), 1u);
    expect_screen(PREMIO, records);
    keys({KEYB}, now());
    run_for(ms(800));
    EXPECT_EQ(var("pantalla"), 2u);
    expect_screen(CRONO, stopwatch);
    keys({KEYA}, now());
    run_for(ms(800));
    EXPECT_EQ(var("pantalla"), 1u);
    expect_screen(PREMIO, records);

    keys(seq({{KEYD, PAUSE}, times(KEY1, 2), {KEYF, KEYF}}), now());  // radius 3
    run_for(seconds(3));
    EXPECT_EQ(var("longitud"), 12u);
    EXPECT_EQ(var("pantalla"), 1u);
    expect_screen(MENU, records);
}

}  // namespace
