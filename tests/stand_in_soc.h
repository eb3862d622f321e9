// A stand-in for the board, for testing one device model alone: a scheduler, a settable MCLK with
// its change watchers, CLKCON gates, the interrupt requests recorded with their times, the board
// lines and port levels, the bus map, the internal memory's presence, an optional SDRAM for bus-master reads, and the reports.
// ModelTest: a fixture with one model on a stand-in and its registers as the bus reaches them.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/device.h"
#include "core/format.h"
#include "devices/adc.h"
#include "devices/cache.h"
#include "devices/clkpow.h"
#include "devices/iic.h"
#include "devices/intc.h"
#include "devices/lcd.h"
#include "devices/pwm_timers.h"
#include "devices/rtc.h"
#include "devices/soc.h"
#include "devices/uart.h"
#include "machine/s3c44b0x.h"

namespace chip = vb::s3c44b0x;  // the chip's blocks: chip::INTC + vb::Intc::INTMSK

namespace vbtest {

class StandInSoc : public vb::Soc {
public:
    static constexpr std::uint32_t SDRAM = 0x0c000000, SDRAM_SIZE = 0x00800000;

    // `sdram_bytes` of zeroed memory from SDRAM on serve read_memory; with none, every read fails.
    explicit StandInSoc(std::size_t sdram_bytes = 0) : ram(sdram_bytes, 0) {}

    vb::Scheduler &sched() override { return sched_; }
    std::uint32_t mclk_hz() const override { return mclk; }
    bool clock_enabled(vb::ClockGate g) const override { return (clkcon >> g) & 1; }
    void on_mclk_change(std::function<void()> fn) override { mclk_watchers.push_back(std::move(fn)); }
    void irq_pulse(vb::Source src) override { irqs.emplace_back(src, now()); }
    void irq_level(vb::Source src, bool active) override { levels.push_back({src, active, now()}); }
    void set_input_line(vb::Port p, unsigned pin, bool high) override {
        auto &w = pins[static_cast<unsigned>(p)];
        w = high ? (w | (1u << pin)) : (w & ~(1u << pin));
    }
    std::uint32_t port_pins(vb::Port p) const override { return pins[static_cast<unsigned>(p)]; }
    void map(std::uint32_t base, std::uint32_t size, vb::Device &dev) override {
        maps.push_back({base, size, &dev});
    }
    bool read_memory(std::uint32_t addr, void *dst, std::size_t len) override {
        if (addr < SDRAM || addr - SDRAM > ram.size() || len > ram.size() - (addr - SDRAM)) return false;
        std::memcpy(dst, ram.data() + (addr - SDRAM), len);
        return true;
    }
    bool write_memory(std::uint32_t addr, const void *src, std::size_t len) override {
        if (addr < SDRAM || addr - SDRAM > ram.size() || len > ram.size() - (addr - SDRAM)) return false;
        std::memcpy(ram.data() + (addr - SDRAM), src, len);
        return true;
    }
    void set_memory_present(std::uint32_t base, std::uint32_t size, bool present) override {
        presence.push_back({base, size, present});
    }
    void report(const std::string &line) override { reports.push_back(line); }

    // A new MCLK, announced to the models that asked (as a PLLCON or CLKSLOW write would).
    void set_mclk(std::uint32_t hz) {
        mclk = hz;
        for (auto &fn : mclk_watchers) fn();
    }
    // Run the events due up to `t`; the clock then stands at `t`.
    void run_until(vb::vtime t) {
        while (sched_.run_next(t)) {
        }
    }
    void run_for(vb::vtime d) { run_until(now() + d); }

    // The times of the pulses of one source, and the sources of all pulses, in order.
    std::vector<vb::vtime> irq_times(vb::Source src) const {
        std::vector<vb::vtime> v;
        for (auto &[s, t] : irqs)
            if (s == src) v.push_back(t);
        return v;
    }
    std::vector<vb::Source> irq_sources() const {
        std::vector<vb::Source> v;
        for (auto &[s, t] : irqs) v.push_back(s);
        return v;
    }

