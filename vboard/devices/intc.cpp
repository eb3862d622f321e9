/*
 * Turns requests from the devices into the core's IRQ and FIQ lines. pulse(), level() and register
 * writes change the registers, then update() works out both lines afresh and calls the observers.
 * When the core takes an interrupt, the acknowledge calls only record the chosen source in I_ISPR
 * or F_ISPR; its INTPND bit stays until the program writes I_ISPC or F_ISPC.
 */
#include "devices/intc.h"

namespace vb {

namespace {

// Highest priority first. A source missing here could still raise a line, but highest() would
// never pick it.
constexpr Source ORDER[SRC_COUNT] = {
    SRC_EINT0,  SRC_EINT1,  SRC_EINT2,  SRC_EINT3,  SRC_EINT4567, SRC_TICK,  SRC_ZDMA0,
    SRC_ZDMA1,  SRC_BDMA0,  SRC_BDMA1,  SRC_WDT,    SRC_UERR01,   SRC_TIMER0, SRC_TIMER1,
    SRC_TIMER2, SRC_TIMER3, SRC_TIMER4, SRC_TIMER5, SRC_URXD0,    SRC_URXD1, SRC_IIC,
    SRC_SIO,    SRC_UTXD0,  SRC_UTXD1,  SRC_RTC,    SRC_ADC,
};


}  // namespace

Intc::Intc(Soc &soc, std::uint32_t base) : Device("intc"), soc_(soc), regs_(soc, "intc", base, REGS), reported_(soc) {
    reset();
    soc_.map(base, SIZE, *this);
}

void Intc::reset() {
    regs_.reset(r_);
    // Held levels are forgotten, so a device whose line is still active must call level() again
    // after a reset.
    levels_ = 0;
    update();
}

// The addresses have gaps between groups (0x34 to 0x40, 0x54 to 0x60), so they cannot be computed
// from a source's place in ORDER.
std::uint32_t Intc::vector_of(Source s) {
    switch (s) {
    case SRC_EINT0: return 0x20;
    case SRC_EINT1: return 0x24;
    case SRC_EINT2: return 0x28;
    case SRC_EINT3: return 0x2c;
    case SRC_EINT4567: return 0x30;
    case SRC_TICK: return 0x34;
    case SRC_ZDMA0: return 0x40;
    case SRC_ZDMA1: return 0x44;
    case SRC_BDMA0: return 0x48;
    case SRC_BDMA1: return 0x4c;
    case SRC_WDT: return 0x50;
    case SRC_UERR01: return 0x54;
    case SRC_TIMER0: return 0x60;
    case SRC_TIMER1: return 0x64;
    case SRC_TIMER2: return 0x68;
    case SRC_TIMER3: return 0x6c;
    case SRC_TIMER4: return 0x70;
    case SRC_TIMER5: return 0x74;
    case SRC_URXD0: return 0x80;
    case SRC_URXD1: return 0x84;
    case SRC_IIC: return 0x88;
    case SRC_SIO: return 0x8c;
    case SRC_UTXD0: return 0x90;
    case SRC_UTXD1: return 0x94;
    case SRC_RTC: return 0xa0;
    case SRC_ADC: return 0xc0;
    default: return 0x18;
    }
}

// Returns the source's bit, not its number, or 0 when there is no candidate.
std::uint32_t Intc::highest(std::uint32_t candidates) const {
    for (Source s : ORDER)
        if (candidates & (1u << s)) return 1u << s;
    return 0;
}

void Intc::lines_from_registers(bool &irq, bool &fiq) const {
    irq = fiq = false;
    if (!(r_[R_INTMSK] & GLOBAL)) {
        // I_ISPR and F_ISPR play no part: a line stays active while its source is being served,
        // until the pending bit is cleared or masked.
        std::uint32_t live = r_[R_INTPND] & ~r_[R_INTMSK] & ALL_SOURCES;
        irq = !I_OFF.in(r_[R_INTCON]) && (live & ~r_[R_INTMOD]);
        fiq = !F_OFF.in(r_[R_INTCON]) && (live & r_[R_INTMOD]);
    }
}

void Intc::update() {
    lines_from_registers(irq_, fiq_);
    notify();
}

void Intc::state(StateIO &io) {
    io_registers(io, regs_, r_);
        io(levels_, irq_, fiq_, reported_);
    bool irq = false, fiq = false;
    lines_from_registers(irq, fiq);
    // The lines are saved although they follow from the registers, so a loaded state can be
    // checked against itself.
    if (io.loading() && (irq != irq_ || fiq != fiq_)) io.fail("holds request lines its registers do not give");
}

void Intc::pulse(Source s) {
    if (s >= SRC_COUNT) return;
    // Not noted in levels_, so one write to I_ISPC or F_ISPC clears it for good.
    r_[R_INTPND] |= 1u << s;
    update();
}

void Intc::level(Source s, bool active) {
    if (s >= SRC_COUNT) return;
    if (active) {
        levels_ |= 1u << s;
        r_[R_INTPND] |= 1u << s;
    } else {
        // Dropping the line leaves INTPND set; the program must still clear it.
        levels_ &= ~(1u << s);
    }
    update();
}

std::uint32_t Intc::acknowledge_irq() {
    std::uint32_t bit = highest(r_[R_INTPND] & ~r_[R_INTMSK] & ~r_[R_INTMOD] & ALL_SOURCES);
    // Nothing may be left to serve, for instance if the source was masked meanwhile; I_ISPR then
    // keeps its old value.
    if (!bit) return 0x18;
    r_[R_I_ISPR] = bit;
    notify();
    // I_ISPR is already set here, so a common handler at 0x18 can read which source to serve.
    if (NON_VECTORED.in(r_[R_INTCON])) return 0x18;
    for (Source s : ORDER)
        if (bit == 1u << s) return vector_of(s);
    return 0x18;
}

void Intc::acknowledge_fiq() {
    // Unlike I_ISPR, this becomes 0 when no FIQ source is left.
    r_[R_F_ISPR] = highest(r_[R_INTPND] & ~r_[R_INTMSK] & r_[R_INTMOD] & ALL_SOURCES);
    notify();
}

bool Intc::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) {
        switch (row) {
        case R_I_CSLV: return r_[R_I_PSLV];
        // Only the low byte shows: the reset value 0x1f1b reads back as 0x1b.
        case R_I_CMST: return r_[R_I_PMST] & 0xff;
        default: return r_[row];
        }
    });
}

bool Intc::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    return regs_.write(addr, size, value, r_, [this](unsigned row, std::uint32_t v) {
        switch (row) {
        case R_I_ISPC:
        case R_F_ISPC:
            // Either register clears the INTPND bits written as 1, whichever line they are routed
            // to, but only its own in-service register. Held levels are put back last, so a source
            // still asking stays pending.
            r_[R_INTPND] &= ~v;
            r_[row == R_I_ISPC ? R_I_ISPR : R_F_ISPR] &= ~v;
            r_[R_INTPND] |= levels_;
            break;
        case R_I_PSLV:
        case R_I_PMST:
            r_[row] = v;
            if (r_[R_I_PSLV] != PSLV_RESET || r_[R_I_PMST] != PMST_RESET)
                reported_(0, [this] {
                    return "intc: priorities I_PSLV=" + hex32(r_[R_I_PSLV]) + " I_PMST=" + hex32(r_[R_I_PMST]) +
                           " kept, but sources are still served in vector-table order";
                });
            break;
        default: r_[row] = v; break;
        }
        update();
    });
}

}  // namespace vb
