#include "devices/lcd.h"
#include "core/format.h"

#include <algorithm>
#include <cmath>

namespace vb {

namespace {

// LCDCON1 fields
constexpr std::uint32_t ENVID = 1u << 0;
constexpr std::uint32_t INVVD = 1u << 1;
constexpr std::uint32_t INVFRAME = 1u << 2;
constexpr std::uint32_t INVLINE = 1u << 3;
constexpr std::uint32_t INVCLK = 1u << 4;
constexpr unsigned DISMODE_4BIT_SINGLE = 1;

constexpr Field CLKVAL{12, 10}, DISMODE{5, 2};             // LCDCON1
constexpr Field HOZVAL{10, 11}, LINEVAL{0, 10};            // LCDCON2
constexpr Field MODESEL{27, 2}, LCDBANK{21, 6}, LCDBASEU{0, 21};  // LCDSADDR1
constexpr Field BSWP = bit(29), LCDBASEL{0, 21};           // LCDSADDR2
constexpr Field OFFSIZE{9, 11}, PAGEWIDTH{0, 9};           // LCDSADDR3

unsigned clkval(std::uint32_t con1) { return CLKVAL.get(con1); }
unsigned dismode(std::uint32_t con1) { return DISMODE.get(con1); }
unsigned hozval(std::uint32_t con2) { return HOZVAL.get(con2); }
unsigned lineval(std::uint32_t con2) { return LINEVAL.get(con2); }

// The frame-rate control pattern behind each grey level: levels 7 to 14 use their own pattern,
// levels 1 to 6 the complement of the pattern of one minus their duty. 0 is never on, 15 always.
struct Pattern {
    Lcd::Reg reg;
    // Length of the pattern in the register's low bits; 0 means that the register is not used and
    // the duty is fixed.
    unsigned bits;
    bool complement;
};
constexpr Pattern kLevelPattern[16] = {
    {Lcd::DP1_2, 0, false},    // 0: off
    {Lcd::DP6_7, 28, true},    // 1/7
    {Lcd::DP4_5, 20, true},    // 1/5
    {Lcd::DP3_4, 16, true},    // 1/4
    {Lcd::DP2_3, 12, true},    // 1/3
    {Lcd::DP3_5, 20, true},    // 2/5
    {Lcd::DP4_7, 28, true},    // 3/7
    {Lcd::DP1_2, 16, false},   // 1/2
    {Lcd::DP4_7, 28, false},   // 4/7
    {Lcd::DP3_5, 20, false},   // 3/5
    {Lcd::DP2_3, 12, false},   // 2/3
    {Lcd::DP5_7, 28, false},   // 5/7
    {Lcd::DP3_4, 16, false},   // 3/4
    {Lcd::DP4_5, 20, false},   // 4/5
    {Lcd::DP6_7, 28, false},   // 6/7
    {Lcd::DP1_2, 0, true},     // 15: on
};

// Share of frames in which a pixel of this level is on. value_of supplies the register values, so
// the same sum serves both the live registers and the reset values. For level 1, a pattern with 24
// of its 28 bits set is on for 6/7, and the complement gives 1/7.
template <typename RegFn>
double level_duty(unsigned level, RegFn value_of) {
    const Pattern &p = kLevelPattern[level];
    double on = 0;
    // Levels 0 and 15 have no bits to count; skipping them avoids a division by zero and leaves 0,
    // or 1 after the complement.
    if (p.bits != 0) {
        std::uint32_t bits = value_of(p.reg) & ((1u << p.bits) - 1);
        on = static_cast<double>(__builtin_popcount(bits)) / p.bits;
    }
    return p.complement ? 1.0 - on : on;
}

// The duties of the standard patterns, where the panel shows level g as 255 - 17 g; any other
// duty shows as the straight line between its two neighbours.
std::uint8_t duty_to_intensity(double duty) {
    // Built once, from the reset values and not the live registers, so reprogramming a pattern
    // moves a level along a fixed scale. The search below needs these duties in ascending order.
    static const std::array<double, 16> knots = [] {
        std::array<double, 16> k{};
        for (unsigned g = 0; g < 16; ++g)
            k[g] = level_duty(g, [](Lcd::Reg r) { return Lcd::REGS[r / 4].reset; });
        return k;
    }();
    duty = std::clamp(duty, 0.0, 1.0);
    for (unsigned g = 0; g < 15; ++g) {
        if (duty == knots[g]) return static_cast<std::uint8_t>(255 - 17 * g);
        if (duty < knots[g + 1]) {
            // With knots of 1/4 at level 3 and 1/3 at level 4, a duty of 0.3 gives t = 0.6 and 255
            // - 17 × 3.6 = 193.8, shown as 194.
            double t = (duty - knots[g]) / (knots[g + 1] - knots[g]);
            return static_cast<std::uint8_t>(std::lround(255.0 - 17.0 * (g + t)));
        }
    }
    // Reached by a duty of 1, the last knot, which is level 15.
    return 0;
}

}  // namespace

Lcd::Lcd(Soc &soc, std::uint32_t base) : Device("lcd"), soc_(soc), regs_(soc, "lcd", base, REGS), reported_(soc) {
    reset();
    soc_.map(base, SIZE, *this);
    soc_.on_mclk_change([this] { retime(); });
}

void Lcd::reset() {
    regs_.reset(r_);
    origin_ = soc_.now();
    frames_base_ = 0;
    anchor_frame_cycles_ = 0;
    anchor_mclk_ = soc_.mclk_hz();
}

bool Lcd::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) -> std::uint32_t {
        if (!soc_.clock_enabled(CLK_LCD)) {
            reported_(std::string("lcd: ") + REGS[row].name + " read while the LCD clock is off in CLKCON: reads 0");
            return 0;
        }
        std::uint32_t v = r_[row];
        // The line counter is not stored: it is worked out at the read and merged into the value
        // from bit 22 up. It counts down from lines - 1 to 0: halfway through a frame of 240
        // lines, line is 120 and the field reads 119. An anchor of 0 means no frame is running,
        // and also guards the division.
        if (row == LCDCON1 / 4 && anchor_frame_cycles_ != 0) {
            const unsigned lines = lineval(reg(LCDCON2)) + 1;
            const std::uint64_t in_frame = ps_to_cycles(soc_.now() - origin_, anchor_mclk_) % anchor_frame_cycles_;
            const std::uint64_t line = in_frame * lines / anchor_frame_cycles_;
            v |= static_cast<std::uint32_t>(lines - 1 - line) << 22;
        }
        return v;
    });
}

