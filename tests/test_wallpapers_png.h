// Helpers of the wallpaper tests: PNG files in and out, files as bytes, and what the panel shows
// for a wallpaper file, computed the way the firmware copies it into the frame buffer.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

// The build gives the paths of the built pictures (QARN_WALLPAPER_DIR), of their renders
// (QARN_WALLPAPER_PNG_DIR) and of the converter (QARN_WALLPAPER_TOOL); a test whose path is
// missing is skipped and says so.
#ifndef QARN_WALLPAPER_DIR
#define QARN_WALLPAPER_DIR ""
#endif
#ifndef QARN_WALLPAPER_PNG_DIR
#define QARN_WALLPAPER_PNG_DIR ""
#endif
#ifndef QARN_WALLPAPER_TOOL
#define QARN_WALLPAPER_TOOL ""
#endif
#define WALLPAPER_TEST_NEEDS(path) \
    if (std::string(path).empty()) GTEST_SKIP() << "the build does not give " #path

namespace wallpaper_test {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

inline std::vector<uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline uint32_t le32(const std::vector<uint8_t> &b, size_t at) {
    return b[at] | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint32_t le16(const std::vector<uint8_t> &b, size_t at) { return b[at] | uint32_t(b[at + 1]) << 8; }

// A grey picture, one byte a pixel, rows top to bottom.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    uint8_t at(int x, int y) const { return pixels[size_t(y) * width + x]; }
};

// Reads any PNG as 8-bit grey (no alpha expected; throws on failure).
inline Picture read_png(const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error(path + ": " + image.message);
    image.format = PNG_FORMAT_GRAY;
    Picture p{int(image.width), int(image.height), std::vector<uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, p.pixels.data(), 0, nullptr))
        throw std::runtime_error(path + ": " + image.message);
    return p;
}

// Writes 8-bit pixels of the given libpng format (PNG_FORMAT_GRAY, _GA, _RGB ...).
inline void write_png(const std::string &path, int width, int height, uint32_t format,
                      const std::vector<uint8_t> &pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = format;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr))
        throw std::runtime_error(path + ": " + image.message);
}

// The grey levels (0 white .. 15 black) the panel shows after the firmware's copy of the
// wallpaper `bmp`: pixels from the offset at bytes 10 to 13, rows bottom-up, 160 bytes a row,
// left pixel in the high nibble, every byte complemented.
inline Picture panel_levels(const std::vector<uint8_t> &bmp) {
    const uint32_t offset = le32(bmp, 10);
    Picture p{kWidth, kHeight, std::vector<uint8_t>(size_t(kWidth) * kHeight)};
    for (int ySrc = 0; ySrc < kHeight; ++ySrc) {
        const int yDst = kHeight - 1 - ySrc;
        for (int x = 0; x < kWidth / 2; ++x) {
            const uint8_t byte = uint8_t(~bmp.at(offset + size_t(ySrc) * 160 + x));
            p.pixels[size_t(yDst) * kWidth + 2 * x] = byte >> 4;
            p.pixels[size_t(yDst) * kWidth + 2 * x + 1] = byte & 0xf;
        }
    }
    return p;
}

}  // namespace wallpaper_test
