// The wallpaper converter qarn-wallpaper, run as the build runs it, on small pictures made here.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "test_wallpapers_png.h"

using namespace wallpaper_test;
namespace fs = std::filesystem;

namespace {

class WallpaperConverter : public testing::Test {
protected:
    void SetUp() override {
        WALLPAPER_TEST_NEEDS(QARN_WALLPAPER_TOOL);
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() /
               ("qarn-wallpaper-" + std::to_string(getpid()) + "-" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    std::string path(const std::string &name) const { return (dir_ / name).string(); }

    struct Run {
        int status;
        std::string err;
    };
    Run run(const std::vector<std::string> &args) const {
        std::string cmd = "'" QARN_WALLPAPER_TOOL "'";
        for (const std::string &a : args) cmd += " '" + a + "'";
        cmd += " 2>'" + path("stderr") + "'";
        const int raw = std::system(cmd.c_str());
        const std::vector<uint8_t> err = read_bytes(path("stderr"));
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, std::string(err.begin(), err.end())};
    }

    // A 320x240 grey picture from a function of the pixel position.
    std::string grey_png(const std::string &name, const std::function<uint8_t(int, int)> &f) const {
        std::vector<uint8_t> px(size_t(kWidth) * kHeight);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) px[size_t(y) * kWidth + x] = f(x, y);
        write_png(path(name), kWidth, kHeight, PNG_FORMAT_GRAY, px);
        return path(name);
    }

    // Converts `png` and gives the palette index of every pixel (rows top to bottom), read back
    // through the firmware's copy: the panel shows grey level 15 - index.
    Picture convert(const std::string &png, bool dither) const {
        std::vector<std::string> args;
        if (dither) args.push_back("--dither");
        args.push_back(png);
        args.push_back(path("out.bmp"));
        const Run r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        Picture p = panel_levels(read_bytes(path("out.bmp")));
        for (uint8_t &v : p.pixels) v = uint8_t(15 - v);
        return p;
    }

    fs::path dir_;
};

// Orientation and nibble order, checked on the raw bytes: the top row of the picture is the last
// row stored, and the left pixel of a pair is the high nibble. Black is index 0, white 15.
TEST_F(WallpaperConverter, StoresRowsBottomUpWithTheLeftPixelInTheHighNibble) {
    const std::string png = grey_png("in.png", [](int x, int y) -> uint8_t {
        if (y == 0 && x < 2) return x == 0 ? 0 : 17;   // top-left: indices 0, 1
        if (y == 239 && x == 319) return 0;           // bottom-right: index 0
        return 255;
    });
    ASSERT_EQ(run({png, path("out.bmp")}).status, 0);
    const std::vector<uint8_t> b = read_bytes(path("out.bmp"));
    ASSERT_EQ(b.size(), 118u + 38400u);
    EXPECT_EQ(b[118 + 239 * 160 + 0], 0x01) << "top-left pair, last stored row";
    EXPECT_EQ(b[118 + 239 * 160 + 1], 0xff);
    EXPECT_EQ(b[118 + 159], 0xf0) << "bottom-right pair, first stored row";
    EXPECT_EQ(b[118 + 0], 0xff);
}

// Brightness to index by plain rounding to the nearest of the sixteen levels 17 v, with
// transparency counting as white and colour pictures taken by their brightness.
TEST_F(WallpaperConverter, RoundsBrightnessToTheNearestLevel) {
    struct Case { uint8_t l; uint8_t index; };
    const Case cases[] = {{0, 0}, {8, 0}, {9, 1}, {17, 1}, {25, 1}, {26, 2}, {119, 7},
                          {127, 7}, {128, 8}, {229, 13}, {230, 14}, {246, 14}, {247, 15}, {255, 15}};
    const std::string png = grey_png("in.png", [&](int x, int) -> uint8_t {
        return x / 8 < int(std::size(cases)) ? cases[x / 8].l : 255;
    });
    const Picture idx = convert(png, false);
    for (size_t i = 0; i < std::size(cases); ++i)
        for (int y : {0, 117, 239}) EXPECT_EQ(idx.at(int(i) * 8 + 3, y), cases[i].index) << "L " << int(cases[i].l);

    // Grey and alpha: black at alpha 0, 85, 255 over white; an RGB grey.
    std::vector<uint8_t> ga(size_t(kWidth) * kHeight * 2, 0);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) ga[2 * (size_t(y) * kWidth + x) + 1] = x < 100 ? 0 : x < 200 ? 85 : 255;
    write_png(path("ga.png"), kWidth, kHeight, PNG_FORMAT_GA, ga);
    const Picture a = convert(path("ga.png"), false);
    EXPECT_EQ(a.at(50, 120), 15) << "transparent is white";
    EXPECT_EQ(a.at(150, 120), 10) << "a third of black over white is brightness 170";
    EXPECT_EQ(a.at(250, 120), 0) << "opaque black";

    write_png(path("rgb.png"), kWidth, kHeight, PNG_FORMAT_RGB, std::vector<uint8_t>(size_t(kWidth) * kHeight * 3, 136));
    const Picture rgb = convert(path("rgb.png"), false);
    EXPECT_EQ(rgb.at(0, 0), 8);
    EXPECT_EQ(rgb.at(319, 239), 8);
}

