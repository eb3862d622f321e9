/*
 * Runs each bus transfer as a chain of timed phases. A START written to IICSTAT sets busy_ and
 * calls begin(), which schedules an event; when it fires, byte_done() passes the byte to or from
 * the selected slave, goes to HELD and sets the pending bit. A write that clears that bit calls
 * resume(), which starts the STOP, the repeated START or the next byte. The external_*() calls
 * share the same registers, phase_ and busy_, but act at once, without an event.
 */
#include "devices/iic.h"

#include <algorithm>

namespace vb {

Iic::Iic(Soc &soc, std::uint32_t base, Source irq)
    : Device("iic"), soc_(soc), irq_(irq), regs_(soc, "iic", base, REGS), reports_(soc),
      ev_(soc.sched(), *this, BYTE_DONE) {
    reset();
    soc_.map(base, SIZE, *this);
}

void Iic::reset() {
    // Cancelled first, or a byte begun before the reset would still complete on the cleared
    // registers. The attached devices and the pins check outlive a reset.
    ev_.cancel();
    regs_.reset(r_);
    if (selected_) selected_->iic_stop();
    selected_ = nullptr;
    selected_index_ = -1;
    phase_ = IDLE;
    busy_ = stop_wanted_ = restart_wanted_ = false;
    shifting_ = 0;
}

void Iic::state(StateIO &io) {
    io(regs_, reports_, r_, selected_index_, phase_, busy_, stop_wanted_, restart_wanted_, shifting_, ev_);
    // Only the index goes through io; selected_ is rebuilt from it below, so the devices must be
    // attached in the same order as when the state was saved.
    if (selected_index_ < -1 || selected_index_ >= static_cast<int>(slaves_.size()))
        io.fail("iic: no device " + std::to_string(selected_index_) + " on the bus");
    if (phase_ > HELD) io.fail("iic: transfer phase " + std::to_string(phase_) + " out of range");
    selected_ = selected_index_ < 0 ? nullptr : slaves_[static_cast<unsigned>(selected_index_)];
}

vtime Iic::scl_period() const {
    const std::uint32_t con = r_[R_IICCON];
    // With bit 6 clear and a divider of 15 this is 16 × 16 = 256 MCLK cycles, 4 us at 64 MHz.
    std::uint64_t cycles = (CLOCK_512.in(con) ? 512ULL : 16ULL) * (DIVIDER.get(con) + 1ULL);
    std::uint32_t hz = soc_.mclk_hz();
    return hz ? cycles_to_ps(cycles, hz) : NEVER;
}

bool Iic::wired() {
    // With no check installed, the pins count as connected.
    if (!pins_ok_ || pins_ok_()) return true;
    reports_("iic: port F pins 0 and 1 are not IICSCL and IICSDA (PCONF): the transfer reaches no device");
    return false;
}

void Iic::begin(Phase p, unsigned periods) {
    phase_ = p;
    vtime t = scl_period();
    // With MCLK stopped the phase is entered but no event is scheduled, so the transfer stays
    // where it is.
    if (t == NEVER) return;
    ev_.after(t * periods);
}

void Iic::on_event(unsigned) { byte_done(); }

void Iic::byte_done() {
    std::uint32_t &st = r_[R_IICSTAT];
    switch (phase_) {
    case ADDRESS: {
        selected_ = nullptr;
        selected_index_ = -1;
        bool ack = false;
        // Devices are asked in the order attached and the first to acknowledge wins; the later
        // ones never see the byte. After a repeated START the former device is dropped without
        // iic_stop().
        if (wired())
            for (unsigned i = 0; i < slaves_.size() && !ack; ++i)
                if (slaves_[i]->iic_address(shifting_)) {
                    ack = true;
                    selected_ = slaves_[i];
                    selected_index_ = static_cast<int>(i);
                }
        st = NO_ACK.put(st, !ack);
        break;
    }
    case SEND: {
        // With no device selected the byte still takes its time on the bus and ends with NO_ACK
        // set, which is how the program learns of it.
        bool ack = selected_ && selected_->iic_write(shifting_);
        st = NO_ACK.put(st, !ack);
        break;
    }
    case RECEIVE: {
        // The acknowledge bit is sampled when the byte ends, so the program can clear it up to
        // then to refuse the last byte.
        bool ack = ACK_ENABLE.in(r_[R_IICCON]);
        r_[R_IICDS] = selected_ ? selected_->iic_read(ack) : 0xff;  // (nothing drives SDA: the pull-up's 1s)
        st = NO_ACK.put(st, !ack);
        break;
    }
    // Returns before HELD and raise(): a finished STOP sets no pending bit and requests no
    // interrupt. The program sees it only by the busy bit reading 0.
    case STOPPING:
        if (selected_) selected_->iic_stop();
        selected_ = nullptr;
        selected_index_ = -1;
        busy_ = false;
        phase_ = IDLE;
        return;
    case IDLE:
    case HELD: return;
    }
    phase_ = HELD;
    raise();
}

void Iic::raise() {
    // Set even with the interrupt disabled, so a program can poll IICCON instead.
    r_[R_IICCON] |= PENDING.mask();
    if (INT_ENABLE.in(r_[R_IICCON])) soc_.irq_pulse(irq_);
}

void Iic::resume() {
    // In a slave mode nothing is scheduled here; the outside master's next external_*() call
    // carries the transfer on.
    if (!busy_ || !master()) return;
    if (stop_wanted_) {
        stop_wanted_ = false;
        begin(STOPPING, 1);
        return;
    }
    if (restart_wanted_) {
        restart_wanted_ = false;
        // IICDS is taken now, not when the START was written, so the program may load the new
        // address in between. The 10 periods are one for the START and 9 for the byte.
        shifting_ = static_cast<std::uint8_t>(r_[R_IICDS]);
        begin(ADDRESS, 10);
        return;
    }
    // The direction comes from the mode bits in IICSTAT, not from the R/W bit of the address sent.
    if (MODE.get(r_[R_IICSTAT]) == MASTER_TX) {
        shifting_ = static_cast<std::uint8_t>(r_[R_IICDS]);
        begin(SEND, 9);
    } else {
        begin(RECEIVE, 9);
    }
}

bool Iic::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) {
        // write() strips the START bit before storing, so a read fills it from busy_.
        if (row == R_IICSTAT) return START.put(r_[row], busy_);
        return r_[row];
    });
}

