// qarn-wallpaper: turns a 320x240 picture (PNG) into the wallpaper bitmap the firmware copies onto
// the screen, and shows a wallpaper bitmap as the panel would show it.
//
//   qarn-wallpaper [--dither] IN.png OUT.bmp
//       Writes a 320x240, 4-bit, uncompressed, bottom-up BMP with a 40-byte information header, a
//       16-entry grey palette and the pixel data at offset 118. Brightness L (0 black .. 255 white,
//       transparent parts count as white) becomes palette index round(L / 17), so index 0 is black
//       and 15 white. The firmware complements the nibbles when it copies the picture (index v is
//       shown as grey level 15 - v, and level g lights the panel at 255 - 17 g), so the panel
//       shows brightness 17 v: the picture looks the same on the panel as in the PNG, and the
//       palette (entry v = grey 17 v) makes an image viewer agree with the panel.
//       --dither replaces plain rounding with a 4x4 ordered dither in smooth shading: a brightness
//       that lies between two levels becomes a fine even mix of both, while a brightness exactly
//       on a level (a multiple of 17) stays flat, and edges (lines, letters) are still rounded.
//       Use it for pictures with gradients, which plain rounding would show as bands.
//
//   qarn-wallpaper --preview [--panel] [--scale N] IN.bmp OUT.png
//       Writes what the panel shows for the wallpaper IN.bmp: its pixel rows copied and
//       complemented as the firmware does, each grey level g as brightness 255 - 17 g.
//       --panel adds what the firmware draws over a screen wallpaper before any figure: the
//       right part from x = 166 cleared to white and the two black frames of the live panel.
//       --scale N enlarges each pixel to N x N (1 to 8), for looking at it closely.
//
// Any fault is one line on standard error naming the file, and exit status 1; no output file is
// left behind after a failure.

#include <png.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kRowBytes = kWidth / 2;
constexpr int kPixelBytes = kRowBytes * kHeight;   // 38400
constexpr int kPaletteEntries = 16;
constexpr int kPixelOffset = 14 + 40 + 4 * kPaletteEntries;   // 118
constexpr int kFileBytes = kPixelOffset + kPixelBytes;

// Where the live panel of a screen wallpaper begins, and its two frames (left, top, right,
// bottom, width), as the firmware draws them.
constexpr int kPanelLeft = 166;
struct Frame { int left, top, right, bottom, width; };
constexpr Frame kPanelFrames[] = {{170, 10, 310, 230, 5}, {170, 170, 310, 230, 5}};

struct Failure {
    std::string file;
    std::string reason;
};

// A picture as brightness, one byte a pixel, rows top to bottom.
using Grey = std::vector<uint8_t>;

Grey read_png(const std::string &path) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        std::string why = image.message;
        png_image_free(&image);
        if (!std::filesystem::exists(path)) why = "no such file";
        throw Failure{path, "cannot read it as a PNG picture: " + why};
    }
    if (image.width != kWidth || image.height != kHeight) {
        const std::string size = std::to_string(image.width) + "x" + std::to_string(image.height);
        png_image_free(&image);
        throw Failure{path, "is " + size + " pixels; a wallpaper is 320x240"};
    }
    image.format = PNG_FORMAT_GA;   // grey and alpha, 8 bits each, not premultiplied
    std::vector<uint8_t> ga(size_t(kWidth) * kHeight * 2);
    if (!png_image_finish_read(&image, nullptr, ga.data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        throw Failure{path, "cannot decode it: " + why};
    }
    Grey grey(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < grey.size(); ++i) {
        // Over a white background: L = g a + 255 (1 - a), rounded.
        const unsigned g = ga[2 * i], a = ga[2 * i + 1];
        grey[i] = uint8_t((g * a + 255u * (255u - a) + 127u) / 255u);
    }
    return grey;
}

