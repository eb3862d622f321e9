#include "devices/intc.h"

#include "devices/regs.h"

namespace vb {

namespace {

constexpr Source ORDER[SRC_COUNT] = {
    SRC_EINT0,  SRC_EINT1,  SRC_EINT2,  SRC_EINT3,  SRC_EINT4567, SRC_TICK,  SRC_ZDMA0,
    SRC_ZDMA1,  SRC_BDMA0,  SRC_BDMA1,  SRC_WDT,    SRC_UERR01,   SRC_TIMER0, SRC_TIMER1,
    SRC_TIMER2, SRC_TIMER3, SRC_TIMER4, SRC_TIMER5, SRC_URXD0,    SRC_URXD1, SRC_IIC,
    SRC_SIO,    SRC_UTXD0,  SRC_UTXD1,  SRC_RTC,    SRC_ADC,
};

constexpr std::uint32_t PSLV_RESET = 0x1b1b1b1b, PMST_RESET = 0x1f1b;

}  // namespace

Intc::Intc(Soc &soc) : Device("intc"), soc_(soc) {
    reset();
    soc_.map(BASE, SIZE, *this);
}

void Intc::reset() {
    con_ = 0x7;
    pend_ = 0;
    mod_ = 0;
    mask_ = 0x07ffffff;
    pslv_ = PSLV_RESET;
    pmst_ = PMST_RESET;
    ispr_ = 0;
    fispr_ = 0;
    levels_ = 0;
    update();
}

const Source *Intc::priority_order() { return ORDER; }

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

std::uint32_t Intc::highest(std::uint32_t candidates) const {
    for (Source s : ORDER)
        if (candidates & (1u << s)) return 1u << s;
    return 0;
}

void Intc::update() {
    bool irq = false, fiq = false;
    if (!(mask_ & GLOBAL)) {
        std::uint32_t live = pend_ & ~mask_ & ALL_SOURCES;
        irq = !(con_ & 2) && (live & ~mod_);
        fiq = !(con_ & 1) && (live & mod_);
    }
    bool changed = irq != irq_ || fiq != fiq_;
    irq_ = irq;
    fiq_ = fiq;
    if (changed && changed_) changed_();
    notify();
}

void Intc::pulse(Source s) {
    if (s >= SRC_COUNT) return;
    pend_ |= 1u << s;
    update();
}

void Intc::level(Source s, bool active) {
    if (s >= SRC_COUNT) return;
    if (active) {
        levels_ |= 1u << s;
        pend_ |= 1u << s;
    } else {
        levels_ &= ~(1u << s);
    }
    update();
}

std::uint32_t Intc::acknowledge_irq() {
    std::uint32_t bit = highest(pend_ & ~mask_ & ~mod_ & ALL_SOURCES);
    if (!bit) return 0x18;
    ispr_ = bit;
    notify();
    if (con_ & 4) return 0x18;
    for (Source s : ORDER)
        if (bit == 1u << s) return vector_of(s);
    return 0x18;
}

void Intc::acknowledge_fiq() {
    fispr_ = highest(pend_ & ~mask_ & mod_ & ALL_SOURCES);
    notify();
}

bool Intc::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    std::uint32_t r;
    switch (addr & ~3u) {
    case INTCON: r = con_; break;
    case INTPND: r = pend_; break;
    case INTMOD: r = mod_; break;
    case INTMSK: r = mask_; break;
    case I_PSLV: r = pslv_; break;
    case I_PMST: r = pmst_; break;
    case I_CSLV: r = pslv_; break;
    case I_CMST: r = pmst_ & 0xff; break;
    case I_ISPR: r = ispr_; break;
    case F_ISPR: r = fispr_; break;
    default: return false;
    }
    value = lane_read(r, addr, size);
    return true;
}

bool Intc::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    std::uint32_t reg = addr & ~3u;
    auto merge = [&](std::uint32_t old) { return lane_merge(old, addr, size, value); };
    switch (reg) {
    case INTCON: con_ = merge(con_) & 7; break;
    case INTMOD: mod_ = merge(mod_) & ALL_SOURCES; break;
    case INTMSK: mask_ = merge(mask_) & (ALL_SOURCES | GLOBAL); break;
    case I_PSLV:
    case I_PMST: {
        std::uint32_t &p = reg == I_PSLV ? pslv_ : pmst_;
        p = merge(p) & (reg == I_PSLV ? 0xffffffffu : 0x1fffu);
        if (!reported_priority_ && (pslv_ != PSLV_RESET || pmst_ != PMST_RESET)) {
            reported_priority_ = true;
            soc_.report("intc: priorities I_PSLV=" + hex32(pslv_) + " I_PMST=" + hex32(pmst_) +
                        " kept, but sources are still served in vector-table order");
        }
        break;
    }
    case I_ISPC: {
        std::uint32_t bits = merge(0) & ALL_SOURCES;
        pend_ &= ~bits;
        ispr_ &= ~bits;
        pend_ |= levels_;
        break;
    }
    case F_ISPC: {
        std::uint32_t bits = merge(0) & ALL_SOURCES;
        pend_ &= ~bits;
        fispr_ &= ~bits;
        pend_ |= levels_;
        break;
    }
    case INTPND:  // read-only
    default: return false;
    }
    update();
    return true;
}

}  // namespace vb
