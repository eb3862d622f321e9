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

#include "core/device.h"
#include "core/soc.h"
#include "devices/down_counter.h"

namespace vb {

class PwmTimers : public Device {
public:
    static constexpr std::uint32_t BASE = 0x01d50000;
    static constexpr std::uint32_t SIZE = 0x50;
    static constexpr std::uint32_t TCFG0 = BASE + 0x00, TCFG1 = BASE + 0x04, TCON = BASE + 0x08;
    static constexpr unsigned COUNT = 6;
    // Registers of timer n: TCNTBn, TCMPBn and TCNTOn are at these offsets from BASE (timer 5 has
    // no TCMPB5: its TCNTO5 follows TCNTB5 directly).
    static constexpr std::uint32_t tcntb(unsigned n) { return BASE + 0x0c + 0x0c * n; }
    static constexpr std::uint32_t tcmpb(unsigned n) { return BASE + 0x10 + 0x0c * n; }
    static constexpr std::uint32_t tcnto(unsigned n) {
        return n == 5 ? BASE + 0x4c : BASE + 0x14 + 0x0c * n;
    }

    // Maps its registers on the board's bus.
    explicit PwmTimers(Soc &soc);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void on_event(unsigned n) override;  // the underflow of timer n is due

    // For tests and tracing.
    std::uint16_t count(unsigned n);                 // what TCNTOn reads now
    bool counting(unsigned n) const { return t_[n].ctr.running; }
    std::uint64_t underflows(unsigned n) const { return t_[n].underflows; }
    // Period of timer n's clock with the present settings (0 when it has no clock).
    vtime tick_period(unsigned n) const;

private:
    struct Timer {
        std::uint16_t tcntb = 0, tcmpb = 0, tcmp = 0;
        std::uint16_t count = 0;    // the counter while it is not running
        bool stopped_at_zero = false;
        // Running (started, not held by manual update, not stopped at 0) or not.
        DownCounter ctr{};
        std::uint64_t underflows = 0;
        bool reported_clock = false, reported_hold = false;
    };

    // TCON bits of timer n.
    static unsigned field_shift(unsigned n) { return n == 0 ? 0 : 4 + 4 * n; }
    static std::uint32_t start_bit(unsigned n) { return 1u << field_shift(n); }
    static std::uint32_t update_bit(unsigned n) { return 2u << field_shift(n); }
    static std::uint32_t reload_bit(unsigned n) { return (n == 5 ? 4u : 8u) << field_shift(n); }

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
    std::uint32_t tcfg0_ = 0, tcfg1_ = 0, tcon_ = 0;
    std::array<Timer, COUNT> t_{};
    Event ev_[COUNT];
    bool gate_ = true;
    bool reported_gate_ = false;
};

}  // namespace vb
