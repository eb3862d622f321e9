// The clock and power manager: PLLCON, CLKCON, CLKSLOW, LOCKTIME.
//
// MCLK. With PLLCON = (MDIV << 12) | (PDIV << 4) | SDIV the PLL gives
// (MDIV + 8) × CLKIN / ((PDIV + 2) × 2^SDIV). CLKSLOW bit 4 (SLOW_BIT) selects slow mode instead:
// CLKIN / (2 × SLOW_VAL), or CLKIN when SLOW_VAL (bits 3:0) is 0. Writing PLLCON in normal mode
// makes the PLL lock again: for LOCKTIME (bits 11:0) periods of CLKIN no clock reaches the core,
// which the board sees as a stall of the processor.
//
// CLKCON bits 3 to 14 gate the peripheral clocks; bit 2 (IDLE) puts the processor into idle mode
// until an interrupt request arrives. The bit is not cleared by the wake-up (a later read-modify-
// write that keeps it enters idle mode again, as on the chip). Bit 0 (STOP) is taken as idle
// mode and reported: stop mode is not modelled.
#pragma once
#include <cstdint>
#include <functional>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class ClockPower : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x10;
    enum Row : unsigned { R_PLLCON, R_CLKCON, R_CLKSLOW, R_LOCKTIME, ROWS };
    static constexpr Register REGS[ROWS] = {
        {"PLLCON", 0x0, 4, Access::RW, 0x38080, 0xff3f3},
        {"CLKCON", 0x4, 4, Access::RW, 0x7ff8, 0x7fff},
        {"CLKSLOW", 0x8, 4, Access::RW, 0x9, 0x3f},
        {"LOCKTIME", 0xc, 4, Access::RW, 0xfff, 0xfff},
    };
    static constexpr std::uint32_t PLLCON = REGS[R_PLLCON].offset, CLKCON = REGS[R_CLKCON].offset,
                                   CLKSLOW = REGS[R_CLKSLOW].offset, LOCKTIME = REGS[R_LOCKTIME].offset;
    static constexpr Field MDIV{12, 8}, PDIV{4, 6}, SDIV{0, 2};  // PLLCON
    static constexpr Field STOP = bit(0), IDLE = bit(2);          // CLKCON
    static constexpr Field SLOW_VAL{0, 4}, SLOW_BIT = bit(4);     // CLKSLOW
    static constexpr Field LOCK_COUNT{0, 12};                     // LOCKTIME
    static constexpr std::uint32_t CLKIN = 8000000;

    // What the board does about the clocks (set by the board before the first access).
    struct Hooks {
        std::function<void(vtime stall)> mclk_changed;  // MCLK has its new value; `stall` of lock
        std::function<void()> idle;                     // the processor enters idle mode
        std::function<void()> gates_changed;            // CLKCON's peripheral bits were written
    };

    // Its registers at `base`.
    ClockPower(Soc &soc, std::uint32_t base);
    std::uint32_t base() const { return regs_.base(); }

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io_registers(io, regs_, r_);
        io(mclk_, reported_);
        if (io.loading() && mclk_ != mclk_for(r_[R_PLLCON], r_[R_CLKSLOW]))
            io.fail("holds an MCLK of " + std::to_string(mclk_) + " Hz, its registers give " +
                    std::to_string(mclk_for(r_[R_PLLCON], r_[R_CLKSLOW])) + " Hz");
    }

    void set_hooks(Hooks h) { hooks_ = std::move(h); }
    std::uint32_t mclk_hz() const { return mclk_; }
    bool enabled(ClockGate g) const { return bit(g).in(r_[R_CLKCON]); }
    std::uint32_t clkcon() const { return r_[R_CLKCON]; }

    // MCLK for a PLLCON / CLKSLOW pair (0 when the setting gives no clock).
    static std::uint32_t mclk_for(std::uint32_t pllcon, std::uint32_t clkslow);

private:
    void recompute(bool relock);

    Soc &soc_;
    Hooks hooks_;
    RegisterBlock regs_;
    std::uint32_t r_[ROWS] = {};
    std::uint32_t mclk_ = 0;
    ReportOnce reported_;
};

}  // namespace vb
