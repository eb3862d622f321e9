#include "uart.h"

#include "regs.h"

namespace vb {

Uart::Uart(Soc &soc) : Device("uart0"), soc_(soc), tx_ev_(soc.sched(), *this, SENT), rx_ev_(soc.sched(), *this, ARRIVED) {
    reset();
    soc_.map(BASE, SIZE, *this);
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

void Uart::reset() {
    tx_ev_.cancel();
    rx_ev_.cancel();
    ulcon_ = ucon_ = ufcon_ = umcon_ = ubrdiv_ = uerstat_ = 0;
    tx_.clear();
    rx_.clear();
    shifting_ = false;
    if (tx_level_) soc_.irq_level(SRC_UTXD0, false);
    if (rx_level_) soc_.irq_level(SRC_URXD0, false);
    tx_level_ = rx_level_ = false;
}

vtime Uart::char_time() const {
    unsigned bits = 1 + 5 + (ulcon_ & 3) + ((ulcon_ & 4) ? 2 : 1) + ((ulcon_ & 0x20) ? 1 : 0);
    std::uint32_t hz = soc_.mclk_hz();
    if (hz == 0) return NEVER;
    return cycles_to_ps(std::uint64_t(bits) * 16 * (ubrdiv_ + 1ULL), hz);
}

bool Uart::tx_enabled() const { return ((ucon_ >> 2) & 3) != 0 && soc_.clock_enabled(CLK_UART0); }
bool Uart::rx_enabled() const { return (ucon_ & 3) != 0 && soc_.clock_enabled(CLK_UART0); }

bool Uart::tx_condition() const {
    if (((ucon_ >> 2) & 3) != 1) return false;
    if (!fifo_on()) return tx_.empty();
    static constexpr unsigned TRIG[4] = {0, 4, 8, 12};
    return tx_.size() <= TRIG[(ufcon_ >> 6) & 3];
}

bool Uart::rx_condition() const {
    if ((ucon_ & 3) != 1) return false;
    if (!fifo_on()) return !rx_.empty();
    static constexpr unsigned TRIG[4] = {4, 8, 12, 16};
    return rx_.size() >= TRIG[(ufcon_ >> 4) & 3];
}

// `tx_event`/`rx_event`: something happened that a pulse-type request reports when the
// condition holds (a character left the FIFO / arrived).
void Uart::update_irqs(bool tx_event, bool rx_event) {
    bool txc = tx_condition(), rxc = rx_condition();
    if (ucon_ & (1u << 9)) {
        if (txc != tx_level_) soc_.irq_level(SRC_UTXD0, txc);
        tx_level_ = txc;
    } else {
        if (tx_level_) soc_.irq_level(SRC_UTXD0, false);
        tx_level_ = false;
        if (tx_event && txc) soc_.irq_pulse(SRC_UTXD0);
    }
    if (ucon_ & (1u << 8)) {
        if (rxc != rx_level_) soc_.irq_level(SRC_URXD0, rxc);
        rx_level_ = rxc;
    } else {
        if (rx_level_) soc_.irq_level(SRC_URXD0, false);
        rx_level_ = false;
        if (rx_event && rxc) soc_.irq_pulse(SRC_URXD0);
    }
}

void Uart::start_next() {
    if (shifting_ || tx_.empty() || !tx_enabled()) return;
    vtime t = char_time();
    if (t == NEVER) return;
    shift_char_ = tx_.front();
    tx_.pop_front();
    shifting_ = true;
    tx_ev_.after(t);
    update_irqs(true, false);
}

void Uart::finish_char() {
    shifting_ = false;
    if (ucon_ & 0x20)
        receive(shift_char_);
    else if (sink_)
        sink_(shift_char_);
    start_next();
}

void Uart::receive(std::uint8_t c) {
    if (rx_.size() >= rx_capacity()) {
        uerstat_ |= 1;
        if (ucon_ & 0x40) soc_.irq_pulse(SRC_UERR01);
        return;
    }
    rx_.push_back(c);
    update_irqs(false, true);
}

void Uart::schedule_rx() {
    if (rx_ev_.pending() || line_in_.empty() || !rx_enabled()) return;
    vtime t = char_time();
    if (t == NEVER) return;
    rx_ev_.after(t);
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
    std::uint32_t r;
    switch (addr & ~3u) {
    case ULCON: r = ulcon_; break;
    case UCON: r = ucon_; break;
    case UFCON: r = ufcon_; break;
    case UMCON: r = umcon_; break;
    case UTRSTAT:
        r = (rx_.empty() ? 0 : 1) | (tx_.empty() ? 2 : 0) | (tx_idle() ? 4 : 0);
        break;
    case UERSTAT:
        r = uerstat_;
        uerstat_ = 0;
        break;
    case UFSTAT: {
        unsigned rxn = static_cast<unsigned>(rx_.size()), txn = static_cast<unsigned>(tx_.size());
        r = (rxn >= FIFO_DEPTH ? 0x100 : (rxn & 0xf)) | (txn >= FIFO_DEPTH ? 0x200 : (txn & 0xf) << 4);
        break;
    }
    case UMSTAT: r = 0; break;
    case URXH:
        if (rx_.empty()) {
            r = 0;
        } else {
            r = rx_.front();
            rx_.pop_front();
            update_irqs(false, false);
        }
        break;
    case UBRDIV: r = ubrdiv_; break;
    default: return false;  // UTXH0 is write-only
    }
    value = lane_read(r, addr, size);
    return true;
}

bool Uart::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    auto merge = [&](std::uint32_t old) { return lane_merge(old, addr, size, value); };
    switch (addr & ~3u) {
    case ULCON: ulcon_ = merge(ulcon_) & 0x7f; break;
    case UCON: ucon_ = merge(ucon_) & 0x3ff; break;
    case UFCON: {
        std::uint32_t v = merge(ufcon_);
        if (v & 2) rx_.clear();
        if (v & 4) tx_.clear();
        ufcon_ = v & 0xf1;
        break;
    }
    case UMCON: umcon_ = merge(umcon_) & 0x11; break;
    case UTXH:
        if (tx_.size() < tx_capacity())
            tx_.push_back(static_cast<std::uint8_t>(value));
        break;
    case UBRDIV: ubrdiv_ = merge(ubrdiv_) & 0xffff; break;
    default: return false;  // status registers and URXH0 are read-only
    }
    start_next();
    schedule_rx();
    update_irqs(false, false);
    return true;
}

}  // namespace vb