// Palette index for brightness `l` at pixel (x, y); `smooth` tells that the pixel lies in smooth
// shading rather than on an edge (see smooth_at).
uint8_t quantise(uint8_t l, int x, int y, bool smooth) {
    if (!smooth) return uint8_t((l + 8) / 17);
    // Threshold t = (b + 0.5) / 16 from the 4x4 Bayer matrix b; index = floor(l / 17 + t).
    static constexpr uint8_t bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    const unsigned v = (unsigned(l) * 32 + 17 * (2 * bayer[y & 3][x & 3] + 1)) / (17 * 32);
    return uint8_t(v > 15 ? 15 : v);
}

void put16(std::vector<uint8_t> &b, size_t at, uint32_t v) { b[at] = uint8_t(v); b[at + 1] = uint8_t(v >> 8); }
void put32(std::vector<uint8_t> &b, size_t at, uint32_t v) { put16(b, at, v & 0xffff); put16(b, at + 2, v >> 16); }
uint32_t get16(const std::vector<uint8_t> &b, size_t at) { return b[at] | uint32_t(b[at + 1]) << 8; }
uint32_t get32(const std::vector<uint8_t> &b, size_t at) { return get16(b, at) | get16(b, at + 2) << 16; }

// True where the 3x3 neighbourhood of (x, y) spans at most two grey levels: shading, which the
// dither renders as an even mix. Across an edge (a line, the rim of a shape, a letter) the
// pixels are rounded instead, so that thin lines and text stay solid and free of dots.
bool smooth_at(const Grey &grey, int x, int y) {
    int lo = 255, hi = 0;
    for (int j = y - 1; j <= y + 1; ++j)
        for (int i = x - 1; i <= x + 1; ++i) {
            const int l = grey[size_t(j < 0 ? 0 : j >= kHeight ? kHeight - 1 : j) * kWidth +
                               size_t(i < 0 ? 0 : i >= kWidth ? kWidth - 1 : i)];
            lo = l < lo ? l : lo;
            hi = l > hi ? l : hi;
        }
    return hi - lo <= 2 * 17;
}

std::vector<uint8_t> make_bmp(const Grey &grey, bool dither) {
    std::vector<uint8_t> b(kFileBytes, 0);
    b[0] = 'B';
    b[1] = 'M';
    put32(b, 2, kFileBytes);
    put32(b, 10, kPixelOffset);
    put32(b, 14, 40);            // information header size
    put32(b, 18, kWidth);
    put32(b, 22, kHeight);       // positive: rows bottom-up
    put16(b, 26, 1);             // planes
    put16(b, 28, 4);             // bits a pixel
    put32(b, 30, 0);             // uncompressed
    put32(b, 34, kPixelBytes);
    put32(b, 38, 2835);          // 72 dpi
    put32(b, 42, 2835);
    put32(b, 46, kPaletteEntries);
    put32(b, 50, kPaletteEntries);
    for (int v = 0; v < kPaletteEntries; ++v) {   // blue, green, red, zero
        const size_t at = 54 + 4 * size_t(v);
        b[at] = b[at + 1] = b[at + 2] = uint8_t(17 * v);
    }
    for (int y = 0; y < kHeight; ++y) {
        const size_t row = kPixelOffset + size_t(kHeight - 1 - y) * kRowBytes;
        for (int x = 0; x < kWidth; x += 2) {
            const uint8_t left =
                quantise(grey[size_t(y) * kWidth + x], x, y, dither && smooth_at(grey, x, y));
            const uint8_t right = quantise(grey[size_t(y) * kWidth + x + 1], x + 1, y,
                                           dither && smooth_at(grey, x + 1, y));
            b[row + x / 2] = uint8_t(left << 4 | right);
        }
    }
    return b;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{path, std::string("cannot open it: ") + std::strerror(errno)};
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The grey levels the panel shows for a wallpaper file, one byte a pixel, rows top to bottom,
// after checking that the file is a wallpaper the firmware can copy.
std::vector<uint8_t> panel_levels(const std::string &path) {
    const std::vector<uint8_t> b = read_file(path);
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M') throw Failure{path, "is not a BMP file"};
    const uint32_t offset = get32(b, 10);
    if (get32(b, 14) < 40) throw Failure{path, "has an unknown BMP header"};
    if (int32_t(get32(b, 18)) != kWidth || int32_t(get32(b, 22)) != kHeight || get16(b, 28) != 4)
        throw Failure{path, "is not a 320x240 bottom-up bitmap at 4 bits a pixel"};
    if (get32(b, 30) != 0) throw Failure{path, "is compressed"};
    if (uint64_t(offset) + kPixelBytes > b.size())
        throw Failure{path, "is shorter than its pixel offset plus 38400 bytes"};
    std::vector<uint8_t> level(size_t(kWidth) * kHeight);
    for (int ySrc = 0; ySrc < kHeight; ++ySrc) {
        const int yDst = kHeight - 1 - ySrc;
        for (int x = 0; x < kRowBytes; ++x) {
            const uint8_t byte = uint8_t(~b[offset + size_t(ySrc) * kRowBytes + x]);
            level[size_t(yDst) * kWidth + 2 * x] = byte >> 4;
            level[size_t(yDst) * kWidth + 2 * x + 1] = byte & 0xf;
        }
    }
    return level;
}

void draw_panel(std::vector<uint8_t> &level) {
    for (int y = 0; y < kHeight; ++y)
        for (int x = kPanelLeft; x < kWidth; ++x) level[size_t(y) * kWidth + x] = 0;
    for (const Frame &f : kPanelFrames)
        for (int y = f.top; y <= f.bottom; ++y)
            for (int x = f.left; x <= f.right; ++x)
                if (x < f.left + f.width || x > f.right - f.width || y < f.top + f.width ||
                    y > f.bottom - f.width)
                    level[size_t(y) * kWidth + x] = 15;
}

// Writes `bytes` to `path` through a temporary name, so a failure leaves no file behind.
void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    const std::string tmp = path + ".part";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw Failure{path, std::string("cannot write it: ") + std::strerror(errno)};
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        out.close();
        if (!out) {
            std::remove(tmp.c_str());
            throw Failure{path, "cannot write it"};
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        std::remove(tmp.c_str());
        throw Failure{path, std::string("cannot write it: ") + std::strerror(err)};
    }
}

