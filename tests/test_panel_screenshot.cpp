// Screenshot files: what is written reads back as the same picture, in either format, and a file
// that cannot be written is reported and not left half-made.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/record/screenshot.h"

namespace {

namespace fs = std::filesystem;

class Screenshot : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qarn-shots-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        for (unsigned y = 0; y < 240; ++y)
            for (unsigned x = 0; x < 320; ++x) picture[y * 320 + x] = static_cast<std::uint8_t>(x ^ (y * 3));
    }
    void TearDown() override { fs::remove_all(dir); }

    fs::path dir;
    std::vector<std::uint8_t> picture = std::vector<std::uint8_t>(320 * 240);
};

TEST_F(Screenshot, PngReadsBackAsTheSameGreyPicture) {
    const std::string path = (dir / "panel.png").string();
    std::string error;
    ASSERT_TRUE(vb::write_grey_image(path, 320, 240, picture, error)) << error;

    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << image.message;
    EXPECT_EQ(image.width, 320u);
    EXPECT_EQ(image.height, 240u);
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_GRAY));
    image.format = PNG_FORMAT_GRAY;
    std::vector<std::uint8_t> back(320 * 240);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, back.data(), 0, nullptr)) << image.message;
    EXPECT_EQ(back, picture);
}

TEST_F(Screenshot, PgmForNamesEndingInPgm) {
    for (const char *name : {"panel.pgm", "PANEL.PGM"}) {
        const std::string path = (dir / name).string();
        std::string error;
        ASSERT_TRUE(vb::write_grey_image(path, 320, 240, picture, error)) << error;
        std::ifstream in(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string header = "P5\n320 240\n255\n";
        ASSERT_EQ(bytes.size(), header.size() + picture.size()) << name;
        EXPECT_EQ(bytes.substr(0, header.size()), header);
        EXPECT_EQ(std::memcmp(bytes.data() + header.size(), picture.data(), picture.size()), 0);
    }
}

// A full device behind a link: the system's reason in our words, and the link left as it was.
TEST_F(Screenshot, AFailedWriteSaysTheSystemsReasonAndLeavesALinkAlone) {
    for (const char *name : {"full.png", "full.pgm"}) {
        const std::string link = (dir / name).string();
        fs::create_symlink("/dev/full", link);
        std::string error;
        EXPECT_FALSE(vb::write_grey_image(link, 320, 240, picture, error));
        EXPECT_EQ(error, link + ": cannot write: No space left on device");
        EXPECT_TRUE(fs::is_symlink(link)) << name;
    }
}

TEST_F(Screenshot, UnwritableFileIsOneLineNamingIt) {
    for (const char *name : {"no/such/dir/panel.png", "no/such/dir/panel.pgm"}) {
        const std::string path = (dir / name).string();
        std::string error;
        EXPECT_FALSE(vb::write_grey_image(path, 320, 240, picture, error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(path));
    }
}

}  // namespace
