// vboard-bench: how fast the virtual board runs the firmware on this host, and how long the
// firmware's work takes on the board itself (virtual time at the cycle model).
//
//   vboard-bench [--json] [--cpu arm7tdmi|unicorn] IMAGE [SCENARIO_DIR]
//
// Every figure for each engine that runs the processor (core/cpu.h), our ARM7TDMI first, then
// Unicorn's, and how many times faster the first runs the stretches; --cpu measures one alone.
// Host figures. Each stretch runs on a fresh board and is timed with the host's steady clock
// (only here: the board itself never reads it): host seconds, instructions executed, millions of
// instructions per host second (MIPS) and virtual seconds per host second (x real time; above 1
// the board runs faster than the chip would).
//   boot      from the reset vector to the end of the banner on the console
//   reach     reach_main_screen.yaml from reset (calibration, welcome, clock and wheel dialogs)
//   main      then the main screen's loop for 10 s of virtual time
//   delay     sw_delay_s(2): the calibrated busy-wait loop, no register accesses
//   uart      uart0_puts of 8 KB at 115200 bit/s: the processor polls the transmit FIFO
//   demo      demo_ride.yaml from reset
//   demo set-up  the headless demo's set-up of a ride of 160,000 steps under one heading
//             (parsing the file, then laying its steps out in sections), host seconds only
// Board figures (virtual time). Routines called on the board at the main screen, with
// interrupts as the main loop has them: a screen change to each screen (cambio_pantalla: clear,
// wallpaper, half clear, frames), lcd_half_clear, lcd_putWallpaper(MENU), lcd_clear, one pass of
// the main screen's panel (pantalla_principal) and of the stopwatch's (showCronometro). Seen in
// the demo ride: the wheel interrupt and the stopwatch tick, each from the core's entry into IRQ
// to the return into the interrupted code (median), and the longest stretch with IRQ disabled
// in the processor once the firmware first enabled it (the worst latency an interrupt can see).
// With --json: one JSON object of every figure instead of the lines (one object per engine by its
// name, and the ratios, when both are measured).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "app/scenario/board_target.h"
#include "app/scenario/demo.h"
#include "core/files.h"
#include "devices/intc.h"
#include "machine/board.h"
#include "machine/image.h"
#include "machine/wallpaper.h"
#include "devices/uart.h"

#ifndef QARN_SCENARIO_DIR
#define QARN_SCENARIO_DIR "tests/scenarios"
#endif

