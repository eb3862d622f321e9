// Wheel emulator.
//
// Timer 4 runs in auto-reload mode with the count of the current speed index; each underflow is
// one wheel revolution, served by the routine installed with startWheelEmulator. The push buttons
// (EINT6 left, EINT7 right) are debounced and auto-repeated entirely on interrupts, with timer 5
// as a one-shot delay; the routines hand the push-button and timer-5 slots to one another:
//
//   waiting for a press --press--> press delay (30 ms) --> held: step now, again after 1 s,
//   then every 100 ms --release--> release delay (100 ms) --> waiting for a press
//
// Timers 4 and 5 count at 64 MHz / 256 / 16 = 15625 Hz, 64 us a count.

#include "wheelEmulator.h"

#include "api.h"
#include "irq_guard.h"
#include "s3c44b0x.h"

namespace {

constexpr uint32 CLK_TIMER_BDMA_GPIO = 0x488;   // CLKCON bits 3, 7 and 10
constexpr uint32 TCFG0_PRESCALER45 = 0xff0000;  // prescaler of timers 4 and 5: 255
constexpr uint32 TCFG1_DIV4 = 0xf << 16;        // timer-4 divider
constexpr uint32 TCFG1_DIV5 = 0xf << 20;        // timer-5 divider
constexpr uint32 DIV_16 = 3;

constexpr uint32 TCON_T4_SHIFT = 20;
constexpr uint32 TCON_T5_SHIFT = 24;
constexpr uint32 TCON_T4 = 0xfu << TCON_T4_SHIFT;
constexpr uint32 TCON_T5 = 0xfu << TCON_T5_SHIFT;
constexpr uint32 T4_LOAD = 0xa;     // auto-reload, manual update, stopped
constexpr uint32 T4_RUN = 0x9;      // auto-reload, running
constexpr uint32 T4_STOPPED = 0x8;  // auto-reload, stopped (a standing wheel)
constexpr uint32 T5_LOAD = 0x2;     // one-shot, manual update, stopped
constexpr uint32 T5_RUN = 0x1;      // one-shot, running

constexpr uint32 PCONG_EINT67 = 0xf000;
constexpr uint32 PUPG_67 = 0xc0;
constexpr uint32 EXTINT_67 = 0xffu << 24;
constexpr uint32 EXTINT_67_FALLING = 0x22u << 24;
constexpr uint32 EXTINT_67_RISING = 0x44u << 24;
constexpr uint32 PDATG_LEFT = 1u << 6;
constexpr uint32 PDATG_RIGHT = 1u << 7;

constexpr uint16 CNT_PRESS = 469;     // 30.0 ms, PB_KEYDOWN_DELAY
constexpr uint16 CNT_REPEAT = 15625;  // 1 s before auto-repeat
constexpr uint16 CNT_RELEASE = 1563;  // 100.0 ms, PB_KEYUP_DELAY and the auto-repeat period

constexpr uint8 MAX_INDEX = 99;

// Timer-4 count of speed index i: 7.2 / i s a revolution, i km/h for a 2 m wheel.
constexpr uint16 count_for(uint32 i)
{
    if (i == 0) return 0;
    if (i == 1) return 65535;  // 112500 does not fit in 16 bits
    return static_cast<uint16>((2 * 112500 + i) / (2 * i));  // 112500 / i rounded half up
}

#define WE_ROW(b)                                                                         \
    count_for(b + 0), count_for(b + 1), count_for(b + 2), count_for(b + 3), count_for(b + 4),  \
        count_for(b + 5), count_for(b + 6), count_for(b + 7), count_for(b + 8), count_for(b + 9)

}  // namespace

extern "C" {

// The speed table and the current index (0 at load).
constexpr uint16 c[MAX_INDEX + 1] = {WE_ROW(0),  WE_ROW(10), WE_ROW(20), WE_ROW(30), WE_ROW(40),
                                     WE_ROW(50), WE_ROW(60), WE_ROW(70), WE_ROW(80), WE_ROW(90)};
constinit volatile uint8 ci = 0;

void pbs_down_isr(void) __attribute__((interrupt("IRQ")));
void timer5_down_isr(void) __attribute__((interrupt("IRQ")));
void timer5_autoinc_isr(void) __attribute__((interrupt("IRQ")));
void pbs_up_isr(void) __attribute__((interrupt("IRQ")));
void timer5_up_isr(void) __attribute__((interrupt("IRQ")));

}

#undef WE_ROW

static_assert(sizeof c / sizeof c[0] == MAX_INDEX + 1);
static_assert(c[0] == 0 && c[1] == 65535);
static_assert(c[2] == 56250 && c[3] == 37500 && c[8] == 14063);
static_assert(c[10] == 11250 && c[20] == 5625 && c[50] == 2250);
static_assert(c[71] == 1585 && c[72] == 1563 && c[73] == 1541);
static_assert(c[99] == 1136);

