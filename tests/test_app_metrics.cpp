// Ride metrics, run as the firmware's ARM code: the revolution handler's fixed-point arithmetic
// and its records, the time base, the circumference for every radius, the digit count and the
// fraction in millionths.
#include "test_app_support.h"

namespace {

using namespace app_test;

class AppRideMetrics : public AppTest {
protected:
    void SetUp() override {
        call("sys_init");
        install(vb::SRC_TIMER4, "wheelTickHandler");
        install(vb::SRC_TICK, "isr_tick");
        idle();
    }
    // One revolution: the timer-4 interrupt, served while the processor idles.
    void revolution() {
        raise(vb::SRC_TIMER4);
        run_for(us(200));
    }
};

struct Revolution {
    std::uint32_t longitud, time_old, time;
    std::uint32_t ms, kh;  // the speeds it gives
};

TEST_F(AppRideMetrics, RevolutionGivesDistancesSpeedsAndRecords) {
    const Revolution cases[] = {
        {128, 0, 5, 641, 2307},           // radius 32: 36 km/h
        {128, 0, 6, 538, 1936},           // 30 km/h
        {128, 10, 11, 3282, 11815},       // one tick: 184 km/h
        {128, 0, 100, 25, 90},            // 1 km/h
        {4, 7, 8, 102, 367},              // radius 1
        {397, 0, 1, 10179, 36644},        // the largest: 159 m/s, 572 km/h
        {128, 0xfffffffe, 3, 641, 2307},  // the time base wrapped between the two revolutions
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("longitud " + std::to_string(c.longitud) + ", dt " + std::to_string(c.time - c.time_old));
        set_var("longitud", c.longitud);
        set_var("distancia", 1000);
        set_var("distanciaTotal", 5000);
        set_var("distanciaMaxima", 0);
        set_var("velocidadMaxima", 0);
        set_var("timeOld", c.time_old);
        set_var("time", c.time);
        set_var("wheelTick", 0);
        revolution();
        EXPECT_EQ(var("velocidadMS"), c.ms);
        EXPECT_EQ(var("velocidadKH"), c.kh);
        EXPECT_EQ(var("distancia"), 1000 + c.longitud);
        EXPECT_EQ(var("distanciaTotal"), 5000 + c.longitud);
        EXPECT_EQ(var("timeOld"), c.time);
        EXPECT_EQ(var("wheelTick"), 1u);
        EXPECT_EQ(var("velocidadMaxima"), c.kh);
        EXPECT_EQ(var("distanciaMaxima"), 1000 + c.longitud);
    }
}

TEST_F(AppRideMetrics, RecordsOnlyGrow) {
    set_var("longitud", 128);
    set_var("distancia", 640);
    set_var("distanciaMaxima", 100000);
    set_var("velocidadMaxima", 5000);
    set_var("timeOld", 0);
    set_var("time", 5);  // 2307, below the record
    revolution();
    EXPECT_EQ(var("velocidadKH"), 2307u);
    EXPECT_EQ(var("velocidadMaxima"), 5000u);
    EXPECT_EQ(var("distanciaMaxima"), 100000u);
}

// No tick since the previous revolution (or an interval whose sixty-fourths wrap to zero): the
// distances count as usual, the speeds stay what they were, nothing divides by zero.
TEST_F(AppRideMetrics, RevolutionWithoutIntervalKeepsTheSpeed) {
    for (std::uint32_t dt : {0u, 1u << 26}) {
        SCOPED_TRACE("dt " + std::to_string(dt));
        set_var("longitud", 128);
        set_var("distancia", 256);
        set_var("velocidadMS", 641);
        set_var("velocidadKH", 2307);
        set_var("timeOld", 40);
        set_var("time", 40 + dt);
        revolution();
        EXPECT_EQ(var("distancia"), 384u);
        EXPECT_EQ(var("velocidadMS"), 641u);
        EXPECT_EQ(var("velocidadKH"), 2307u);
        EXPECT_EQ(var("timeOld"), 40 + dt);
        EXPECT_EQ(var("wheelTick"), 1u);
    }
    EXPECT_FALSE(board().fatal().has_value());
}

TEST_F(AppRideMetrics, TickAdvancesTheTimeBaseAcrossTheWrap) {
    set_var("time", 0xffffffff);
    raise(vb::SRC_TICK);
    run_for(us(100));
    EXPECT_EQ(var("time"), 0u);
    raise(vb::SRC_TICK);
    run_for(us(100));
    EXPECT_EQ(var("time"), 1u);
}

// The circumference the wheel dialog stores: floor(radius x 402 / 100) sixty-fourths of a metre.
TEST_F(AppRideMetrics, CircumferenceForEveryRadius) {
    for (std::uint32_t r = 1; r <= 99; ++r)
        EXPECT_EQ(call("calculaLongitud", {r}), r * 402 / 100) << "radius " << r;
}

TEST_F(AppRideMetrics, DigitCountForAlignment) {
    const std::pair<std::uint32_t, std::uint32_t> cases[] = {
        {0, 0}, {9, 0}, {10, 1}, {99, 1}, {100, 2}, {999, 2}, {1000, 3}, {99999, 3}, {0xffffffff, 3}};
    for (auto [v, want] : cases) EXPECT_EQ(call("calculaDesplazamiento", {v}), want) << v;
}

TEST_F(AppRideMetrics, IntegerPartAndMillionths) {
    struct {
        std::uint32_t n, ent, dec;
    } cases[] = {{0, 0, 0}, {1, 0, 15625}, {0x20, 0, 500000}, {0x3f, 0, 984375}, {0x1ea, 7, 656250},
                 {0xffffffc1, 0x3ffffff, 15625}};
    for (const auto &c : cases) {
        EXPECT_EQ(call("getEnt", {c.n}), c.ent) << c.n;
        EXPECT_EQ(call("getDec", {c.n}), c.dec) << c.n;
    }
}

}  // namespace
