#include "devices/eeprom.h"

#include "core/format.h"

namespace vb {

Eeprom::Eeprom(Soc &soc, Iic &bus) : Device("eeprom"), soc_(soc), bus_(bus), reports_(soc) { bus_.attach(*this); }

void Eeprom::state(StateIO &io) {
    io(reports_, mem_, latched_, addr_, block_, phase_, busy_until_);
    if (mem_.size() != BYTES) io.fail("eeprom: " + std::to_string(mem_.size()) + " bytes instead of " + std::to_string(BYTES));
    for (const auto &l : latched_)
        if (l.first >= BYTES || latched_.size() > PAGE) io.fail("eeprom: a page buffer beyond the memory");
    if (addr_ >= BYTES || block_ > 1 || phase_ > READ) io.fail("eeprom: address counter or phase out of range");
}

bool Eeprom::set_contents(const std::vector<std::uint8_t> &bytes) {
    if (bytes.size() != BYTES) return false;
    mem_ = bytes;
    return true;
}

bool Eeprom::iic_address(std::uint8_t byte) {
    if ((byte >> 2) != (DEVICE >> 1)) return false;
    if (writing()) return false;  // busy with its write cycle
    const vtime t = bus_.scl_period();
    if (t != NEVER && t < PS_PER_S / MAX_SCL_HZ)
        reports_("eeprom: SCL at " + std::to_string(PS_PER_S / t) + " Hz, above the AT24C04's 400 kHz");
    drop_page();
    block_ = (byte >> 1) & 1;
    if (byte & 1) {
        addr_ = static_cast<std::uint16_t>((block_ << 8) | (addr_ & 0xff));
        phase_ = READ;
    } else {
        phase_ = WORD_ADDRESS;
    }
    return true;
}

bool Eeprom::iic_write(std::uint8_t byte) {
    switch (phase_) {
    case WORD_ADDRESS:
        addr_ = static_cast<std::uint16_t>((block_ << 8) | byte);
        phase_ = DATA;
        return true;
    case DATA: {
        bool replaced = false;
        for (auto &l : latched_)
            if (l.first == addr_) {
                l.second = byte;
                replaced = true;
            }
        if (!replaced) latched_.emplace_back(addr_, byte);
        addr_ = static_cast<std::uint16_t>((addr_ & ~(PAGE - 1)) | ((addr_ + 1) & (PAGE - 1)));
        return true;
    }
    case IDLE:
    case READ: return false;
    }
    return false;
}

std::uint8_t Eeprom::iic_read(bool acked) {
    if (phase_ != READ) return 0xff;
    const std::uint8_t b = mem_[addr_];
    addr_ = static_cast<std::uint16_t>((addr_ + 1) % BYTES);
    if (!acked) phase_ = IDLE;
    return b;
}

void Eeprom::iic_stop() {
    if (phase_ == DATA && !latched_.empty()) {
        for (const auto &[a, b] : latched_) mem_[a] = b;
        busy_until_ = soc_.now() + WRITE_CYCLE;
    }
    drop_page();
    phase_ = IDLE;
}

}  // namespace vb
