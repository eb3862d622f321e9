// The chip's block of six PWM timers: TCFG0, TCFG1, TCON and, per timer, its count buffer TCNTBn,
// compare buffer TCMPBn (timers 0 to 4) and count observation TCNTOn.
//
// Clocks. Timer n counts at MCLK / (prescaler + 1) / divider. TCFG0 holds three 8-bit prescalers
// (bits 7:0 for timers 0 and 1, 15:8 for 2 and 3, 23:16 for 4 and 5) and the dead-zone length
// (31:24); TCFG1 one 4-bit divider selector per timer (timer n at bits 4n+3:4n: 0 = 1/2, 1 = 1/4,
// 2 = 1/8, 3 = 1/16, 01xx = 1/32; for timers 4 and 5 only 0100 is 1/32 and 0101 selects the
// external TCLK input, which this board leaves unconnected) and the DMA request selector (27:24).
// The timer clocks stop while CLKCON gates the timer block off.
//
// TCON. Timer 0: bit 0 start, 1 manual update, 2 output inverter, 3 auto-reload, 4 dead zone.
// Timers 1 to 4 the same four bits at 8, 12, 16 and 20; timer 5 has no output, so its field is
// start (24), manual update (25) and auto-reload (26). Other bits read 0.
//
// Counting. A manual update transfers TCNTBn into the down counter (and TCMPBn into the compare
// register) at once; while the bit stays set the counter is held at the buffer and does not run.
// A set start bit lets the counter run from whatever it holds. Each timer clock decrements the
// count; the clock after the one that brought it to 0 is the underflow: the interrupt request of
// the timer is pulsed and, with auto-reload on, the count buffer as it stands then is taken into
// the counter for the next period; without auto-reload the counter stays at 0 and the timer stops
// (its start bit still reads 1; it runs again only after the bit is cleared and set, or a manual
// update). A buffer written while the timer runs is therefore used from the next reload on, and
// a period lasts TCNTBn + 1 timer clocks, while TCNTOn reads 0 exactly TCNTBn clocks after a
// start, which is what a polling delay sees.
//
// A count buffer of 0. The chip has no special case for it: the counter holds 0, so the very
// next timer clock is an underflow. With auto-reload the reload brings 0 back and the next clock
// underflows again, so the timer does not stand still but interrupts on every timer clock (for
// timer 4 at 64 MHz / 256 / 16, every 64 us). Without auto-reload it interrupts once, one clock
// after the start, and stops. Firmware that wants a silent timer must stop it, not load it
// with 0.
//
// Nothing ticks: counts are computed from the virtual clock when TCNTOn is read, and each
// underflow is one scheduled event. A change of MCLK, of a running timer's prescaler or divider,
// or of the timer clock gate restarts its tick phase at that moment.
#pragma once
#include <array>
#include <cstdint>
#include <functional>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/down_counter.h"
#include "devices/registers.h"

namespace vb {

class PwmTimers : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x50;
    static constexpr unsigned COUNT = 6;
    // TCFG0, TCFG1, TCON, then TCNTBn, TCMPBn, TCNTOn of each timer (timer 5 has no TCMPB5).
    enum Row : unsigned { R_TCFG0, R_TCFG1, R_TCON, ROWS = 3 + 3 * 5 + 2 };
    static constexpr unsigned row_tcntb(unsigned n) { return 3 + 3 * n; }
    static constexpr unsigned row_tcmpb(unsigned n) { return 4 + 3 * n; }  // n < 5
    static constexpr unsigned row_tcnto(unsigned n) { return n == 5 ? 19 : 5 + 3 * n; }
    static constexpr Register REGS[ROWS] = {
        {"TCFG0", 0x00, 4, Access::RW, 0, 0xffffffff},
        {"TCFG1", 0x04, 4, Access::RW, 0, 0x0fffffff},
        {"TCON", 0x08, 4, Access::RW, 0, 0x07ffff1f},
        {"TCNTB0", 0x0c, 4, Access::RW, 0, 0xffff}, {"TCMPB0", 0x10, 4, Access::RW, 0, 0xffff},
        {"TCNTO0", 0x14, 4, Access::RO, 0, 0},
        {"TCNTB1", 0x18, 4, Access::RW, 0, 0xffff}, {"TCMPB1", 0x1c, 4, Access::RW, 0, 0xffff},
        {"TCNTO1", 0x20, 4, Access::RO, 0, 0},
        {"TCNTB2", 0x24, 4, Access::RW, 0, 0xffff}, {"TCMPB2", 0x28, 4, Access::RW, 0, 0xffff},
        {"TCNTO2", 0x2c, 4, Access::RO, 0, 0},
        {"TCNTB3", 0x30, 4, Access::RW, 0, 0xffff}, {"TCMPB3", 0x34, 4, Access::RW, 0, 0xffff},
        {"TCNTO3", 0x38, 4, Access::RO, 0, 0},
        {"TCNTB4", 0x3c, 4, Access::RW, 0, 0xffff}, {"TCMPB4", 0x40, 4, Access::RW, 0, 0xffff},
        {"TCNTO4", 0x44, 4, Access::RO, 0, 0},
        {"TCNTB5", 0x48, 4, Access::RW, 0, 0xffff},
        {"TCNTO5", 0x4c, 4, Access::RO, 0, 0},
    };
    static constexpr std::uint32_t TCFG0 = REGS[R_TCFG0].offset, TCFG1 = REGS[R_TCFG1].offset,
                                   TCON = REGS[R_TCON].offset;
    static constexpr std::uint32_t tcntb(unsigned n) { return REGS[row_tcntb(n)].offset; }
    static constexpr std::uint32_t tcmpb(unsigned n) { return REGS[row_tcmpb(n)].offset; }
    static constexpr std::uint32_t tcnto(unsigned n) { return REGS[row_tcnto(n)].offset; }
    // TCFG0's prescaler of timer n, TCFG1's divider selector.
    static constexpr Field prescaler(unsigned n) { return {8 * (n / 2), 8}; }
    static constexpr Field mux(unsigned n) { return {4 * n, 4}; }

