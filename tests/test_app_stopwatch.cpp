// The stopwatch timer and the touch routine with every source of the ride running: timer 1's
// hundredths, the time base and the wheel go on through the touch routine's waits (300 ms before
// a split, 5 s of hidden picture at the 50th touch), a split shows the counters of its touch, a
// touch during the wait is dropped, and the program the touch interrupted finds its registers
// and flags as it left them.
#include "test_app_support.h"

namespace {

using namespace app_test;

class AppTouches : public AppTest {
protected:
    void SetUp() override {
        call("sys_init");
        call("timers_init");
        pictures();
        call("rtc_init");
        call("rtc_open", {addr("isr_tick"), 4});
        call("timer_crono_init");
        call("timer_crono_open_ms", {addr("crono_ISR")});
        set_var("longitud", 128);
        set_var("distancia", 0);
        call("startWheelEmulator", {addr("wheelTickHandler"), 36});  // a revolution each REVOLUTION_MS
        call("init_ISR_touchpad", {addr("touchpad_ISR")});
        set_var("contador", 0);
        set_var("pantalla", 2);
        set_var("estado", 1);
        set_var("instante", 30);
        call("lcd_half_clear");
        call("pintaCuadro");
        idle();
    }
    void touch() { raise(vb::SRC_EINT2); }
    std::uint64_t hundredths() {
        return var("minutos_crono") * 6000 + var("segundos_crono") * 100 + var("decimas_crono");
    }

