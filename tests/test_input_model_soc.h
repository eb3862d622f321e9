// A stand-in for the board, just enough to exercise the input models alone: a scheduler, a clock,
// CLKCON gates, interrupt pulses, the board lines and port levels, and the bus map.
#pragma once
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "../vboard/core/device.h"
#include "../vboard/core/soc.h"

namespace inputmodel {

// Implements vb::Soc with plain records and settable fields, so a model can run with no real board
// behind it. What a model does outward (interrupt pulses, line changes, mappings, reports) is
// appended to vectors in call order for a test to inspect; what it asks for comes from mclk,
// clkcon and pins, which a test can set directly. Queued events run when a test calls run_for.
class FakeSoc : public vb::Soc {
public:
    vb::Scheduler &sched() override { return sched_; }
    std::uint32_t mclk_hz() const override { return mclk; }
    bool clock_enabled(vb::ClockGate g) const override { return (clkcon >> g) & 1; }
    // The callback is dropped: a new mclk reaches a model when it next asks mclk_hz.
    void on_mclk_change(std::function<void()>) override {}
    void irq_pulse(vb::Source s) override { pulses.push_back(s); }
    void irq_level(vb::Source, bool) override {}
    void set_input_line(vb::Port p, unsigned pin, bool high) override {
        auto &w = pins[static_cast<unsigned>(p)];
        w = high ? (w | (1u << pin)) : (w & ~(1u << pin));
        line_log.push_back({pin, high});
    }
    std::uint32_t port_pins(vb::Port p) const override { return pins[static_cast<unsigned>(p)]; }
    void map(std::uint32_t base, std::uint32_t size, vb::Device &dev) override {
        maps.push_back({base, size, &dev});
    }
    bool read_memory(std::uint32_t, void *, std::size_t) override { return false; }
    void report(const std::string &line) override { reports.push_back(line); }

    bool line(vb::Port p, unsigned pin) const { return (port_pins(p) >> pin) & 1; }
    void set_port(vb::Port p, std::uint32_t v) { pins[static_cast<unsigned>(p)] = v; }
    void run_for(vb::vtime d) {
        // Fixed once before the loop, so now() moving on as events run cannot stretch the span.
        vb::vtime end = sched_.now() + d;
        while (sched_.run_next(end)) {
        }
    }

    struct Mapping {
        std::uint32_t base, size;
        vb::Device *dev;
    };
    std::uint32_t mclk = 64000000;
    // Bits 3 to 14 are set: those clocks start enabled.
    std::uint32_t clkcon = 0x7ff8;
    std::vector<vb::Source> pulses;
    std::vector<std::pair<unsigned, bool>> line_log;
    std::vector<Mapping> maps;
    std::vector<std::string> reports;
    std::array<std::uint32_t, 7> pins{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};

private:
    vb::Scheduler sched_;
};

}  // namespace inputmodel
