// System set-up and its services: what sys_init leaves in the chip and in the interrupt slots,
// the bump allocator getmem, and idle mode.
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/ports.h"
#include "devices/regs.h"
#include "devices/sysctl.h"
#include "devices/watchdog.h"
#include "harness.h"

namespace {

using vb::ClockPower;
using vb::Intc;
using vb::Ports;
using vb::SysCtl;
using vb::Watchdog;

constexpr std::uint32_t PORTS_FIRST = chip::PORTS + Ports::PCONA, PORTS_LAST = chip::PORTS + Ports::EXTINT;
constexpr std::uint32_t SLOTS = 0x0c7fff00;
constexpr std::uint32_t FREE_END = 0x0c210000;  // the first wallpaper
constexpr std::uint32_t MARK = 0xdeadbeef;

using Writes = std::vector<vb::BusAccess>;

std::uint32_t last_value(const Writes &w, std::uint32_t addr) {
    for (auto it = w.rbegin(); it != w.rend(); ++it)
        if (it->addr == addr) return it->value;
    ADD_FAILURE() << "no write to " << vb::hex32(addr);
    return 0;
}

std::size_t first_index(const Writes &w, std::uint32_t addr) {
    for (std::size_t i = 0; i < w.size(); ++i)
        if (w[i].addr == addr) return i;
    ADD_FAILURE() << "no write to " << vb::hex32(addr);
    return w.size();
}

class PlatformSystem : public qarn::FirmwareTest {};

TEST_F(PlatformSystem, SysInitSetsClocksInterruptsAndVariables) {
    EXPECT_EQ(var("mclk"), 8000000u) << "the image's value, before sys_init";
    auto rec = call_recording("sys_init");
    const Writes &w = rec.writes;

    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0].addr, chip::WATCHDOG + Watchdog::WTCON);
    EXPECT_EQ(w[0].value, 0u);
    EXPECT_EQ(w[1].addr, chip::INTC + Intc::INTMSK);
    EXPECT_EQ(w[1].value, 0xffffffffu);

    const std::pair<std::uint32_t, std::uint32_t> finals[] = {
        {chip::WATCHDOG + Watchdog::WTCON, 0x0},
        {chip::INTC + Intc::INTMSK, 0xffffffff},
        {chip::CLKPOW + ClockPower::LOCKTIME, 0xfff},
        {chip::CLKPOW + ClockPower::PLLCON, 0x38021},
        {chip::CLKPOW + ClockPower::CLKSLOW, 0x8},
        {chip::CLKPOW + ClockPower::CLKCON, 0x7ff8},
        {chip::SYSCTL + SysCtl::SBUSCON, 0x8000001b},
        {chip::SYSCTL + SysCtl::SYSCFG, 0x0},
        {chip::INTC + Intc::I_PMST, 0x1f1b},
        {chip::INTC + Intc::I_PSLV, 0x1b1b1b1b},
        {chip::INTC + Intc::INTMOD, 0x0},
        {chip::PORTS + Ports::EXTINTPND, 0xffffffff},
        {chip::INTC + Intc::I_ISPC, 0xffffffff},
        {chip::INTC + Intc::INTCON, 0x1},
    };
    for (auto [reg, value] : finals) EXPECT_EQ(last_value(w, reg), value) << vb::hex32(reg);

    // pending requests are cleared before the controller is switched to vectored IRQs
    EXPECT_LT(first_index(w, chip::PORTS + Ports::EXTINTPND), first_index(w, chip::INTC + Intc::INTCON));
    EXPECT_LT(first_index(w, chip::INTC + Intc::I_ISPC), first_index(w, chip::INTC + Intc::INTCON));
    EXPECT_LT(first_index(w, chip::CLKPOW + ClockPower::PLLCON), first_index(w, chip::INTC + Intc::INTCON));

    EXPECT_EQ(var("mclk"), 64000000u);
    EXPECT_EQ(var("clk_normal"), 64000000u);
    EXPECT_EQ(var("clk_slow"), 500000u);
    EXPECT_EQ(core().reg(vb::CPSR) & 0xc0u, 0x40u) << "IRQ enabled, FIQ disabled";
}

