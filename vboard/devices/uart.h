// UART0 and UART1: ULCONn, UCONn, UFCONn, UMCONn, UTRSTATn, UERSTATn, UFSTATn, UMSTATn, UTXHn,
// URXHn, UBRDIVn, UART1's block 0x4000 above UART0's. The two are alike; below, the names are
// UART0's (UART1: its own registers, UTXD1 / URXD1 requests, CLKCON bit 9).
//
// Transmission. UTXH0 puts a character into the transmit FIFO (16 entries with UFCON0 bit 0 set,
// else the single holding register; a character written while it is full is lost). While the
// transmitter is enabled (UCON0 bits 3:2 not 0) and CLKCON feeds the UART, the shifter takes the
// characters one by one; each takes (start + data + parity + stop bits) × 16 × (UBRDIV0 + 1)
// MCLK periods, 10 bit times at 8N1 (the line rate is MCLK / ((UBRDIV0 + 1) × 16)). A character
// reaches the console when its stop bit has been sent. UFSTAT0 bits 7:4 count the FIFO (the
// character in the shifter not included), bit 9 is "FIFO full"; UTRSTAT0 bit 1 is "buffer empty",
// bit 2 "transmitter empty" (FIFO and shifter). With loopback (UCON0 bit 5) the characters go to
// the receiver instead of the console.
//
// Reception. Characters sent from the host wait on the line until the receiver is enabled
// (UCON0 bits 1:0 not 0, UART clock on), then arrive one per character time into the receive
// FIFO (16 entries, or one without FIFO); one arriving at a full FIFO is lost and sets the
// overrun bit of UERSTAT0 (cleared by reading it). URXH0 takes the oldest; UFSTAT0 bits 3:0
// count them and bit 8 is "FIFO full"; UTRSTAT0 bit 0 is "data ready".
//
// Interrupts (UCON0 mode 01): UTXD0 when the transmit FIFO falls to its trigger level (UFCON0
// bits 7:6: empty, 4, 8, 12) or the holding register empties; URXD0 when the receive FIFO reaches
// its trigger level (bits 5:4: 4, 8, 12, 16) or a character arrives without FIFO; UERR01 on an
// overrun with UCON0 bit 6. UCON0 bits 9 and 8 choose level requests instead of pulses. The
// receive time-out (bit 7) is not modelled.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class Uart : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x2c;
    enum Row : unsigned {
        R_ULCON, R_UCON, R_UFCON, R_UMCON, R_UTRSTAT, R_UERSTAT, R_UFSTAT, R_UMSTAT, R_UTXH, R_URXH, R_UBRDIV, ROWS
    };
    // UTXH0 and URXH0 are byte registers (at the low byte of their word); the status registers
    // are computed when read.
    static constexpr Register REGS_OF[2][ROWS] = {
        {
            {"ULCON0", 0x00, 4, Access::RW, 0, 0x7f},
            {"UCON0", 0x04, 4, Access::RW, 0, 0x3ff},
            {"UFCON0", 0x08, 4, Access::RW, 0, 0xf7},
            {"UMCON0", 0x0c, 4, Access::RW, 0, 0x11},
            {"UTRSTAT0", 0x10, 4, Access::RO, 0, 0},
            {"UERSTAT0", 0x14, 4, Access::RO, 0, 0},
            {"UFSTAT0", 0x18, 4, Access::RO, 0, 0},
            {"UMSTAT0", 0x1c, 4, Access::RO, 0, 0},
            {"UTXH0", 0x20, 1, Access::WO, 0, 0xff},
            {"URXH0", 0x24, 1, Access::RO, 0, 0},
            {"UBRDIV0", 0x28, 4, Access::RW, 0, 0xffff},
        },
        {
            {"ULCON1", 0x00, 4, Access::RW, 0, 0x7f},
            {"UCON1", 0x04, 4, Access::RW, 0, 0x3ff},
            {"UFCON1", 0x08, 4, Access::RW, 0, 0xf7},
            {"UMCON1", 0x0c, 4, Access::RW, 0, 0x11},
            {"UTRSTAT1", 0x10, 4, Access::RO, 0, 0},
            {"UERSTAT1", 0x14, 4, Access::RO, 0, 0},
            {"UFSTAT1", 0x18, 4, Access::RO, 0, 0},
            {"UMSTAT1", 0x1c, 4, Access::RO, 0, 0},
            {"UTXH1", 0x20, 1, Access::WO, 0, 0xff},
            {"URXH1", 0x24, 1, Access::RO, 0, 0},
            {"UBRDIV1", 0x28, 4, Access::RW, 0, 0xffff},
        },
    };
    static constexpr const Register (&REGS)[ROWS] = REGS_OF[0];
    static constexpr std::uint32_t ULCON = REGS[R_ULCON].offset,
                                   UCON = REGS[R_UCON].offset,
                                   UFCON = REGS[R_UFCON].offset,
                                   UMCON = REGS[R_UMCON].offset,
                                   UTRSTAT = REGS[R_UTRSTAT].offset,
                                   UERSTAT = REGS[R_UERSTAT].offset,
                                   UFSTAT = REGS[R_UFSTAT].offset,
                                   UMSTAT = REGS[R_UMSTAT].offset,
                                   UTXH = REGS[R_UTXH].offset,
                                   URXH = REGS[R_URXH].offset,
                                   UBRDIV = REGS[R_UBRDIV].offset;
    static constexpr Field WORD_LENGTH{0, 2}, TWO_STOP_BITS = bit(2), PARITY_ON = bit(5);  // ULCON0
    static constexpr Field RX_MODE{0, 2}, TX_MODE{2, 2}, LOOPBACK = bit(5), RX_ERROR_IRQ = bit(6),
                           RX_LEVEL_IRQ = bit(8), TX_LEVEL_IRQ = bit(9);                     // UCON0
    static constexpr Field FIFO_ON = bit(0), RX_FIFO_RESET = bit(1), TX_FIFO_RESET = bit(2),
                           RX_TRIGGER{4, 2}, TX_TRIGGER{6, 2};                               // UFCON0
    static constexpr unsigned FIFO_DEPTH = 16;

    // The interrupt sources it requests: a byte received, room to send, a receive error.
    struct Lines {
        Source rx, tx, err;
    };
    // The chip's UART `index` (0 or 1: its registers' names and its CLKCON gate), its registers
    // at `base`.
    Uart(Soc &soc, std::uint32_t base, Lines lines, unsigned index);
    unsigned index() const { return index_; }
    std::uint32_t base() const { return regs_.base(); }

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    // A read changes nothing but the error status (cleared) and the receive buffer (taken); the
    // FIFOs and the status change only at the UART's own events and the processor's writes.
    bool steady_read(std::uint32_t addr, unsigned size) const override {
        const std::uint32_t off = addr - regs_.base();
        return off != UERSTAT && off != URXH && regs_.readable(addr, size);
    }
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io_registers(io, regs_, r_);
        io(tx_, rx_, line_in_, shifting_, shift_char_, tx_ev_, rx_ev_, tx_level_, rx_level_);
        if (io.loading() && (tx_.size() > FIFO_DEPTH || rx_.size() > FIFO_DEPTH))
            io.fail("holds a FIFO of more than " + std::to_string(FIFO_DEPTH) + " characters");
    }
    void on_event(unsigned kind) override;

    // Every character sent on the line goes to `fn` (at the time its stop bit ends).
    void on_transmit(std::function<void(std::uint8_t)> fn) { sink_ = std::move(fn); }

    // A character on one of the UART's pins, bit by bit: the start bit (0), the data bits from
    // bit 0 on, the parity bit if any, the stop bits (1); the line idles at 1 between frames.
    struct Frame {
        vtime start = 0;                  // the start bit's leading edge
        unsigned bits = 0;                // bit times in all
        std::uint16_t levels = 0;         // bit i: the line's level during bit time i
        std::uint64_t cycles_per_bit = 0;  // MCLK periods
        std::uint32_t hz = 0;             // MCLK
        vtime bit_start(unsigned i) const { return start + cycles_to_ps(i * cycles_per_bit, hz); }
    };
    enum class Pin { TXD, RXD };
    // `fn` hears of every frame as it starts on a pin: one the transmitter's shifter takes (on
    // TXD; in loopback it goes to the receiver as well), one from the host coming in on RXD (it
    // reaches the FIFO as it ends). For a recorder of the lines.
    void on_frame(std::function<void(Pin, const Frame &)> fn) { frame_watch_ = std::move(fn); }
    // Characters from the host to the receiver.
    void host_send(std::string_view bytes);

    // The duration of one character at the current settings.
    vtime char_time() const;
    // Called by the board when CLKCON changes (the UART's clock gate may have opened).
    void clock_gates_changed();

    unsigned tx_fifo_count() const { return static_cast<unsigned>(tx_.size()); }
    bool tx_idle() const { return tx_.empty() && !shifting_; }

