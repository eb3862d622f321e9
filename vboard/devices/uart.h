// UART0: ULCON0, UCON0, UFCON0, UMCON0, UTRSTAT0, UERSTAT0, UFSTAT0, UMSTAT0, UTXH0, URXH0,
// UBRDIV0.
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
#include "core/soc.h"

namespace vb {

class Uart : public Device {
public:
    static constexpr std::uint32_t BASE = 0x01d00000, SIZE = 0x2c;
    static constexpr std::uint32_t ULCON = BASE + 0x00, UCON = BASE + 0x04, UFCON = BASE + 0x08,
                                   UMCON = BASE + 0x0c, UTRSTAT = BASE + 0x10, UERSTAT = BASE + 0x14,
                                   UFSTAT = BASE + 0x18, UMSTAT = BASE + 0x1c, UTXH = BASE + 0x20,
                                   URXH = BASE + 0x24, UBRDIV = BASE + 0x28;
    static constexpr unsigned FIFO_DEPTH = 16;

    explicit Uart(Soc &soc);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void on_event(unsigned kind) override;

    // Every character sent on the line goes to `fn` (at the time its stop bit ends).
    void on_transmit(std::function<void(std::uint8_t)> fn) { sink_ = std::move(fn); }
    // Characters from the host to the receiver.
    void host_send(std::string_view bytes);

    // The duration of one character at the current settings.
    vtime char_time() const;
    // Called by the board when CLKCON changes (the UART's clock gate may have opened).
    void clock_gates_changed();

    unsigned tx_fifo_count() const { return static_cast<unsigned>(tx_.size()); }
    bool tx_idle() const { return tx_.empty() && !shifting_; }

private:
    bool fifo_on() const { return ufcon_ & 1; }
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

    Soc &soc_;
    std::function<void(std::uint8_t)> sink_;
    std::uint32_t ulcon_ = 0, ucon_ = 0, ufcon_ = 0, umcon_ = 0, ubrdiv_ = 0, uerstat_ = 0;
    std::deque<std::uint8_t> tx_, rx_, line_in_;
    bool shifting_ = false;
    std::uint8_t shift_char_ = 0;
    enum EventKind : unsigned { SENT, ARRIVED };
    Event tx_ev_, rx_ev_;
    bool tx_level_ = false, rx_level_ = false;
};

}  // namespace vb