TEST_F(PlatformSystem, SysInitWritesThePortsTwiceInRegisterOrder) {
    struct PortReg {
        std::uint32_t addr, first, final;
    };
    const PortReg regs[] = {
        {chip::PORTS + Ports::PDATA, 0xffffffff, 0xffffffff},
        {chip::PORTS + Ports::PCONA, 0xfe, 0xfe},
        {chip::PORTS + Ports::PDATB, 0xffffffff, 0xffffffff},
        {chip::PORTS + Ports::PCONB, 0x14f, 0x14f},
        {chip::PORTS + Ports::PDATC, 0xffffffff, 0xffffffff},
        {chip::PORTS + Ports::PCONC, 0x55555555, 0x5ff555ff},
        {chip::PORTS + Ports::PUPC, 0xffffffff, 0x94fb},
        {chip::PORTS + Ports::PDATD, 0xffffffff, 0xffffffff},
        {chip::PORTS + Ports::PCOND, 0x5555, 0xaaaa},
        {chip::PORTS + Ports::PUPD, 0xffffffff, 0xff},
        {chip::PORTS + Ports::PDATE, 0xffffffff, 0xffffffff},
        {chip::PORTS + Ports::PCONE, 0x15555, 0x255a9},
        {chip::PORTS + Ports::PUPE, 0xffffffff, 0x1fb},
        {chip::PORTS + Ports::PDATF, 0xffffffff, 0xffffffff},
        {chip::PORTS + Ports::PCONF, 0x2555, 0x251a},
        {chip::PORTS + Ports::PUPF, 0xffffffff, 0x74},
        {chip::PORTS + Ports::PDATG, 0xffffffff, 0xffffffff},
        {chip::PORTS + Ports::PCONG, 0x5555, 0xf5ff},
        {chip::PORTS + Ports::PUPG, 0xffffffff, 0x30},
        {chip::PORTS + Ports::SPUCR, 0x7, 0x7},
        {chip::PORTS + Ports::EXTINT, 0x22222222, 0x22000220},
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected;
    for (const PortReg &r : regs) expected.push_back({r.addr, r.first});
    for (const PortReg &r : regs) expected.push_back({r.addr, r.final});
    // then the console takes port E pins 1 and 2 (already so) and switches their pull-ups off
    expected.push_back({chip::PORTS + Ports::PCONE, 0x255a9});
    expected.push_back({chip::PORTS + Ports::PUPE, 0x1ff});

    auto rec = call_recording("sys_init");
    std::vector<std::pair<std::uint32_t, std::uint32_t>> got;
    for (const auto &a : rec.writes)
        if (a.addr >= PORTS_FIRST && a.addr <= PORTS_LAST) got.push_back({a.addr, a.value});
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(vb::hex32(got[i].first), vb::hex32(expected[i].first)) << "write " << i;
        EXPECT_EQ(vb::hex32(got[i].second), vb::hex32(expected[i].second)) << "write " << i;
    }
}

