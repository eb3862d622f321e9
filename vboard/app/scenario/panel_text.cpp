// Text on the panel read back with the firmware's font (see panel_text.h).
#include "app/scenario/panel_text.h"

#include "app/scenario/scenario.h"

#include <algorithm>

namespace vb::scenario {

bool PanelFont::load(const std::vector<std::uint8_t> &table) {
    glyphs_.clear();
    if (table.size() != GLYPHS * GLYPH_BYTES) return false;
    // A glyph drawn by several codes (the blank one, the two n with tilde) reads as the first
    // printable of them: the space for the blank glyph.
    for (unsigned pass = 0; pass < 2; ++pass)
        for (unsigned code = 0; code < GLYPHS; ++code) {
            bool printable = code >= 0x20 && code < 0x7f;
            if (printable != (pass == 0)) continue;
            std::string rows(reinterpret_cast<const char *>(&table[code * GLYPH_BYTES]), GLYPH_BYTES);
            glyphs_.emplace(rows, static_cast<char>(code));
        }
    return true;
}

char PanelFont::cell(const std::vector<std::uint8_t> &greys, unsigned x, unsigned y, unsigned scale) const {
    if (greys.size() != PANEL_WIDTH * PANEL_HEIGHT || scale < 1 || scale > 2) return '?';
    if (x + WIDTH * scale > PANEL_WIDTH || y + HEIGHT * scale > PANEL_HEIGHT) return '?';
    std::string rows(GLYPH_BYTES, '\0');
    for (unsigned r = 0; r < HEIGHT; ++r) {
        unsigned bits = 0;
        for (unsigned k = 0; k < WIDTH; ++k) {
            // Each font pixel is scale x scale panel pixels, all ink or all white.
            bool ink = false;
            for (unsigned dy = 0; dy < scale; ++dy)
                for (unsigned dx = 0; dx < scale; ++dx) {
                    bool p = greys[(y + r * scale + dy) * PANEL_WIDTH + x + k * scale + dx] != 0;
                    if (dy == 0 && dx == 0) ink = p;
                    else if (p != ink) return '?';
                }
            if (ink) bits |= 0x80u >> k;
        }
        rows[r] = static_cast<char>(bits);
    }
    auto it = glyphs_.find(rows);
    return it == glyphs_.end() ? '?' : it->second;
}

std::string PanelFont::read(const std::vector<std::uint8_t> &greys, unsigned x, unsigned y, unsigned cells,
                            unsigned scale) const {
    std::string s;
    for (unsigned i = 0; i < cells; ++i) s += cell(greys, x + i * WIDTH * scale, y, scale);
    return s;
}

std::vector<PanelFont::Line> PanelFont::lines(const std::vector<std::uint8_t> &greys) const {
    std::vector<Line> out;
    if (greys.size() != PANEL_WIDTH * PANEL_HEIGHT || !loaded()) return out;
    std::vector<bool> taken(greys.size(), false);
    auto free_cell = [&](unsigned x, unsigned y, unsigned scale) {
        for (unsigned dy = 0; dy < HEIGHT * scale; dy += scale)
            for (unsigned dx = 0; dx < WIDTH * scale; dx += scale)
                if (taken[(y + dy) * PANEL_WIDTH + x + dx]) return false;
        return true;
    };
    auto take = [&](unsigned x, unsigned y, unsigned scale) {
        for (unsigned dy = 0; dy < HEIGHT * scale; ++dy)
            for (unsigned dx = 0; dx < WIDTH * scale; ++dx) taken[(y + dy) * PANEL_WIDTH + x + dx] = true;
    };
    for (unsigned scale : {2u, 1u}) {
        const unsigned w = WIDTH * scale, h = HEIGHT * scale;
        for (unsigned y = 0; y + h <= PANEL_HEIGHT; ++y)
            for (unsigned x = 0; x + w <= PANEL_WIDTH; ++x) {
                // A glyph's top row is blank: most places are no cell at all.
                if (greys[y * PANEL_WIDTH + x] != 0 || taken[y * PANEL_WIDTH + x]) continue;
                char c = cell(greys, x, y, scale);
                if (c == '?' || c == ' ' || !free_cell(x, y, scale)) continue;
                Line l{x, y, scale, {}};
                unsigned cx = x, blanks = 0;
                while (cx + w <= PANEL_WIDTH && free_cell(cx, y, scale)) {
                    char d = cell(greys, cx, y, scale);
                    if (d == '?' || (d == ' ' && ++blanks > 1)) break;
                    if (d != ' ') blanks = 0;
                    l.text += d;
                    cx += w;
                }
                while (!l.text.empty() && l.text.back() == ' ') l.text.pop_back();
                for (unsigned i = 0; i < l.text.size(); ++i) take(x + i * w, y, scale);
                out.push_back(l);
            }
    }
    std::sort(out.begin(), out.end(), [](const Line &a, const Line &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    return out;
}

std::string step_at(const std::vector<std::uint8_t> &greys, const PanelFont &font, unsigned x, unsigned y) {
    if (greys.size() != PANEL_WIDTH * PANEL_HEIGHT || x >= PANEL_WIDTH || y >= PANEL_HEIGHT) return {};
    for (const auto &l : font.lines(greys)) {
        const unsigned w = static_cast<unsigned>(l.text.size()) * PanelFont::WIDTH * l.scale;
        if (x < l.x || x >= l.x + w || y < l.y || y >= l.y + PanelFont::HEIGHT * l.scale) continue;
        std::string text;
        for (char c : l.text) text += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
        return "- expect: {text: \"" + text + "\", at: [" + std::to_string(l.x) + ", " + std::to_string(l.y) + "]" +
               (l.scale == 2 ? ", size: 2" : "") + "}";
    }
    return "- wait-pixel: {x: " + std::to_string(x) + ", y: " + std::to_string(y) +
           ", grey: " + std::to_string(greys[y * PANEL_WIDTH + x]) + ", timeout: 1s}";
}

}  // namespace vb::scenario
