// Placing the wallpaper pictures in the virtual board's memory before the program runs: which
// files are accepted, what a bad one reports, and that a failure places nothing.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "machine/wallpaper.h"

namespace {

namespace fs = std::filesystem;

// Builds bitmap files in a temporary directory and passes them to the host-side loader, checking
// the bytes, addresses and messages that come back. A BmpShape describes a picture, make_bmp turns
// it into bytes and file() stores them under a path the loader can open. Placement goes through a
// writer that records each write instead of reaching a board, so the tests can tell whether
// anything was written at all. The option parser is tested apart, on strings alone. The default
// shape is a picture the loader accepts, and a rejected one is usually that shape with a field or
// two changed.
struct BmpShape {
    std::int32_t width = 320, height = 240;
    std::uint16_t bits = 4;
    std::uint32_t compression = 0;
    // 118 is the 14-byte file header, the 40-byte information header and a palette of 16 entries
    // of 4 bytes.
    std::uint32_t offset = 118;
    std::uint32_t info = 40;  // information header size
    // The pixels take 320 * 240 / 2 = 38400 bytes. A value of its own makes a file too short, or
    // long enough while its offset is wrong.
    std::int64_t size = -1;  // file length; -1: offset + 38400
};

// Little-endian, as BMP fields are: 118 is stored as 76 00 00 00. The vector must already reach at
// + 4 bytes.
void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> make_bmp(const BmpShape &s, std::uint8_t fill = 0x5a) {
    const std::size_t size = s.size < 0 ? s.offset + 38400 : static_cast<std::size_t>(s.size);
    // At least 54 bytes while the header fields are written, so that they fit whatever length is
    // asked for; the resize at the end cuts the file to that length.
    std::vector<std::uint8_t> b(std::max<std::size_t>(size, 54), fill);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, static_cast<std::uint32_t>(size));
    put32(b, 6, 0);
    put32(b, 10, s.offset);
    put32(b, 14, s.info);
    put32(b, 18, static_cast<std::uint32_t>(s.width));
    // A negative height marks a top-down picture; -240 is stored as 0xffffff10.
    put32(b, 22, static_cast<std::uint32_t>(s.height));
    b[26] = 1;
    b[27] = 0;
    b[28] = static_cast<std::uint8_t>(s.bits);
    b[29] = 0;
    put32(b, 30, s.compression);
    b.resize(size);
    return b;
}

class WallpaperLoading : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep the directories apart when several tests run at the same
        // time.
        dir = fs::temp_directory_path() / ("qarn-wallpapers-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir / "defaults");
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const std::string &name, const std::vector<std::uint8_t> &bytes) {
        const fs::path p = dir / name;
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // on disk before its path is returned. Reusing a name replaces the earlier file.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return p.string();
    }

    // A board memory that records every write.
    struct Write {
        std::uint32_t address;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Write> writes;
    vb::MemoryWriter writer() {
        // Copies the data, since the pointer is only known to be good during the call, and reports
        // success. The lambda holds `this`, so it must not outlive the test.
        return [this](std::uint32_t a, const void *d, std::size_t n) {
            const auto *p = static_cast<const std::uint8_t *>(d);
            writes.push_back({a, std::vector<std::uint8_t>(p, p + n)});
            return true;
        };
    }

    fs::path dir;
};

