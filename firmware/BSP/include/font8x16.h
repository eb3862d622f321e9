// The screen font: 256 glyphs of 8x16 pixels, 16 bytes each, indexed by the character code taken
// as an unsigned byte. Byte r of a glyph is row r of its cell, top row first; bit 7 (0x80) is the
// leftmost column and bit 0 the rightmost.
//
// Cell metrics the screen layouts rely on: rows 0, 14 and 15 are always blank; capitals and
// digits stand on rows 3 to 11 (baseline at the bottom of row 11); lower case on rows 6 to 11 with
// ascenders from row 3 and descenders down to row 13; rows 1-2 and 12-13 carry only accents, tall
// marks, descenders, the comma and the underscore; the rightmost column is blank in every glyph
// but '%'. Codes 0x21 to 0x7e are printable ASCII, 0xd1 and 0xf1 both a lower-case n with tilde,
// everything else is blank.
#ifndef FONT8X16_H
#define FONT8X16_H

#include "common_types.h"

#define FONT_GLYPH_BYTES 16

extern "C" const uint8 font[256 * FONT_GLYPH_BYTES];

#endif
