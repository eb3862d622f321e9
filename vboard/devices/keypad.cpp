/*
 * Keeps the pressed keys as one bit mask, from which both the input line and each bus read are
 * worked out. Key changes drive the line again; read() asks byte_at() for each byte.
 */
#include "devices/keypad.h"

#include <stdexcept>
#include <string>

namespace vb {

Keypad::Keypad(Soc &soc, std::uint32_t base, PortPin line) : Device("keypad"), soc_(soc), base_(base), line_(line) {
    soc_.map(base, SIZE, *this);
    drive_line();
}

static unsigned checked(unsigned code) {
    // Checked before the shift, so a bad code throws and leaves the mask as it was.
    if (code > 15) throw std::out_of_range("keypad: no key with scan code " + std::to_string(code));
    return code;
}

void Keypad::press(unsigned code) {
    down_ = static_cast<std::uint16_t>(down_ | (1u << checked(code)));
    drive_line();
}

void Keypad::release(unsigned code) {
    down_ = static_cast<std::uint16_t>(down_ & ~(1u << checked(code)));
    drive_line();
}

void Keypad::release_all() {
    down_ = 0;
    drive_line();
}

bool Keypad::is_down(unsigned code) const { return (down_ >> checked(code)) & 1; }

void Keypad::drive_line() { soc_.set_input_line(line_.port, line_.pin, down_ == 0); }

std::uint8_t Keypad::byte_at(std::uint32_t offset) const {
    std::uint8_t columns = 0x0f;
    for (unsigned row = 0; row < 4; ++row) {
        // Offset 0x1c has only A1 low and selects row 0 alone; with key 2 down, 8 >> 2 clears bit
        // 1 and the byte is 0xfd.
        if (offset & (2u << row)) continue;  // A(row + 1) high: row not selected
        for (unsigned col = 0; col < 4; ++col)
            if (down_ & (1u << (4 * row + col))) columns &= static_cast<std::uint8_t>(~(8u >> col));
    }
    return static_cast<std::uint8_t>(0xf0 | columns);
}

bool Keypad::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    if (addr < base_ || addr + size > base_ + SIZE) return false;
    value = 0;
    // The lowest address fills bits 7..0.
    for (unsigned i = 0; i < size; ++i) value |= std::uint32_t{byte_at(addr - base_ + i)} << (8 * i);
    return true;
}

bool Keypad::write(std::uint32_t, unsigned, std::uint32_t) { return false; }

}  // namespace vb
