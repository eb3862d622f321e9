// The vector table, the dispatch routines and the default routines of the image: every exception
// and interrupt source reaches its slot, a default routine reports the fatal error and blinks,
// a dispatch leaves the processor as the exception left it.
#include "devices/intc.h"
#include "devices/ports.h"
#include "devices/segs.h"
#include "harness.h"

namespace qarn {
namespace {

using vb::Intc;

// How a case is provoked.
enum class How { Source, Undefined, Swi, PrefetchAbort, DataAbort, NonVectoredIrq, Fiq };

struct Case {
    const char *name;     // between isr_ and _dummy; also the slot's name after pISR_
    How how;
    vb::Source source;    // for interrupt sources
    std::uint32_t slot;   // the slot's address
    std::uint32_t vector; // where the core enters
};
void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

constexpr std::uint32_t SLOTS = 0x0c7fff00;

const Case CASES[] = {
    {"UNDEF", How::Undefined, vb::SRC_COUNT, SLOTS + 0x04, 0x04},
    {"SWI", How::Swi, vb::SRC_COUNT, SLOTS + 0x08, 0x08},
    {"PABORT", How::PrefetchAbort, vb::SRC_COUNT, SLOTS + 0x0c, 0x0c},
    {"DABORT", How::DataAbort, vb::SRC_COUNT, SLOTS + 0x10, 0x10},
    {"IRQ", How::NonVectoredIrq, vb::SRC_TIMER2, SLOTS + 0x18, 0x18},
    {"FIQ", How::Fiq, vb::SRC_TIMER2, SLOTS + 0x1c, 0x1c},
    {"ADC", How::Source, vb::SRC_ADC, SLOTS + 0x20, 0xc0},
    {"RTC", How::Source, vb::SRC_RTC, SLOTS + 0x24, 0xa0},
    {"UTXD1", How::Source, vb::SRC_UTXD1, SLOTS + 0x28, 0x94},
    {"UTXD0", How::Source, vb::SRC_UTXD0, SLOTS + 0x2c, 0x90},
    {"SIO", How::Source, vb::SRC_SIO, SLOTS + 0x30, 0x8c},
    {"IIC", How::Source, vb::SRC_IIC, SLOTS + 0x34, 0x88},
    {"URXD1", How::Source, vb::SRC_URXD1, SLOTS + 0x38, 0x84},
    {"URXD0", How::Source, vb::SRC_URXD0, SLOTS + 0x3c, 0x80},
    {"TIMER5", How::Source, vb::SRC_TIMER5, SLOTS + 0x40, 0x74},
    {"TIMER4", How::Source, vb::SRC_TIMER4, SLOTS + 0x44, 0x70},
    {"TIMER3", How::Source, vb::SRC_TIMER3, SLOTS + 0x48, 0x6c},
    {"TIMER2", How::Source, vb::SRC_TIMER2, SLOTS + 0x4c, 0x68},
    {"TIMER1", How::Source, vb::SRC_TIMER1, SLOTS + 0x50, 0x64},
    {"TIMER0", How::Source, vb::SRC_TIMER0, SLOTS + 0x54, 0x60},
    {"UERR01", How::Source, vb::SRC_UERR01, SLOTS + 0x58, 0x54},
    {"WDT", How::Source, vb::SRC_WDT, SLOTS + 0x5c, 0x50},
    {"BDMA1", How::Source, vb::SRC_BDMA1, SLOTS + 0x60, 0x4c},
    {"BDMA0", How::Source, vb::SRC_BDMA0, SLOTS + 0x64, 0x48},
    {"ZDMA1", How::Source, vb::SRC_ZDMA1, SLOTS + 0x68, 0x44},
    {"ZDMA0", How::Source, vb::SRC_ZDMA0, SLOTS + 0x6c, 0x40},
    {"TICK", How::Source, vb::SRC_TICK, SLOTS + 0x70, 0x34},
    {"PB", How::Source, vb::SRC_EINT4567, SLOTS + 0x74, 0x30},
    {"ETHERNET", How::Source, vb::SRC_EINT3, SLOTS + 0x78, 0x2c},
    {"TS", How::Source, vb::SRC_EINT2, SLOTS + 0x7c, 0x28},
    {"KEYPAD", How::Source, vb::SRC_EINT1, SLOTS + 0x80, 0x24},
    {"USB", How::Source, vb::SRC_EINT0, SLOTS + 0x84, 0x20},
};

// A board after sys_init, the processor in supervisor mode with IRQs enabled (as sys_init
// leaves it), looping on the spot in free memory.
class Dispatch : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        fw.call("sys_init");
        ASSERT_EQ(fw.core().reg(vb::CPSR) & 0xc0, 0x40u) << "sys_init: IRQ enabled, FIQ disabled";
        loop = fw.scratch(64);
        fw.put_bytes(loop, assemble("b .\n"));
        fw.core().set_reg(vb::PC, loop);
        fw.core().set_reg(vb::SP, 0x0c7ff000);
    }