void write_png(const std::string &path, const std::vector<uint8_t> &level, int scale) {
    const int w = kWidth * scale, h = kHeight * scale;
    std::vector<uint8_t> grey(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            grey[size_t(y) * w + x] = uint8_t(255 - 17 * level[size_t(y / scale) * kWidth + x / scale]);
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_GRAY;
    png_alloc_size_t size = 0;
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, grey.data(), 0, nullptr))
        throw Failure{path, std::string("cannot encode it: ") + image.message};
    std::vector<uint8_t> bytes(size);
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, grey.data(), 0, nullptr))
        throw Failure{path, std::string("cannot encode it: ") + image.message};
    bytes.resize(size);
    write_file(path, bytes);
}

int usage() {
    std::fputs("usage: qarn-wallpaper [--dither] IN.png OUT.bmp\n"
               "       qarn-wallpaper --preview [--panel] [--scale N] IN.bmp OUT.png\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    bool dither = false, preview = false, panel = false;
    int scale = 1;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dither") dither = true;
        else if (a == "--preview") preview = true;
        else if (a == "--panel") panel = true;
        else if (a == "--scale" && i + 1 < argc) {
            const std::string n = argv[++i];
            if (n.size() != 1 || n[0] < '1' || n[0] > '8') return usage();
            scale = n[0] - '0';
        } else if (a.size() > 1 && a[0] == '-') return usage();
        else files.push_back(a);
    }
    if (files.size() != 2 || (preview && dither) || (!preview && (panel || scale != 1))) return usage();
    try {
        if (preview) {
            std::vector<uint8_t> level = panel_levels(files[0]);
            if (panel) draw_panel(level);
            write_png(files[1], level, scale);
        } else {
            write_file(files[1], make_bmp(read_png(files[0]), dither));
        }
    } catch (const Failure &f) {
        std::fprintf(stderr, "qarn-wallpaper: %s: %s\n", f.file.c_str(), f.reason.c_str());
        return 1;
    }
    return 0;
}
