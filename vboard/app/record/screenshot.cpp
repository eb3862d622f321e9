#include "app/record/screenshot.h"

#include "core/files.h"
#include "devices/lcd.h"
#include "machine/board.h"

#include <png.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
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
    // Through a stream of our own, so that a failed write says the system's reason.
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    errno = 0;
    const bool encoded = png_image_write_to_stdio(&image, f, 0, pixels.data(), 0, nullptr);
    const int write_errno = std::ferror(f) ? (errno ? errno : EIO) : 0;
    const bool flushed = std::fflush(f) == 0;
    const int flush_errno = errno;
    const bool closed = std::fclose(f) == 0;
    const int close_errno = errno;
    if (write_errno || !flushed || !closed) {
        error = path + ": cannot write: " +
                std::strerror(write_errno ? write_errno : !flushed ? flush_errno : close_errno);
        return false;
    }
    if (!encoded) {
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
        // What was written of it goes; a link at its name stays (it is not ours to remove).
        std::error_code ec;
        if (std::filesystem::symlink_status(path, ec).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(path, ec);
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

std::string unwritable_folder(const std::string &path) {
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    const std::string dir = folder.empty() ? "." : folder.string();
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec))
        return path + ": cannot write: " + (std::filesystem::exists(dir, ec) ? std::strerror(ENOTDIR) : std::strerror(ENOENT));
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return path + ": cannot write: " + std::strerror(errno);
    return "";
}

bool read_grey_png(const std::string &path, unsigned &width, unsigned &height, std::vector<std::uint8_t> &pixels,
                   std::string &error) {
    constexpr std::size_t MAX_BYTES = 16u << 20;
    std::string bytes;
    if (!read_file(path, MAX_BYTES, bytes, error)) return false;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        error = path + ": not a PNG picture: " + image.message;
        return false;
    }
    if (image.width == 0 || image.height == 0 || image.width > 4096 || image.height > 4096) {
        png_image_free(&image);
        error = path + ": a picture of " + std::to_string(image.width) + "x" + std::to_string(image.height) +
                " pixels is not one of a panel";
        return false;
    }
    image.format = PNG_FORMAT_GRAY;
    pixels.assign(PNG_IMAGE_SIZE(image), 0);
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        error = path + ": cannot read the PNG: " + image.message;
        png_image_free(&image);
        return false;
    }
    width = image.width;
    height = image.height;
    return true;
}

}  // namespace vb