bool Iic::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    return regs_.write(addr, size, value, r_, [this](unsigned row, std::uint32_t v) {
        switch (row) {
        case R_IICCON: {
            const bool was = PENDING.in(r_[row]);
            // the pending bit is only cleared by a write
            r_[row] = PENDING.put(v, was && PENDING.in(v));
            // The new IICCON is stored before this point because resume() times the next byte with
            // its clock source and divider. With the bit pending, writing 0xf0 keeps the transfer
            // held and 0xe0 lets it go on.
            if (was && !PENDING.in(v) && phase_ == HELD) {
                phase_ = IDLE;
                resume();
            }
            break;
        }
        case R_IICSTAT: {
            // The four status flags survive the write: 0xf0 written over a stored 0x01 gives 0xf1,
            // kept as 0xd1 once the START bit is removed.
            const std::uint32_t st = (v & 0xf0) | (r_[row] & 0x0f);
            r_[row] = st & ~START.mask();
            const bool start = START.in(v), enabled = OUTPUT_ENABLE.in(v);
            // Tests the mode just stored, so one write can select a master mode and send the
            // START.
            if (!master()) break;
            if (start && enabled) {
                if (!soc_.clock_enabled(CLK_IIC)) {
                    reports_("iic: START with the controller's clock off (CLKCON bit 13): nothing is sent");
                    break;
                }
                if (!busy_) {
                    busy_ = true;
                    shifting_ = static_cast<std::uint8_t>(r_[R_IICDS]);
                    begin(ADDRESS, 10);
                } else if (phase_ == HELD) {
                    restart_wanted_ = true;
                }
            } else if (!start && busy_) {
                // During a byte or while held this is only a note: the STOP goes out when the
                // pending bit is next cleared.
                stop_wanted_ = true;
                if (phase_ == IDLE) resume();  // (not within a byte: at once)
            }
            break;
        }
        case R_IICDS:
            if (!OUTPUT_ENABLE.in(r_[R_IICSTAT])) {
                reports_("iic: write to IICDS with the serial output disabled (IICSTAT bit 4) ignored");
                break;
            }
            r_[row] = v;
            break;
        default: r_[row] = v; break;
        }
    });
}

// ---- as the slave of a master outside the chip ----

std::optional<bool> Iic::external_start(std::uint8_t byte) {
    if (PENDING.in(r_[R_IICCON])) return std::nullopt;
    std::uint32_t &st = r_[R_IICSTAT];
    if (master() || !OUTPUT_ENABLE.in(st)) return false;
    // The R/W bit is shifted out of the comparison: IICADD 0xa0 matches both 0xa0 and 0xa1, as
    // each gives 0x50.
    const bool zero = (byte >> 1) == 0, match = (byte >> 1) == (r_[R_IICADD] >> 1);
    st = ADDRESS_ZERO.put(ADDRESSED.put(st, match), zero);
    if (!match && !zero) return false;
    busy_ = true;
    r_[R_IICDS] = byte;
    // With acknowledge disabled the byte is still stored and held for the program; only the answer
    // to the master is a refusal.
    const bool ack = ACK_ENABLE.in(r_[R_IICCON]);
    st = NO_ACK.put(st, !ack);
    phase_ = HELD;
    raise();
    return ack;
}

std::optional<bool> Iic::external_write(std::uint8_t byte) {
    if (PENDING.in(r_[R_IICCON])) return std::nullopt;
    // Needs an external_start() that matched, and slave receive mode; otherwise the byte is
    // refused and no register changes.
    if (!busy_ || MODE.get(r_[R_IICSTAT]) != SLAVE_RX) return false;
    r_[R_IICDS] = byte;
    const bool ack = ACK_ENABLE.in(r_[R_IICCON]);
    r_[R_IICSTAT] = NO_ACK.put(r_[R_IICSTAT], !ack);
    phase_ = HELD;
    raise();
    return ack;
}

std::optional<std::uint8_t> Iic::external_read() {
    if (PENDING.in(r_[R_IICCON])) return std::nullopt;
    // 0xff is what a master reads from a bus that nobody drives.
    if (!busy_ || MODE.get(r_[R_IICSTAT]) != SLAVE_TX) return std::uint8_t{0xff};
    // The program should load IICDS before it clears the pending bit, since the next call takes
    // whatever is there.
    const auto b = static_cast<std::uint8_t>(r_[R_IICDS]);
    phase_ = HELD;
    raise();
    return b;
}

void Iic::external_stop() {
    // Accepted even while the pending bit is set, which it leaves alone, and it requests no
    // interrupt.
    if (master()) return;
    busy_ = false;
    phase_ = IDLE;
    r_[R_IICSTAT] &= ~(ADDRESSED.mask() | ADDRESS_ZERO.mask());
}

}  // namespace vb
