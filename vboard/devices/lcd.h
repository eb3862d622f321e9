// The LCD controller of the S3C44B0X and the board's 320x240 monochrome STN panel behind it.
//
// The controller owns its registers (LCDCON1-3, LCDSADDR1-3, the colour tables, the dithering
// patterns and DITHMODE) and fetches each frame from memory the way they say: a 21-bit half-word
// counter inside the 4 MB bank of LCDSADDR1 (it wraps inside the bank), starting at the upper
// base; for each line PAGEWIDTH half-words, then OFFSIZE skipped (LCDSADDR3); back to the upper
// base whenever the counter reaches the lower base of LCDSADDR2. A half-word is sent from its
// most significant bit; with BSWP set its two bytes are exchanged first, so the bytes go out in
// ascending address order, each high nibble first. MODESEL says what a half-word holds: 16
// pixels (mono), 8 (4-level grey, each through BLUELUT), 4 (16-level grey) or 2 (colour, each
// sent as three sub-pixels R, G, B through REDLUT, GREENLUT, BLUELUT).
//
// The panel is wired for 4-bit single scan. Each line the controller sends (HOZVAL + 1) x 4
// pixels: those its page supplied, then level 0 (data lines low) where the page fell short;
// what a page holds beyond that is dropped. A frame is LINEVAL + 1 lines. The panel shows the
// first 320 pixels of its first 240 lines; cells that get no pixel stay blank. A grey level
// becomes a duty cycle through the frame-rate control patterns (DP1_2 ... DP6_7; levels below one
// half use the complement of the pattern for one minus their duty; INVVD inverts the data), and
// the panel shows the duty as an intensity: with the standard patterns level g shows 255 - 17 g,
// other patterns the intensity their share of set bits gives between those steps.
//
// When the panel is not driven it shows its blank state: every cell white (255). That is the
// case with the output off (ENVID clear), the controller's clock gated in CLKCON, CLKVAL 0, self-
// refresh on (this panel has no memory of its own), a display mode other than 4-bit single scan,
// or VFRAME, VLINE or VCLK inverted (the panel cannot follow such timing).
//
// Timing: VCLK = MCLK / (2 CLKVAL); a line lasts (HOZVAL + 1) VCLK periods plus WLH and WDLY
// (4, 8, 12 or 16 MCLK each) plus 8 x LINEBLANK MCLK, a frame LINEVAL + 1 lines. LINECNT
// (LCDCON1 bits 31-22) reads the line being scanned, counting down from LINEVAL.
//
// Register accesses while the LCD clock is gated are lost (writes) or read 0, and reported.
#pragma once
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class Lcd : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x48;

    static constexpr unsigned PANEL_WIDTH = 320;
    static constexpr unsigned PANEL_HEIGHT = 240;
    static constexpr std::uint8_t BLANK = 255;  // what an undriven panel cell shows

    // Register offsets from the block's base.
    enum Reg : std::uint32_t {
        LCDCON1 = 0x00, LCDCON2 = 0x04, LCDSADDR1 = 0x08, LCDSADDR2 = 0x0c, LCDSADDR3 = 0x10,
        REDLUT = 0x14, GREENLUT = 0x18, BLUELUT = 0x1c,
        DP1_2 = 0x20, DP4_7 = 0x24, DP3_5 = 0x28, DP2_3 = 0x2c,
        DP5_7 = 0x30, DP3_4 = 0x34, DP4_5 = 0x38, DP6_7 = 0x3c,
        LCDCON3 = 0x40, DITHMODE = 0x44,
    };
    // One row per register, at offset / 4. LCDCON1 bits 31-22 are LINECNT, read only.
    static constexpr Register REGS[SIZE / 4] = {
        {"LCDCON1", LCDCON1, 4, Access::RW, 0, 0x003fffff},
        {"LCDCON2", LCDCON2, 4, Access::RW, 0, 0xffffffff},
        {"LCDSADDR1", LCDSADDR1, 4, Access::RW, 0, 0x1fffffff},
        {"LCDSADDR2", LCDSADDR2, 4, Access::RW, 0, 0x3fffffff},
        {"LCDSADDR3", LCDSADDR3, 4, Access::RW, 0, 0x000fffff},
        {"REDLUT", REDLUT, 4, Access::RW, 0, 0xffffffff},
        {"GREENLUT", GREENLUT, 4, Access::RW, 0, 0xffffffff},
        {"BLUELUT", BLUELUT, 4, Access::RW, 0, 0x0000ffff},
        {"DP1_2", DP1_2, 4, Access::RW, 0xa5a5, 0x0000ffff},
        {"DP4_7", DP4_7, 4, Access::RW, 0xba5da65, 0x0fffffff},
        {"DP3_5", DP3_5, 4, Access::RW, 0xa5a5f, 0x000fffff},
        {"DP2_3", DP2_3, 4, Access::RW, 0xd6b, 0x00000fff},
        {"DP5_7", DP5_7, 4, Access::RW, 0xeb7b5ed, 0x0fffffff},
        {"DP3_4", DP3_4, 4, Access::RW, 0x7dbe, 0x0000ffff},
        {"DP4_5", DP4_5, 4, Access::RW, 0x7ebdf, 0x000fffff},
        {"DP6_7", DP6_7, 4, Access::RW, 0x7fdfbfe, 0x0fffffff},
        {"LCDCON3", LCDCON3, 4, Access::RW, 0, 0x00000001},
        {"DITHMODE", DITHMODE, 4, Access::RW, 0, 0x0007ffff},
    };

    // Maps its registers on the bus at `base` and follows MCLK changes.
    Lcd(Soc &soc, std::uint32_t base);
    std::uint32_t base() const { return regs_.base(); }

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io_registers(io, regs_, r_);
        io(origin_, frames_base_, anchor_frame_cycles_, anchor_mclk_, reported_);
        if (io.loading() && origin_ > soc_.now()) io.fail("holds frames counted from a time to come");
        if (io.loading() && anchor_frame_cycles_ != 0 && anchor_mclk_ == 0) io.fail("holds frames of a clock of 0 Hz");
    }

    // What the panel shows now, PANEL_WIDTH x PANEL_HEIGHT intensities (0 black, 255 white), row
    // by row from the top-left: the frame the controller fetches from memory as it stands.
    std::vector<std::uint8_t> panel();

    // Whether the controller scans (output on, clocked, CLKVAL not 0, no self-refresh) and
    // whether the panel can show what it sends.
    bool scanning() const;
    bool panel_driven() const;

    // MCLK cycles and virtual time of one frame with the current set-up (0 when not scanning),
    // and the frames scanned since power-on.
    std::uint64_t frame_cycles() const;
    vtime frame_period() const;
    std::uint64_t frames();

    // Intensity of each grey level with the current patterns and data polarity.
    std::array<std::uint8_t, 16> level_intensities() const;

private:
    std::uint32_t reg(Reg r) const { return r_[r / 4]; }
    std::uint64_t line_cycles() const;
    void retime();  // after anything that changes the scanning or its period

    Soc &soc_;
    RegisterBlock regs_;
    std::array<std::uint32_t, SIZE / 4> r_{};

    // Frame accounting: frames_base_ whole frames before `origin_`, then frames of
    // `anchor_frame_cycles_` at `anchor_mclk_` (0 cycles: not scanning).
    vtime origin_ = 0;
    std::uint64_t frames_base_ = 0;
    std::uint64_t anchor_frame_cycles_ = 0;
    std::uint32_t anchor_mclk_ = 0;

    ReportOnce reported_;

    // The picture panel() made last, with the registers and the frame's bytes it was made from
    // (nothing of the board's state: a picture made afresh from them is the same).
    bool shown_valid_ = false;
    std::array<std::uint32_t, SIZE / 4> shown_regs_{};
    std::vector<std::uint8_t> shown_frame_, shown_image_, frame_bytes_;
};

}  // namespace vb
