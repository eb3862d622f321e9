#include "devices/memctl.h"

#include "devices/regs.h"

namespace vb {

KeptRegisters::KeptRegisters(std::string name, std::vector<Reg> regs)
    : Device(std::move(name)), regs_(std::move(regs)), values_(regs_.size()) {
    reset();
}

void KeptRegisters::reset() {
    for (std::size_t i = 0; i < regs_.size(); ++i) values_[i] = regs_[i].reset;
}

KeptRegisters::Reg *KeptRegisters::find(std::uint32_t addr) {
    for (auto &r : regs_)
        if (r.addr == (addr & ~3u)) return &r;
    return nullptr;
}

std::uint32_t KeptRegisters::value(std::uint32_t addr) const {
    for (std::size_t i = 0; i < regs_.size(); ++i)
        if (regs_[i].addr == addr) return values_[i];
    return 0;
}

bool KeptRegisters::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    Reg *r = find(addr);
    if (!r) return false;
    value = lane_read(values_[static_cast<std::size_t>(r - regs_.data())], addr, size);
    return true;
}

bool KeptRegisters::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    Reg *r = find(addr);
    if (!r) return false;
    auto &v = values_[static_cast<std::size_t>(r - regs_.data())];
    v = lane_merge(v, addr, size, value) & r->mask;
    return true;
}

MemCtl::MemCtl(Soc &soc)
    : KeptRegisters("memctl", {
          {"BWSCON", BASE + 0x00, 0x00000000, 0xffffffff},
          {"BANKCON0", BASE + 0x04, 0x00000700, 0xffffffff},
          {"BANKCON1", BASE + 0x08, 0x00000700, 0xffffffff},
          {"BANKCON2", BASE + 0x0c, 0x00000700, 0xffffffff},
          {"BANKCON3", BASE + 0x10, 0x00000700, 0xffffffff},
          {"BANKCON4", BASE + 0x14, 0x00000700, 0xffffffff},
          {"BANKCON5", BASE + 0x18, 0x00000700, 0xffffffff},
          {"BANKCON6", BASE + 0x1c, 0x00018008, 0xffffffff},
          {"BANKCON7", BASE + 0x20, 0x00018008, 0xffffffff},
          {"REFRESH", BASE + 0x24, 0x00ac0000, 0xffffffff},
          {"BANKSIZE", BASE + 0x28, 0x00000000, 0xffffffff},
          {"MRSRB6", BASE + 0x2c, 0x00000000, 0xffffffff},
          {"MRSRB7", BASE + 0x30, 0x00000000, 0xffffffff},
      }) {
    soc.map(BASE, SIZE, *this);
}

SysCtl::SysCtl(Soc &soc)
    : KeptRegisters("sysctl", {
          {"SYSCFG", SYSCFG, 0x00000001, 0xffffffff},
          {"NCACHBE0", NCACHBE0, 0x00000000, 0xffffffff},
          {"NCACHBE1", NCACHBE1, 0x00000000, 0xffffffff},
          {"SBUSCON", SBUSCON, 0x80001b1b, 0xffffffff},
      }) {
    soc.map(SYSCFG, 0x0c, *this);
    soc.map(SBUSCON, 0x04, *this);
}

}  // namespace vb
