// The chip's 10-bit analogue-to-digital converter: ADCCON, ADCPSR, ADCDAT.
//
// Timing follows the chip: the conversion clock is MCLK / (2 × (ADCPSR + 1)) and a conversion
// takes 16 of its periods. A start (ADCCON bit 0, or a read of ADCDAT while READ_START, bit 1, is
// set) is taken up one conversion clock later: then the start bit reads 0, the end flag (bit 6)
// drops, the selected input is sampled, and 16 clocks later the result lands in ADCDAT, the end
// flag rises and the ADC interrupt source is pulsed. The flag is 0 after reset and rises only at
// the end of a started conversion.
//
// A converter that is asleep (ADCCON bit 5) or whose clock is gated off in CLKCON converts
// nothing: a start stays pending in bit 0 until the converter can run again (looked at on the next
// access to the converter's registers), and a conversion in progress when it is put to sleep or
// unclocked is lost (no result, flag stays 0).
#pragma once
#include <cstdint>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

// What is wired to the converter's eight inputs. `sample` gives the 10-bit reading of input `ch`
// (0 to 7) at the moment the converter samples it.
class AnalogInputs {
public:
    virtual ~AnalogInputs() = default;
    virtual std::uint16_t sample(unsigned ch) = 0;
};

class Adc : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x0c;  // ADCCON, ADCPSR, ADCDAT (offsets below)
    enum Row : unsigned { R_ADCCON, R_ADCPSR, R_ADCDAT, ROWS };
    // ADCCON bit 6 (the end flag) is read only; ADCDAT is the last result.
    static constexpr Register REGS[ROWS] = {
        {"ADCCON", 0x0, 4, Access::RW, 0x20, 0x3f},
        {"ADCPSR", 0x4, 4, Access::RW, 0, 0xff},
        {"ADCDAT", 0x8, 4, Access::RO, 0, 0},
    };
    static constexpr std::uint32_t ADCCON = REGS[R_ADCCON].offset, ADCPSR = REGS[R_ADCPSR].offset,
                                   ADCDAT = REGS[R_ADCDAT].offset;

    static constexpr std::uint32_t CON_START = 1u << 0, CON_READ_START = 1u << 1,
                                   CON_SLEEP = 1u << 5, CON_FLAG = 1u << 6;
    static constexpr Field CHANNEL{2, 3};  // ADCCON
    static constexpr unsigned CLOCKS_PER_CONVERSION = 16;

    // Maps its registers on the board's bus at `base`; a finished conversion requests `irq`.
    Adc(Soc &soc, std::uint32_t base, Source irq);

    // The inputs; without any (or for inputs the source leaves open) a conversion reads 0.
    void connect(AnalogInputs *inputs) { inputs_ = inputs; }

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io_registers(io, regs_, r_);
        io(flag_, converting_, held_, begin_ev_, end_ev_, conversions_);
    }
    void on_event(unsigned kind) override;

    // Duration of one conversion with the present prescaler and clock.
    vtime conversion_time() const;
    // Conversions completed since reset (for tests and tracing).
    std::uint64_t conversions() const { return conversions_; }

private:
    bool can_convert() const;
    vtime conversion_clock_period() const;
    void request_start();
    void try_begin();  // a start is pending: schedule its take-up if the converter can run
    void begin();
    void finish();

    Soc &soc_;
    Source irq_;
    AnalogInputs *inputs_ = nullptr;
    RegisterBlock regs_;
    std::uint32_t r_[ROWS] = {};  // ADCCON: bits 5..0 as written; bit 0 is the pending start
    bool flag_ = false;
    bool converting_ = false;
    std::uint16_t held_ = 0;  // the value sampled at the start of the conversion in progress
    enum EventKind : unsigned { BEGIN, END };
    Event begin_ev_, end_ev_;
    std::uint64_t conversions_ = 0;
};

}  // namespace vb