namespace {

using clock_type = std::chrono::steady_clock;

struct Figures {
    double host_s = 0;
    std::uint64_t insns = 0;
    vb::vtime virt = 0;
};

// Runs `stretch` on `b` and measures it.
Figures measure(vb::Board &b, const std::function<void()> &stretch) {
    std::uint64_t i0 = b.core().instructions();
    vb::vtime t0 = b.now();
    auto h0 = clock_type::now();
    stretch();
    auto h1 = clock_type::now();
    return {std::chrono::duration<double>(h1 - h0).count(), b.core().instructions() - i0, b.now() - t0};
}

bool g_json = false;
// The engine measured now, and every figure by its JSON key, in the order measured.
vb::CpuKind g_cpu = vb::CpuKind::Arm7tdmi;
std::vector<std::pair<std::string, double>> g_figures;

// A board on the engine measured now.
vb::BoardOptions board_options() {
    vb::BoardOptions o;
    o.cpu = g_cpu;
    return o;
}

void figure(const std::string &key, double value) { g_figures.emplace_back(key, value); }

void print(const char *name, const Figures &f) {
    double virt_s = static_cast<double>(f.virt) / static_cast<double>(vb::PS_PER_S);
    double mips = f.host_s > 0 ? static_cast<double>(f.insns) / f.host_s / 1e6 : 0;
    double ratio = f.host_s > 0 ? virt_s / f.host_s : 0;
    const std::string n = name;
    figure(n + "_host_s", f.host_s);
    figure(n + "_instructions", static_cast<double>(f.insns));
    figure(n + "_mips", mips);
    figure(n + "_virtual_s", virt_s);
    figure(n + "_realtime_factor", ratio);
    if (g_json) return;
    std::printf("%-8s %-6s %9.3f host s %13llu instructions %8.1f MIPS %9.3f virtual s %8.2f x real time\n",
                vb::cpu_name(g_cpu), name, f.host_s, static_cast<unsigned long long>(f.insns), mips, virt_s, ratio);
    std::fflush(stdout);
}

// A figure of the board's own time, in ms or us as its key says.
void board_time(const std::string &key, const char *what, vb::vtime t) {
    const bool in_us = key.size() > 3 && key.compare(key.size() - 3, 3, "_us") == 0;
    const double v = static_cast<double>(t) / static_cast<double>(in_us ? vb::PS_PER_US : vb::PS_PER_MS);
    figure(key, v);
    if (g_json) return;
    std::printf("%-8s board  %-44s %10.3f %s\n", vb::cpu_name(g_cpu), what, v, in_us ? "us" : "ms");
    std::fflush(stdout);
}

[[noreturn]] void fail(const std::string &why) {
    std::fprintf(stderr, "vboard-bench: %s\n", why.c_str());
    std::exit(1);
}

std::uint32_t address_of(const vb::Board &b, const char *name) {
    const vb::Symbol *s = b.symbol(name);
    if (!s) fail(std::string("the image has no symbol ") + name);
    return s->addr;
}

vb::vtime call(vb::Board &b, const char *fn, std::vector<std::uint32_t> args = {}, vb::vtime limit = vb::seconds(5)) {
    vb::CallResult r = b.core().call(address_of(b, fn), args, limit);
    if (!r.returned) fail(std::string(fn) + " did not return: " + r.error);
    return r.elapsed;
}

const std::string STARS = "*******************************************";

void bench_boot(const vb::Image &img) {
    vb::Board b(board_options());
    b.load(img, vb::Boot::Reset);
    const std::string end = "\n" + STARS + "\n";
    Figures f = measure(b, [&] {
        bool ok = b.core().run_until(
            [&] { return b.console().find(end, STARS.size()) != std::string::npos && b.uart().tx_idle(); },
            vb::seconds(2));
        if (!ok) fail("the banner did not end within 2 s of virtual time");
    });
    print("boot", f);
    board_time("boot_to_banner_ms", "boot to the end of the banner", f.virt);
}

void set_var(vb::Board &b, const char *name, std::uint8_t v) {
    if (!b.core().write_memory(address_of(b, name), &v, 1)) fail(std::string("cannot write ") + name);
}

// The screen change after keys A and B, to screen `screen`: cambio_pantalla where the image has
// it, else its four calls one after the other.
vb::vtime screen_change(vb::Board &b, std::uint8_t screen) {
    set_var(b, "pantalla", screen);
    if (b.symbol("_ZN12_GLOBAL__N_115cambio_pantallaEv")) return call(b, "_ZN12_GLOBAL__N_115cambio_pantallaEv");
    static constexpr std::uint32_t WALLPAPER[] = {0x0c210000, 0x0c250000, 0x0c240000};  // MENU, PREMIO, CRONO
    return call(b, "lcd_clear") + call(b, "lcd_putWallpaper", {WALLPAPER[screen]}) + call(b, "lcd_half_clear") +
           call(b, "pintaCuadro");
}

// The drawing routines, called on the board at the main screen (its main loop then goes on).
void at_main_screen(vb::Board &b) {
    board_time("screen_change_records_ms", "screen change to the records screen", screen_change(b, 1));
    board_time("screen_change_crono_ms", "screen change to the stopwatch screen", screen_change(b, 2));
    board_time("crono_pass_ms", "stopwatch panel pass (showCronometro)", call(b, "showCronometro"));
    board_time("screen_change_main_ms", "screen change to the main screen", screen_change(b, 0));
    board_time("main_pass_ms", "main panel pass (pantalla_principal)", call(b, "pantalla_principal", {0, 0, 0, 0}));
    board_time("half_clear_ms", "lcd_half_clear", call(b, "lcd_half_clear"));
    board_time("wallpaper_ms", "lcd_putWallpaper(MENU)", call(b, "lcd_putWallpaper", {0x0c210000}));
    board_time("clear_ms", "lcd_clear", call(b, "lcd_clear"));
    screen_change(b, 0);
}

// The demo ride from reset: its pace on the host, then again with the interrupts watched.
void bench_demo_setup(const vb::Image &img) {
    constexpr unsigned STEPS = 160000;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("vboard-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string ride = "# --- long ride: many small waits\n";
    for (unsigned i = 0; i < STEPS; ++i) ride += "- wait: 1us\n";
    std::string error;
    if (!vb::write_file((dir / "long.yaml").string(), ride.data(), ride.size(), error)) fail(error);
    vb::Board b;
    b.load(img);
    const auto h0 = std::chrono::steady_clock::now();
    const vb::scenario::Scenario sc = vb::scenario::parse_file(dir / "long.yaml");
    vb::DemoOptions opt;
    opt.out_dir = dir / "out";
    { vb::Demo demo(b, sc, opt); }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - h0).count();
    fs::remove_all(dir);
    figure("demo_setup_160000_steps_host_s", s);
    if (!g_json) std::printf("demo set-up of %u steps %9.3f host s\n", STEPS, s);
}

void bench_demo(const vb::Image &img, const std::string &scenario_dir) {
    const std::string file = scenario_dir + "/demo_ride.yaml";
    {
        vb::Board b(board_options());
        b.load(img, vb::Boot::Reset);
        vb::WallpaperPlacement placed = vb::place_wallpapers(b, vb::default_wallpaper_dir(), {});
        if (!placed.ok) fail(placed.error);
        vb::scenario::Result r;
        Figures f = measure(b, [&] { r = vb::scenario::run_file(b, file); });
        if (!r.ok) fail("demo_ride.yaml: " + r.message);
        print("demo", f);
        figure("realtime_factor_demo", f.host_s > 0 ? static_cast<double>(f.virt) / vb::PS_PER_S / f.host_s : 0);
    }
    vb::Board b(board_options());
    b.load(img, vb::Boot::Reset);
    vb::WallpaperPlacement placed = vb::place_wallpapers(b, vb::default_wallpaper_dir(), {});
    if (!placed.ok) fail(placed.error);
    const std::uint32_t wheel = address_of(b, "wheelTickHandler"), crono = address_of(b, "crono_ISR");
    std::vector<std::uint64_t> wheel_isr, crono_isr;
    bool in_irq = false, was_off = true, enabled_once = false;
    std::uint32_t resume = 0, kind = 0;
    std::uint64_t entry = 0, off_since = 0, worst_off = 0;
    int exc = b.core().add_exception_observer([&](const vb::ExceptionEntry &e) {
        if (e.kind != vb::Exception::Irq) return;
        in_irq = true;
        entry = b.core().cycles();
        resume = e.from_pc;
        kind = 0;
    });
    b.core().set_block_observer([&](std::uint32_t addr, std::uint64_t cycles) {
        if (in_irq) {
            if (addr == wheel) kind = 1;
            if (addr == crono) kind = 2;
            if (addr == resume) {
                in_irq = false;
                if (kind == 1) wheel_isr.push_back(cycles - entry);
                if (kind == 2) crono_isr.push_back(cycles - entry);
            }
        }
        const bool off = b.core().reg(vb::CPSR) & 0x80;
        if (off && !was_off) off_since = cycles;
        if (!off && was_off && enabled_once) worst_off = std::max(worst_off, cycles - off_since);
        if (!off) enabled_once = true;
        was_off = off;
    });
    vb::scenario::Result r = vb::scenario::run_file(b, file);
    b.core().set_block_observer({});
    b.core().remove_exception_observer(exc);
    if (!r.ok) fail("demo_ride.yaml: " + r.message);
    auto median = [](std::vector<std::uint64_t> v) -> std::uint64_t {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    const std::uint32_t mclk = b.mclk_hz();
    if (wheel_isr.empty() || crono_isr.empty()) fail("the demo ride took no wheel or stopwatch interrupt");
    board_time("wheel_isr_us", "wheel interrupt, entry to return (median)", vb::cycles_to_ps(median(wheel_isr), mclk));
    board_time("crono_isr_us", "stopwatch tick, entry to return (median)", vb::cycles_to_ps(median(crono_isr), mclk));
    board_time("worst_irq_latency_us", "longest stretch with IRQ disabled (demo ride)", vb::cycles_to_ps(worst_off, mclk));
}

void bench_main(const vb::Image &img, const std::string &scenario_dir) {
    vb::Board b(board_options());
    b.load(img, vb::Boot::Reset);
    vb::WallpaperPlacement placed = vb::place_wallpapers(b, vb::default_wallpaper_dir(), {});
    if (!placed.ok) fail(placed.error);
    vb::scenario::Result r;
    Figures reach = measure(b, [&] { r = vb::scenario::run_file(b, scenario_dir + "/reach_main_screen.yaml"); });
    if (!r.ok) fail("reach_main_screen.yaml: " + r.message);
    print("reach", reach);
    Figures f = measure(b, [&] {
        if (b.core().run_for(vb::seconds(10)) != vb::Stop::Time) fail("the main loop stopped: " + b.core().halted());
    });
    print("main", f);
    figure("realtime_factor_main", f.host_s > 0 ? static_cast<double>(f.virt) / vb::PS_PER_S / f.host_s : 0);
    at_main_screen(b);
}

// Free SDRAM above the image and below the stacks.
constexpr std::uint32_t SCRATCH = 0x0c700000;

// A board after a loader start with the system and the timers set up, the processor parked in a
// `b .` between the calls (so that running the board does not run main).
void ready(vb::Board &b, const vb::Image &img) {
    b.load(img, vb::Boot::Loader);
    call(b, "sys_init", {}, vb::seconds(2));
    call(b, "timers_init", {}, vb::seconds(2));
    b.core().write32(SCRATCH, 0xeafffffe);
    b.core().set_reg(vb::PC, SCRATCH);
    if (!b.core().run_until([&] { return b.uart().tx_idle(); }, b.now() + vb::ms(500)))
        fail("the banner did not drain");
}

void bench_delay(const vb::Image &img) {
    vb::Board b(board_options());
    ready(b, img);
    print("delay", measure(b, [&] { call(b, "sw_delay_s", {2}, vb::seconds(4)); }));
}

void bench_uart(const vb::Image &img) {
    vb::Board b(board_options());
    ready(b, img);
    std::string text;
    while (text.size() < 8192) text += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.\n";
    const std::uint32_t at = SCRATCH + 16;
    if (!b.core().write_memory(at, text.c_str(), text.size() + 1)) fail("no room for the text");
    std::size_t mark = b.console().size();
    print("uart", measure(b, [&] {
              call(b, "uart0_puts", {at}, vb::seconds(5));
              if (!b.core().run_until([&] { return b.uart().tx_idle(); }, b.now() + vb::seconds(1)))
                  fail("the text did not drain");
          }));
    if (b.console().substr(mark) != text) fail("the console did not receive the text as sent");
}

// The figures of one engine as the members of a JSON object.
void print_json(const std::vector<std::pair<std::string, double>> &figures, const char *indent) {
    for (std::size_t i = 0; i < figures.size(); ++i) {
        const double v = figures[i].second;
        const bool whole = v == std::floor(v) && std::fabs(v) < 9e15;  // (counts print in full)
        std::printf(whole ? "%s\n%s\"%s\": %.0f" : "%s\n%s\"%s\": %.6g", i ? "," : "", indent, figures[i].first.c_str(), v);
    }
}

double find(const std::vector<std::pair<std::string, double>> &figures, const std::string &key) {
    for (const auto &[k, v] : figures)
        if (k == key) return v;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::vector<vb::CpuKind> cpus = {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn};
    for (;;) {
        if (!args.empty() && args[0] == "--json") {
            g_json = true;
            args.erase(args.begin());
        } else if (args.size() > 1 && args[0] == "--cpu") {
            std::optional<vb::CpuKind> k = vb::cpu_from_name(args[1]);
            if (!k) fail("--cpu " + args[1] + ": expected arm7tdmi or unicorn");
            cpus = {*k};
            args.erase(args.begin(), args.begin() + 2);
        } else {
            break;
        }
    }
    if (args.empty() || args.size() > 2 || args[0].rfind("--", 0) == 0) {
        std::fprintf(stderr, "usage: vboard-bench [--json] [--cpu arm7tdmi|unicorn] IMAGE [SCENARIO_DIR]\n");
        return 1;
    }
    std::vector<std::vector<std::pair<std::string, double>>> per_cpu;
    try {
        vb::Image img = vb::Image::load_file(args[0]);
        std::string scenario_dir = args.size() > 1 ? args[1] : QARN_SCENARIO_DIR;
        for (vb::CpuKind k : cpus) {
            g_cpu = k;
            g_figures.clear();
            bench_boot(img);
            bench_main(img, scenario_dir);
            bench_delay(img);
            bench_uart(img);
            bench_demo(img, scenario_dir);
            bench_demo_setup(img);
            per_cpu.push_back(g_figures);
        }
    } catch (const std::exception &e) {
        fail(e.what());
    }
    // How many times faster the first engine runs each stretch than the second (host seconds).
    std::vector<std::pair<std::string, double>> ratios;
    if (per_cpu.size() == 2)
        for (const char *stretch : {"boot", "reach", "main", "delay", "uart", "demo"}) {
            const double a = find(per_cpu[0], std::string(stretch) + "_host_s"), b = find(per_cpu[1], std::string(stretch) + "_host_s");
            ratios.emplace_back(std::string(stretch) + "_speedup", a > 0 ? b / a : 0);
        }
    if (!g_json) {
        if (!ratios.empty()) {
            std::printf("%s against %s, times as fast:", vb::cpu_name(cpus[0]), vb::cpu_name(cpus[1]));
            for (const auto &[k, v] : ratios) std::printf(" %s %.2f", k.substr(0, k.size() - 8).c_str(), v);
            std::printf("\n");
        }
        return 0;
    }
    std::printf("{");
    if (per_cpu.size() == 1) {
        print_json(per_cpu[0], "  ");
    } else {
        for (std::size_t i = 0; i < per_cpu.size(); ++i) {
            std::printf("%s\n  \"%s\": {", i ? "," : "", vb::cpu_name(cpus[i]));
            print_json(per_cpu[i], "    ");
            std::printf("\n  }");
        }
        std::printf(",\n  \"%s_against_%s\": {", vb::cpu_name(cpus[0]), vb::cpu_name(cpus[1]));
        print_json(ratios, "    ");
        std::printf("\n  }");
    }
    std::printf("\n}\n");
    return 0;
}