    bool line(vb::Port p, unsigned pin) const { return (port_pins(p) >> pin) & 1; }
    void set_port(vb::Port p, std::uint32_t v) { pins[static_cast<unsigned>(p)] = v; }

    struct Mapping {
        std::uint32_t base, size;
        vb::Device *dev;
    };
    struct Level {
        vb::Source src;
        bool active;
        vb::vtime t;
    };
    struct Presence {
        std::uint32_t base, size;
        bool present;
    };
    std::uint32_t mclk = 64000000;
    std::uint32_t clkcon = 0x7ff8;
    std::vector<std::function<void()>> mclk_watchers;
    std::vector<std::pair<vb::Source, vb::vtime>> irqs;  // pulses
    std::vector<Level> levels;
    std::array<std::uint32_t, 7> pins{~0u, ~0u, ~0u, ~0u, ~0u, ~0u, ~0u};
    std::vector<Mapping> maps;
    std::vector<std::uint8_t> ram;  // from SDRAM on
    std::vector<std::string> reports;
    std::vector<Presence> presence;  // set_memory_present, in order

private:
    vb::Scheduler sched_;
};

// A chip's model on a stand-in as the board wires it: at its block's place in the chip's map,
// raising the chip's interrupt sources (machine/board.cpp, add_models).
template <class Model>
Model on_chip(StandInSoc &soc);
template <>
inline vb::Adc on_chip<vb::Adc>(StandInSoc &soc) { return vb::Adc(soc, chip::ADC, vb::SRC_ADC); }
template <>
inline vb::Cache on_chip<vb::Cache>(StandInSoc &soc) { return vb::Cache(soc, chip::CACHE_TAGS, chip::IRAM); }
template <>
inline vb::ClockPower on_chip<vb::ClockPower>(StandInSoc &soc) { return vb::ClockPower(soc, chip::CLKPOW); }
template <>
inline vb::Intc on_chip<vb::Intc>(StandInSoc &soc) { return vb::Intc(soc, chip::INTC); }
template <>
inline vb::Iic on_chip<vb::Iic>(StandInSoc &soc) { return vb::Iic(soc, chip::IIC, vb::SRC_IIC); }
template <>
inline vb::Lcd on_chip<vb::Lcd>(StandInSoc &soc) { return vb::Lcd(soc, chip::LCD); }
template <>
inline vb::PwmTimers on_chip<vb::PwmTimers>(StandInSoc &soc) {
    using namespace vb;
    return PwmTimers(soc, chip::PWM_TIMERS, {{SRC_TIMER0, SRC_TIMER1, SRC_TIMER2, SRC_TIMER3, SRC_TIMER4, SRC_TIMER5}});
}
template <>
inline vb::Rtc on_chip<vb::Rtc>(StandInSoc &soc) { return vb::Rtc(soc, chip::RTC, {vb::SRC_RTC, vb::SRC_TICK}); }
// UART0 and UART1.
inline vb::Uart uart_on_chip(StandInSoc &soc, unsigned index) {
    using namespace vb;
    return index ? Uart(soc, chip::UART1, {SRC_URXD1, SRC_UTXD1, SRC_UERR01}, 1)
                 : Uart(soc, chip::UART0, {SRC_URXD0, SRC_UTXD0, SRC_UERR01}, 0);
}

// One device model on a stand-in board, `model`, with wr/rd of its registers `Width` bytes at a
// time; an access the model refuses fails the test, naming the register.
template <class Model, unsigned Width = 4>
class ModelTest : public ::testing::Test {
protected:
    using Value =
        std::conditional_t<Width == 1, std::uint8_t, std::conditional_t<Width == 2, std::uint16_t, std::uint32_t>>;
    StandInSoc soc;
    Model model = on_chip<Model>(soc);

    void wr(std::uint32_t addr, Value v) {
        EXPECT_TRUE(model.write(addr, Width, v)) << "write of " << vb::hex(addr);
    }
    Value rd(std::uint32_t addr) {
        std::uint32_t v = 0;
        EXPECT_TRUE(model.read(addr, Width, v)) << "read of " << vb::hex(addr);
        return static_cast<Value>(v);
    }
};

}  // namespace vbtest