namespace {

// Interrupt context only (IRQ already off): plain read-modify-write of our field.
inline __attribute__((always_inline)) void field(s3c::rw<uint32> &reg, uint32 mask, uint32 value)
{
    reg = (reg & ~mask) | value;
}

// TCON as an interrupt routine changes it (IRQ already off): read once, then each change of a
// field is written whole with the other bits as they stand. Nothing else runs meanwhile and
// TCON reads back what was written, so the writes are those of a read-modify-write each.
class Tcon {
public:
    Tcon() : v_(TCON) {}
    void field(uint32 mask, uint32 value)
    {
        v_ = (v_ & ~mask) | value;
        TCON = v_;
    }

private:
    uint32 v_;
};

// Loads timer 4 with the count of `index` and starts it; at index 0 it is left stopped.
inline __attribute__((always_inline)) void timer4_reload(uint8 index, Tcon &tcon)
{
    TCNTB4 = c[index];
    tcon.field(TCON_T4, T4_LOAD << TCON_T4_SHIFT);
    tcon.field(TCON_T4, (index == 0 ? T4_STOPPED : T4_RUN) << TCON_T4_SHIFT);
}

inline __attribute__((always_inline)) void timer5_start(uint16 count, Tcon &tcon)
{
    TCNTB5 = count;
    tcon.field(TCON_T5, T5_LOAD << TCON_T5_SHIFT);
    tcon.field(TCON_T5, T5_RUN << TCON_T5_SHIFT);
}

// One step of the speed index by the buttons held now; the left one wins. Whether or not the
// index changed, the revolution in progress restarts from the full new count.
inline __attribute__((always_inline)) void index_step(Tcon &tcon)
{
    uint32 lines = PDATG;
    uint8 i = ci;
    if (!(lines & PDATG_LEFT)) {
        if (i > 0) i = static_cast<uint8>(i - 1);
    } else if (!(lines & PDATG_RIGHT)) {
        if (i < MAX_INDEX) i = static_cast<uint8>(i + 1);
    }
    ci = i;
    timer4_reload(i, tcon);
}

inline __attribute__((always_inline)) void pending_clear(void)
{
    uint32 lines = PDATG;
    if (!(lines & PDATG_LEFT))
        EXTINTPND = BIT_LEFTPB;
    else if (!(lines & PDATG_RIGHT))
        EXTINTPND = BIT_RIGHTPB;
}

inline __attribute__((always_inline)) void buttons_listen(uint32 edges)
{
    field(EXTINT, EXTINT_67, edges);
}

inline __attribute__((always_inline)) void pb_unmask(void)
{
    EXTINTPND = BIT_LEFTPB | BIT_RIGHTPB;
    I_ISPC = BIT_PB;
    INTMSK &= ~(BIT_GLOBAL | BIT_PB);
}

}  // namespace

extern "C" {

API void startWheelEmulator(void (*isr)(void), uint8 initialSpeedIndex)
{
    reg_set(CLKCON, CLK_TIMER_BDMA_GPIO);

    reg_set(TCFG0, TCFG0_PRESCALER45);
    reg_update(TCFG1, TCFG1_DIV4, DIV_16 << 16);
    reg_update(TCFG1, TCFG1_DIV5, DIV_16 << 20);

    TCNTB4 = 0;
    reg_update(TCON, TCON_T4, T4_LOAD << TCON_T4_SHIFT);
    reg_set(INTMSK, BIT_TIMER4);

    TCNTB5 = 0;
    reg_update(TCON, TCON_T5, T5_LOAD << TCON_T5_SHIFT);
    reg_set(INTMSK, BIT_TIMER5);

    reg_set(PCONG, PCONG_EINT67);
    reg_clear(PUPG, PUPG_67);
    reg_update(EXTINT, EXTINT_67, EXTINT_67_FALLING);
    pISR_PB = pbs_down_isr;
    EXTINTPND = BIT_LEFTPB | BIT_RIGHTPB;
    I_ISPC = BIT_PB;
    reg_clear(INTMSK, BIT_GLOBAL | BIT_PB);

    pISR_TIMER4 = isr;

    uint8 index = initialSpeedIndex > MAX_INDEX ? MAX_INDEX : initialSpeedIndex;
    ci = index;
    TCNTB4 = c[index];
    reg_update(TCON, TCON_T4, T4_LOAD << TCON_T4_SHIFT);
    reg_update(TCON, TCON_T4, (index == 0 ? T4_STOPPED : T4_RUN) << TCON_T4_SHIFT);

    I_ISPC = BIT_TIMER4;
    reg_clear(INTMSK, BIT_GLOBAL | BIT_TIMER4);
}

API_SRAM void pbs_down_isr(void)
{
    INTMSK |= BIT_PB;
    Tcon tcon;
    timer5_start(CNT_PRESS, tcon);
    pISR_TIMER5 = timer5_down_isr;
    I_ISPC = BIT_TIMER5;
    INTMSK &= ~(BIT_GLOBAL | BIT_TIMER5);
    pending_clear();
    I_ISPC = BIT_PB;
}

API_SRAM void timer5_down_isr(void)
{
    Tcon tcon;
    index_step(tcon);
    timer5_start(CNT_REPEAT, tcon);
    pISR_TIMER5 = timer5_autoinc_isr;
    buttons_listen(EXTINT_67_RISING);
    pISR_PB = pbs_up_isr;
    pb_unmask();
    I_ISPC = BIT_TIMER5;
}

API_SRAM void timer5_autoinc_isr(void)
{
    Tcon tcon;
    index_step(tcon);
    timer5_start(CNT_RELEASE, tcon);
    pISR_TIMER5 = timer5_autoinc_isr;
    I_ISPC = BIT_TIMER5;
}

API_SRAM void pbs_up_isr(void)
{
    INTMSK |= BIT_PB;
    Tcon tcon;
    timer5_start(CNT_RELEASE, tcon);
    pISR_TIMER5 = timer5_up_isr;
    pending_clear();
    I_ISPC = BIT_PB;
}

API_SRAM void timer5_up_isr(void)
{
    INTMSK |= BIT_TIMER5;
    buttons_listen(EXTINT_67_FALLING);
    pISR_PB = pbs_down_isr;
    pb_unmask();
    I_ISPC = BIT_TIMER5;
}

}
