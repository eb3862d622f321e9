// The registers that interrupt routines change too (INTMSK, TCON, TCFG0, TCFG1, EXTINT, PCONG,
// PUPG, CLKCON): the main program's read-modify-writes of them must not lose a routine's change.
// An interrupt is raised before one instruction of the routine under test, each instruction in
// turn; its handler flips a bit of its own in each of the eight registers. Wherever it comes,
// the flip must survive.
#include "test_app_support.h"

namespace {

using namespace app_test;

struct Flip {
    const char *name;
    std::uint32_t addr, mask;  // bits no routine under test touches, harmless to flip
};
constexpr Flip FLIPS[] = {
    {"INTMSK", INTMSK, 1u << 5},  // IIC
    {"TCON", TCON, 1u << 14},     // timer 2 inverter
    {"TCFG0", TCFG0, 1u << 24},   // dead zone
    {"TCFG1", TCFG1, 1u << 8},    // timer 2 divider
    {"EXTINT", EXTINT, 1u << 1},  // EINT0: low level or falling edge, the line stays high
    {"PCONG", PCONG, 1u << 8},    // pin 4: output or input
    {"PUPG", PUPG, 1u << 4},      // pin 4 pull-up
    {"CLKCON", CLKCON, 1u << 13}, // IIC clock
};

// The converter's slot: flips the bits of the table, counts its runs, acknowledges.
const std::string FLIPPER = std::string(R"(
        .org 0
        stmfd   sp!, {r0-r4}
        adr     r3, table
        mov     r4, #8
1:      ldmia   r3!, {r0, r1}
        ldr     r2, [r0]
        eor     r2, r2, r1
        str     r2, [r0]
        subs    r4, r4, #1
        bne     1b
        ldr     r0, [r3]            @ the run counter
        ldr     r1, [r0]
        add     r1, r1, #1
        str     r1, [r0]
        )") + qarn::irq_ack(1) + R"(
        ldmfd   sp!, {r0-r4}
        subs    pc, lr, #4
        .ltorg
        .org 0x100
table:  .fill 17, 4, 0
)";

class AppSharedRegisters : public AppTest {
protected:
    void SetUp() override {
        call("sys_init");
        auto code = qarn::assemble(FLIPPER);
        std::uint32_t at = scratch(code.size());
        counter_ = scratch(4);
        put_bytes(at, code);
        for (unsigned i = 0; i < 8; ++i) {
            write32(at + 0x100 + 8 * i, FLIPS[i].addr);
            write32(at + 0x104 + 8 * i, FLIPS[i].mask);
        }
        write32(at + 0x140, counter_);
        write32(counter_, 0);
        write32(slot(vb::SRC_ADC), at);
        set_reg(INTMSK, reg(INTMSK) & ~(BIT_GLOBAL | app_test::bit(vb::SRC_ADC)));
        idle();
    }

    // Calls `routine` once for each of its instructions, with the interrupt raised right before
    // that instruction, and checks each time that the handler's flips are still there, but in a
    // register the routine writes whole (`whole`, by name).
    void check(const std::string &routine, std::initializer_list<std::uint32_t> args,
               const std::string &whole = "") {
        const auto &s = sym(routine);
        unsigned interrupted = 0;
        for (std::uint32_t a = s.addr; a < s.addr + s.size; a += 4) {
            std::uint32_t before[8];
            for (unsigned i = 0; i < 8; ++i) before[i] = reg(FLIPS[i].addr) & FLIPS[i].mask;
            write32(counter_, 0);
            bool raised = false;
            int id = core().add_breakpoint(a, [this, &raised] {
                if (raised) return false;
                raised = true;
                raise(vb::SRC_ADC);
                return true;  // stop here, so that the interrupt is taken before this instruction
            });
            call(routine, args);
            core().remove_breakpoint(id);
            run_for(us(20));
            if (read32(counter_) == 0) continue;  // an instruction the routine did not run
            ++interrupted;
            for (unsigned i = 0; i < 8; ++i) {
                if (whole == FLIPS[i].name) continue;
                EXPECT_EQ(reg(FLIPS[i].addr) & FLIPS[i].mask, before[i] ^ FLIPS[i].mask)
                    << FLIPS[i].name << ": the interrupt routine's change was lost when it ran before "
                    << routine << "+" << vb::hex(a - s.addr);
            }
        }
        EXPECT_GT(interrupted, s.size / 8);
    }

    std::uint32_t counter_ = 0;
};

TEST_F(AppSharedRegisters, WheelEmulatorStartLosesNoChange) {
    check("startWheelEmulator", {addr("wheelTickHandler"), 36});
}

TEST_F(AppSharedRegisters, StopwatchTimerOpenLosesNoChange) {
    check("timer_crono_open_ms", {addr("crono_ISR")}, "TCFG1");  // the dividers set whole
}

TEST_F(AppSharedRegisters, TouchRoutineInstallLosesNoChange) {
    check("init_ISR_touchpad", {addr("touchpad_ISR")});
}

// The drivers the main loop calls while the wheel and the stopwatch run (key C times its press on
// timer 3) change the same registers.
TEST_F(AppSharedRegisters, DriverRoutinesLoseNoChange) {
    check("timer3_start", {});
    check("timer3_stop", {});
    check("timer3_start_timeout", {5});
    check("power_on", {8});
    check("power_off", {12});
    check("rtc_open", {addr("isr_tick"), 127});
}

}  // namespace
