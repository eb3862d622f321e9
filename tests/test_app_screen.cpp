// The live panels as the firmware draws them, pixel for pixel against a reference drawn on the
// host from the same font by the layout rules: right-aligned kilometres and speeds, three metre
// digits, two-digit clock and stopwatch fields, the split rows; and what a redraw over the
// previous figures leaves behind (9 -> 10 km, a speed that loses digits, the stopwatch past 100
// minutes, the total past 10000 km).
#include "test_app_support.h"

namespace {

using namespace app_test;

class AppPanels : public AppTest {
protected:
    void fresh() {
        call("lcd_half_clear");
        call("pintaCuadro");
    }
    // Whole metres and km/h, with a fraction that the panel must not show.
    void ride(std::uint32_t metres, std::uint32_t kmh) {
        set_var("distancia", metres * 64 + 37);
        set_var("velocidadKH", kmh * 64 + 63);
    }
    std::string panel_vs(const Canvas &want) { return differences(screen(), want, 166, 319, 0, 239); }
};

TEST_F(AppPanels, MainPanel) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {99, 5}, {100, 12}, {1234, 100}, {9999999, 572},
    };
    for (auto [m, kmh] : cases) {
        SCOPED_TRACE(std::to_string(m) + " m, " + std::to_string(kmh) + " km/h");
        fresh();
        ride(m, kmh);
        call("showDatos");
        Canvas want = canvas();
        want.panel();
        want.main_panel(m, kmh);
        EXPECT_EQ(panel_vs(want), "");
    }
}

// Each figure drawn over the previous one, as the main loop does, must look as if drawn fresh.
TEST_F(AppPanels, MainPanelRedrawnOverThePreviousFigures) {
    const std::pair<std::uint32_t, std::uint32_t> steps[] = {
        {9999, 12},   // 9 km, 12 km/h
        {10000, 7},   // 10 km grows to the left; the 1 of 12 is wiped
        {10128, 100},
        {10256, 50},  // from three digits to two: the hundreds are wiped
        {10384, 123},
        {10512, 9},
    };
    fresh();
    for (auto [m, kmh] : steps) {
        SCOPED_TRACE(std::to_string(m) + " m, " + std::to_string(kmh) + " km/h");
        ride(m, kmh);
        call("showDatos");
        Canvas want = canvas();
        want.panel();
        want.main_panel(m, kmh);
        EXPECT_EQ(panel_vs(want), "");
    }
}

// From 10000 km on the total needs five cells: the block moves right, inside the frame, and
// reads right; below that the usual layout.
TEST_F(AppPanels, RecordsPanelUpToTheLargestTotal) {
    const std::uint32_t totals[] = {9999999, 10000005, 67108863};
    fresh();
    for (std::uint32_t total : totals) {
        SCOPED_TRACE(std::to_string(total) + " m in all");
        set_var("distanciaMaxima", 1234 * 64);
        set_var("velocidadMaxima", 45 * 64 + 10);
        set_var("distanciaTotal", total * 64);
        call("showMaximos");
        Canvas want = canvas();
        want.panel();
        want.records_panel(1234, 45, total);
        EXPECT_EQ(panel_vs(want), "");
    }
}

TEST_F(AppPanels, ClockAndDate) {
    call("sys_init");
    call("rtc_init");
    std::uint32_t rec = scratch(8);
    put_bytes(rec, {3, 5, 9, 1, 4, 2, 13});  // 09:05:03, weekday 4, 1 February of year 13
    call("rtc_puttime", {rec});
    fresh();
    call("mostrar_hora", {0, 0});  // the record passed in is not what is shown: the clock is read
    Canvas want = canvas();
    want.panel();
    want.clock(9, 5, 3, 1, 2, 13);
    EXPECT_EQ(panel_vs(want), "");
}

TEST_F(AppPanels, StopwatchRunningLineUpTo255Minutes) {
    const int steps[][3] = {
        {3, 7, 5}, {99, 59, 99},
        {100, 0, 0},   // a third minutes cell, left of the usual two
        {255, 59, 99},
        {0, 0, 1},     // past 255 the minutes start again: the third cell is cleared
    };
    fresh();
    set_var("estado", 1);
    for (const auto &s : steps) {
        SCOPED_TRACE(std::to_string(s[0]) + ":" + std::to_string(s[1]) + "." + std::to_string(s[2]));
        set_var("minutos_crono", s[0]);
        set_var("segundos_crono", s[1]);
        set_var("decimas_crono", s[2]);
        call("showCronometro");
        Canvas want = canvas();
        want.panel();
        want.stopwatch(192, s[0], s[1], s[2]);
        EXPECT_EQ(panel_vs(want), "");
    }
}

TEST_F(AppPanels, StopwatchIdleShowsZeros) {
    fresh();
    set_var("estado", 0);
    set_var("minutos_crono", 12);
    call("showCronometro");
    Canvas want = canvas();
    want.panel();
    want.text(194, 192, "00:00", true);
    want.text(274, 204, ":00");
    EXPECT_EQ(panel_vs(want), "");
}

// The rows 30, 62, 94, 126 and then 30 again, each with the counters taken at its touch; while
// the stopwatch is idle a split writes nothing and keeps the row.
TEST_F(AppPanels, SplitRows) {
    fresh();
    set_var("estado", 1);
    set_var("instante", 30);
    Canvas want = canvas();
    want.panel();
    const int splits[][4] = {
        {30, 0, 1, 2}, {62, 1, 2, 3}, {94, 10, 20, 30}, {126, 101, 59, 99}, {30, 2, 3, 4},
    };
    for (const auto &s : splits) {
        set_var("toma_minutos", s[1]);
        set_var("toma_segundos", s[2]);
        set_var("toma_decimas", s[3]);
        call("showTomaCronometro");
        want.stopwatch(s[0], s[1], s[2], s[3]);
    }
    EXPECT_EQ(var("instante"), 62u);
    EXPECT_EQ(panel_vs(want), "");

    set_var("estado", 0);
    call("showTomaCronometro");
    EXPECT_EQ(var("instante"), 62u);
    EXPECT_EQ(panel_vs(want), "") << "an idle split draws nothing";
}

}  // namespace
