// Two builds on one scenario: a build whose font has one pixel more in one glyph differs from the
// original first when the panel shows that glyph, at the time the two runs, made apart, say; the
// same image twice does not differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/board_diff.h"
#include "app/scenario/board_target.h"
#include "harness.h"
#include "machine/board.h"

namespace {

using namespace vb;

bool contains(const std::string &s, const std::string &part) { return s.find(part) != std::string::npos; }

// The font's glyph 'K', row 5, gets its rightmost column (blank in every glyph): one pixel more
// wherever the panel shows a K.
constexpr std::uint32_t GLYPH_BYTE = 'K' * 16 + 5;

std::unique_ptr<qarn::Firmware> at_main_screen(bool changed) {
    auto fw = std::make_unique<qarn::Firmware>(vb::Boot::Reset);
    fw->load_state(qarn::main_screen_state(vb::Boot::Reset));
    if (changed) {
        std::uint8_t b = 0;
        const std::uint32_t at = fw->addr("font") + GLYPH_BYTE;
        EXPECT_TRUE(fw->core().read_memory(at, &b, 1));
        b |= 1;
        EXPECT_TRUE(fw->core().write_memory(at, &b, 1));
    }
    return fw;
}

TEST(VboardDiff, FindsAOnePixelChangeWhenThePanelFirstShowsIt) {
    // The records screen shows "Km" on a screen drawn afresh: key B at the main screen.
    const std::string steps = "- key: B\n- wait: 1s\n";
    qarn::Scratch s;
    auto a = at_main_screen(false), b = at_main_screen(true);
    DiffOptions opt;
    opt.out_dir = s.dir / "diff";
    const scenario::Scenario sc = scenario::parse_text(steps, "t.yaml");
    DiffResult d = diff_run(a->board(), b->board(), sc, opt);
    ASSERT_TRUE(d.differ) << d.message;
    EXPECT_EQ(d.what, "the panel");
    EXPECT_TRUE(contains(d.detail, "pixels differ, the first at (")) << d.detail;
    EXPECT_TRUE(contains(d.message, "during t.yaml:")) << d.message;
    EXPECT_TRUE(std::filesystem::is_regular_file(d.picture_a));
    EXPECT_TRUE(std::filesystem::is_regular_file(d.picture_b));

    // Made apart, the runs agree two comparisons before the time said, and differ at it (a run
    // cut at a time stops at the end of an instruction).
    auto panel_at = [&](bool changed, vtime t) {
        auto fw = at_main_screen(changed);
        scenario::RunOptions ro;
        ro.until = t;
        scenario::BoardTarget target(fw->board());
        scenario::run(target, sc, ro);
        return target.panel_greys();
    };
    EXPECT_EQ(panel_at(false, d.at - 2 * opt.quantum), panel_at(true, d.at - 2 * opt.quantum));
    EXPECT_NE(panel_at(false, d.at), panel_at(true, d.at));
}

TEST(VboardDiff, TheSameImageTwiceDoesNotDiffer) {
    auto a = at_main_screen(false), b = at_main_screen(false);
    DiffResult d = diff_run(a->board(), b->board(), scenario::parse_text("- key: B\n- wait: 1s\n- key: A\n- wait: 500ms\n", "t.yaml"));
    EXPECT_FALSE(d.differ) << d.message;
    EXPECT_TRUE(d.run.ok) << d.run.message;
    EXPECT_TRUE(contains(d.message, "no difference: scenario t.yaml: 4 steps done")) << d.message;
}

// The program: two image files, the second with the same pixel changed in the font's bytes.
TEST(VboardDiffProgram, ReportsTheFirstDifferenceOrNone) {
    qarn::Scratch s;
    const std::string sc = s.file("t.yaml", "- include: " + qarn::tests_dir() + "/scenarios/reach_main_screen.yaml\n");
    std::string elf = qarn::slurp(QARN_ELF);
    auto fw = at_main_screen(false);  // (the start-up code has put the table in place)
    std::string font(4096, '\0');
    ASSERT_TRUE(fw->core().read_memory(fw->addr("font"), font.data(), font.size()));
    // (every copy the file holds of them)
    std::size_t copies = 0;
    for (std::size_t at = elf.find(font); at != std::string::npos; at = elf.find(font, at + font.size()), ++copies)
        elf[at + GLYPH_BYTE] = static_cast<char>(elf[at + GLYPH_BYTE] | 1);
    ASSERT_GE(copies, 1u) << "the font's bytes in the ELF file";
    const std::string changed = s.file("changed.elf", elf);

    auto diff = [&](const std::string &b) {
        const std::string prog = std::filesystem::path(QARN_VBOARD).parent_path() / "vboard-diff";
        const std::string cmd = "cd '" + s.dir.string() + "' && '" + prog + "' --script '" + sc + "' '" + QARN_ELF +
                                "' '" + b + "' > out.txt 2>&1";
        const int st = std::system(cmd.c_str());
        return std::make_pair(WIFEXITED(st) ? WEXITSTATUS(st) : -1, qarn::slurp(s.dir / "out.txt"));
    };
    auto same = diff(QARN_ELF);
    EXPECT_EQ(same.first, 0) << same.second;
    EXPECT_TRUE(contains(same.second, "no difference: scenario")) << same.second;
    auto differ = diff(changed);
    EXPECT_EQ(differ.first, 2) << differ.second;
    EXPECT_TRUE(contains(differ.second, "the builds first differ at ")) << differ.second;
    EXPECT_TRUE(contains(differ.second, "the panel: ")) << differ.second;
    EXPECT_TRUE(std::filesystem::is_regular_file(s.dir / "out" / "diff" / "a.png"));
    EXPECT_TRUE(std::filesystem::is_regular_file(s.dir / "out" / "diff" / "b.png"));
}

}  // namespace
