// The ride computer's scenario files (tests/scenarios/app_*.yaml), each run on a fresh board from
// the reset vector with the five pictures in place, as `vboard --script` runs them: their leading
// reach_main_screen.yaml as its saved state (the same run, bit for bit), the rest played.
#include <algorithm>
#include <filesystem>

#include "test_app_support.h"

namespace {

std::vector<std::string> app_scenarios() {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(qarn::tests_dir() + "/scenarios")) {
        std::string n = e.path().filename().string();
        if (n.rfind("app_", 0) == 0 && e.path().extension() == ".yaml") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    return names;
}

class AppScenario : public ::testing::TestWithParam<std::string> {};

TEST_P(AppScenario, RunsFromReset) {
    qarn::Firmware fw(vb::Boot::Reset);
    auto sc = vb::scenario::parse_file(qarn::tests_dir() + "/scenarios/" + GetParam());
    if (qarn::after_main_screen(sc)) {
        fw.load_state(qarn::main_screen_state(vb::Boot::Reset));
    } else {
        auto placed = vb::place_wallpapers(fw.board(), qarn::wallpaper_dir(), {});
        ASSERT_TRUE(placed.ok) << placed.error;
    }
    auto r = vb::scenario::run(fw.board(), sc);
    EXPECT_TRUE(r.ok) << r.message;
}

INSTANTIATE_TEST_SUITE_P(Files, AppScenario, ::testing::ValuesIn(app_scenarios()),
                         [](const auto &info) {
                             std::string n = info.param.substr(0, info.param.size() - 5);
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
