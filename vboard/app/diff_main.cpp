// vboard-diff: two builds of the firmware on one scenario, and the first moment they differ.
//
//   vboard-diff --script FILE.yaml A.elf B.elf [--out DIR] [--every DURATION]
//
// Both images run the scenario side by side on the virtual board (each with the wallpapers the
// build made), the inputs reaching both at the same virtual times, compared every DURATION of
// virtual time (default 1ms): the panel, the named figures, the console, and the lines of the
// value-change dump. The first difference is said with the step it happened in, and the two
// panels at that moment are written to DIR (default out/diff): a.png and b.png.
//
// Exit status: 0 no difference (through the last step), 1 bad command line or image, 2 the builds
// differ.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/board_diff.h"
#include "app/scenario/scenario.h"
#include "machine/board.h"
#include "machine/image.h"
#include "machine/wallpaper.h"

namespace {

int usage(const std::string &why) {
    std::fprintf(stderr, "vboard-diff: %s\nusage: vboard-diff --script FILE.yaml A.elf B.elf [--out DIR] [--every DURATION]\n",
                 why.c_str());
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    std::string script;
    std::vector<std::string> images;
    vb::DiffOptions opt;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error(a + " needs a value");
            return argv[++i];
        };
        try {
            if (a == "--script") script = value();
            else if (a == "--out") opt.out_dir = value();
            else if (a == "--every") opt.quantum = vb::scenario::parse_duration(value());
            else if (a == "--help" || a == "-h") return usage("two builds of the firmware on one scenario"), 0;
            else if (a.rfind("--", 0) == 0) return usage("unknown option " + a);
            else images.push_back(a);
        } catch (const std::exception &e) {
            return usage(a + ": " + e.what());
        }
    }
    if (script.empty()) return usage("--script FILE.yaml is needed");
    if (images.size() != 2) return usage("two images are needed, A and B");
    if (opt.quantum == 0) return usage("--every: a duration above 0");
    vb::scenario::Scenario sc;
    try {
        sc = vb::scenario::parse_file(script);
    } catch (const vb::scenario::Error &e) {
        std::fprintf(stderr, "vboard-diff: %s\n", e.what());
        return 1;
    }
    vb::Board a, b;
    for (std::size_t i = 0; i < 2; ++i) {
        vb::Board &board = i == 0 ? a : b;
        try {
            board.load(vb::Image::load_file(images[i]), vb::Boot::Reset);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vboard-diff: %s\n", e.what());
            return 1;
        }
        vb::WallpaperPlacement placed = vb::place_wallpapers(board, vb::default_wallpaper_dir(), {});
        if (!placed.ok) {
            std::fprintf(stderr, "vboard-diff: %s\n", placed.error.c_str());
            return 1;
        }
    }
    vb::DiffResult d = vb::diff_run(a, b, sc, opt);
    std::printf("%s\n", d.message.c_str());
    return d.differ ? 2 : 0;
}