    // Makes the case happen on the next instruction boundary.
    void provoke(const Case &c) {
        vb::Board &b = fw.board();
        switch (c.how) {
        case How::Undefined: fw.put_bytes(loop, assemble(".word 0xe7f000f0\n")); break;
        case How::Swi: fw.put_bytes(loop, assemble("swi 0x42\n")); break;
        case How::PrefetchAbort: b.core().set_reg(vb::PC, 0x30000000); break;
        case How::DataAbort:
            fw.put_bytes(loop, assemble("ldr r1, =0x30000000\nldr r0, [r1]\nb .\n.ltorg\n"));
            break;
        case How::NonVectoredIrq:
            b.core().bus_write(chip::INTC + Intc::INTCON, 0x5);  // non-vectored, IRQ line on, FIQ line off
            b.core().bus_write(chip::INTC + Intc::INTMSK, ~((1u << c.source) | Intc::GLOBAL));
            b.irq_pulse(c.source);
            break;
        case How::Fiq:
            b.core().bus_write(chip::INTC + Intc::INTCON, 0x0);  // FIQ line on
            b.core().bus_write(chip::INTC + Intc::INTMOD, 1u << c.source);
            b.core().bus_write(chip::INTC + Intc::INTMSK, ~((1u << c.source) | Intc::GLOBAL));
            b.core().set_reg(vb::CPSR, b.core().reg(vb::CPSR) & ~0x40u);
            b.irq_pulse(c.source);
            break;
        case How::Source:
            b.core().bus_write(chip::INTC + Intc::INTMSK, ~((1u << c.source) | Intc::GLOBAL));
            b.irq_pulse(c.source);
            break;
        }
    }

    Firmware fw;
    std::uint32_t loop = 0;
};

TEST_P(Dispatch, DefaultRoutineReportsTheFatalErrorAndBlinks) {
    const Case &c = GetParam();
    std::string routine = std::string("isr_") + c.name + "_dummy";
    ASSERT_EQ(fw.read32(c.slot), fw.addr(routine)) << "install_dummy_isr";
    fw.wait_console("\n*******************************************\n", seconds(1), 10);
    std::size_t mark = fw.console().size();

    provoke(c);
    fw.wait_console("\n\n*** ERROR FATAL: ejecutando " + routine, ms(50), mark);
    EXPECT_EQ(fw.console_since(mark), "\n\n*** ERROR FATAL: ejecutando " + routine) << "nothing after the name";
    auto f = fw.board().fatal();
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->message, "ejecutando " + routine);

    // Then forever: SEGS 0x70 with both LEDs lit, SEGS 0xff with both dark.
    vb::Board &b = fw.board();
    EXPECT_EQ(b.core().bus_read(chip::PORTS + vb::Ports::PCONB) & 0x600, 0u) << "LED pins are outputs";
    std::vector<std::pair<std::uint8_t, std::pair<bool, bool>>> seen;
    b.segs().on_write([&](std::uint8_t, std::uint8_t v) {
        seen.push_back({v, {b.led_lit(vb::Ports::LEFT_LED_PIN), b.led_lit(vb::Ports::RIGHT_LED_PIN)}});
    });
    std::vector<vtime> when;
    Writes w(b);
    fw.run_for(ms(600));  // (a half lasts about 90 ms: 100000 passes of a loop of 7 instructions from SDRAM)
    for (const auto &a : w.to(vb::Board::SEGS_BASE)) when.push_back(a.time);
    ASSERT_GE(seen.size(), 6u) << "no blinking";
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // The LEDs change right after SEGS: compare SEGS with the LED state at the next write.
        bool lit_phase = seen[i - 1].first == 0x70;
        EXPECT_EQ(seen[i].first, lit_phase ? 0xff : 0x70) << "write " << i;
        EXPECT_EQ(seen[i].second, std::make_pair(lit_phase, lit_phase)) << "LEDs during phase " << i;
    }
    // Both halves take the same time (the same count).
    for (std::size_t i = 2; i < when.size(); ++i) {
        vtime a = when[i] - when[i - 1], p = when[i - 1] - when[i - 2];
        EXPECT_LT(a > p ? a - p : p - a, a / 100) << "uneven blink at " << i;
    }
}