private:
    bool fifo_on() const { return FIFO_ON.in(r_[R_UFCON]); }
    unsigned tx_capacity() const { return fifo_on() ? FIFO_DEPTH : 1; }
    unsigned rx_capacity() const { return fifo_on() ? FIFO_DEPTH : 1; }
    bool tx_enabled() const;
    bool rx_enabled() const;
    void start_next();       // load the shifter from the FIFO if it can run
    void finish_char();      // the character in the shifter has been sent
    void receive(std::uint8_t c);
    void schedule_rx();
    void update_irqs(bool tx_event, bool rx_event);
    bool tx_condition() const;
    bool rx_condition() const;

    Frame frame_of(std::uint8_t c) const;  // at the present settings, starting now

    Soc &soc_;
    unsigned index_;
    Lines lines_;
    ClockGate gate_;
    std::function<void(std::uint8_t)> sink_;
    std::function<void(Pin, const Frame &)> frame_watch_;
    RegisterBlock regs_;
    std::uint32_t r_[ROWS] = {};  // UERSTAT0's holds the overrun bit until read
    std::deque<std::uint8_t> tx_, rx_, line_in_;
    bool shifting_ = false;
    std::uint8_t shift_char_ = 0;
    enum EventKind : unsigned { SENT, ARRIVED };
    Event tx_ev_, rx_ev_;
    bool tx_level_ = false, rx_level_ = false;
};

}  // namespace vb
