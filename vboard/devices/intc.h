// The interrupt controller: INTCON, INTPND, INTMOD, INTMSK, I_PSLV, I_PMST, I_CSLV, I_CMST,
// I_ISPR, I_ISPC, F_ISPR, F_ISPC.
//
// A request (a pulse, or a level line while it is active) sets the source's INTPND bit, masked or
// not; the bit stays set until I_ISPC (or F_ISPC) is written with it, and is set again at once
// if the source's level line is still active. INTMSK bit n masks source n, bit 26 (BIT_GLOBAL)
// masks all. INTMOD bit n routes source n to FIQ instead of IRQ.
//
// INTCON: bit 0 F (1 = FIQ line off), bit 1 I (1 = IRQ line off), bit 2 V (1 = non-vectored).
// The IRQ line into the core is active while an unmasked IRQ source is pending and INTCON.I is 0;
// the FIQ line likewise for FIQ sources and INTCON.F. When the core takes the IRQ, the pending
// source of highest priority moves into I_ISPR (one bit at a time) and, in vectored mode, the
// core continues at that source's vector (0x20 EINT0 ... 0xc0 ADC) instead of 0x18. FIQ has no
// vectored mode: it always enters at 0x1c, and its source shows in F_ISPR.
//
// Priorities: the order of the vector table, EINT0 highest, ADC lowest, which is what the reset
// values of I_PSLV (0x1b1b1b1b) and I_PMST (0x1f1b) give. Other values are kept and reported once
// (the priority rotation they would select is not modelled).
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/device.h"
#include "core/soc.h"

namespace vb {

class Intc : public Device {
public:
    static constexpr std::uint32_t BASE = 0x01e00000, SIZE = 0x40;
    static constexpr std::uint32_t INTCON = BASE + 0x00, INTPND = BASE + 0x04, INTMOD = BASE + 0x08,
                                   INTMSK = BASE + 0x0c, I_PSLV = BASE + 0x10, I_PMST = BASE + 0x14,
                                   I_CSLV = BASE + 0x18, I_CMST = BASE + 0x1c, I_ISPR = BASE + 0x20,
                                   I_ISPC = BASE + 0x24, F_ISPR = BASE + 0x38, F_ISPC = BASE + 0x3c;
    static constexpr std::uint32_t GLOBAL = 1u << 26;
    static constexpr std::uint32_t ALL_SOURCES = (1u << SRC_COUNT) - 1;

    explicit Intc(Soc &soc);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;

    void pulse(Source s);
    void level(Source s, bool active);

    // The request lines into the core (recomputed on every change).
    bool irq_line() const { return irq_; }
    bool fiq_line() const { return fiq_; }
    bool any_line() const { return irq_ || fiq_; }

    // The core takes the IRQ: the pending source of highest priority moves into I_ISPR. Returns
    // where the core goes on: that source's vector in vectored mode, 0x18 otherwise.
    std::uint32_t acknowledge_irq();
    // The core takes the FIQ (entry at 0x1c): the source moves into F_ISPR.
    void acknowledge_fiq();

    // The vector address of a source (vectored mode), and the priority order (highest first).
    static std::uint32_t vector_of(Source s);
    static const Source *priority_order();  // SRC_COUNT entries

    std::uint32_t pending() const { return pend_; }
    std::uint32_t mask() const { return mask_; }
    std::uint32_t in_service() const { return ispr_; }

    // Called whenever irq_line() or fiq_line() may have changed.
    void on_lines_change(std::function<void()> fn) { changed_ = std::move(fn); }
    // Called after anything that may have changed pending() or in_service() (recorders).
    void on_state_change(std::function<void()> fn) { observers_.push_back(std::move(fn)); }
    std::uint32_t fiq_in_service() const { return fispr_; }

private:
    void update();
    std::uint32_t highest(std::uint32_t candidates) const;

    Soc &soc_;
    std::uint32_t con_, pend_, mod_, mask_, pslv_, pmst_, ispr_, fispr_, levels_;
    bool irq_ = false, fiq_ = false;
    bool reported_priority_ = false;
    std::function<void()> changed_;
    std::vector<std::function<void()>> observers_;
    void notify() {
        for (auto &fn : observers_) fn();
    }
};

}  // namespace vb