bool Lcd::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    return regs_.write(addr, size, value, r_, [this](unsigned row, std::uint32_t v) {
        if (!soc_.clock_enabled(CLK_LCD)) {
            reported_(std::string("lcd: ") + REGS[row].name + " written while the LCD clock is off in CLKCON: lost");
            return;
        }
        // Stored before retime(), which reads the new settings back through reg().
        r_[row] = v;
        const std::uint32_t off = REGS[row].offset;
        if (off == LCDCON1 || off == LCDCON2 || off == LCDCON3) retime();
    });
}

bool Lcd::scanning() const {
    const std::uint32_t con1 = reg(LCDCON1);
    // A CLKVAL of 0 counts as not scanning, as does a stopped MCLK, which keeps frame_period()
    // from converting with a rate of 0.
    return (con1 & ENVID) && soc_.clock_enabled(CLK_LCD) && clkval(con1) != 0 &&
           !(reg(LCDCON3) & 1) && soc_.mclk_hz() != 0;
}

bool Lcd::panel_driven() const {
    const std::uint32_t con1 = reg(LCDCON1);
    // INVVD is not among the bits that stop the panel: it inverts only the data, and
    // level_intensities() allows for it.
    return scanning() && dismode(con1) == DISMODE_4BIT_SINGLE && !(con1 & (INVFRAME | INVLINE | INVCLK));
}

std::uint64_t Lcd::line_cycles() const {
    const std::uint32_t con1 = reg(LCDCON1), con2 = reg(LCDCON2);
    const std::uint64_t wlh = 4 * (((con1 >> 10) & 3) + 1);
    const std::uint64_t wdly = 4 * (((con1 >> 8) & 3) + 1);
    const std::uint64_t lineblank = 8ull * (con2 >> 21);
    // In MCLK cycles. HOZVAL 79 and CLKVAL 10 with the other fields 0 give 80 × 2 × 10 + 4 + 4 =
    // 1608, so a frame of 240 lines takes 385920.
    return (hozval(con2) + 1ull) * 2 * clkval(con1) + wlh + wdly + lineblank;
}

