// The watchdog timer: WTCON, WTDAT, WTCNT.
//
// WTCON: bits 15:8 prescaler, bit 5 enable, bits 4:3 division factor (16, 32, 64, 128), bit 2
// interrupt enable, bit 0 reset enable. After a reset the watchdog runs (WTCON 0x8021, WTDAT and
// WTCNT 0x8000) with the reset enabled, so firmware that does not stop it is reset after
// 0x8000 × 129 × 16 MCLK periods. While enabled, WTCNT counts down at MCLK / (prescaler + 1) /
// factor; when it reaches 0 the watchdog requests its interrupt (if enabled) and resets the
// board (if enabled), and WTCNT starts again from WTDAT. Nothing ticks: the count is computed
// from the virtual clock when read (a DownCounter that expires on reaching 0), and the expiry
// is one scheduled event.
#pragma once
#include <cstdint>
#include <functional>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"
#include "devices/down_counter.h"

namespace vb {

class Watchdog : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x0c;
    enum Row : unsigned { R_WTCON, R_WTDAT, R_WTCNT, ROWS };
    static constexpr Register REGS[ROWS] = {
        {"WTCON", 0x0, 4, Access::RW, 0x8021, 0xff3d},
        {"WTDAT", 0x4, 4, Access::RW, 0x8000, 0xffff},
        {"WTCNT", 0x8, 4, Access::RW, 0x8000, 0xffff},
    };
    static constexpr std::uint32_t WTCON = REGS[R_WTCON].offset, WTDAT = REGS[R_WTDAT].offset,
                                   WTCNT = REGS[R_WTCNT].offset;
    // WTCON
    static constexpr Field PRESCALER{8, 8}, ENABLE = bit(5), FACTOR{3, 2}, INT_ENABLE = bit(2),
                           RESET_ENABLE = bit(0);

    // Its registers at `base`; an expiry with WTCON's interrupt enabled requests `irq`;
    // `reset_board` is what the watchdog's reset output does.
    Watchdog(Soc &soc, std::uint32_t base, Source irq, std::function<void()> reset_board);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io_registers(io, regs_, r_);
        io(cnt_, expiry_);
    }
    void on_event(unsigned) override { expire(); }

    bool running() const { return ENABLE.in(r_[R_WTCON]); }
    std::uint32_t count() const;
    // Virtual time of the next expiry, NEVER when stopped.
    vtime next_expiry() const { return expiry_.when(); }

private:
    std::uint64_t period_cycles() const;  // MCLK cycles per count
    void anchor(std::uint32_t count);     // count holds now; schedule the expiry
    void expire();

    Soc &soc_;
    Source irq_;
    std::function<void()> reset_board_;
    RegisterBlock regs_;
    std::uint32_t r_[ROWS] = {};  // WTCNT's is its value at the last write
    DownCounter cnt_{DownCounter::Zero::Expire};  // WTCNT
    Event expiry_;
};

}  // namespace vb
