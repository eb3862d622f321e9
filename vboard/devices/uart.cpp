/*
 * Paces both directions of a serial port with one scheduled event each, one character per event.
 * Outgoing characters wait in tx_, pass to the shifter in start_next() and leave in finish_char();
 * host bytes wait in line_in_ and reach rx_ through receive(). start_next() and schedule_rx() do
 * nothing while their direction is disabled, unclocked or busy, so register writes, clock-gate
 * changes and the end of the previous character call them again. update_irqs() turns the fill of
 * the two queues into interrupt requests.
 */
#include "devices/uart.h"

#include <bit>

namespace vb {

// Any nonzero index counts as 1. index_ must stay declared before gate_ and regs_, whose
// initialisers use it.
Uart::Uart(Soc &soc, std::uint32_t base, Lines lines, unsigned index)
    : Device(index ? "uart1" : "uart0"), soc_(soc), index_(index ? 1 : 0), lines_(lines),
      gate_(index_ ? CLK_UART1 : CLK_UART0), regs_(soc, name(), base, REGS_OF[index_]),
      tx_ev_(soc.sched(), *this, SENT), rx_ev_(soc.sched(), *this, ARRIVED) {
    reset();
    soc_.map(base, SIZE, *this);
}

void Uart::on_event(unsigned kind) {
    if (kind == SENT) {
        finish_char();
        return;
    }
    if (!line_in_.empty()) {
        std::uint8_t c = line_in_.front();
        line_in_.pop_front();
        receive(c);
    }
    schedule_rx();
}

// Cancelling the events drops a character still in the shifter. line_in_ is kept, so host bytes
// that have not arrived yet wait for the receiver to be enabled again.
void Uart::reset() {
    tx_ev_.cancel();
    rx_ev_.cancel();
    regs_.reset(r_);
    tx_.clear();
    rx_.clear();
    shifting_ = false;
    if (tx_level_) soc_.irq_level(lines_.tx, false);
    if (rx_level_) soc_.irq_level(lines_.rx, false);
    tx_level_ = rx_level_ = false;
}

vtime Uart::char_time() const {
    const std::uint32_t lcon = r_[R_ULCON];
    // At 8N1 the length field is 3, giving 1 + 5 + 3 + 1 = 10 bits; with UBRDIV at 32 that lasts
    // 10 × 16 × 33 = 5280 MCLK periods.
    unsigned bits = 1 + 5 + WORD_LENGTH.get(lcon) + (TWO_STOP_BITS.in(lcon) ? 2 : 1) + (PARITY_ON.in(lcon) ? 1 : 0);
    std::uint32_t hz = soc_.mclk_hz();
    if (hz == 0) return NEVER;
    return cycles_to_ps(std::uint64_t(bits) * 16 * (r_[R_UBRDIV] + 1ULL), hz);
}

// Levels are packed in line order, start bit lowest: 0x41 at 8N1 becomes 0x41 << 1 plus a stop bit
// at position 9, so 0x282 with 10 bits. The longest frame, 12 bits, fits the 16-bit field.
Uart::Frame Uart::frame_of(std::uint8_t c) const {
    const std::uint32_t lcon = r_[R_ULCON];
    const unsigned data = 5 + WORD_LENGTH.get(lcon), stop = TWO_STOP_BITS.in(lcon) ? 2 : 1;
    Frame f;
    f.start = soc_.now();
    f.hz = soc_.mclk_hz();
    f.cycles_per_bit = 16 * (r_[R_UBRDIV] + 1ULL);
    unsigned i = 1;  // bit 0, the start bit, is 0
    for (unsigned b = 0; b < data; ++b, ++i) f.levels |= static_cast<std::uint16_t>(((c >> b) & 1u) << i);
    if (PARITY_ON.in(lcon)) {
        // ULCON bits 4:3 with bit 5 set: odd, even, forced 1, forced 0.
        const unsigned mode = (lcon >> 3) & 3, ones = static_cast<unsigned>(std::popcount(static_cast<unsigned>(c & ((1u << data) - 1))));
        const unsigned p = mode == 0 ? (ones & 1) ^ 1 : mode == 1 ? ones & 1 : mode == 2 ? 1 : 0;
        f.levels |= static_cast<std::uint16_t>(p << i++);
    }
    for (unsigned b = 0; b < stop; ++b, ++i) f.levels |= static_cast<std::uint16_t>(1u << i);
    f.bits = i;
    return f;
}

bool Uart::tx_enabled() const { return TX_MODE.get(r_[R_UCON]) != 0 && soc_.clock_enabled(gate_); }
bool Uart::rx_enabled() const { return RX_MODE.get(r_[R_UCON]) != 0 && soc_.clock_enabled(gate_); }

bool Uart::tx_condition() const {
    if (TX_MODE.get(r_[R_UCON]) != 1) return false;
    if (!fifo_on()) return tx_.empty();
    static constexpr unsigned TRIG[4] = {0, 4, 8, 12};
    return tx_.size() <= TRIG[TX_TRIGGER.get(r_[R_UFCON])];
}

bool Uart::rx_condition() const {
    if (RX_MODE.get(r_[R_UCON]) != 1) return false;
    if (!fifo_on()) return !rx_.empty();
    static constexpr unsigned TRIG[4] = {4, 8, 12, 16};
    return rx_.size() >= TRIG[RX_TRIGGER.get(r_[R_UFCON])];
}

// `tx_event`/`rx_event`: something happened that a pulse-type request reports when the
// condition holds (a character left the FIFO / arrived).
void Uart::update_irqs(bool tx_event, bool rx_event) {
    // A level request is passed on only when it changes, and switching to pulse mode withdraws one
    // still raised. A pulse needs both the event and the condition, so with a transmit trigger of
    // 4 each character taken that leaves 4 or fewer pulses again.
    bool txc = tx_condition(), rxc = rx_condition();
    if (TX_LEVEL_IRQ.in(r_[R_UCON])) {
        if (txc != tx_level_) soc_.irq_level(lines_.tx, txc);
        tx_level_ = txc;
    } else {
        if (tx_level_) soc_.irq_level(lines_.tx, false);
        tx_level_ = false;
        if (tx_event && txc) soc_.irq_pulse(lines_.tx);
    }
    if (RX_LEVEL_IRQ.in(r_[R_UCON])) {
        if (rxc != rx_level_) soc_.irq_level(lines_.rx, rxc);
        rx_level_ = rxc;
    } else {
        if (rx_level_) soc_.irq_level(lines_.rx, false);
        rx_level_ = false;
        if (rx_event && rxc) soc_.irq_pulse(lines_.rx);
    }
}

void Uart::start_next() {
    if (shifting_ || tx_.empty() || !tx_enabled()) return;
    vtime t = char_time();
    // Without a clock the character stays queued, because nothing has been popped yet.
    if (t == NEVER) return;
    shift_char_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    tx_ev_.after(t);
    if (frame_watch_) frame_watch_(Pin::TXD, frame_of(shift_char_));
    update_irqs(true, false);
}

void Uart::finish_char() {
    // Cleared first, since start_next() returns at once while the shifter is marked busy.
    shifting_ = false;
    if (LOOPBACK.in(r_[R_UCON]))
        receive(shift_char_);
    else if (sink_)
        sink_(shift_char_);
    start_next();
}

void Uart::receive(std::uint8_t c) {
    // On overrun the new character is lost and the queued ones stay.
    if (rx_.size() >= rx_capacity()) {
        r_[R_UERSTAT] |= 1;
        if (RX_ERROR_IRQ.in(r_[R_UCON])) soc_.irq_pulse(lines_.err);
        return;
    }
    rx_.push_back(c);
    update_irqs(false, true);
}

void Uart::schedule_rx() {
    // One arrival is in flight at a time. Its byte stays at the front of line_in_ until on_event()
    // takes it.
    if (rx_ev_.pending() || line_in_.empty() || !rx_enabled()) return;
    vtime t = char_time();
    if (t == NEVER) return;
    rx_ev_.after(t);
    if (frame_watch_) frame_watch_(Pin::RXD, frame_of(line_in_.front()));
}

void Uart::host_send(std::string_view bytes) {
    for (char c : bytes) line_in_.push_back(static_cast<std::uint8_t>(c));
    schedule_rx();
}

void Uart::clock_gates_changed() {
    start_next();
    schedule_rx();
}

bool Uart::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) -> std::uint32_t {
        switch (row) {
        case R_UTRSTAT: return (rx_.empty() ? 0 : 1) | (tx_.empty() ? 2 : 0) | (tx_idle() ? 4 : 0);
        case R_UERSTAT: {
            std::uint32_t r = r_[R_UERSTAT];
            r_[R_UERSTAT] = 0;
            return r;
        }
        case R_UFSTAT: {
            unsigned rxn = static_cast<unsigned>(rx_.size()), txn = static_cast<unsigned>(tx_.size());
            // Four bits cannot hold 16, so a full FIFO shows a count of 0 with its full flag: 16
            // received read as 0x100, 5 as 0x005.
            return (rxn >= FIFO_DEPTH ? 0x100 : (rxn & 0xf)) | (txn >= FIFO_DEPTH ? 0x200 : (txn & 0xf) << 4);
        }
        case R_UMSTAT: return 0;
        case R_URXH: {
            if (rx_.empty()) return 0;
            std::uint32_t r = rx_.front();
            rx_.pop_front();
            // Taking a character can withdraw a level request but never pulses, as no event is
            // passed.
            update_irqs(false, false);
            return r;
        }
        default: return r_[row];
        }
    });
}

bool Uart::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    return regs_.write(addr, size, value, r_, [this](unsigned row, std::uint32_t v) {
        switch (row) {
        case R_UFCON:  // the FIFO resets clear themselves
            if (RX_FIFO_RESET.in(v)) rx_.clear();
            if (TX_FIFO_RESET.in(v)) tx_.clear();
            r_[row] = v & ~(RX_FIFO_RESET.mask() | TX_FIFO_RESET.mask());
            break;
        case R_UTXH:
            if (tx_.size() < tx_capacity()) tx_.push_back(static_cast<std::uint8_t>(v));
            break;
        default: r_[row] = v; break;
        }
        // Runs before the final update_irqs() so that a character written to an idle, enabled
        // transmitter has already left the queue when the conditions are judged.
        start_next();
        schedule_rx();
        update_irqs(false, false);
    });
}

}  // namespace vb
