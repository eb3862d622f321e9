// Registers whose values the board keeps without acting on them (yet): the memory controller
// (BWSCON, BANKCON0..7, REFRESH, BANKSIZE, MRSRB6, MRSRB7) and the system registers SYSCFG,
// NCACHBE0, NCACHBE1 and SBUSCON. A cycle model of the memory banks will read them from here.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/soc.h"

namespace vb {

class KeptRegisters : public Device {
public:
    struct Reg {
        const char *name;
        std::uint32_t addr, reset, mask;
    };
    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;

    // The value of a register by its address (0 if there is none).
    std::uint32_t value(std::uint32_t addr) const;

protected:
    KeptRegisters(std::string name, std::vector<Reg> regs);
    Reg *find(std::uint32_t addr);

    std::vector<Reg> regs_;
    std::vector<std::uint32_t> values_;
};

class MemCtl : public KeptRegisters {
public:
    static constexpr std::uint32_t BASE = 0x01c80000, SIZE = 0x34;
    static constexpr std::uint32_t BWSCON = BASE, REFRESH = BASE + 0x24, BANKSIZE = BASE + 0x28;
    static constexpr std::uint32_t bankcon(unsigned n) { return BASE + 4 + 4 * n; }
    explicit MemCtl(Soc &soc);
};

class SysCtl : public KeptRegisters {
public:
    static constexpr std::uint32_t SYSCFG = 0x01c00000, NCACHBE0 = 0x01c00004, NCACHBE1 = 0x01c00008,
                                   SBUSCON = 0x01c40000;
    explicit SysCtl(Soc &soc);
};

}  // namespace vb
