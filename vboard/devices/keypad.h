// The board's 4×4 keypad on external bank 3.
//
// The keypad window is the 256 bytes from its base (Board::KEYPAD_BASE). A byte read drives low the
// rows whose address line is 0 (row 0 on A1, row 1 on A2, row 2 on A3, row 3 on A4) and returns
// the four column wires in bits 3..0: a column reads 0 when a pressed key joins it to a selected
// row, so several keys combine as the wires do (AND of the selected rows). Column 0 is bit 3,
// column 3 bit 0, and a key's scan code is 4 × row + column. Bits 7..4 are not driven by the
// keypad; the data bus pull-ups make them read 1, so an idle read gives 0xff. Wider reads are
// made of one byte read per byte lane, as the memory controller does on the 8-bit bank. The
// matrix has no ghosting: an unselected row never pulls a column.
//
// The keypad line (port G pin 1, EINT1) is low while any key is down.
// Writes to the keypad do nothing on the board and are reported as unmodelled.
#pragma once
#include <cstdint>

#include "core/device.h"
#include "devices/soc.h"

namespace vb {

class Keypad : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x100;

    // Maps its window on the board's bus at `base` and drives the keypad line, `line` (low while
    // a key is down).
    Keypad(Soc &soc, std::uint32_t base, PortPin line);

    // Host side: a key by scan code 0..15 (std::out_of_range otherwise). Pressing a key that is
    // down, or releasing one that is up, changes nothing.
    void press(unsigned code);
    void release(unsigned code);
    void release_all();
    bool is_down(unsigned code) const;
    std::uint16_t keys_down() const { return down_; }  // bit `code` set while that key is down

    // The byte the keypad puts on the bus for a read at `offset` into the window.
    std::uint8_t byte_at(std::uint32_t offset) const;

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool steady_read(std::uint32_t addr, unsigned size) const override {
        return addr >= base_ && addr + size <= base_ + SIZE;
    }
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    // Keys are mechanical: a chip reset leaves them as they are; the line is driven again.
    void reset() override { drive_line(); }
    void state(StateIO &io) override { io(down_); }

private:
    void drive_line();

    Soc &soc_;
    std::uint32_t base_;
    PortPin line_;
    std::uint16_t down_ = 0;
};

}  // namespace vb