std::uint64_t Lcd::frame_cycles() const {
    if (!scanning()) return 0;
    return line_cycles() * (lineval(reg(LCDCON2)) + 1ull);
}

vtime Lcd::frame_period() const {
    const std::uint64_t cycles = frame_cycles();
    return cycles ? cycles_to_ps(cycles, soc_.mclk_hz()) : 0;
}

std::uint64_t Lcd::frames() {
    if (anchor_frame_cycles_ == 0) return frames_base_;
    // The elapsed time is converted with the MCLK held in the anchor, the rate that applied since
    // origin_; the frame in progress is not counted.
    return frames_base_ + ps_to_cycles(soc_.now() - origin_, anchor_mclk_) / anchor_frame_cycles_;
}

void Lcd::retime() {
    const vtime now = soc_.now();
    // The time so far has to be settled with the old frame length and old MCLK before both are
    // replaced. With 1000 cycles a frame and 2500 gone, 2 frames are added and origin_ moves on by
    // 2000 cycles, leaving 500 in the current frame.
    if (anchor_frame_cycles_ != 0) {
        // Whole frames so far count; the frame in progress goes on from its start.
        const std::uint64_t done = ps_to_cycles(now - origin_, anchor_mclk_) / anchor_frame_cycles_;
        frames_base_ += done;
        origin_ += cycles_to_ps(done * anchor_frame_cycles_, anchor_mclk_);
    }
    anchor_frame_cycles_ = frame_cycles();
    anchor_mclk_ = soc_.mclk_hz();
    if (anchor_frame_cycles_ == 0) origin_ = now;
}

std::array<std::uint8_t, 16> Lcd::level_intensities() const {
    const bool invert = reg(LCDCON1) & INVVD;
    std::array<std::uint8_t, 16> out{};
    for (unsigned g = 0; g < 16; ++g) {
        double duty = level_duty(g, [this](Reg r) { return reg(r); });
        // The duty is inverted, not the level number, so this also holds for reprogrammed
        // patterns.
        out[g] = duty_to_intensity(invert ? 1.0 - duty : duty);
    }
    return out;
}

