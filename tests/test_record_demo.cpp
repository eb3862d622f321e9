// The headless demo through the vboard program: a short scenario in sections gives one picture
// per section, the GIF of the run, the console log and the summary; the progress is plain lines
// when standard error is no terminal; a failing step fails the run and the summary says so.
// --record and --vcd work on the same run.
#include <fcntl.h>
#include <gif_lib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/scenario/demo.h"
#include "app/scenario/scenario.h"
#include "harness.h"
#include "test_wallpapers_png.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

ProgramRun vboard(const Scratch &s, const std::vector<std::string> &args) { return run_vboard(args, &s); }

int gif_frames(const fs::path &p, int &width, int &height) {
    int err = 0;
    GifFileType *g = DGifOpenFileName(p.c_str(), &err);
    if (!g) return -1;
    int n = DGifSlurp(g) == GIF_OK ? g->ImageCount : -1;
    width = g->SWidth;
    height = g->SHeight;
    DGifCloseFile(g, &err);
    return n;
}

// From reset: the calibration's first prompt (its marker at the top-left), touched; then the
// second prompt. Two sections, so two pictures.
constexpr const char *SHORT_RIDE = R"(# A short demo.
# --- calibration prompt: the first marker, touched
- wait-pixel: {x: 0, y: 0, grey: 15, timeout: 5s}
- touch: {x: 1, y: 1}
# --- second marker ---
- wait-pixel: {x: 319, y: 239, grey: 15, timeout: 3s}
- wait: 200ms
)";

TEST(RecordDemo, ShortRideLeavesPicturesGifConsoleAndSummary) {
    Scratch s;
    const std::string ride = s.file("ride.yaml", SHORT_RIDE);
    const fs::path out = s.dir / "out";
    fs::create_directories(out);
    std::ofstream(out / "07-stale.png") << "from an earlier demo";
    const ProgramRun r = vboard(s, {"--demo", ride, "--out", out.string(), "--record", (s.dir / "rec.gif").string(),
                             "--vcd", (s.dir / "run.vcd").string(), elf_path()});
    ASSERT_EQ(r.status, 0) << r.err;

    // Progress: one plain line per step, no carriage returns.
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    EXPECT_NE(r.err.find("demo: [  1/4]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("demo: [  4/4]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ride.yaml:4  touch: {x: 1, y: 1}"), std::string::npos) << r.err;

    // The pictures: named by section; the first taken just before the touch (the marker shows),
    // the second at the end (the second marker shows); the stale one is gone.
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(out)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (std::vector<std::string>{"01-calibration-prompt.png", "02-second-marker.png", "console.log",
                                               "ride.gif", "summary.json", "summary.txt"}));
    const wallpaper_test::Picture first = wallpaper_test::read_png((out / "01-calibration-prompt.png").string());
    ASSERT_EQ(first.width, 320);
    ASSERT_EQ(first.height, 240);
    EXPECT_EQ(first.at(0, 0), 0);
    EXPECT_EQ(first.at(319, 239), 255);
    const wallpaper_test::Picture second = wallpaper_test::read_png((out / "02-second-marker.png").string());
    EXPECT_EQ(second.at(319, 239), 0);

    int w = 0, h = 0;
    EXPECT_GT(gif_frames(out / "ride.gif", w, h), 1);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_GT(gif_frames(s.dir / "rec.gif", w, h), 1);

    // The console as it went (also on standard output), and the summary (also printed).
    const std::string console = slurp(out / "console.log");
    EXPECT_NE(console.find("Qarn Firmware"), std::string::npos);
    EXPECT_EQ(r.out.find(console), 0u);
    const std::string summary = slurp(out / "summary.txt");
    EXPECT_NE(summary.find("every step held (4 of 4 steps"), std::string::npos) << summary;
    EXPECT_NE(summary.find("trip distance    0.000 km"), std::string::npos) << summary;
    EXPECT_NE(summary.find("top speed        0 km/h"), std::string::npos) << summary;
    EXPECT_NE(r.out.find(summary), std::string::npos);

    const std::string vcd = slurp(s.dir / "run.vcd");
    EXPECT_NE(vcd.find("$enddefinitions $end"), std::string::npos);
    EXPECT_NE(vcd.find("touch_line $end"), std::string::npos);
}

TEST(RecordDemo, FailingStepFailsTheRunAndTheSummarySaysWhich) {
    Scratch s;
    const std::string ride = s.file("bad.yaml", "# --- start\n- wait: 100ms\n- expect: {led: right, lit: true}\n");
    const ProgramRun r = vboard(s, {"--demo", ride, "--out", (s.dir / "out").string(), elf_path()});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::string summary = slurp(s.dir / "out" / "summary.txt");
    EXPECT_NE(summary.find("FAILED (1 of 2 steps"), std::string::npos) << summary;
    EXPECT_NE(summary.find("bad.yaml:3"), std::string::npos) << summary;
    EXPECT_TRUE(fs::exists(s.dir / "out" / "ride.gif"));
}

// `make run` plays it: a malformed step or a lost include would only show there.
TEST(RecordDemo, DemoRideIsWellFormed) {
    const auto sc = vb::scenario::parse_file(tests_dir() + "/scenarios/demo_ride.yaml");
    EXPECT_GT(sc.steps.size(), 40u);
}

// Each step's section is the heading above it in its own file, however far above: a long ride
// (here 60,000 steps under one heading) is laid out in sections once, line by line, not by
// looking upwards from every step. Steps above any heading, and an included file's, are named
// by their file and line.
TEST(RecordDemo, EveryStepOfALongRideIsInTheSectionOfTheHeadingAboveIt) {
    Scratch s;
    constexpr unsigned LONG = 60000;
    std::string ride = "- wait: 1ms\n# --- long stretch: many small waits\n- include: part.yaml\n";
    for (unsigned i = 0; i < LONG; ++i) ride += "- wait: 1us\n";
    ride += "# not a heading\n# --- last ---\n- key: 1\n";
    s.file("part.yaml", "- wait: 2ms\n");
    const auto sc = vb::scenario::parse_file(s.file("long.yaml", ride));
    ASSERT_EQ(sc.steps.size(), LONG + 3);
    Firmware fw(vb::Boot::Reset);
    vb::DemoOptions opt;
    opt.out_dir = s.dir / "out";
    vb::Demo demo(fw.board(), sc, opt);
    EXPECT_EQ(demo.section_of(sc.steps[0]), "long-1");
    EXPECT_EQ(demo.section_of(sc.steps[1]), "part-1") << "the included file's own line";
    EXPECT_EQ(demo.section_of(sc.steps[2]), "long-stretch");
    EXPECT_EQ(demo.section_of(sc.steps[LONG + 1]), "long-stretch");
    EXPECT_EQ(demo.section_of(sc.steps[LONG + 2]), "last");
}

TEST(RecordDemo, BadOutputFolderIsOneLineAndStatusOne) {
    Scratch s;
    const std::string ride = s.file("r.yaml", "- wait: 10ms\n");
    const std::string blocker = s.file("file", "x");
    const ProgramRun r = vboard(s, {"--demo", ride, "--out", blocker + "/sub", elf_path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(blocker + "/sub"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace qarn
