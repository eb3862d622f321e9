// Animated GIF recordings: the writer's frames, delays, palette and changed rectangles as a
// decoder sees them, and the panel recorder on the firmware booting from reset.
#include <gif_lib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <filesystem>

#include "app/record/gif.h"
#include "core/random.h"
#include "devices/lcd.h"
#include "harness.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

// A GIF as a viewer plays it: the canvas after each frame, and how long each frame stands.
struct Decoded {
    int width = 0, height = 0;
    std::vector<GifColorType> palette;
    std::vector<std::vector<std::uint8_t>> canvases;
    std::vector<int> delays_cs;
    std::vector<std::array<int, 4>> rects;  // left, top, width, height
    bool loops = false;
};

Decoded decode(const std::string &path) {
    int err = 0;
    GifFileType *g = DGifOpenFileName(path.c_str(), &err);
    if (!g) throw HarnessError(path + ": " + GifErrorString(err));
    if (DGifSlurp(g) != GIF_OK) {
        std::string why = GifErrorString(g->Error);
        DGifCloseFile(g, &err);
        throw HarnessError(path + ": " + why);
    }
    Decoded d;
    d.width = g->SWidth;
    d.height = g->SHeight;
    if (g->SColorMap) d.palette.assign(g->SColorMap->Colors, g->SColorMap->Colors + g->SColorMap->ColorCount);
    // The looping extension stands before the first frame (the decoder files it with that frame).
    auto look_for_loop = [&](int n, const ExtensionBlock *blocks) {
        for (int i = 0; i < n; ++i)
            if (blocks[i].Function == APPLICATION_EXT_FUNC_CODE && blocks[i].ByteCount == 11 &&
                std::memcmp(blocks[i].Bytes, "NETSCAPE2.0", 11) == 0)
                d.loops = true;
    };
    look_for_loop(g->ExtensionBlockCount, g->ExtensionBlocks);
    if (g->ImageCount > 0) look_for_loop(g->SavedImages[0].ExtensionBlockCount, g->SavedImages[0].ExtensionBlocks);
    std::vector<std::uint8_t> canvas(std::size_t(d.width) * d.height, 0);
    for (int i = 0; i < g->ImageCount; ++i) {
        const SavedImage &im = g->SavedImages[i];
        const GifImageDesc &r = im.ImageDesc;
        for (int y = 0; y < r.Height; ++y)
            for (int x = 0; x < r.Width; ++x)
                canvas[std::size_t(r.Top + y) * d.width + r.Left + x] = im.RasterBits[y * r.Width + x];
        d.canvases.push_back(canvas);
        d.rects.push_back({r.Left, r.Top, r.Width, r.Height});
        GraphicsControlBlock gcb{};
        DGifSavedExtensionToGCB(g, i, &gcb);
        d.delays_cs.push_back(gcb.DelayTime);
    }
    DGifCloseFile(g, &err);
    return d;
}

struct TempFile {
    std::string path;
    explicit TempFile(const char *ext) {
        std::string t = (fs::temp_directory_path() / "qarn-rec-XXXXXX").string();
        int fd = mkstemp(t.data());
        if (fd < 0) throw HarnessError("mkstemp");
        close(fd);
        fs::remove(t);
        path = t + ext;
    }
    ~TempFile() {
        std::error_code ec;
        fs::remove(path, ec);
    }
};

TEST(RecordGif, FramesOnlyOnChangeWithTheirDurationsAndChangedRectangles) {
    constexpr unsigned W = 8, H = 4;
    auto picture = [](std::initializer_list<std::pair<unsigned, std::uint8_t>> dots) {
        std::vector<std::uint8_t> p(W * H, 0);
        for (auto [i, v] : dots) p[i] = v;
        return p;
    };
    const auto a = picture({}), b = picture({{W * 1 + 2, 15}, {W * 2 + 5, 7}}), c = picture({{W * 1 + 2, 15}});
    // (picture, time): equal pictures in a row make one frame; the last stands until close.
    const std::vector<std::pair<std::vector<std::uint8_t>, vb::vtime>> added = {
        {a, 0}, {a, vb::ms(100)}, {b, vb::ms(200)}, {b, vb::ms(300)}, {c, vb::ms(450)}, {a, vb::ms(1005)},
    };
    TempFile f(".gif");
    vb::GifWriter w;
    std::string error;
    ASSERT_TRUE(w.open(f.path, W, H, error)) << error;
    for (const auto &[p, t] : added) w.add(p, t);
    EXPECT_EQ(w.close(vb::ms(1205)), "");

    const Decoded d = decode(f.path);
    EXPECT_EQ(d.width, int(W));
    EXPECT_EQ(d.height, int(H));
    EXPECT_TRUE(d.loops);
    ASSERT_EQ(d.palette.size(), 16u);
    for (unsigned g = 0; g < 16; ++g) {
        EXPECT_EQ(d.palette[g].Red, 255 - 17 * g) << g;
        EXPECT_EQ(d.palette[g].Green, d.palette[g].Red);
        EXPECT_EQ(d.palette[g].Blue, d.palette[g].Red);
    }
    ASSERT_EQ(d.canvases.size(), 4u);
    EXPECT_EQ(d.canvases[0], a);
    EXPECT_EQ(d.canvases[1], b);
    EXPECT_EQ(d.canvases[2], c);
    EXPECT_EQ(d.canvases[3], a);
    // a 0-200 ms, b 200-450 ms, c 450-1005 ms (rounded on the time from the start), a until 1205.
    EXPECT_EQ(d.delays_cs, (std::vector<int>{20, 25, 56, 20}));
    // After the first (whole) frame only the rectangle that changed is stored.
    EXPECT_EQ(d.rects[0], (std::array<int, 4>{0, 0, int(W), int(H)}));
    EXPECT_EQ(d.rects[1], (std::array<int, 4>{2, 1, 4, 2}));
    EXPECT_EQ(d.rects[2], (std::array<int, 4>{5, 2, 1, 1}));
    EXPECT_EQ(d.rects[3], (std::array<int, 4>{2, 1, 1, 1}));
}

