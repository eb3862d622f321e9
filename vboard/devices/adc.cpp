#include "devices/adc.h"

#include <algorithm>

namespace vb {

Adc::Adc(Soc &soc, std::uint32_t base, Source irq)
    : Device("adc"), soc_(soc), irq_(irq), regs_(soc, "adc", base, REGS), begin_ev_(soc.sched(), *this, BEGIN),
      end_ev_(soc.sched(), *this, END) {
    regs_.reset(r_);
    soc_.map(base, SIZE, *this);
}

void Adc::on_event(unsigned kind) {
    if (kind == BEGIN)
        begin();
    else
        finish();
}

void Adc::reset() {
    begin_ev_.cancel();
    end_ev_.cancel();
    regs_.reset(r_);  // asleep after reset
    flag_ = false;
    converting_ = false;
}

bool Adc::can_convert() const { return !(r_[R_ADCCON] & CON_SLEEP) && soc_.clock_enabled(CLK_ADC); }

vtime Adc::conversion_clock_period() const {
    // Conversion clock = MCLK / (2 × (prescaler + 1)).
    return cycles_to_ps(2ULL * (r_[R_ADCPSR] + 1), soc_.mclk_hz());
}

vtime Adc::conversion_time() const { return CLOCKS_PER_CONVERSION * conversion_clock_period(); }

void Adc::request_start() {
    r_[R_ADCCON] |= CON_START;
    try_begin();
}

void Adc::try_begin() {
    if (!(r_[R_ADCCON] & CON_START) || converting_ || begin_ev_.pending() || !can_convert()) return;
    begin_ev_.after(conversion_clock_period());
}

void Adc::begin() {
    if (!can_convert()) return;  // stays pending; looked at again on the next access
    r_[R_ADCCON] &= ~CON_START;
    flag_ = false;
    converting_ = true;
    unsigned ch = CHANNEL.get(r_[R_ADCCON]);
    held_ = inputs_ ? static_cast<std::uint16_t>(std::min<unsigned>(inputs_->sample(ch), 0x3ff)) : 0;
    end_ev_.after(conversion_time());
}

void Adc::finish() {
    converting_ = false;
    if (!can_convert()) return;  // put to sleep or unclocked meanwhile: the result is lost
    r_[R_ADCDAT] = held_;
    flag_ = true;
    ++conversions_;
    soc_.irq_pulse(irq_);
    try_begin();  // a start written during the conversion
}

bool Adc::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) {
        try_begin();
        std::uint32_t v = r_[row];
        if (row == R_ADCCON) v = (v & 0x3f) | (flag_ ? CON_FLAG : 0);
        if (row == R_ADCDAT && (r_[R_ADCCON] & CON_READ_START)) request_start();
        return v;
    });
}

bool Adc::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    return regs_.write(addr, size, value, r_, [this](unsigned row, std::uint32_t v) {
        if (row == R_ADCPSR) {
            r_[row] = v;
            try_begin();
            return;
        }
        // Bit 0 is "start" when written 1 and "no operation" when written 0: the chip clears it
        // itself once the conversion has started.
        r_[R_ADCCON] = (v & 0x3e) | (r_[R_ADCCON] & CON_START);
        if ((r_[R_ADCCON] & CON_SLEEP) && converting_) {  // sleep cuts the conversion short
            end_ev_.cancel();
            converting_ = false;
        }
        if (v & CON_START)
            request_start();
        else
            try_begin();
    });
}

}  // namespace vb
