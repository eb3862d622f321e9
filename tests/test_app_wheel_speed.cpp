// The revolution handler's speeds for every interval the ride can give and beyond: the firmware's
// quotients against the fixed-point formula computed on the host, for circumferences from the
// smallest wheel to values far above any wheel.
#include "test_app_support.h"

namespace {

using namespace app_test;

class AppWheelSpeed : public AppTest {
protected:
    void SetUp() override {
        call("sys_init");
        install(vb::SRC_TIMER4, "wheelTickHandler");
        idle();
    }
};

// m/s and km/h of a revolution of `longitud` after `dt` ticks, in 32-bit arithmetic.
std::pair<std::uint32_t, std::uint32_t> formula(std::uint32_t longitud, std::uint32_t dt) {
    std::uint32_t v = (longitud * 64u) / (dt * 64u);
    v = (v * 64000u) >> 6;
    v = (v * 64u) / 2496u;
    return {v, (((v * 2304u) >> 6) * 64u) / 640u};
}

TEST_F(AppWheelSpeed, EveryIntervalGivesTheQuotientOfTheFormula) {
    std::vector<std::uint32_t> intervals;
    for (std::uint32_t dt = 1; dt <= 260; ++dt) intervals.push_back(dt);
    for (std::uint32_t dt : {1000u, 65535u, 0x3ffffffu, 0x4000001u, 0x7fffffffu, 0xffffffffu}) intervals.push_back(dt);
    const std::uint32_t lengths[] = {4, 127, 128, 397, 0x3ffffff, 0xffffffff};
    for (std::uint32_t longitud : lengths)
        for (std::uint32_t dt : intervals) {
            if (dt * 64u == 0) continue;  // no speed: the handler keeps the old one
            SCOPED_TRACE("longitud " + std::to_string(longitud) + ", dt " + std::to_string(dt));
            set_var("longitud", longitud);
            set_var("timeOld", 1000);
            set_var("time", 1000 + dt);
            raise(vb::SRC_TIMER4);
            run_for(us(100));
            const auto [ms_, kh] = formula(longitud, dt);
            ASSERT_EQ(var("velocidadMS"), ms_);
            ASSERT_EQ(var("velocidadKH"), kh);
        }
}

}  // namespace