    // What the interrupt sources have counted, to compare with the virtual time they took.
    struct Counts {
        vtime t;
        std::uint64_t hundredths, ticks, revolutions;
    };
    Counts counts() { return {now(), hundredths(), var("time"), var("distancia") / 128}; }
    // Nothing lost between a and b: as many hundredths, ticks and revolutions as their periods
    // (10 ms, 5/128 s, a revolution) fit in the time, give or take one. At index 36 timer 4 counts
    // its buffer of 3125 and once more, at 64 MHz / 256 / 16: a revolution every 200.064 ms.
    static constexpr double REVOLUTION_MS = 3126 * 0.064;
    void nothing_lost(const Counts &a, const Counts &b) {
        auto within_one = [](std::uint64_t got, double want) { return got + 1 >= want && got <= want + 1; };
        double span = double(b.t - a.t) / double(ms(1));
        EXPECT_TRUE(within_one(b.hundredths - a.hundredths, span / 10)) << b.hundredths - a.hundredths << " hundredths in " << span << " ms";
        EXPECT_TRUE(within_one(b.ticks - a.ticks, span / 39.0625)) << b.ticks - a.ticks << " ticks in " << span << " ms";
        EXPECT_TRUE(within_one(b.revolutions - a.revolutions, span / REVOLUTION_MS)) << b.revolutions - a.revolutions << " revolutions in " << span << " ms";
    }
};

TEST_F(AppTouches, TenSplitsLoseNoHundredthAndShowTheTimeOfTheirTouch) {
    run_for(ms(1000));
    Counts a = counts();
    struct Split {
        int row, min, sec, cent;
    };
    std::vector<Split> splits;
    const int rows[] = {30, 62, 94, 126};
    for (int k = 0; k < 10; ++k) {
        std::uint64_t at = hundredths();
        touch();
        run_for(ms(450));
        EXPECT_LE(var("toma_minutos") * 6000 + var("toma_segundos") * 100 + var("toma_decimas") - at, 1u)
            << "split " << k + 1 << " holds the time of its touch";
        splits.push_back({rows[k % 4], int(var("toma_minutos")), int(var("toma_segundos")), int(var("toma_decimas"))});
    }
    Counts b = counts();
    nothing_lost(a, b);
    EXPECT_EQ(var("contador"), 10u);
    EXPECT_EQ(var("instante"), 94u);

    // The last four splits fill the four rows.
    Canvas want = canvas();
    for (std::size_t k = splits.size() - 4; k < splits.size(); ++k)
        want.stopwatch(splits[k].row, splits[k].min, splits[k].sec, splits[k].cent);
    Picture seen = screen();
    for (int row : rows) EXPECT_EQ(differences(seen, want, 178, 305, row, row + 31), "") << "row " << row;
}

// While it waits, the touch routine runs in system mode on the stack the link script sets apart
// for it; the IRQ-mode state it keeps meanwhile stays inside the IRQ stack.
TEST_F(AppTouches, TouchRoutineWaitsOnItsOwnStack) {
    touch();
    run_for(ms(100));
    ASSERT_TRUE(run_until([&] { return (core().reg(vb::CPSR) & 0x1f) == vb::MODE_SYS; }, ms(10)))
        << "inside the 300 ms wait, between the other interrupts";
    const std::uint32_t sp = core().reg(vb::SP);
    EXPECT_GE(sp, addr("_touch_stack_base"));
    EXPECT_LT(sp, addr("_touch_stack_top"));
    const std::uint32_t irq_sp = core().banked(vb::MODE_IRQ, vb::SP);
    EXPECT_GE(irq_sp, addr("_irq_stack_base"));
    EXPECT_LT(irq_sp, addr("_irq_stack_top"));
    run_for(ms(400));
    EXPECT_EQ(core().banked(vb::MODE_IRQ, vb::SP), addr("_irq_stack_top")) << "all taken back";
}

TEST_F(AppTouches, TouchDuringTheWaitIsDropped) {
    touch();
    run_for(ms(100));
    touch();
    run_for(ms(600));
    EXPECT_EQ(var("contador"), 1u);
    EXPECT_EQ(var("instante"), 62u);
}

TEST_F(AppTouches, IdleStopwatchSplitWaitsAndWritesNothing) {
    set_var("estado", 0);
    Picture before = screen();
    touch();
    run_for(ms(400));
    EXPECT_EQ(var("contador"), 1u);
    EXPECT_EQ(var("instante"), 30u);
    EXPECT_EQ(differences(screen(), before, 0, W - 1, 0, H - 1), "");
}

// The 50th touch: the hidden picture for 5 s, then the main screen's wallpaper with a cleared
// panel and its frames; no split; the count starts again; the ride goes on meanwhile.
TEST_F(AppTouches, FiftiethTouchShowsThePictureWhileTheRideGoesOn) {
    set_var("contador", 49);
    Counts a = counts();
    touch();
    run_for(ms(100));
    Picture extra = wallpaper(EXTRA);
    EXPECT_EQ(differences(screen(), extra, 0, W - 1, 0, H - 1), "");
    run_for(ms(4800));
    EXPECT_EQ(differences(screen(), extra, 0, W - 1, 0, H - 1), "") << "still shown at 4.9 s";
    run_for(ms(300));
    Counts b = counts();

    Picture seen = screen();
    EXPECT_EQ(differences(seen, wallpaper(MENU), 0, 165, 0, H - 1), "");
    Canvas want = canvas();
    want.panel();
    EXPECT_EQ(differences(seen, want, 166, W - 1, 0, H - 1), "");
    EXPECT_EQ(var("pantalla"), 0u);
    EXPECT_EQ(var("contador"), 0u);
    EXPECT_EQ(var("instante"), 30u) << "no split";
    EXPECT_EQ(var("estado"), 1u);
    nothing_lost(a, b);

    touch();
    run_for(ms(100));
    EXPECT_EQ(var("contador"), 1u) << "the 51st touch is the first of the next fifty";
}

// Timer 1 counts its buffer value and then once more before it reloads: the hundredths are 10 ms
// apart only if the buffer holds one count less than a period. A hundred periods from one
// interrupt to the hundred-and-first take one second of virtual time, to within the few
// instructions an interrupt may wait for (a buffer one too large would add 50 us).
TEST_F(AppTouches, HundredthsAreTenMillisecondsApart) {
    run_to("crono_ISR", ms(20));
    const vtime t0 = now();
    const std::uint64_t h0 = hundredths();
    run_for(ms(995));
    run_to("crono_ISR", ms(20));
    const vtime span = now() - t0;
    EXPECT_EQ(hundredths() - h0, 100u);
    EXPECT_LT(span > seconds(1) ? span - seconds(1) : seconds(1) - span, us(5))
        << "100 periods took " << double(span) / double(us(1)) << " us";
}

// A routine that keeps values in every register it may use and counts in a loop on the flags;
// a touch (with its 300 ms wait and every other source interrupting it) comes in the middle.
const char *BUSY = R"(
        .org 0
        stmfd   sp!, {r4-r11, lr}
        mov     r1, #1
        mov     r2, #2
        mov     r3, #3
        mov     r4, #4
        mov     r5, #5
        mov     r6, #6
        mov     r7, #7
        mov     r8, #8
        mov     r9, #9
        mov     r10, #10
        mov     r11, #11
        mov     r12, #0
        mov     lr, #14
        ldr     r0, =3000000
1:      add     r12, r12, #1
        subs    r0, r0, #1
        bne     1b
        ldr     r0, =3000000
        cmp     r12, r0
        cmpeq   r1, #1
        cmpeq   r2, #2
        cmpeq   r3, #3
        cmpeq   r4, #4
        cmpeq   r5, #5
        cmpeq   r6, #6
        cmpeq   r7, #7
        cmpeq   r8, #8
        cmpeq   r9, #9
        cmpeq   r10, #10
        cmpeq   r11, #11
        cmpeq   lr, #14
        moveq   r0, #0
        movne   r0, #1
        ldmfd   sp!, {r4-r11, pc}
        .ltorg
)";

TEST_F(AppTouches, InterruptedProgramKeepsItsRegistersAndFlags) {
    auto code = qarn::assemble(BUSY);
    std::uint32_t at = scratch(code.size());
    put_bytes(at, code);
    vtime t0 = now();
    board().sched().at(t0 + ms(30), [this] { touch(); });
    auto r = core().call(at, {}, seconds(5));
    ASSERT_TRUE(r.returned) << r.error;
    EXPECT_EQ(r.r0, 0u) << "a register or the flags changed under the program";
    EXPECT_GT(r.elapsed, ms(300)) << "the touch came during the loop";
    EXPECT_EQ(var("contador"), 1u);
    EXPECT_EQ(var("instante"), 62u);
}

}  // namespace
