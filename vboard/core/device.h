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
    // Whether a read of `size` at `addr` changes nothing and gives the same value until the
    // host or one of the scheduler's events changes the model (not the time going by): the
    // processor may then leave such reads out of a polling loop it runs at once.
    virtual bool steady(std::uint32_t addr, unsigned size) const {
        (void)addr, (void)size;
        return false;
    }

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