TEST_F(PlatformSystem, SysInitPutsEachSlotsDefaultRoutineInIt) {
    for (std::uint32_t off = 0; off < 0x88; off += 4) write32(SLOTS + off, MARK);
    call("sys_init");

    const char *sources[] = {"ADC",    "RTC",    "UTXD1",  "UTXD0",  "SIO",    "IIC",   "URXD1",
                             "URXD0",  "TIMER5", "TIMER4", "TIMER3", "TIMER2", "TIMER1", "TIMER0",
                             "UERR01", "WDT",    "BDMA1",  "BDMA0",  "ZDMA1",  "ZDMA0", "TICK",
                             "PB",     "ETHERNET", "TS",   "KEYPAD", "USB"};
    std::vector<std::pair<std::uint32_t, std::string>> slots = {
        {0x04, "UNDEF"}, {0x08, "SWI"}, {0x0c, "PABORT"}, {0x10, "DABORT"}, {0x18, "IRQ"}, {0x1c, "FIQ"}};
    for (std::uint32_t n = 0; n < std::size(sources); ++n) slots.push_back({0x20 + 4 * n, sources[n]});
    for (const auto &[off, name] : slots)
        EXPECT_EQ(read32(SLOTS + off), addr("isr_" + name + "_dummy")) << "pISR_" << name;
    // pISR_RESET and the reserved word are nobody's
    EXPECT_EQ(read32(SLOTS + 0x00), MARK);
    EXPECT_EQ(read32(SLOTS + 0x14), MARK);
}

TEST_F(PlatformSystem, GetmemHandsOutAlignedBlocksBelowTheWallpapers) {
    // The first block starts at the end of the image.
    EXPECT_EQ(call("getmem", {4}), addr("_image_end"));
    EXPECT_EQ(call("getmem", {1}), addr("_image_end") + 4);

    struct Request {
        std::uint32_t nbytes, result;  // result 0: NULL
    };
    struct Case {
        const char *what;
        std::uint32_t start;
        std::vector<Request> requests;
        std::uint32_t end;  // heap_base afterwards
    };
    const std::uint32_t S = 0x0c180000;
    const Case cases[] = {
        {"3 then 4 from an aligned start", S, {{3, S}, {4, S + 4}}, S + 8},
        {"an unaligned start is rounded up", S + 1, {{4, S + 4}, {2, S + 8}}, S + 10},
        {"0 bytes", S, {{0, S}, {0, S}}, S},
        {"the last bytes below the wallpapers", FREE_END - 16, {{16, FREE_END - 16}, {0, FREE_END}}, FREE_END},
        {"one byte too many is refused", FREE_END - 16, {{17, 0}, {16, FREE_END - 16}}, FREE_END},
        {"a full free area refuses one byte", FREE_END, {{1, 0}}, FREE_END},
        {"rounding up reaches the end", FREE_END - 3, {{1, 0}, {0, FREE_END}}, FREE_END},
        {"a request wrapping the address space", S, {{0xffffffff, 0}, {0xfff80000, 0}, {8, S}}, S + 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        set_var("heap_base", c.start);
        for (const Request &r : c.requests) EXPECT_EQ(call("getmem", {r.nbytes}), r.result) << r.nbytes << " bytes";
        EXPECT_EQ(var("heap_base"), c.end);
    }
}

TEST_F(PlatformSystem, SleepIdlesUntilAnInterruptRequestAndLeavesTheIdleBitClear) {
    call("sys_init");
    core().set_reg(vb::CPSR, core().reg(vb::CPSR) | 0x80);  // the request wakes, nothing is taken
    core().bus_write(chip::INTC + Intc::INTMSK, ~((1u << 26) | (1u << 13)));  // global and timer 0 unmasked
    const qarn::vtime start = now();
    board().sched().after(qarn::ms(3), [&] { board().irq_pulse(vb::SRC_TIMER0); });

    auto rec = call_recording("sleep", {}, qarn::ms(20));
    EXPECT_GE(now() - start, qarn::ms(3)) << "the processor waited in idle mode";
    Writes clkcon;
    for (const auto &a : rec.writes)
        if (a.addr == chip::CLKPOW + ClockPower::CLKCON) clkcon.push_back(a);
    ASSERT_EQ(clkcon.size(), 2u);
    EXPECT_EQ(clkcon[0].value, 0x7ffcu);
    EXPECT_EQ(clkcon[1].value, 0x7ff8u);

    // a later change of CLKCON does not stop the processor again
    const qarn::vtime before = now();
    call("power_on", {3});
    EXPECT_FALSE(core().idle());
    EXPECT_LT(now() - before, qarn::ms(1));
}

}  // namespace
