// The flash chip's command interface on a stand-in for the board, over an array of our own: the
// ID codes, word program, the erases and their times, the status bits software polls, and what
// wrong programming does.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "devices/flash.h"
#include "machine/board.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

// Each test gets a fresh chip over an erased array. The members are initialised in the order
// declared, and flash is built from soc and from callbacks that reach into mem, so it stays last.
// Addresses are byte offsets that index mem directly.
class FlashChip : public ::testing::Test {
protected:
    vbtest::StandInSoc soc;
    std::vector<std::uint8_t> mem = std::vector<std::uint8_t>(Flash::SIZE, 0xff);
    Flash flash{soc, vb::Board::FLASH_BASE, Flash::Array{
                         [this](std::uint32_t a, void *d, std::size_t n) { return std::memcpy(d, &mem[a], n), true; },
                         [this](std::uint32_t a, const void *s, std::size_t n) { return std::memcpy(&mem[a], s, n), true; },
                     }};

    void w16(std::uint32_t a, std::uint16_t v) { flash.write(a, 2, v); }
    // What a halfword load gives: the chip's answer, else the array.
    std::uint16_t r16(std::uint32_t a) {
        // A false return from flash.read means the chip has no answer of its own, and the halfword
        // then comes from mem, low byte first: 0x12, 0xff reads as 0xff12.
        std::uint32_t v = 0;
        if (flash.read(a, 2, v)) return static_cast<std::uint16_t>(v);
        return static_cast<std::uint16_t>(mem[a] | mem[a + 1] << 8);
    }
    // These are byte addresses on a 16-bit chip: 0xaaaa and 0x5554 are words 0x5555 and 0x2aaa.
    void unlock() {
        w16(0xaaaa, 0xaa);
        w16(0x5554, 0x55);
    }
    void command(std::uint8_t c) {
        unlock();
        w16(0xaaaa, c);
    }
    // The fourth write carries the target and the data. It only starts the program, so the caller
    // must run soc on by PROGRAM_TIME before the array can be read again.
    void program(std::uint32_t a, std::uint16_t v) {
        command(0xa0);
        w16(a, v);
    }
    // Six writes in all: the setup command 0x80, a second unlock, then the erase code at an
    // address that picks the sector or block.
    void erase(std::uint8_t c, std::uint32_t a) {
        command(0x80);
        unlock();
        w16(a, c);
    }
};

TEST_F(FlashChip, SoftwareIdAndCfiAnswerUntilAnExit) {
    mem[0] = 0x12;
    for (bool alone : {true, false}) {
        SCOPED_TRACE(alone ? "F0h alone" : "AAh 55h F0h");
        command(0x90);
        EXPECT_EQ(r16(0x0), Flash::MANUFACTURER_ID);
        EXPECT_EQ(r16(0x2), Flash::DEVICE_ID);
        // The manufacturer's halfword lands in the low half and the device's in the high half:
        // 0x00bf and 0x2782 give 0x278200bf.
        std::uint32_t word = 0;
        ASSERT_TRUE(flash.read(0, 4, word));
        EXPECT_EQ(word, 0x278200bfu) << "a word load: two halfword reads";
        if (alone) w16(0x1234, 0xf0);
        else command(0xf0);
        EXPECT_EQ(r16(0x0), 0xff12) << "the array again";
    }
    command(0x98);
    // CFI offsets count words, hence the doubling to byte addresses.
    EXPECT_EQ(r16(0x10 * 2), 'Q');
    EXPECT_EQ(r16(0x11 * 2), 'R');
    EXPECT_EQ(r16(0x12 * 2), 'Y');
    EXPECT_EQ(r16(0x27 * 2), 21u) << "2^21 bytes";
    w16(0, 0xf0);
    EXPECT_TRUE(soc.reports.empty());
}

