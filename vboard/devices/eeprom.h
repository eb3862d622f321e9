// The board's serial EEPROM on the IIC bus: an AT24C04, 4 Kbit as 512 bytes in 32 pages of 16.
//
// Address. Its device address is 1010 A2 A1 P0 with A2 and A1 tied low on the board: 0xa0 and
// 0xa2 to write, 0xa1 and 0xa3 to read, P0 being bit 8 of the byte address (the upper 256 bytes).
// Writes. START, the device address for writing, the byte address, then up to 16 bytes, STOP.
// The bytes go to a page buffer: the address's low 4 bits count up and wrap within the page, so
// a 17th byte overwrites the first. The STOP starts the write cycle (5 ms, the datasheet's
// t_WR): the bytes sent are written then, the others of the page keep their value. During the
// write cycle the device acknowledges nothing (acknowledge polling sees a NACK until it is done).
// A START before the STOP drops the bytes sent (a "dummy write" of the address only, as a random
// read begins, writes nothing).
// Reads. After the device address for reading the device sends the byte at its address counter,
// which then counts up through the whole 512 bytes (the last rolls over to the first) while the
// master acknowledges; the master's NACK ends the read.
//
// Its contents are the board's: a reset of the chip leaves them (and a write cycle under way).
#pragma once
#include <cstdint>
#include <vector>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/iic.h"

namespace vb {

class Eeprom : public Device, public IicSlave {
public:
    static constexpr unsigned BYTES = 512, PAGE = 16;
    static constexpr std::uint8_t DEVICE = 0x50;  // 7-bit address with P0 = 0 (0xa0 for writing)
    static constexpr vtime WRITE_CYCLE = ms(5);
    static constexpr std::uint32_t MAX_SCL_HZ = 400000;  // at the board's 3.3 V

    Eeprom(Soc &soc, Iic &bus);

    bool read(std::uint32_t, unsigned, std::uint32_t &) override { return false; }
    bool write(std::uint32_t, unsigned, std::uint32_t) override { return false; }
    void reset() override { phase_ = IDLE; }
    void state(StateIO &io) override;

    bool iic_address(std::uint8_t byte) override;
    bool iic_write(std::uint8_t byte) override;
    std::uint8_t iic_read(bool acked) override;
    void iic_stop() override;

    const std::vector<std::uint8_t> &contents() const { return mem_; }
    // The contents as a file holds them; false (nothing changed) unless `bytes` has BYTES.
    bool set_contents(const std::vector<std::uint8_t> &bytes);
    bool writing() const { return soc_.now() < busy_until_; }
    std::uint16_t address_counter() const { return addr_; }

private:
    enum Phase : std::uint8_t { IDLE, WORD_ADDRESS, DATA, READ };
    void drop_page() { latched_.clear(); }

    Soc &soc_;
    Iic &bus_;
    ReportOnce reports_;
    std::vector<std::uint8_t> mem_ = std::vector<std::uint8_t>(BYTES, 0xff);
    std::vector<std::pair<std::uint16_t, std::uint8_t>> latched_;  // the page buffer: address, byte
    std::uint16_t addr_ = 0;
    std::uint8_t block_ = 0;  // P0 of the last device address
    Phase phase_ = IDLE;
    vtime busy_until_ = 0;
};

}  // namespace vb
