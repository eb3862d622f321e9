// The touch-screen calibration scenario on the board running the image from reset: prompts,
// markers, a missed check touch and the calibration made again (tests/scenarios/).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/scenario/board_target.h"
#include "machine/board.h"
#include "machine/image.h"

namespace {

TEST(TsScenario, CalibrationFromResetWithAMissedCheck) {
    vb::Board board;
    board.load(vb::Image::load_file(QARN_ELF));
    auto path = std::filesystem::path(QARN_TESTS_DIR) / "scenarios" / "touch_calibration.yaml";
    vb::scenario::Result r = vb::scenario::run(board, vb::scenario::parse_file(path));
    EXPECT_TRUE(r.ok) << r.message;
}

}  // namespace
