#include "adc.h"

#include <algorithm>

namespace vb {

Adc::Adc(Soc &soc) : Device("adc"), soc_(soc), begin_ev_(soc.sched(), *this, BEGIN), end_ev_(soc.sched(), *this, END) {
    soc_.map(BASE, SIZE, *this);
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
    con_ = 0x20;  // asleep after reset
    psr_ = 0;
    dat_ = 0;
    flag_ = false;
    converting_ = false;
}

bool Adc::can_convert() const { return !(con_ & CON_SLEEP) && soc_.clock_enabled(CLK_ADC); }

vtime Adc::conversion_clock_period() const {
    // Conversion clock = MCLK / (2 × (prescaler + 1)).
    return cycles_to_ps(2ULL * (psr_ + 1), soc_.mclk_hz());
}

vtime Adc::conversion_time() const { return CLOCKS_PER_CONVERSION * conversion_clock_period(); }

void Adc::request_start() {
    con_ |= CON_START;
    try_begin();
}

void Adc::try_begin() {
    if (!(con_ & CON_START) || converting_ || begin_ev_.pending() || !can_convert()) return;
    begin_ev_.after(conversion_clock_period());
}

void Adc::begin() {
    if (!can_convert()) return;  // stays pending; looked at again on the next access
    con_ &= ~CON_START;
    flag_ = false;
    converting_ = true;
    unsigned ch = (con_ >> 2) & 7;
    held_ = inputs_ ? static_cast<std::uint16_t>(std::min<unsigned>(inputs_->sample(ch), 0x3ff)) : 0;
    end_ev_.after(conversion_time());
}

void Adc::finish() {
    converting_ = false;
    if (!can_convert()) return;  // put to sleep or unclocked meanwhile: the result is lost
    dat_ = held_;
    flag_ = true;
    ++conversions_;
    soc_.irq_pulse(SRC_ADC);
    try_begin();  // a start written during the conversion
}

bool Adc::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    if (size != 4 || addr < BASE || addr >= BASE + SIZE || (addr & 3)) return false;
    try_begin();
    switch (addr) {
    case ADCCON:
        value = (con_ & 0x3f) | (flag_ ? CON_FLAG : 0);
        return true;
    case ADCPSR:
        value = psr_;
        return true;
    case ADCDAT:
        value = dat_;
        if (con_ & CON_READ_START) request_start();
        return true;
    }
    return false;
}

bool Adc::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (size != 4 || addr < BASE || addr >= BASE + SIZE || (addr & 3)) return false;
    switch (addr) {
    case ADCCON: {
        // Bit 0 is "start" when written 1 and "no operation" when written 0: the chip clears it
        // itself once the conversion has started. Bit 6 is read only.
        std::uint32_t pending = con_ & CON_START;
        con_ = (value & 0x3e) | pending;
        if ((con_ & CON_SLEEP) && converting_) {  // sleep cuts the conversion short
            end_ev_.cancel();
            converting_ = false;
        }
        if (value & CON_START) request_start();
        else try_begin();
        return true;
    }
    case ADCPSR:
        psr_ = value & 0xff;
        try_begin();
        return true;
    case ADCDAT:
        return false;  // read only
    }
    return false;
}

}  // namespace vb
