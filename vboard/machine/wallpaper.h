// The five wallpaper pictures, placed in SDRAM before the program starts as a loader would: each
// the complete image of its BMP file at its address.
//
// A file must be a BMP ("BM", an information header of 40 to 124 bytes) of 320 x 240 pixels
// stored bottom-up (positive height), 4 bits a pixel, uncompressed, at most 64 KB (the distance
// between two wallpaper addresses), with its pixel offset past its headers, and hold its pixel
// offset plus 38400 bytes. That is what the
// firmware relies on when it copies one onto the screen, checking nothing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vb {

struct WallpaperSlot {
    const char *name;
    std::uint32_t address;
};
inline constexpr WallpaperSlot WALLPAPERS[] = {
    {"MENU", 0x0c210000}, {"LOGO", 0x0c220000}, {"EXTRA", 0x0c230000},
    {"CRONO", 0x0c240000}, {"PREMIO", 0x0c250000},
};
inline constexpr std::size_t WALLPAPER_SLOT_BYTES = 0x10000;

// The address of a wallpaper by name (any case), nullopt for other names.
std::optional<std::uint32_t> wallpaper_address(const std::string &name);

// Why `bytes` is not a wallpaper the firmware can show, or an empty string when it is.
std::string wallpaper_fault(const std::vector<std::uint8_t> &bytes);

// Reads and checks one file. On failure `error` is one line naming the file.
bool load_wallpaper(const std::string &path, std::vector<std::uint8_t> &bytes, std::string &error);

// `--wallpaper NAME=FILE`: splits and checks the name. On failure `error` is one line.
bool parse_wallpaper_option(const std::string &arg, std::string &name, std::string &file,
                            std::string &error);

// Writes bytes into the board's memory; false when the range is not there.
using MemoryWriter = std::function<bool(std::uint32_t address, const void *data, std::size_t len)>;

struct WallpaperPlacement {
    bool ok = true;
    std::string error;                  // set when !ok: one line naming the file
    std::vector<std::string> warnings;  // at most one line: the default pictures that are absent
    std::vector<std::string> placed;    // names placed, in address order
};

// Places the five pictures: each from `overrides` (name -> file) when given there, otherwise
// from `default_dir`/NAME.bmp when that file exists (an absent default leaves its area as it is,
// with a warning; one that is there must be sound like any other; an empty `default_dir` means no
// defaults). Every file is read and checked
// before anything is written, so a failure places nothing.
WallpaperPlacement place_wallpapers(const MemoryWriter &write, const std::string &default_dir,
                                    const std::map<std::string, std::string> &overrides);

// The same into a board's SDRAM.
class Board;
WallpaperPlacement place_wallpapers(Board &board, const std::string &default_dir,
                                    const std::map<std::string, std::string> &overrides);

// The directory of the pictures the build makes: $QARN_WALLPAPER_DIR when set, otherwise the
// build tree's, as compiled in (empty when unknown).
std::string default_wallpaper_dir();

}  // namespace vb