TEST_F(WallpaperLoading, AcceptsTheFormatTheScreenNeedsAndNamesTheFaultOfAnyOther) {
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(vb::load_wallpaper(file("good.bmp", make_bmp({})), bytes, error)) << error;
    // The whole file comes back, headers and palette included, not just the pixels.
    EXPECT_EQ(bytes.size(), 118u + 38400u);
    BmpShape other_offset;
    other_offset.offset = 1078;
    EXPECT_TRUE(vb::load_wallpaper(file("offset.bmp", make_bmp(other_offset)), bytes, error)) << error;

    struct Case {
        const char *what;
        std::string path;
        const char *reason;
    };
    // Starts from an acceptable shape and applies the change, so the refusal comes from that
    // change.
    auto shaped = [&](const char *name, auto change) {
        BmpShape s;
        change(s);
        return file(name, make_bmp(s));
    };
    // A sound bitmap in all but its first two bytes, so only the signature can be the reason for
    // refusal.
    std::vector<std::uint8_t> png = make_bmp({});
    png[0] = 0x89;
    png[1] = 'P';
    // Sizes sit close to the limits or isolate one check. "short" has 38517 bytes where 118 +
    // 38400 = 38518 are needed; "huge" comes to 30000 + 38400 = 68400, over 65536. The files with
    // offsets 0, 14 and 53 are 38518 bytes long, enough for their pixels, so only the overlap with
    // the 54 header bytes can refuse them. With a 124-byte information header the limit moves to
    // 14 + 124 = 138.
    const Case cases[] = {
        {"missing", (dir / "nowhere.bmp").string(), "cannot read: No such file or directory"},
        {"a directory", (dir / "defaults").string(), "is a directory"},
        {"not a BMP", file("picture.png", png), "not a BMP"},
        {"too short for a header", file("tiny.bmp", {'B', 'M', 0, 0}), "not a BMP"},
        {"wrong size", shaped("big.bmp", [](BmpShape &s) { s.width = 640; s.height = 480; }), "640x480 pixels, not 320x240"},
        {"top-down", shaped("topdown.bmp", [](BmpShape &s) { s.height = -240; }), "top-down"},
        {"8 bits", shaped("bits8.bmp", [](BmpShape &s) { s.bits = 8; }), "8 bits a pixel, not 4"},
        {"compressed", shaped("rle.bmp", [](BmpShape &s) { s.compression = 2; }), "compressed"},
        {"short", shaped("short.bmp", [](BmpShape &s) { s.size = 118 + 38399; }),
         "fewer than its pixel offset 118 plus 38400"},
        {"offset past the pixels", shaped("farpixels.bmp", [](BmpShape &s) { s.offset = 2000; s.size = 38518; }),
         "fewer than its pixel offset 2000"},
        {"larger than its slot", shaped("huge.bmp", [](BmpShape &s) { s.offset = 30000; }), "more than the 65536"},
        {"pixels at the start", shaped("offset0.bmp", [](BmpShape &s) { s.offset = 0; s.size = 38518; }),
         "pixel offset 0 inside its own headers (54 bytes)"},
        {"pixels in the file header", shaped("offset14.bmp", [](BmpShape &s) { s.offset = 14; s.size = 38518; }),
         "pixel offset 14 inside"},
        {"pixels in the info header", shaped("offset53.bmp", [](BmpShape &s) { s.offset = 53; s.size = 38518; }),
         "pixel offset 53 inside"},
        {"pixels in a V5 header", shaped("v5.bmp", [](BmpShape &s) { s.info = 124; s.offset = 130; }),
         "pixel offset 130 inside its own headers (138 bytes)"},
        {"absurd info header", shaped("info.bmp", [](BmpShape &s) { s.info = 0xffffffff; }),
         "information header of 4294967295 bytes"},
        {"a device", "/dev/zero", "cannot read: not a regular file"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Emptied so that a message left by the previous case cannot satisfy the checks below.
        error.clear();
        EXPECT_FALSE(vb::load_wallpaper(c.path, bytes, error));
        // A message must name the file and the reason, and fit on one line.
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(WallpaperLoading, PlacesDefaultsAndOverridesWholeAtTheirAddresses) {
    // Different fill bytes make the pictures distinguishable, so a swapped or stale file shows in
    // the comparisons.
    const auto menu = make_bmp({}, 0x11), logo = make_bmp({}, 0x22), crono = make_bmp({}, 0x33);
    file("defaults/MENU.bmp", menu);
    file("defaults/LOGO.bmp", logo);
    file("defaults/CRONO.bmp", make_bmp({}, 0x44));  // replaced below
    // The override is given in lower case and must still replace the default CRONO, not be written
    // in addition to it.
    const auto result = vb::place_wallpapers(writer(), (dir / "defaults").string(),
                                             {{"crono", file("mine.bmp", crono)}});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.placed, (std::vector<std::string>{"MENU", "LOGO", "CRONO"}));
    // Stops the test if the count is wrong, since the lines below index the vector.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].address, 0x0c210000u);
    EXPECT_EQ(writes[0].bytes, menu);
    EXPECT_EQ(writes[1].address, 0x0c220000u);
    EXPECT_EQ(writes[1].bytes, logo);
    // 0x0c230000 is passed over: a missing picture does not shift the address of the ones after
    // it.
    EXPECT_EQ(writes[2].address, 0x0c240000u);
    EXPECT_EQ(writes[2].bytes, crono);
    // The absent defaults: one warning naming both, their memory untouched.
    ASSERT_EQ(result.warnings.size(), 1u);
    EXPECT_NE(result.warnings[0].find("EXTRA, PREMIO"), std::string::npos) << result.warnings[0];
}

TEST_F(WallpaperLoading, OneBadFilePlacesNothing) {
    for (const char *name : {"MENU", "LOGO", "EXTRA", "CRONO", "PREMIO"})
        file(std::string("defaults/") + name + ".bmp", make_bmp({}));
    BmpShape bad;
    bad.bits = 1;
    const std::string bad_file = file("bad.bmp", make_bmp(bad));

    // Five sound defaults and one bad override. The bad one belongs to the last name in the list,
    // so a loader that wrote each picture as soon as it was checked would leave writes behind.
    auto result = vb::place_wallpapers(writer(), (dir / "defaults").string(), {{"PREMIO", bad_file}});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find(bad_file), std::string::npos) << result.error;
    EXPECT_TRUE(writes.empty());

    // A default that is there must be sound too.
    file("defaults/EXTRA.bmp", make_bmp(bad));
    // No override this time: a missing default only brings a warning, but one that exists and is
    // malformed must fail the whole placement.
    result = vb::place_wallpapers(writer(), (dir / "defaults").string(), {});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("EXTRA.bmp"), std::string::npos) << result.error;
    EXPECT_TRUE(writes.empty());

    // The file itself is sound, so the refusal must come from the unknown name, which the message
    // has to quote.
    result = vb::place_wallpapers(writer(), "", {{"BACKGROUND", file("x.bmp", make_bmp({}))}});
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("BACKGROUND"), std::string::npos) << result.error;
}

TEST(WallpaperOption, NameEqualsFile) {
    struct Case {
        const char *arg;
        bool ok;
        const char *name, *file;
    };
    // The split is at the first '=', so "premio=a=b.bmp" gives the file "a=b.bmp", and the name
    // comes back in capitals. An unknown name, a missing '=' and an empty half are all refused.
    const Case cases[] = {
        {"MENU=pics/menu.bmp", true, "MENU", "pics/menu.bmp"},
        {"premio=a=b.bmp", true, "PREMIO", "a=b.bmp"},
        {"FONDO=x.bmp", false, "", ""},
        {"MENU", false, "", ""},
        {"=x.bmp", false, "", ""},
        {"LOGO=", false, "", ""},
    };
    for (const auto &c : cases) {
        std::string name, file, error;
        EXPECT_EQ(vb::parse_wallpaper_option(c.arg, name, file, error), c.ok) << c.arg;
        if (c.ok) {
            EXPECT_EQ(name, c.name);
            EXPECT_EQ(file, c.file);
        } else {
            // On refusal only the message is checked, and it must quote the argument as given;
            // name and file are not looked at.
            EXPECT_NE(error.find(c.arg), std::string::npos) << error;
        }
    }
}

}  // namespace