// During the program DQ7 reads the complement of the data's bit 7 and DQ6 toggles at every read;
// after 14 us the word reads as programmed.
TEST_F(FlashChip, WordProgramShowsDataPollingAndToggleUntilDone) {
    const vtime t0 = soc.now();
    // Bit 7 of 0x1280 is set, so data polling has to read 0 there until the program ends.
    program(0x1000, 0x1280);
    EXPECT_EQ(flash.mode(), Flash::Mode::Busy);
    const std::uint16_t a = r16(0x1000), b = r16(0x0004);
    EXPECT_EQ(a & 0x80, 0u) << "DQ7: not yet the data's 1";
    EXPECT_NE(a & 0x40, b & 0x40) << "DQ6 toggles between reads, at any address";
    // This write is the source of the single report checked below.
    w16(0xaaaa, 0xaa);  // ignored while busy
    soc.run_until(t0 + Flash::PROGRAM_TIME - 1);
    EXPECT_EQ(flash.mode(), Flash::Mode::Busy);
    soc.run_until(t0 + Flash::PROGRAM_TIME);
    EXPECT_EQ(r16(0x1000), 0x1280);
    EXPECT_EQ(r16(0x1000), 0x1280) << "no toggling once done";
    ASSERT_EQ(soc.reports.size(), 1u);
    EXPECT_NE(soc.reports[0].find("while programming"), std::string::npos) << soc.reports[0];
    // a byte store puts its byte on both halves of the bus
    flash.write(0xaaaa, 1, 0xaa);
    flash.write(0x5554, 1, 0x55);
    flash.write(0xaaaa, 1, 0xa0);
    // The odd address still programs the whole halfword at 0x2000, with 0x3c in both bytes.
    flash.write(0x2001, 1, 0x3c);
    soc.run_for(Flash::PROGRAM_TIME);
    EXPECT_EQ(r16(0x2000), 0x3c3c);
}

TEST_F(FlashChip, ErasesTakeTheirTimeAndClearTheirSectorBlockOrChip) {
    struct Case {
        const char *what;
        std::uint8_t cmd;
        std::uint32_t at, from, size;
        vtime took;
    };
    // The sector and block addresses lie inside their unit, not at its start, so the chip has to
    // round down: 0x0abcde erases from 0x0a0000.
    const Case cases[] = {
        {"sector", 0x30, 0x1f0802, 0x1f0000, Flash::SECTOR, Flash::SECTOR_ERASE_TIME},
        {"block", 0x50, 0x0abcde, 0x0a0000, Flash::BLOCK, Flash::BLOCK_ERASE_TIME},
        {"chip", 0x10, 0xaaaa, 0, Flash::SIZE, Flash::CHIP_ERASE_TIME},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // All zeros, so that erased bytes show as 0xff and untouched neighbours stay 0x00.
        std::fill(mem.begin(), mem.end(), 0x00);
        const vtime t0 = soc.now();
        erase(c.cmd, c.at);
        EXPECT_EQ(r16(c.from) & 0x80, 0u) << "DQ7 reads 0 while erasing";
        soc.run_until(t0 + c.took - 1);
        EXPECT_EQ(flash.mode(), Flash::Mode::Busy);
        soc.run_until(t0 + c.took);
        EXPECT_EQ(flash.mode(), Flash::Mode::Array);
        EXPECT_EQ(mem[c.from], 0xff);
        EXPECT_EQ(mem[c.from + c.size - 1], 0xff);
        // The chip erase has no neighbours; without these two conditions the checks would index
        // outside mem.
        if (c.from > 0) {
            EXPECT_EQ(mem[c.from - 1], 0x00);
        }
        if (c.from + c.size < Flash::SIZE) {
            EXPECT_EQ(mem[c.from + c.size], 0x00);
        }
    }
    EXPECT_TRUE(soc.reports.empty());
}

TEST_F(FlashChip, WrongProgrammingDoesWhatTheChipDoesAndIsReported) {
    mem[0x100] = 0x0f;
    mem[0x101] = 0xf0;
    w16(0x100, 0x0000);  // no unlock sequence
    EXPECT_EQ(r16(0x100), 0xf00f);
    // Programming can only clear bits: 0xf00f & 0xffff leaves 0xf00f, while 0xf00e below clears
    // bit 0.
    program(0x100, 0xffff);  // 1s over 0s
    soc.run_for(Flash::PROGRAM_TIME);
    EXPECT_EQ(r16(0x100), 0xf00f) << "a 0 bit stays 0";
    program(0x100, 0xf00e);
    soc.run_for(Flash::PROGRAM_TIME);
    EXPECT_EQ(r16(0x100), 0xf00e) << "clearing a bit works";
    unlock();
    w16(0x1234, 0xa0);  // the third write at the wrong address
    w16(0x100, 0x0000);
    EXPECT_EQ(r16(0x100), 0xf00e) << "the broken sequence programmed nothing";
    // One report per mistake, in the order made; the valid program of 0xf00e adds none.
    ASSERT_EQ(soc.reports.size(), 3u);
    EXPECT_NE(soc.reports[0].find("without the unlock sequence ignored"), std::string::npos) << soc.reports[0];
    EXPECT_NE(soc.reports[1].find("stays 0 until its sector is erased"), std::string::npos) << soc.reports[1];
    EXPECT_NE(soc.reports[2].find("breaks a command sequence"), std::string::npos) << soc.reports[2];
}

}  // namespace