// The dither: a brightness between two levels becomes a mix of just those two levels whose mean
// follows the brightness; a brightness on a level stays flat; an edge is rounded, not dotted.
TEST_F(WallpaperConverter, DitherMixesNeighbouringLevelsInShadingOnly) {
    // A slow ramp from black to white across the width.
    const auto ramp = [](int x, int) -> uint8_t { return uint8_t((x * 255 + 159) / 319); };
    const Picture d = convert(grey_png("ramp.png", ramp), true);
    double worst = 0;
    for (int bx = 0; bx + 4 <= kWidth; bx += 4)
        for (int by = 0; by < kHeight; by += 4) {
            double got = 0, want = 0;
            for (int y = by; y < by + 4; ++y)
                for (int x = bx; x < bx + 4; ++x) {
                    const double l = ramp(x, y) / 17.0;
                    ASSERT_TRUE(d.at(x, y) == std::floor(l) || d.at(x, y) == std::ceil(l))
                        << "x " << x << " y " << y << ": index " << int(d.at(x, y)) << " for " << l;
                    got += d.at(x, y);
                    want += l;
                }
            worst = std::max(worst, std::abs(got - want) / 16);
        }
    EXPECT_LT(worst, 0.15) << "a 4x4 block's mean level strays from the ramp";
    const Picture plain = convert(grey_png("ramp.png", ramp), false);
    EXPECT_NE(plain.pixels, d.pixels);

    // Flat areas on exact levels, split by a hard edge: identical to plain rounding.
    const auto flats = [](int x, int y) -> uint8_t { return uint8_t(17 * ((x / 20 + y / 60) % 16)); };
    EXPECT_EQ(convert(grey_png("flat.png", flats), true).pixels, convert(grey_png("flat.png", flats), false).pixels);

    // A column halfway between two levels (as antialiasing leaves at the rim of a shape) between
    // black and white stays one solid level.
    const Picture edge = convert(grey_png("edge.png", [](int x, int) -> uint8_t {
        return x < 100 ? 0 : x == 100 ? 128 : 255;
    }), true);
    for (int y = 0; y < kHeight; ++y) ASSERT_EQ(edge.at(100, y), 8) << "y " << y;
}

// Bad input: one line naming the file, exit status 1, and no output left behind.
TEST_F(WallpaperConverter, RejectsBadInputWithOneLineNamingTheFile) {
    const std::vector<uint8_t> white(size_t(321) * 240, 255);
    write_png(path("wide.png"), 321, 240, PNG_FORMAT_GRAY, white);
    write_png(path("short.png"), 320, 239, PNG_FORMAT_GRAY, std::vector<uint8_t>(size_t(320) * 239, 255));
    { std::ofstream(path("text.png")) << "not a picture\n"; }
    const std::string good = grey_png("good.png", [](int, int) -> uint8_t { return 255; });

    struct Case { std::string in, out, named, says; };
    const Case cases[] = {
        {path("missing.png"), path("out.bmp"), path("missing.png"), "no such file"},
        {path("text.png"), path("out.bmp"), path("text.png"), "PNG"},
        {path("wide.png"), path("out.bmp"), path("wide.png"), "321x240"},
        {path("short.png"), path("out.bmp"), path("short.png"), "320x239"},
        {good, path("no/such/dir/out.bmp"), path("no/such/dir/out.bmp"), "cannot write"},
    };
    for (const Case &c : cases) {
        const Run r = run({c.in, c.out});
        EXPECT_EQ(r.status, 1) << c.in;
        EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line: " << r.err;
        EXPECT_NE(r.err.find(c.named + ":"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(c.out)) << c.out;
        EXPECT_FALSE(fs::exists(c.out + ".part")) << c.out;
    }
    EXPECT_EQ(run({good}).status, 2) << "usage";
}

// The preview shows what the panel shows: index v as brightness 17 v; --panel adds the cleared
// right part and the two frames of the live panel; a file that is no wallpaper is refused.
TEST_F(WallpaperConverter, PreviewShowsThePanel) {
    const std::string png = grey_png("in.png", [](int x, int y) -> uint8_t { return uint8_t(17 * ((x + y) % 16)); });
    ASSERT_EQ(run({png, path("w.bmp")}).status, 0);
    ASSERT_EQ(run({"--preview", path("w.bmp"), path("p.png")}).status, 0);
    EXPECT_EQ(read_png(path("p.png")).pixels, read_png(png).pixels);

    ASSERT_EQ(run({"--preview", "--panel", path("w.bmp"), path("q.png")}).status, 0);
    const Picture q = read_png(path("q.png"));
    struct Case { int x, y; uint8_t l; };
    const Case cases[] = {{165, 100, uint8_t(17 * ((165 + 100) % 16))}, {166, 100, 255}, {168, 8, 255},
                          {170, 10, 0}, {174, 14, 0}, {175, 15, 255}, {310, 230, 0}, {305, 100, 255},
                          {240, 170, 0}, {240, 174, 0}, {240, 175, 255}, {240, 165, 255}, {240, 169, 255},
                          {319, 239, 255}};
    for (const Case &c : cases) EXPECT_EQ(q.at(c.x, c.y), c.l) << c.x << "," << c.y;

    std::vector<uint8_t> b = read_bytes(path("w.bmp"));
    b[30] = 2;   // compressed
    { std::ofstream(path("rle.bmp"), std::ios::binary).write(reinterpret_cast<char *>(b.data()), std::streamsize(b.size())); }
    b[30] = 0;
    b.resize(118 + 38399);
    { std::ofstream(path("cut.bmp"), std::ios::binary).write(reinterpret_cast<char *>(b.data()), std::streamsize(b.size())); }
    for (const char *bad : {"rle.bmp", "cut.bmp", "in.png"}) {
        const Run r = run({"--preview", path(bad), path("x.png")});
        EXPECT_EQ(r.status, 1) << bad;
        EXPECT_NE(r.err.find(path(bad) + ":"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(path("x.png"))) << bad;
    }
}

}  // namespace