std::vector<std::uint8_t> Lcd::panel() {
    std::vector<std::uint8_t> image(PANEL_WIDTH * PANEL_HEIGHT, BLANK);
    const std::uint32_t con1 = reg(LCDCON1), con2 = reg(LCDCON2);
    if (!scanning()) return image;
    if (!panel_driven()) {
        if (dismode(con1) != DISMODE_4BIT_SINGLE)
            reported_("lcd: display mode " + std::to_string(dismode(con1)) +
                        " in LCDCON1: the 4-bit single-scan panel shows nothing");
        else
            reported_("lcd: VFRAME, VLINE or VCLK inverted in LCDCON1: the panel shows nothing");
        return image;
    }

    const std::uint32_t saddr1 = reg(LCDSADDR1), saddr2 = reg(LCDSADDR2), saddr3 = reg(LCDSADDR3);
    const unsigned mode = MODESEL.get(saddr1);
    const std::uint32_t bank = LCDBANK.get(saddr1);
    const std::uint32_t base_u = LCDBASEU.get(saddr1), base_l = LCDBASEL.get(saddr2);
    const bool bswp = BSWP.in(saddr2);
    const std::uint32_t pagewidth = PAGEWIDTH.get(saddr3), offsize = OFFSIZE.get(saddr3);
    const std::uint32_t lut[3] = {reg(REDLUT), reg(GREENLUT), reg(BLUELUT)};
    const auto intensity = level_intensities();

    // The fetch: PAGEWIDTH half-words for each line, then OFFSIZE skipped, from a counter inside
    // the bank that goes back to the upper base when it reaches the lower base.
    std::uint32_t counter = base_u;
    auto step = [&](std::uint32_t n) {
        counter = (counter + n) & 0x1fffff;
        if (counter == base_l) counter = base_u;
    };
    // Each line sends (HOZVAL + 1) x 4 pixels (4 data lines, one pixel each a VCLK): those its
    // fetch supplied, then data lines low (level 0) if the page was shorter.
    const unsigned lines = std::min<unsigned>(lineval(con2) + 1, PANEL_HEIGHT);
    const unsigned shown = std::min<unsigned>((hozval(con2) + 1) * 4, PANEL_WIDTH);

    // The bytes of every line's half-words, as they lie in memory. A line whose half-words all
    // lie before the lower base, in memory, is read at once; one that wraps or meets an address
    // without memory, half-word by half-word (such a half-word reads 0).
    const std::size_t line_bytes = 2 * pagewidth;
    std::vector<std::uint8_t> &frame = frame_bytes_;
    frame.assign(lines * line_bytes, 0);
    for (unsigned y = 0; y < lines; ++y) {
        std::uint8_t *bytes = frame.data() + y * line_bytes;
        const std::uint32_t first = counter, past = first + pagewidth;
        const bool wraps = past > 0x200000 || (base_l > first && base_l < past);
        if (!wraps && pagewidth != 0 && soc_.read_memory((bank << 22) | (first << 1), bytes, line_bytes)) {
            counter = past & 0x1fffff;
            if (counter == base_l) counter = base_u;
        } else {
            for (std::uint32_t n = 0; n < pagewidth; ++n) {
                const std::uint32_t addr = (bank << 22) | (counter << 1);
                if (!soc_.read_memory(addr, bytes + 2 * n, 2))
                    reported_("lcd: frame fetch at " + hex32(addr) + ", where the board has no memory: reads 0");
                step(1);
            }
        }
        step(offsize);
    }
    // The same registers over the same bytes show the same picture as the last time.
    if (shown_valid_ && shown_regs_ == r_ && shown_frame_ == frame) return shown_image_;

    std::array<std::uint8_t, PANEL_WIDTH + 16> line;  // the levels of a line's pixels shown (a half-word carries 16 at most)
    unsigned have = 0;
    // The grey levels a half-word carries, in the order they are sent (those past the panel's
    // width are not kept).
    auto unpack = [&](std::uint16_t v) {
        switch (mode) {
        case 0:  // mono
            for (int bit = 15; bit >= 0; --bit) line[have++] = (v >> bit) & 1 ? 15 : 0;
            break;
        case 1:  // 4 levels, each through BLUELUT
            for (int sh = 14; sh >= 0; sh -= 2) line[have++] = (lut[2] >> (4 * ((v >> sh) & 3))) & 0xf;
            break;
        case 2:  // 16 levels
            for (int sh = 12; sh >= 0; sh -= 4) line[have++] = (v >> sh) & 0xf;
            break;
        default:  // colour, 3:3:2 a byte, each pixel as three sub-pixels
            for (int sh = 8; sh >= 0; sh -= 8) {
                const unsigned px = (v >> sh) & 0xff;
                line[have++] = (lut[0] >> (4 * (px >> 5))) & 0xf;
                line[have++] = (lut[1] >> (4 * ((px >> 2) & 7))) & 0xf;
                line[have++] = (lut[2] >> (4 * (px & 3))) & 0xf;
            }
            break;
        }
    };
    for (unsigned y = 0; y < lines; ++y) {
        const std::uint8_t *bytes = frame.data() + y * line_bytes;
        have = 0;
        // Sent from the most significant bit: without BSWP that is the byte at the odd address.
        for (std::uint32_t n = 0; n < pagewidth && have < shown; ++n) {
            const std::uint8_t *b = bytes + 2 * n;
            unpack(bswp ? static_cast<std::uint16_t>(b[0] << 8 | b[1]) : static_cast<std::uint16_t>(b[1] << 8 | b[0]));
        }
        std::uint8_t *row = &image[y * PANEL_WIDTH];
        const unsigned fetched = std::min(have, shown);
        for (unsigned x = 0; x < fetched; ++x) row[x] = intensity[line[x]];
        for (unsigned x = fetched; x < shown; ++x) row[x] = intensity[0];
    }
    shown_regs_ = r_;
    shown_frame_.swap(frame_bytes_);
    shown_image_ = image;
    shown_valid_ = true;
    return image;
}

}  // namespace vb
