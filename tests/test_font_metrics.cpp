// The font table of the image, all 256 glyphs: the cell metrics the screen layouts rely on, the
// codes that have a glyph, and the four glyphs whose bytes are fixed.
#include <set>
#include <string>
#include <vector>

#include "test_lcd_frame.h"

namespace {

// Each test works on its own copy of the table, fetched in SetUp. A glyph is 16 consecutive bytes,
// one per row from the top, so row r of a code is table[code * 16 + r]: 'A' (65) starts at byte
// 1040. Bit 0 of a row is its rightmost column.
class Font : public lcdtest::LcdFirmwareTest {
public:
    void SetUp() override {
        // 256 glyphs of 16 bytes. The helpers index without a bounds check, so a wrong size must
        // fail here: a fatal failure in SetUp keeps the test body from running.
        ASSERT_EQ(sym("font").size, 4096u);
        table = font();
    }
    std::vector<std::uint8_t> glyph(unsigned code) const {
        return {table.begin() + code * 16, table.begin() + code * 16 + 16};
    }
    // First and last row with ink, or -1 for a blank glyph.
    int first_row(unsigned code) const {
        for (int r = 0; r < 16; ++r)
            if (table[code * 16 + r]) return r;
        return -1;
    }
    int last_row(unsigned code) const {
        for (int r = 15; r >= 0; --r)
            if (table[code * 16 + r]) return r;
        return -1;
    }
    static std::string name(unsigned code) {
        // Space and 0x7f have no visible form, so they print as numbers like the codes above them:
        // 0xd1 gives "code 209".
        return code > 0x20 && code < 0x7f ? "'" + std::string(1, char(code)) + "'" : "code " + std::to_string(code);
    }
    std::vector<std::uint8_t> table;
};

// The sets hold ASCII only; the range check keeps higher codes from being narrowed to char, where
// they may turn negative.
bool in(const std::string &set, unsigned code) { return code < 0x80 && set.find(char(code)) != std::string::npos; }

TEST_F(Font, PrintableAsciiAndTheEnyeHaveGlyphsEveryOtherCodeIsBlank) {
    std::set<std::vector<std::uint8_t>> seen;
    for (unsigned c = 0; c < 256; ++c) {
        const bool drawn = (c >= 0x21 && c <= 0x7e) || c == 0xd1 || c == 0xf1;
        EXPECT_EQ(first_row(c) >= 0, drawn) << name(c);
        // 0xf1 has the same bytes as 0xd1, already in the set by then, so inserting it would
        // report a duplicate.
        if (drawn && c != 0xf1) {
            EXPECT_TRUE(seen.insert(glyph(c)).second) << name(c) << " looks like another glyph";
        }
    }
}

TEST_F(Font, EveryGlyphKeepsTheCellMetrics) {
    // Codes allowed ink in a row, not required to have it: blank codes pass too.
    const std::string row1 = "$^", row2 = "$^\"'`", row12 = "gjpqy,$", row13 = "gjpqy_$";
    for (unsigned c = 0; c < 256; ++c) {
        SCOPED_TRACE(name(c));
        const auto g = glyph(c);
        EXPECT_EQ(g[0] | g[14] | g[15], 0) << "rows 0, 14 and 15 are blank";
        if (c != '%') {
            std::uint8_t any = 0;
            // ORing the rows leaves a bit set if its column has ink in at least one row.
            for (std::uint8_t row : g) any |= row;
            EXPECT_EQ(any & 1, 0) << "the rightmost column is blank";
        }
        // in() rejects codes from 0x80 up, so these two, whose tilde starts in row 2, need their
        // own exemption.
        const bool enye = c == 0xd1 || c == 0xf1;
        if (!in(row1, c)) {
            EXPECT_EQ(g[1], 0) << "row 1 is for the dollar and the circumflex";
        }
        if (!in(row2, c) && !enye) {
            EXPECT_EQ(g[2], 0) << "row 2 is for accents and tall marks";
        }
        if (!in(row12, c)) {
            EXPECT_EQ(g[12], 0) << "row 12 is for descenders and the comma";
        }
        if (!in(row13, c)) {
            EXPECT_EQ(g[13], 0) << "row 13 is for descenders and the underscore";
        }
    }
}

TEST_F(Font, LettersAndDigitsStandOnTheirRows) {
    struct Class {
        const char *what;
        std::string codes;
        // Both rows are inclusive and must match exactly for each code listed.
        int first, last;
    };
    std::string caps, digits;
    for (char c = 'A'; c <= 'Z'; ++c) caps += c;
    for (char c = '0'; c <= '9'; ++c) digits += c;
    const Class classes[] = {
        {"capitals", caps, 3, 11},
        {"digits", digits, 3, 11},
        {"x-height letters", "acemnorsuvwxz", 6, 11},
        {"ascenders", "bdfhklt", 3, 11},
        {"i with its dot", "i", 3, 11},
        {"descenders", "gpqy", 6, 13},
        {"j", "j", 3, 13},
        {"dollar sign", "$", 1, 13},
        {"circumflex", "^", 1, 4},
        {"quotes and grave accent", "\"'`", 2, 4},
        {"comma", ",", 10, 12},
        {"underscore", "_", 13, 13},
        {"n with tilde", "\xd1\xf1", 2, 11},
    };
    // Taken as unsigned char because a negative char, converted to unsigned, would index far
    // outside the table.
    for (const auto &k : classes)
        for (unsigned char c : k.codes) {
            EXPECT_EQ(first_row(c), k.first) << k.what << ": " << name(c);
            EXPECT_EQ(last_row(c), k.last) << k.what << ": " << name(c);
        }
}

TEST_F(Font, TheFourGivenGlyphsByteForByte) {
    using G = std::vector<std::uint8_t>;
    // The parentheses around G{...} keep the macro from splitting its arguments at the commas.
    EXPECT_EQ(glyph('A'), (G{0, 0, 0, 0x10, 0x38, 0x6c, 0xc6, 0xc6, 0xfe, 0xc6, 0xc6, 0xc6, 0, 0, 0, 0}));
    EXPECT_EQ(glyph('0'), (G{0, 0, 0, 0x7c, 0xc6, 0xce, 0xde, 0xf6, 0xe6, 0xc6, 0xc6, 0x7c, 0, 0, 0, 0}));
    EXPECT_EQ(glyph('g'), (G{0, 0, 0, 0, 0, 0, 0x76, 0xcc, 0xcc, 0xcc, 0x7c, 0x0c, 0xcc, 0x78, 0, 0}));
    const G enye{0, 0, 0x76, 0xdc, 0, 0, 0xdc, 0x66, 0x66, 0x66, 0x66, 0x66, 0, 0, 0, 0};
    EXPECT_EQ(glyph(0xd1), enye);
    EXPECT_EQ(glyph(0xf1), enye);
    // Its tilde is that of '~' one row higher, its body that of 'n'.
    const G tilde = glyph('~'), n = glyph('n');
    EXPECT_EQ((G{tilde[3], tilde[4]}), (G{enye[2], enye[3]}));
    // Parentheses, not braces: G(3, 0) is three zero rows, G{3, 0} would be the two bytes 3 and 0.
    EXPECT_EQ(G(tilde.begin(), tilde.begin() + 3), G(3, 0));
    EXPECT_EQ(G(tilde.begin() + 5, tilde.end()), G(11, 0));
    // Rows 6 to 11, the end iterator being one past the last.
    EXPECT_EQ(G(n.begin() + 6, n.begin() + 12), G(enye.begin() + 6, enye.begin() + 12));
}

}  // namespace
