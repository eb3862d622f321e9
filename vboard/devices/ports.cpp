#include "devices/ports.h"

#include "devices/regs.h"

#include <array>

namespace vb {

namespace {

constexpr unsigned WIDTH[7] = {10, 11, 16, 8, 9, 9, 8};

enum Kind { CON, DAT, PUP };
struct RegInfo {
    std::uint32_t addr;
    Port port;
    Kind kind;
};
constexpr RegInfo REGS[] = {
    {Ports::PCONA, Port::A, CON}, {Ports::PDATA, Port::A, DAT}, {Ports::PCONB, Port::B, CON},
    {Ports::PDATB, Port::B, DAT}, {Ports::PCONC, Port::C, CON}, {Ports::PDATC, Port::C, DAT},
    {Ports::PUPC, Port::C, PUP},  {Ports::PCOND, Port::D, CON}, {Ports::PDATD, Port::D, DAT},
    {Ports::PUPD, Port::D, PUP},  {Ports::PCONE, Port::E, CON}, {Ports::PDATE, Port::E, DAT},
    {Ports::PUPE, Port::E, PUP},  {Ports::PCONF, Port::F, CON}, {Ports::PDATF, Port::F, DAT},
    {Ports::PUPF, Port::F, PUP},  {Ports::PCONG, Port::G, CON}, {Ports::PDATG, Port::G, DAT},
    {Ports::PUPG, Port::G, PUP},
};

const RegInfo *find(std::uint32_t addr) {
    static const auto table = [] {
        std::array<const RegInfo *, Ports::SIZE / 4> t{};
        for (const auto &r : REGS) t[(r.addr - Ports::BASE) / 4] = &r;
        return t;
    }();
    std::uint32_t i = (addr - Ports::BASE) / 4;
    return i < table.size() ? table[i] : nullptr;
}

std::uint32_t pin_mask(Port p) { return (1u << WIDTH[static_cast<unsigned>(p)]) - 1; }

std::uint32_t con_mask(Port p) {
    switch (p) {
    case Port::A: return 0x3ff;
    case Port::B: return 0x7ff;
    case Port::C: return 0xffffffff;
    case Port::D: return 0xffff;
    case Port::E: return 0x3ffff;
    case Port::F: return 0x3fffff;
    case Port::G: return 0xffff;
    }
    return 0;
}

constexpr Source EINT_SRC[4] = {SRC_EINT0, SRC_EINT1, SRC_EINT2, SRC_EINT3};

}  // namespace

Ports::Ports(Soc &soc) : Device("ports"), soc_(soc) {
    for (auto &p : ports_) p.line = 0xffffffff;
    reset();
    soc_.map(BASE, SIZE, *this);
}

unsigned Ports::width(Port p) { return WIDTH[static_cast<unsigned>(p)]; }

void Ports::reset() {
    auto before = snapshot();
    for (auto &p : ports_) p.con = p.dat = p.pup = 0;
    st(Port::A).con = 0x3ff;
    st(Port::B).con = 0x7ff;
    st(Port::C).con = 0x0fff0fff;
    for (unsigned i = 0; i < 7; ++i) update_outputs(static_cast<Port>(i));
    spucr_ = 0x4;
    extint_ = 0;
    extintpnd_ = 0;
    eint_armed_.fill(false);
    changed(before);
}

Ports::Mode Ports::mode(Port p, unsigned pin) const {
    std::uint32_t con = st(p).con;
    switch (p) {
    case Port::A:
    case Port::B: return (con >> pin) & 1 ? Mode::Function : Mode::Output;
    case Port::F:
        if (pin >= 5) {
            unsigned f = (con >> (10 + 3 * (pin - 5))) & 7;
            return f == 0 ? Mode::Input : f == 1 ? Mode::Output : Mode::Function;
        }
        [[fallthrough]];
    default: {
        unsigned f = (con >> (2 * pin)) & 3;
        if (f == 0) return Mode::Input;
        if (f == 1) return Mode::Output;
        if (p == Port::G && f == 3) return Mode::Eint;
        return Mode::Function;
    }
    }
}

std::uint32_t Ports::pins(Port p) const {
    const PortState &s = st(p);
    return ((s.dat & s.out) | (s.line & ~s.out)) & pin_mask(p);
}

void Ports::update_outputs(Port p) {
    PortState &s = st(p);
    s.out = 0;
    for (unsigned i = 0; i < width(p); ++i)
        if (mode(p, i) == Mode::Output) s.out |= 1u << i;
}

bool Ports::led_lit(unsigned pin) const {
    return mode(Port::B, pin) == Mode::Output && !((st(Port::B).dat >> pin) & 1);
}

std::array<std::uint32_t, 7> Ports::snapshot() const {
    std::array<std::uint32_t, 7> a{};
    for (unsigned i = 0; i < 7; ++i) a[i] = pins(static_cast<Port>(i));
    return a;
}

void Ports::changed(const std::array<std::uint32_t, 7> &before) {
    for (unsigned i = 0; i < 7; ++i) {
        std::uint32_t now = pins(static_cast<Port>(i));
        if (now != before[i])
            for (auto &w : watchers_) w(static_cast<Port>(i), before[i], now);
    }
    detect_eint();
}

void Ports::detect_eint() {
    std::uint32_t g = pins(Port::G);
    for (unsigned n = 0; n < 8; ++n) {
        bool armed = mode(Port::G, n) == Mode::Eint;
        bool lvl = (g >> n) & 1;
        unsigned m = (extint_ >> (4 * n)) & 7;
        bool edge = false;
        if (armed && eint_armed_[n] && lvl != eint_level_[n]) {
            bool falling = !lvl;
            edge = (m >= 6) || ((m == 2 || m == 3) && falling) || ((m == 4 || m == 5) && !falling);
        }
        bool active = armed && ((m == 0 && !lvl) || (m == 1 && lvl));
        eint_armed_[n] = armed;
        eint_level_[n] = lvl;
        if (n < 4) {
            if (edge) soc_.irq_pulse(EINT_SRC[n]);
            if (active != eint_active_[n]) {
                eint_active_[n] = active;
                soc_.irq_level(EINT_SRC[n], active);
            }
        } else if (edge || active) {
            extintpnd_ |= 1u << (n - 4);
        }
    }
    bool req = extintpnd_ != 0;
    if (req != eint4567_) {
        eint4567_ = req;
        soc_.irq_level(SRC_EINT4567, req);
    }
}

void Ports::set_line(Port p, unsigned pin, bool high) {
    if (pin >= width(p)) return;
    auto before = snapshot();
    std::uint32_t &l = st(p).line;
    l = high ? (l | (1u << pin)) : (l & ~(1u << pin));
    changed(before);
}

bool Ports::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    std::uint32_t r;
    if (const RegInfo *ri = find(addr)) {
        const PortState &s = st(ri->port);
        r = ri->kind == CON ? s.con : ri->kind == PUP ? s.pup : pins(ri->port);
    } else {
        switch (addr & ~3u) {
        case SPUCR: r = spucr_; break;
        case EXTINT: r = extint_; break;
        case EXTINTPND: r = extintpnd_; break;
        default: return false;
        }
    }
    value = lane_read(r, addr, size);
    return true;
}

bool Ports::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    auto before = snapshot();
    if (const RegInfo *ri = find(addr)) {
        PortState &s = st(ri->port);
        switch (ri->kind) {
        case CON:
            s.con = lane_merge(s.con, addr, size, value) & con_mask(ri->port);
            update_outputs(ri->port);
            break;
        case DAT: s.dat = lane_merge(s.dat, addr, size, value) & pin_mask(ri->port); break;
        case PUP: s.pup = lane_merge(s.pup, addr, size, value) & pin_mask(ri->port); break;
        }
    } else {
        switch (addr & ~3u) {
        case SPUCR: spucr_ = lane_merge(spucr_, addr, size, value) & 7; break;
        case EXTINT: extint_ = lane_merge(extint_, addr, size, value) & 0x77777777; break;
        case EXTINTPND: extintpnd_ &= ~(lane_merge(0, addr, size, value) & 0xf); break;
        default: return false;
        }
    }
    changed(before);
    return true;
}

}  // namespace vb
