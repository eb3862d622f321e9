// Registers whose values the board keeps without acting on them: the memory controller (BWSCON,
// BANKCON0..7, REFRESH, BANKSIZE, MRSRB6, MRSRB7), which the cycle model of the memory banks reads
// (devices/memctl_timing.h). KeptRegisters is also the base of the system registers' model
// (devices/sysctl.h).
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class KeptRegisters : public Device {
public:
    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    void state(StateIO &io) override {
        io(regs_, values_);
        if (values_.size() != rows_) io.fail("holds " + std::to_string(values_.size()) + " registers");
    }

    // The value of a register by its offset in the block (0 if there is none).
    std::uint32_t value(std::uint32_t offset) const;
    std::uint32_t base() const { return regs_.base(); }

protected:
    KeptRegisters(Soc &soc, std::string name, std::uint32_t base, std::span<const Register> table);

private:
    RegisterBlock regs_;
    std::size_t rows_;
    std::vector<std::uint32_t> values_;
};

class MemCtl : public KeptRegisters {
public:
    static constexpr std::uint32_t SIZE = 0x34;
    static constexpr Register REGS[] = {
        {"BWSCON", 0x00, 4, Access::RW, 0x00000000, 0xffffffff},
        {"BANKCON0", 0x04, 4, Access::RW, 0x00000700, 0xffffffff},
        {"BANKCON1", 0x08, 4, Access::RW, 0x00000700, 0xffffffff},
        {"BANKCON2", 0x0c, 4, Access::RW, 0x00000700, 0xffffffff},
        {"BANKCON3", 0x10, 4, Access::RW, 0x00000700, 0xffffffff},
        {"BANKCON4", 0x14, 4, Access::RW, 0x00000700, 0xffffffff},
        {"BANKCON5", 0x18, 4, Access::RW, 0x00000700, 0xffffffff},
        {"BANKCON6", 0x1c, 4, Access::RW, 0x00018008, 0xffffffff},
        {"BANKCON7", 0x20, 4, Access::RW, 0x00018008, 0xffffffff},
        {"REFRESH", 0x24, 4, Access::RW, 0x00ac0000, 0xffffffff},
        {"BANKSIZE", 0x28, 4, Access::RW, 0x00000000, 0xffffffff},
        {"MRSRB6", 0x2c, 4, Access::RW, 0x00000000, 0xffffffff},
        {"MRSRB7", 0x30, 4, Access::RW, 0x00000000, 0xffffffff},
    };
    static constexpr std::uint32_t BWSCON = REGS[0].offset, REFRESH = REGS[9].offset,
                                   BANKSIZE = REGS[10].offset, MRSRB6 = REGS[11].offset,
                                   MRSRB7 = REGS[12].offset;
    static constexpr std::uint32_t bankcon(unsigned n) { return REGS[1 + n].offset; }

    // Its registers at `base`.
    MemCtl(Soc &soc, std::uint32_t base);
};

}  // namespace vb