    // The interrupt source each timer's underflow requests.
    struct Lines {
        Source timer[COUNT];
    };
    // Maps its registers on the board's bus at `base`.
    PwmTimers(Soc &soc, std::uint32_t base, Lines lines);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override;
    void on_event(unsigned n) override;  // the underflow of timer n is due

    // For tests and tracing.
    std::uint16_t count(unsigned n);                 // what TCNTOn reads now
    bool counting(unsigned n) const { return t_[n].ctr.running; }
    std::uint64_t underflows(unsigned n) const { return t_[n].underflows; }
    // Period of timer n's clock with the present settings (0 when it has no clock).
    vtime tick_period(unsigned n) const;

    // The output TOUTn of timer n (0 to 4) as the chip drives it: low from each reload (and a
    // manual update) until the count comes down to the compare value, high from that timer
    // clock to the underflow; a count buffer at or below the compare value keeps it high. A
    // stopped timer holds its level. TCON's inverter bit inverts it.
    struct Output {
        bool level = false;  // now
        vtime next = NEVER;  // when it changes next by itself before the next reload, or NEVER
    };
    Output output(unsigned n) const;
    // Told of every change to what a timer's output does (a register write, an underflow): the
    // output of that timer (or of all, for n = COUNT) is to be looked at again.
    void on_output_change(std::function<void(unsigned n)> fn) { output_watch_ = std::move(fn); }

private:
    struct Timer {
        std::uint16_t tcmp = 0;     // the compare register
        std::uint16_t count = 0;    // the counter while it is not running
        bool stopped_at_zero = false;
        // Running (started, not held by manual update, not stopped at 0) or not.
        DownCounter ctr{};
        std::uint64_t underflows = 0;
        friend void io_field(StateIO &io, Timer &t) { io(t.tcmp, t.count, t.stopped_at_zero, t.ctr, t.underflows); }
    };

    // TCON bits of timer n.
    static unsigned field_shift(unsigned n) { return n == 0 ? 0 : 4 + 4 * n; }
    static Field start_bit(unsigned n) { return bit(field_shift(n)); }
    static Field update_bit(unsigned n) { return bit(field_shift(n) + 1); }
    static Field reload_bit(unsigned n) { return bit(field_shift(n) + (n == 5 ? 2 : 3)); }
    std::uint16_t cntb(unsigned n) const { return static_cast<std::uint16_t>(r_[row_tcntb(n)]); }
    std::uint16_t cmpb(unsigned n) const { return n < 5 ? static_cast<std::uint16_t>(r_[row_tcmpb(n)]) : 0; }
    enum ReportKey : unsigned { CLOCK_REPORT = 0, HOLD_REPORT = 8, GATE_REPORT = 16 };

    std::uint64_t raw_divisor(unsigned n) const;
    std::uint64_t divisor(unsigned n);  // the same, an unusable selection reported once
    std::uint16_t current(unsigned n);  // catch up, then the counter now
    void catch_up(unsigned n);          // run the underflows that are due
    void underflow(unsigned n);
    void run_from(unsigned n, std::uint16_t value);  // start a running stretch now
    void freeze(unsigned n);            // stop counting, keep the count
    void schedule(unsigned n);
    void reclock(unsigned n);           // clock settings may have changed: re-time if so
    void reclock_all();
    void check_gate();                  // CLKCON may have gated the block since the last look
    void write_tcon(std::uint32_t value);

    Soc &soc_;
    Lines lines_;
    std::function<void(unsigned)> output_watch_;
    RegisterBlock regs_;
    std::uint32_t r_[ROWS] = {};
    std::array<Timer, COUNT> t_{};
    Event ev_[COUNT];
    bool gate_ = true;
    ReportOnce reported_;
};

}  // namespace vb
