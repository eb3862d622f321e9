// The board's 8-segment display latch SEGS (one byte, write-only) at its base (Board::SEGS_BASE).
// A segment is lit while its bit is 0 (0xff: all dark).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/device.h"
#include "devices/soc.h"

namespace vb {

class Segs : public Device {
public:
    static constexpr std::uint32_t SIZE = 1;

    // The latch at `base` of the bus.
    Segs(Soc &soc, std::uint32_t base);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    // The latch is on the board, not in the chip: a reset of the chip leaves it as it is.
    void reset() override {}
    void state(StateIO &io) override { io(value_); }

    std::uint8_t value() const { return value_; }
    // Called with the old and the new latch value on every write.
    void on_write(std::function<void(std::uint8_t, std::uint8_t)> fn) { watchers_.push_back(std::move(fn)); }

private:
    std::uint32_t base_;
    std::uint8_t value_ = 0xff;
    std::vector<std::function<void(std::uint8_t, std::uint8_t)>> watchers_;
};

}  // namespace vb
