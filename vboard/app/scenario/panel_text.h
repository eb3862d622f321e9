// Text on the panel read back with the firmware's own font: the 8x16 glyph table the image holds
// (symbol `font`, 256 glyphs of 16 bytes, a byte a row, bit 7 leftmost), drawn by the firmware
// in its colour on white, in normal size (8x16 cells) or double size (16x32, each font pixel a
// 2x2 block).
//
//   PanelFont f;  f.load(bytes);             // false unless 4096 bytes
//   std::string s = f.read(greys, 210, 122, 2, 2);   // "46", '?' for a cell that is no glyph
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vb::scenario {

class PanelFont {
public:
    static constexpr const char *SYMBOL = "font";
    static constexpr unsigned GLYPHS = 256, GLYPH_BYTES = 16, WIDTH = 8, HEIGHT = 16;

    bool load(const std::vector<std::uint8_t> &table);
    bool loaded() const { return !glyphs_.empty(); }

    // The character of the cell whose top-left pixel is (x, y) at `scale` (1 or 2) on a panel of
    // grey levels (320x240, 0 white): a pixel that is not white is ink. '?' when the cell is no
    // glyph of the font (or reaches past the panel); a blank cell reads ' '.
    char cell(const std::vector<std::uint8_t> &greys, unsigned x, unsigned y, unsigned scale) const;
    // `cells` cells from (x, y), one after the other.
    std::string read(const std::vector<std::uint8_t> &greys, unsigned x, unsigned y, unsigned cells,
                     unsigned scale) const;

    // The text the panel shows anywhere: runs of glyphs (spaces inside kept), double size first,
    // top to bottom, left to right.
    struct Line {
        unsigned x, y, scale;
        std::string text;
    };
    std::vector<Line> lines(const std::vector<std::uint8_t> &greys) const;

private:
    std::map<std::string, char> glyphs_;  // the 16 rows of a glyph → its character (the first code)
};

// A step to check what the panel shows at (x, y), for a scenario's author: the text under the
// point when there is one (`- expect: {text: "Km/h", at: [250, 134]}`), else the pixel's grey
// (`- wait-pixel: {x: 10, y: 20, grey: 15, timeout: 1s}`); "" while the panel shows nothing.
std::string step_at(const std::vector<std::uint8_t> &greys, const PanelFont &font, unsigned x, unsigned y);

}  // namespace vb::scenario