TEST(RecordGif, AFrameLongerThanAGifDelayIsHeldByFurtherFrames) {
    TempFile f(".gif");
    vb::GifWriter w;
    std::string error;
    ASSERT_TRUE(w.open(f.path, 2, 2, error)) << error;
    const std::vector<std::uint8_t> a{1, 2, 3, 4};
    w.add(a, 0);
    EXPECT_EQ(w.close(vb::seconds(1000)), "");  // 100000 cs, more than 65535
    const Decoded d = decode(f.path);
    int total = 0;
    for (int cs : d.delays_cs) {
        EXPECT_LE(cs, 65535);
        total += cs;
    }
    EXPECT_EQ(total, 100000);
    EXPECT_GE(d.canvases.size(), 2u);
    for (const auto &c : d.canvases) EXPECT_EQ(c, a);
}

TEST(RecordGif, UnwritableFileIsOneLineNamingIt) {
    vb::GifWriter w;
    std::string error;
    EXPECT_FALSE(w.open("/nonexistent-dir/x.gif", 4, 4, error));
    EXPECT_NE(error.find("/nonexistent-dir/x.gif"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

// A write that fails says the system's reason in our words, at the start (a full device behind
// a link, which stays) or later (a file-size limit reached by the frames, said at close).
TEST(RecordGif, AFailedWriteSaysTheSystemsReasonAndLeavesALinkAlone) {
    const fs::path dir = fs::temp_directory_path() / ("qarn-gif-full-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string link = (dir / "full.gif").string();
    fs::create_symlink("/dev/full", link);
    vb::GifWriter w;
    std::string error;
    EXPECT_FALSE(w.open(link, 4, 4, error));
    EXPECT_EQ(error, link + ": cannot write: No space left on device");
    EXPECT_TRUE(fs::is_symlink(link));

    const std::string big = (dir / "big.gif").string();
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = before;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    vb::GifWriter g;
    const bool opened = g.open(big, 64, 64, error);
    std::vector<std::uint8_t> frame(64 * 64);
    vb::Random r{7};
    for (unsigned i = 0; opened && i < 40; ++i) {
        for (auto &p : frame) p = static_cast<std::uint8_t>(r.below(16));
        g.add(frame, vb::ms(20) * i);
    }
    const std::string closed = opened ? g.close(vb::seconds(1)) : error;
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_TRUE(opened) << error;
    EXPECT_EQ(closed, big + ": cannot write: File too large");
    fs::remove_all(dir);
}

// The firmware from reset: the panel goes from blank to the calibration prompt. The recording
// has the panel's size, more than one frame, lasts as long as the run, and its last picture is
// what the panel shows at the end.
TEST(RecordGif, PanelRecorderFollowsTheFirmwareFromReset) {
    Firmware fw(vb::Boot::Reset);
    TempFile f(".gif");
    vb::PanelRecorder rec(fw.board(), f.path);
    fw.run_for(vb::ms(1500));
    EXPECT_EQ(rec.finish(), "");

    const Decoded d = decode(f.path);
    EXPECT_EQ(d.width, 320);
    EXPECT_EQ(d.height, 240);
    ASSERT_EQ(d.palette.size(), 16u);
    ASSERT_GT(d.canvases.size(), 1u);
    int total = 0;
    for (int cs : d.delays_cs) {
        EXPECT_GE(cs, 10);  // never faster than the 100 ms sampling
        total += cs;
    }
    EXPECT_EQ(total, 150);
    EXPECT_EQ(d.canvases.front(), std::vector<std::uint8_t>(320 * 240, 0));  // blank: white
    const std::vector<std::uint8_t> panel = fw.board().device<vb::Lcd>()->panel();
    std::vector<std::uint8_t> levels(panel.size());
    for (std::size_t i = 0; i < panel.size(); ++i) levels[i] = vb::GifWriter::level_of(panel[i]);
    EXPECT_EQ(d.canvases.back(), levels);
    EXPECT_EQ(levels[0], 15);  // the calibration's first marker, black, at the top-left corner
}

// The samples are events on the board's clock: the firmware runs exactly as without them.
TEST(RecordGif, RecordingLeavesTheRunAsItWas) {
    Firmware plain(vb::Boot::Reset), recorded(vb::Boot::Reset);
    TempFile f(".gif");
    vb::PanelRecorder rec(recorded.board(), f.path, vb::ms(7));  // off the firmware's own periods
    plain.run_for(vb::ms(1500));
    recorded.run_for(vb::ms(1500));
    EXPECT_EQ(rec.finish(), "");
    EXPECT_EQ(recorded.core().instructions(), plain.core().instructions());
    EXPECT_EQ(recorded.core().cycles(), plain.core().cycles());
    EXPECT_EQ(recorded.console(), plain.console());
}

}  // namespace
}  // namespace qarn
