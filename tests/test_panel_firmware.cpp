// The firmware's display through the virtual panel: what the driver draws is what the panel
// shows, the output switch, and the vboard program's screenshot and wallpaper options.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "machine/wallpaper.h"
#include "devices/lcd.h"
#include "test_lcd_frame.h"

namespace {

using namespace lcdtest;
using vb::Lcd;
namespace fs = std::filesystem;

class PanelFirmware : public LcdFirmwareTest {
public:
    std::vector<std::uint8_t> panel() { return board().device<Lcd>()->panel(); }
    // The panel as the frame buffer says it should look: level g at 255 - 17 g.
    std::vector<std::uint8_t> expected_panel() {
        const Frame s = screen();
        std::vector<std::uint8_t> v(W * H);
        for (int i = 0; i < W * H; ++i) v[i] = static_cast<std::uint8_t>(255 - 17 * s.level[i]);
        return v;
    }
};

TEST_F(PanelFirmware, WhatTheDriverDrawsIsWhatThePanelShows) {
    call("lcd_init");
    call("lcd_on");
    call("lcd_clear");
    for (std::uint32_t g = 0; g < 16; ++g) call("lcd_draw_hline", {g * 20, g * 20 + 19, 0, g, 60});
    call("lcd_draw_box", {10, 80, 310, 230, BLACK, 5});
    draw_text("lcd_puts", 20, 100, BLACK, "Distancia: 12.345 Km");
    draw_text("lcd_puts_x2", 20, 130, DARKGRAY, "27 Km/h");
    call("lcd_putpixel", {319, 239, BLACK});
    EXPECT_TRUE(panel() == expected_panel());
    EXPECT_EQ(panel()[0], 255);
    EXPECT_EQ(panel()[319], 0);
    EXPECT_TRUE(core().reports().empty()) << core().reports().front();
}

TEST_F(PanelFirmware, OutputOffShowsNothingUntilSwitchedOnAgain) {
    call("lcd_init");
    call("lcd_draw_box", {0, 0, 319, 239, BLACK, 3});
    const std::vector<std::uint8_t> blank(W * H, 255);
    EXPECT_TRUE(panel() == blank) << "after lcd_init the output is off";
    call("lcd_on");
    EXPECT_TRUE(panel() == expected_panel());
    call("lcd_off");
    EXPECT_TRUE(panel() == blank);
    call("lcd_on");
    call("lcd_init");
    EXPECT_TRUE(panel() == blank);
}

TEST_F(PanelFirmware, BuiltPicturesArePlacedAtTheirAddresses) {
    const auto placed = vb::place_wallpapers(board(), qarn::wallpaper_dir(), {});
    ASSERT_TRUE(placed.ok) << placed.error;
    EXPECT_TRUE(placed.warnings.empty()) << placed.warnings.front();
    for (const auto &w : vb::WALLPAPERS) {
        std::ifstream in(fs::path(qarn::wallpaper_dir()) / (std::string(w.name) + ".bmp"), std::ios::binary);
        const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(file.empty()) << w.name;
        EXPECT_TRUE(bytes(w.address, file.size()) == file) << w.name;
    }
}

// The vboard program, run as a user would.
class VboardProgram : public ::testing::Test {
public:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qarn-vboard-lcd-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    struct Run {
        int status;
        std::string err;
    };
    Run vboard(const std::string &args) {
        const fs::path err = dir / "stderr.txt";
        const std::string cmd = "'" + qarn::vboard_path() + "' " + args + " '" + qarn::elf_path() + "' >/dev/null 2>'" +
                                err.string() + "'";
        const int rc = std::system(cmd.c_str());
        std::ifstream in(err);
        return {WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, std::string((std::istreambuf_iterator<char>(in)), {})};
    }
    std::string file(const std::string &name, const std::string &content) {
        std::ofstream(dir / name, std::ios::binary) << content;
        return (dir / name).string();
    }
    fs::path dir;
};

TEST_F(VboardProgram, ScreenshotAtTheEndOfTheRun) {
    for (const char *name : {"end.pgm", "end.png"}) {
        const fs::path shot = dir / name;
        const Run r = vboard("--until 0.05 --screenshot '" + shot.string() + "'");
        EXPECT_EQ(r.status, 0) << r.err;
        std::ifstream in(shot, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        if (std::string(name).ends_with(".pgm")) {
            EXPECT_EQ(bytes.substr(0, 15), "P5\n320 240\n255\n");
            EXPECT_EQ(bytes.size(), 15u + 320 * 240);
        } else {
            EXPECT_EQ(bytes.substr(1, 3), "PNG");
        }
    }
    const Run r = vboard("--until 0.01 --screenshot '" + (dir / "no/such/dir/x.png").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no/such/dir/x.png"), std::string::npos) << r.err;
}

TEST_F(VboardProgram, BadWallpaperIsOneLineAndANonZeroExit) {
    std::string bmp(118 + 38400, '\0');
    bmp[0] = 'B', bmp[1] = 'M', bmp[10] = 118, bmp[14] = 40;
    bmp[18] = char(320 & 0xff), bmp[19] = char(320 >> 8), bmp[22] = char(240), bmp[26] = 1, bmp[28] = 4;
    std::string eight = bmp;
    eight[28] = 8;
    std::string rle = bmp;
    rle[30] = 2;
    struct Case {
        std::string arg, named;
    };
    const Case cases[] = {
        {"MENU=" + (dir / "missing.bmp").string(), "missing.bmp"},
        {"LOGO=" + file("readme.bmp", "not a picture at all"), "readme.bmp"},
        {"EXTRA=" + file("eight.bmp", eight), "eight.bmp"},
        {"CRONO=" + file("rle.bmp", rle), "rle.bmp"},
        {"PREMIO=" + file("short.bmp", bmp.substr(0, 30000)), "short.bmp"},
        {"PORTADA=" + file("good.bmp", bmp), "PORTADA"},
    };
    for (const auto &c : cases) {
        const Run r = vboard("--until 0.01 --wallpaper '" + c.arg + "'");
        EXPECT_EQ(r.status, 1) << c.arg;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    const Run ok = vboard("--until 0.01 --wallpaper 'MENU=" + file("good.bmp", bmp) + "'");
    EXPECT_EQ(ok.status, 0) << ok.err;
}

}  // namespace
