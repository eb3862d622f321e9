// vboard-bench: how fast the virtual board runs the firmware on this host, one line per figure.
//
//   vboard-bench IMAGE [SCENARIO_DIR]
//
// Each stretch runs on a fresh board and is timed with the host's steady clock (only here: the
// board itself never reads it). Figures: host seconds, instructions executed, millions of
// instructions per host second (MIPS) and virtual seconds per host second (x real time; above 1
// the board runs faster than the chip would).
//   boot      from the reset vector to the end of the banner on the console
//   reach     reach_main_screen.yaml from reset (calibration, welcome, clock and wheel dialogs)
//   main      then the main screen's loop for 10 s of virtual time
//   delay     sw_delay_s(2): the calibrated busy-wait loop, no register accesses
//   uart      uart0_puts of 8 KB at 115200 bit/s: the processor polls the transmit FIFO
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "app/scenario_board.h"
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
    std::uint64_t i0 = b.instructions();
    vb::vtime t0 = b.now();
    auto h0 = clock_type::now();
    stretch();
    auto h1 = clock_type::now();
    return {std::chrono::duration<double>(h1 - h0).count(), b.instructions() - i0, b.now() - t0};
}

void print(const char *name, const Figures &f) {
    double virt_s = static_cast<double>(f.virt) / static_cast<double>(vb::PS_PER_S);
    double mips = f.host_s > 0 ? static_cast<double>(f.insns) / f.host_s / 1e6 : 0;
    double ratio = f.host_s > 0 ? virt_s / f.host_s : 0;
    std::printf("%-6s %9.3f host s %13llu instructions %8.1f MIPS %9.3f virtual s %8.2f x real time\n", name,
                f.host_s, static_cast<unsigned long long>(f.insns), mips, virt_s, ratio);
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

void call(vb::Board &b, const char *fn, std::vector<std::uint32_t> args = {}, vb::vtime limit = vb::seconds(5)) {
    vb::CallResult r = b.call(address_of(b, fn), args, limit);
    if (!r.returned) fail(std::string(fn) + " did not return: " + r.error);
}

const std::string STARS = "*******************************************";

void bench_boot(const vb::Image &img) {
    vb::Board b;
    b.load(img, vb::Boot::Reset);
    const std::string end = "\n" + STARS + "\n";
    Figures f = measure(b, [&] {
        bool ok = b.run_until(
            [&] { return b.console().find(end, STARS.size()) != std::string::npos && b.uart().tx_idle(); },
            vb::seconds(2));
        if (!ok) fail("the banner did not end within 2 s of virtual time");
    });
    print("boot", f);
}

void bench_main(const vb::Image &img, const std::string &scenario_dir) {
    vb::Board b;
    b.load(img, vb::Boot::Reset);
    vb::WallpaperPlacement placed = vb::place_wallpapers(b, vb::default_wallpaper_dir(), {});
    if (!placed.ok) fail(placed.error);
    vb::scenario::Result r;
    Figures reach = measure(b, [&] { r = vb::scenario::run_file(b, scenario_dir + "/reach_main_screen.yaml"); });
    if (!r.ok) fail("reach_main_screen.yaml: " + r.message);
    print("reach", reach);
    Figures f = measure(b, [&] {
        if (b.run_for(vb::seconds(10)) != vb::Stop::Time) fail("the main loop stopped: " + b.halted());
    });
    print("main", f);
}

// Free SDRAM above the image and below the stacks.
constexpr std::uint32_t SCRATCH = 0x0c700000;

// A board after a loader start with the system and the timers set up, the processor parked in a
// `b .` between the calls (so that running the board does not run main).
void ready(vb::Board &b, const vb::Image &img) {
    b.load(img, vb::Boot::Loader);
    call(b, "sys_init", {}, vb::seconds(2));
    call(b, "timers_init", {}, vb::seconds(2));
    b.write32(SCRATCH, 0xeafffffe);
    b.set_reg(vb::PC, SCRATCH);
    if (!b.run_until([&] { return b.uart().tx_idle(); }, vb::ms(500))) fail("the banner did not drain");
}

void bench_delay(const vb::Image &img) {
    vb::Board b;
    ready(b, img);
    print("delay", measure(b, [&] { call(b, "sw_delay_s", {2}, vb::seconds(4)); }));
}

void bench_uart(const vb::Image &img) {
    vb::Board b;
    ready(b, img);
    std::string text;
    while (text.size() < 8192) text += "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.\n";
    const std::uint32_t at = SCRATCH + 16;
    if (!b.write_memory(at, text.c_str(), text.size() + 1)) fail("no room for the text");
    std::size_t mark = b.console().size();
    print("uart", measure(b, [&] {
              call(b, "uart0_puts", {at}, vb::seconds(5));
              if (!b.run_until([&] { return b.uart().tx_idle(); }, vb::seconds(1))) fail("the text did not drain");
          }));
    if (b.console().substr(mark) != text) fail("the console did not receive the text as sent");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: vboard-bench IMAGE [SCENARIO_DIR]\n");
        return 1;
    }
    try {
        vb::Image img = vb::Image::load_file(argv[1]);
        std::string scenario_dir = argc > 2 ? argv[2] : QARN_SCENARIO_DIR;
        bench_boot(img);
        bench_main(img, scenario_dir);
        bench_delay(img);
        bench_uart(img);
    } catch (const std::exception &e) {
        fail(e.what());
    }
    return 0;
}
