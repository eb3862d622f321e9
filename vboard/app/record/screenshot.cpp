#include "app/record/screenshot.h"

#include "core/files.h"
#include "devices/lcd.h"
#include "machine/board.h"

#include <png.h>

#include <cctype>
#include <cstring>
#include <filesystem>

namespace vb {

namespace {

bool ends_with_pgm(const std::string &path) {
    if (path.size() < 4) return false;
    std::string ext = path.substr(path.size() - 4);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".pgm";
}

bool write_pgm(const std::string &path, unsigned width, unsigned height,
               const std::vector<std::uint8_t> &pixels, std::string &error) {
    std::string file = "P5\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    file.append(pixels.begin(), pixels.end());
    return write_file(path, file.data(), file.size(), error);
}

bool write_png(const std::string &path, unsigned width, unsigned height,
               const std::vector<std::uint8_t> &pixels, std::string &error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_GRAY;
    if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr)) {
        error = path + ": cannot write the PNG: " + image.message;
        return false;
    }
    return true;
}

}  // namespace

bool write_grey_image(const std::string &path, unsigned width, unsigned height,
                      const std::vector<std::uint8_t> &pixels, std::string &error) {
    if (pixels.size() != std::size_t(width) * height) {
        error = path + ": internal error: " + std::to_string(pixels.size()) + " pixels for " +
                std::to_string(width) + "x" + std::to_string(height);
        return false;
    }
    const bool ok = ends_with_pgm(path) ? write_pgm(path, width, height, pixels, error)
                                        : write_png(path, width, height, pixels, error);
    if (!ok) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(path, ec)) std::filesystem::remove(path, ec);
    }
    return ok;
}

bool save_panel(Board &board, const std::string &path, std::string &error) {
    Lcd *lcd = board.device<Lcd>();
    if (!lcd) {
        error = path + ": this board has no LCD";
        return false;
    }
    return write_grey_image(path, Lcd::PANEL_WIDTH, Lcd::PANEL_HEIGHT, lcd->panel(), error);
}

}  // namespace vb
