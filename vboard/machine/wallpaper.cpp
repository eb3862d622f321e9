/*
 * Turns wallpaper names and BMP files into memory images for the board. An option string is split
 * into name and file, and the placing code then merges such overrides with the default directory,
 * loads and checks each chosen file, and hands the whole file, headers included, to a writer
 * callback. Loading and writing are separate passes, so a bad file is reported before memory is
 * touched. The name table in the header drives lookups, error texts and placement order.
 */
#include "machine/wallpaper.h"

#include "core/files.h"
#include "machine/board.h"

#include <cctype>
#include <cstdlib>
#include <filesystem>

// Set by the build: where it puts the converted pictures.
#ifndef QARN_DEFAULT_WALLPAPER_DIR
#define QARN_DEFAULT_WALLPAPER_DIR ""
#endif

namespace vb {

namespace {

// Two 4-bit pixels share a byte, so a row takes 160 bytes. That is already a multiple of four, so
// BMP row padding adds nothing.
constexpr std::size_t PIXEL_BYTES = 320 / 2 * 240;  // 38400
// Must stay above WALLPAPER_SLOT_BYTES, or a slightly oversized file would fail in the read and
// never get the message with its figures.
constexpr std::size_t MAX_PICTURE_FILE_BYTES = 1 << 20;
// The information headers BMP files use: 40 bytes (Windows 3), 52, 56, 108 (V4), 124 (V5).
constexpr std::uint32_t MAX_INFO_HEADER_BYTES = 124;

// Does no bounds check: the caller must ensure that at + 3 is inside the buffer. The top byte is
// widened first because shifting it as an int could reach the sign bit.
std::uint32_t le32(const std::vector<std::uint8_t> &b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (std::uint32_t(b[at + 3]) << 24);
}
std::uint16_t le16(const std::vector<std::uint8_t> &b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}

std::string upper(std::string s) {
    // The cast to unsigned char matters: std::toupper is undefined for negative values other than
    // EOF, which a plain char can hold.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string names() {
    std::string s;
    for (const auto &w : WALLPAPERS) s += (s.empty() ? "" : ", ") + std::string(w.name);
    return s;
}

}  // namespace

std::optional<std::uint32_t> wallpaper_address(const std::string &name) {
    // Only the argument is folded, so the names in WALLPAPERS must be upper case to be found.
    const std::string n = upper(name);
    for (const auto &w : WALLPAPERS)
        if (n == w.name) return w.address;
    return std::nullopt;
}

std::string wallpaper_fault(const std::vector<std::uint8_t> &b) {
    // The size test comes first: 54 bytes cover every header field read below, the last ending at
    // byte 33.
    if (b.size() < 14 + 40 || b[0] != 'B' || b[1] != 'M') return "not a BMP file";
    const std::uint32_t info_size = le32(b, 14);
    if (info_size < 40) return "not a BMP with a 40-byte (or larger) information header";
    if (info_size > MAX_INFO_HEADER_BYTES)
        return "has an information header of " + std::to_string(info_size) + " bytes; BMP headers hold 40 to " +
               std::to_string(MAX_INFO_HEADER_BYTES);
    // Read as signed because a negative height marks top-down rows: 0xFFFFFF10 becomes -240.
    const std::int32_t width = static_cast<std::int32_t>(le32(b, 18));
    const std::int32_t height = static_cast<std::int32_t>(le32(b, 22));
    const unsigned bits = le16(b, 28);
    const std::uint32_t compression = le32(b, 30);
    // -240 passes here so that the next test can name the row order as the problem.
    if (width != 320 || (height != 240 && height != -240))
        return "is " + std::to_string(width) + "x" + std::to_string(height) + " pixels, not 320x240";
    if (height < 0) return "stores its rows top-down (negative height); the screen needs bottom-up rows";
    if (bits != 4) return "has " + std::to_string(bits) + " bits a pixel, not 4";
    if (compression != 0) return "is compressed (method " + std::to_string(compression) + "); it must be uncompressed";
    // Held in 64 bits so that adding PIXEL_BYTES cannot wrap, even for an offset of 0xFFFFFFFF.
    const std::uint64_t offset = le32(b, 10);
    // With a 40-byte information header the lowest offset accepted is 54. The earlier cap on
    // info_size keeps this sum from wrapping.
    if (offset < 14 + info_size)
        return "has its pixel offset " + std::to_string(offset) + " inside its own headers (" +
               std::to_string(14 + info_size) + " bytes)";
    if (b.size() < offset + PIXEL_BYTES)
        return "holds " + std::to_string(b.size()) + " bytes, fewer than its pixel offset " +
               std::to_string(offset) + " plus 38400";
    // Exactly 65536 bytes still fits: MENU would then end at 0x0c21ffff, just below LOGO.
    if (b.size() > WALLPAPER_SLOT_BYTES)
        return "holds " + std::to_string(b.size()) + " bytes, more than the " +
               std::to_string(WALLPAPER_SLOT_BYTES) + " between two wallpaper addresses";
    return "";
}

bool load_wallpaper(const std::string &path, std::vector<std::uint8_t> &bytes, std::string &error) {
    // Larger than a slot is refused below, with the figures; far larger is not read at all.
    if (!read_file(path, MAX_PICTURE_FILE_BYTES, bytes, error)) {
        error = "wallpaper " + error;
        return false;
    }
    const std::string fault = wallpaper_fault(bytes);
    if (!fault.empty()) {
        error = "wallpaper " + path + ": " + fault;
        return false;
    }
    return true;
}

bool parse_wallpaper_option(const std::string &arg, std::string &name, std::string &file, std::string &error) {
    const auto eq = arg.find('=');
    // The split is at the first '=', so a file name may contain more: "menu=a=b.bmp" gives MENU
    // and "a=b.bmp".
    if (eq == std::string::npos || eq == 0 || eq + 1 == arg.size()) {
        error = "--wallpaper " + arg + ": expected NAME=FILE with NAME one of " + names();
        return false;
    }
    name = upper(arg.substr(0, eq));
    file = arg.substr(eq + 1);
    // Both outputs are already filled here, so they are changed even when the name is refused.
    if (!wallpaper_address(name)) {
        error = "--wallpaper " + arg + ": unknown picture " + arg.substr(0, eq) + " (one of " + names() + ")";
        return false;
    }
    return true;
}

WallpaperPlacement place_wallpapers(const MemoryWriter &write, const std::string &default_dir,
                                    const std::map<std::string, std::string> &overrides) {
    WallpaperPlacement result;
    std::map<std::string, std::string> chosen;  // name (upper case) -> file
    for (const auto &[name, file] : overrides) {
        if (!wallpaper_address(name)) {
            result.ok = false;
            result.error = "wallpaper " + name + ": unknown picture (one of " + names() + ")";
            return result;
        }
        // Keys differing only in case fall together here, and the later in map order wins: "menu"
        // sorts after "MENU" and replaces it.
        chosen[upper(name)] = file;
    }

    std::string absent;
    for (const auto &w : WALLPAPERS) {
        // An overridden picture never falls back to its default, so an unreadable override is an
        // error, not a warning.
        if (chosen.count(w.name) || default_dir.empty()) continue;
        const std::string file = (std::filesystem::path(default_dir) / (std::string(w.name) + ".bmp")).string();
        std::error_code ec;
        // The error_code form does not throw on a file system error; such a file counts as absent.
        if (std::filesystem::exists(file, ec))
            chosen[w.name] = file;
        else
            absent += (absent.empty() ? "" : ", ") + std::string(w.name);
    }
    if (!absent.empty())
        result.warnings.push_back("no picture " + absent + " in " + default_dir + ": that memory is left as it is");

    // Everything is read and checked before the first byte is written.
    std::vector<std::pair<const WallpaperSlot *, std::vector<std::uint8_t>>> images;
    // Walking the table rather than the map, which sorts by name, gives address order to the
    // writes and to `placed`.
    for (const auto &w : WALLPAPERS) {
        auto it = chosen.find(w.name);
        if (it == chosen.end()) continue;
        std::vector<std::uint8_t> bytes;
        if (!load_wallpaper(it->second, bytes, result.error)) {
            result.ok = false;
            return result;
        }
        // Keeping a pointer to the slot is fine because WALLPAPERS has static storage.
        images.emplace_back(&w, std::move(bytes));
    }
    for (const auto &[slot, bytes] : images) {
        if (!write(slot->address, bytes.data(), bytes.size())) {
            result.ok = false;
            result.error = std::string("wallpaper ") + slot->name + ": the board has no memory at its address";
            return result;
        }
        result.placed.push_back(slot->name);
    }
    return result;
}

WallpaperPlacement place_wallpapers(Board &board, const std::string &default_dir,
                                    const std::map<std::string, std::string> &overrides) {
    // Capturing the board by reference is enough, since the writer is used only during this call.
    return place_wallpapers(
        [&board](std::uint32_t a, const void *d, std::size_t n) { return board.core().write_memory(a, d, n); }, default_dir,
        overrides);
}

std::string default_wallpaper_dir() {
    // A variable set to an empty string counts as unset, so it selects the compiled-in directory
    // and does not turn the defaults off.
    if (const char *env = std::getenv("QARN_WALLPAPER_DIR"); env && *env) return env;
    return QARN_DEFAULT_WALLPAPER_DIR;
}

}  // namespace vb
