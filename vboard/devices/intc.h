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
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class Intc : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x40;
    static constexpr std::uint32_t GLOBAL = 1u << 26;
    static constexpr std::uint32_t ALL_SOURCES = (1u << SRC_COUNT) - 1;
    static constexpr std::uint32_t PSLV_RESET = 0x1b1b1b1b, PMST_RESET = 0x1f1b;

    enum Row : unsigned { R_INTCON, R_INTPND, R_INTMOD, R_INTMSK, R_I_PSLV, R_I_PMST, R_I_CSLV, R_I_CMST,
                          R_I_ISPR, R_I_ISPC, R_F_ISPR, R_F_ISPC, ROWS };
    static constexpr Register REGS[ROWS] = {
        {"INTCON", 0x00, 4, Access::RW, 0x7, 0x7},
        {"INTPND", 0x04, 4, Access::RO, 0, 0},
        {"INTMOD", 0x08, 4, Access::RW, 0, ALL_SOURCES},
        {"INTMSK", 0x0c, 4, Access::RW, 0x07ffffff, ALL_SOURCES | GLOBAL},
        {"I_PSLV", 0x10, 4, Access::RW, PSLV_RESET, 0xffffffff},
        {"I_PMST", 0x14, 4, Access::RW, PMST_RESET, 0x1fff},
        {"I_CSLV", 0x18, 4, Access::RO, 0, 0},
        {"I_CMST", 0x1c, 4, Access::RO, 0, 0},
        {"I_ISPR", 0x20, 4, Access::RO, 0, 0},
        {"I_ISPC", 0x24, 4, Access::WO, 0, ALL_SOURCES},
        {"F_ISPR", 0x38, 4, Access::RO, 0, 0},
        {"F_ISPC", 0x3c, 4, Access::WO, 0, ALL_SOURCES},
    };
    static constexpr std::uint32_t INTCON = REGS[R_INTCON].offset, INTPND = REGS[R_INTPND].offset,
                                   INTMOD = REGS[R_INTMOD].offset, INTMSK = REGS[R_INTMSK].offset,
                                   I_PSLV = REGS[R_I_PSLV].offset, I_PMST = REGS[R_I_PMST].offset,
                                   I_CSLV = REGS[R_I_CSLV].offset, I_CMST = REGS[R_I_CMST].offset,
                                   I_ISPR = REGS[R_I_ISPR].offset, I_ISPC = REGS[R_I_ISPC].offset,
                                   F_ISPR = REGS[R_F_ISPR].offset, F_ISPC = REGS[R_F_ISPC].offset;
    // INTCON
    static constexpr Field F_OFF = bit(0), I_OFF = bit(1), NON_VECTORED = bit(2);

    // Its registers at `base`.
    Intc(Soc &soc, std::uint32_t base);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override;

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

    // The vector address of a source (vectored mode).
    static std::uint32_t vector_of(Source s);

    std::uint32_t pending() const { return r_[R_INTPND]; }
    std::uint32_t mask() const { return r_[R_INTMSK]; }
    std::uint32_t in_service() const { return r_[R_I_ISPR]; }

    // Called after anything that may have changed pending() or in_service() (recorders).
    void on_state_change(std::function<void()> fn) { observers_.push_back(std::move(fn)); }
    std::uint32_t fiq_in_service() const { return r_[R_F_ISPR]; }

private:
    void update();
    void lines_from_registers(bool &irq, bool &fiq) const;  // what the request lines are, by the registers
    std::uint32_t highest(std::uint32_t candidates) const;

    Soc &soc_;
    RegisterBlock regs_;
    std::uint32_t r_[ROWS] = {};
    std::uint32_t levels_ = 0;  // sources whose level line is active
    bool irq_ = false, fiq_ = false;
    ReportOnce reported_;
    std::vector<std::function<void()>> observers_;
    void notify() {
        for (auto &fn : observers_) fn();
    }
};

}  // namespace vb
