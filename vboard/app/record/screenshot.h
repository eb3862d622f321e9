// Pictures of what a display shows, as files: 8-bit grey images written as PNG, or as binary PGM
// when the file name ends in ".pgm".
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vb {

// `pixels` holds width x height grey values (0 black, 255 white), row by row from the top.
// Returns false with `error` set to one line naming the file when it cannot be written; no
// partial file is left behind then.
bool write_grey_image(const std::string &path, unsigned width, unsigned height,
                      const std::vector<std::uint8_t> &pixels, std::string &error);

// "" when the folder of `path` (the current one for a bare name) exists and can take a new file;
// else the one line a write there would fail with ("out/x.png: cannot write: No such file or
// directory"), so that a run can refuse at its start what would fail at its end.
std::string unwritable_folder(const std::string &path);

// A PNG picture as 8-bit grey (colours are brought to grey), at most 4096 pixels a side; false
// with `error` set to one line naming the file when it cannot be read.
bool read_grey_png(const std::string &path, unsigned &width, unsigned &height, std::vector<std::uint8_t> &pixels,
                   std::string &error);

// What the board's LCD panel shows now, written as above.
class Board;
bool save_panel(Board &board, const std::string &path, std::string &error);

}  // namespace vb
