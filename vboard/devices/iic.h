// The IIC-bus controller: IICCON, IICSTAT, IICADD, IICDS, and the bus it drives (IICSCL on
// port F pin 0, IICSDA on pin 1) with the devices on it.
//
// IICCON: bit 7 acknowledge enable (the controller acknowledges the bytes it receives), bit 6
// transmit clock source (0: IICCLK = MCLK / 16, 1: MCLK / 512), bit 5 Tx/Rx interrupt enable,
// bit 4 interrupt pending (read 1: the controller holds SCL low and waits; a write of 0 clears it
// and lets the transfer go on; a 1 written has no effect), bits 3:0 the transmit clock's divider:
// SCL = IICCLK / (IICCON[3:0] + 1).
// IICSTAT: bits 7:6 mode (00 slave receive, 01 slave transmit, 10 master receive, 11 master
// transmit), bit 5 written: 1 START, 0 STOP; read: the bus is busy; bit 4 serial output enable;
// read only: bit 3 arbitration lost (never: the controller is the bus's only master), bit 2
// addressed as a slave (the address received matches IICADD[7:1]), bit 1 address zero received
// (general call), bit 0 the last received bit (0: acknowledge).
// IICADD: the slave address in bits 7:1. IICDS: the byte to send or the one received; written
// only while the serial output is enabled.
//
// Master transfers. A START (IICSTAT written with bit 5 and bit 4 set in a master mode) sends
// the START condition and the address byte in IICDS; every byte then takes 9 SCL periods (8
// bits and the acknowledge), the START one period more. After each byte the pending bit is set
// (and SRC_IIC requested if IICCON bit 5 allows) with IICSTAT bit 0 telling the acknowledge; the
// next byte goes when the program clears the pending bit: in master transmit the byte in IICDS,
// in master receive one byte received into IICDS, acknowledged if IICCON bit 7 is set. A STOP
// (IICSTAT written with bit 5 clear) or a repeated START written while the pending bit is set
// happens when the pending bit is cleared; the STOP takes one SCL period, after which the bus is
// no longer busy.
//
// Slave transfers come from a master outside the chip (the board has none; external_*()).
//
// What the controller cannot do on this board is reported once: a START with its clock gated off
// in CLKCON (nothing happens) or with port F's pins 0 and 1 not set to IICSCL and IICSDA (the
// bytes go out on no wire: nothing acknowledges).
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

// A device on the IIC bus, addressed by the controller as master.
class IicSlave {
public:
    virtual ~IicSlave() = default;
    // A START (or repeated START) and the address byte (7-bit address and R/W in bit 0): whether
    // the device acknowledges it.
    virtual bool iic_address(std::uint8_t byte) = 0;
    // A byte from the master to the addressed device: whether the device acknowledges it.
    virtual bool iic_write(std::uint8_t byte) = 0;
    // The addressed device sends a byte; `acked` is the master's acknowledge after it.
    virtual std::uint8_t iic_read(bool acked) = 0;
    virtual void iic_stop() = 0;
};

class Iic : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x10;
    enum Row : unsigned { R_IICCON, R_IICSTAT, R_IICADD, R_IICDS, ROWS };
    static constexpr Register REGS[ROWS] = {
        {"IICCON", 0x0, 4, Access::RW, 0x00, 0xff},
        {"IICSTAT", 0x4, 4, Access::RW, 0x00, 0xf0},
        {"IICADD", 0x8, 4, Access::RW, 0x00, 0xfe},
        {"IICDS", 0xc, 4, Access::RW, 0x00, 0xff},
    };
    static constexpr std::uint32_t IICCON = REGS[R_IICCON].offset, IICSTAT = REGS[R_IICSTAT].offset,
                                   IICADD = REGS[R_IICADD].offset, IICDS = REGS[R_IICDS].offset;
    static constexpr Field ACK_ENABLE = bit(7), CLOCK_512 = bit(6), INT_ENABLE = bit(5), PENDING = bit(4),
                           DIVIDER{0, 4};                                                      // IICCON
    static constexpr Field MODE{6, 2}, START = bit(5), OUTPUT_ENABLE = bit(4), ARBITRATION_LOST = bit(3),
                           ADDRESSED = bit(2), ADDRESS_ZERO = bit(1), NO_ACK = bit(0);         // IICSTAT
    enum Mode : unsigned { SLAVE_RX = 0, SLAVE_TX = 1, MASTER_RX = 2, MASTER_TX = 3 };

    // Its registers at `base`; a byte done (with IICCON's interrupt enabled) requests `irq`.
    Iic(Soc &soc, std::uint32_t base, Source irq);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override;
    void on_event(unsigned kind) override;

    // The devices on the bus (the board's EEPROM), and whether port F gives the bus its pins now.
    void attach(IicSlave &dev) { slaves_.push_back(&dev); }
    void set_pins_check(std::function<bool()> fn) { pins_ok_ = std::move(fn); }

    // One SCL period at the current settings.
    vtime scl_period() const;
    bool busy() const { return busy_; }

    // A master outside the chip addressing it as a slave (IICSTAT in a slave mode with the
    // output enabled). Each returns nothing while the controller holds SCL low (pending set).
    // START and the address byte: whether the controller acknowledges it.
    std::optional<bool> external_start(std::uint8_t byte);
    // A byte to the controller in slave receive: whether it acknowledges it.
    std::optional<bool> external_write(std::uint8_t byte);
    // The byte the controller sends in slave transmit (IICDS).
    std::optional<std::uint8_t> external_read();
    void external_stop();

private:
    enum Phase : unsigned { IDLE, ADDRESS, SEND, RECEIVE, STOPPING, HELD };
    enum EventKind : unsigned { BYTE_DONE };
    bool master() const { return MODE.get(r_[R_IICSTAT]) >= MASTER_RX; }
    void begin(Phase p, unsigned periods);
    void byte_done();
    void raise();          // pending set, the interrupt requested
    void resume();         // the pending bit was cleared
    bool wired();          // the pins are the bus's (reported once if not)

    Soc &soc_;
    Source irq_;
    RegisterBlock regs_;
    ReportOnce reports_;
    std::uint32_t r_[ROWS] = {};  // IICSTAT's low bits are the status flags
    std::vector<IicSlave *> slaves_;
    std::function<bool()> pins_ok_;
    IicSlave *selected_ = nullptr;    // the device that acknowledged its address
    int selected_index_ = -1;         // (its place in slaves_, for the board's state)
    Phase phase_ = IDLE;
    bool busy_ = false;
    bool stop_wanted_ = false, restart_wanted_ = false;
    std::uint8_t shifting_ = 0;       // the byte on the wire
    Event ev_;
};

}  // namespace vb