TEST_P(Dispatch, RoutineInTheSlotIsEnteredWithTheStateTheExceptionLeft) {
    const Case &c = GetParam();
    vb::Board &b = fw.board();
    std::uint32_t routine = fw.scratch(16);
    fw.put_bytes(routine, assemble("b .\n"));
    fw.write32(c.slot, routine);

    struct State {
        std::uint32_t r[16], cpsr, spsr;
    };
    auto capture = [&] {
        State s{};
        for (unsigned i = 0; i < 16; ++i) s.r[i] = b.core().reg(static_cast<vb::Reg>(i));
        s.cpsr = b.core().reg(vb::CPSR);
        s.spsr = b.core().reg(vb::SPSR);
        return s;
    };
    for (unsigned i = 0; i < 13; ++i) b.core().set_reg(static_cast<vb::Reg>(i), 0x1000 * (i + 1) + 0x11);
    std::uint32_t stack_top = 0;
    State at_entry{};
    bool entered = false;
    int obs = b.core().add_exception_observer([&](const vb::ExceptionEntry &e) {
        if (entered) return;
        entered = true;
        EXPECT_EQ(e.vector, c.vector);
        at_entry = capture();
        stack_top = b.core().reg(vb::SP);
    });
    provoke(c);
    fw.run_to(routine, ms(10));
    b.core().remove_exception_observer(obs);
    ASSERT_TRUE(entered);
    State in_routine = capture();
    for (unsigned i = 0; i < 15; ++i) EXPECT_EQ(in_routine.r[i], at_entry.r[i]) << "r" << i;
    EXPECT_EQ(in_routine.cpsr, at_entry.cpsr);
    EXPECT_EQ(in_routine.spsr, at_entry.spsr);
    EXPECT_EQ(b.core().reg(vb::SP), stack_top);
}

INSTANTIATE_TEST_SUITE_P(EverySlot, Dispatch, ::testing::ValuesIn(CASES),
                         [](const auto &info) { return std::string(info.param.name); });

// The slot is read at each interrupt: a new address there takes the next one.
TEST(DispatchSlots, NewAddressInASlotRedirectsTheNextInterrupt) {
    Firmware fw;
    fw.call("sys_init");
    vb::Board &b = fw.board();
    std::uint32_t loop = fw.scratch(16);
    fw.put_bytes(loop, assemble("b .\n"));
    // Two routines that acknowledge TIMER2 and return to the interrupted instruction.
    std::uint32_t a = fw.put_irq_ack_routine(1u << vb::SRC_TIMER2), bb = fw.put_irq_ack_routine(1u << vb::SRC_TIMER2);
    int hits_a = 0, hits_b = 0;
    b.core().add_breakpoint(a, [&] { return ++hits_a, false; });
    b.core().add_breakpoint(bb, [&] { return ++hits_b, false; });
    b.core().set_reg(vb::PC, loop);
    b.core().set_reg(vb::SP, 0x0c7ff000);
    b.core().bus_write(chip::INTC + Intc::INTMSK, ~((1u << vb::SRC_TIMER2) | Intc::GLOBAL));

    fw.write32(SLOTS + 0x4c, a);
    b.irq_pulse(vb::SRC_TIMER2);
    fw.run_for(ms(1));
    EXPECT_EQ(hits_a, 1);
    EXPECT_EQ(b.core().reg(vb::PC), loop) << "returned to the loop";
    EXPECT_EQ(b.intc().pending() & (1u << vb::SRC_TIMER2), 0u) << "acknowledged";

    fw.write32(SLOTS + 0x4c, bb);
    b.irq_pulse(vb::SRC_TIMER2);
    fw.run_for(ms(1));
    EXPECT_EQ(hits_a, 1);
    EXPECT_EQ(hits_b, 1);
    EXPECT_EQ(b.core().reg(vb::CPSR) & 0x1f, vb::MODE_SVC);
}

}  // namespace
}  // namespace qarn
