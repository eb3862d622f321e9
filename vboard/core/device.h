// A device model: owns a set of registers (or a window of the board's address space) and its
// timing. The bus hands it every access that falls into the ranges it was mapped at.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

#include "core/scheduler.h"
#include "core/state.h"

namespace vb {

class Device : public EventTarget {
public:
    explicit Device(std::string name) : name_(std::move(name)) {}
    virtual ~Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;

    const std::string &name() const { return name_; }

    // One access by the CPU: `addr` is absolute, `size` is 1, 2 or 4 bytes, little-endian.
    // Return false when `addr` holds no register of this model; the bus then reports the
    // access (once per address and direction) instead of silently ignoring it.
    virtual bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) = 0;
    virtual bool write(std::uint32_t addr, unsigned size, std::uint32_t value) = 0;
    // A read of `size` bytes at `addr` has no effect (on the model, the board, its reports) and
    // what it gives changes only by a write, an event or the host: a polling loop's repeated
    // reads may then be left out until the next event (Core, Arm7tdmi's polling loops).
    virtual bool steady_read(std::uint32_t /*addr*/, unsigned /*size*/) const { return false; }

    // Back to the state after a reset of the chip.
    virtual void reset() {}

    // One of the model's own events is due (`kind` as the model numbered its events).
    void on_event(unsigned) override {}

    // The model's part of the board's state, written or read back (core/state.h): every
    // register, counter and pending event that makes its future. A model without one cannot be
    // saved.
    virtual void state(StateIO &io) { io.fail("the model " + name_ + " keeps no state to save"); }

private:
    std::string name_;
};

}  // namespace vb
