// The S3C44B0X's system registers and its internal memory: SYSCFG, NCACHBE0, NCACHBE1, SBUSCON,
// and the 8 KB of memory inside the chip that SYSCFG's cache mode gives to the cache or to SRAM.
//
// SYSCFG (at the block's base, reset 0x00000001):
//   SE  bit 0     stall enable (of the cache's line fill)
//   CM  bits 2:1  cache mode: 00 no cache, 8 KB internal SRAM; 01 4 KB cache and 4 KB SRAM;
//                 10 reserved; 11 8 KB cache, no SRAM
//   WE  bit 3     write buffer enable
// The other bits are kept without effect.
//
// The internal memory (at 0x10000000 on the chip) is four 2 KB sets, at offsets 0, 0x800, 0x1000
// and 0x1800. The cache takes its sets from the first: the 4 KB cache sets 0 and 1 (SRAM then the
// upper 4 KB), the 8 KB cache all four. Where the mode gives SRAM the memory is the program's;
// where it gives the cache, a set holds the data of its way's lines (way n in set n: line i's 16
// bytes at offset i * 16), which the cache fills and software reads and writes like SRAM, in one
// clock at every width, as the chip maps its cache arrays for software (to look at the lines or
// to change them). Either way the memory keeps its contents across mode changes. The memory
// itself is the core's internal memory (core/bus.h), always present.
//
// The cache's tag and LRU memory follow the sets; the cache's lines and the write buffer are
// devices/cache.h (the memory timing asks it when SYSCFG turns either on). A reserved cache mode
// is reported and taken as the 8 KB cache.
#pragma once
#include <cstdint>

#include "devices/soc.h"
#include "devices/memctl.h"
#include "devices/registers.h"

namespace vb {

class SysCtl : public KeptRegisters {
public:
    static constexpr Register REGS[] = {
        {"SYSCFG", 0x00000, 4, Access::RW, 0x00000001, 0xffffffff},
        {"NCACHBE0", 0x00004, 4, Access::RW, 0x00000000, 0xffffffff},
        {"NCACHBE1", 0x00008, 4, Access::RW, 0x00000000, 0xffffffff},
        {"SBUSCON", 0x40000, 4, Access::RW, 0x80001b1b, 0xffffffff},
    };
    static constexpr std::uint32_t SYSCFG = REGS[0].offset, NCACHBE0 = REGS[1].offset,
                                   NCACHBE1 = REGS[2].offset, SBUSCON = REGS[3].offset;
    static constexpr Field SE = bit(0), CM = {1, 2}, WE = bit(3);
    enum CacheMode : unsigned { CM_SRAM_8K = 0, CM_CACHE_4K = 1, CM_RESERVED = 2, CM_CACHE_8K = 3 };

    static constexpr std::uint32_t IRAM_SIZE = 0x2000, SET_SIZE = 0x800;
    // The internal memory that a cache mode leaves as SRAM: [iram + sram_from(cm), iram + IRAM_SIZE).
    static constexpr std::uint32_t sram_from(unsigned cm) {
        return cm == CM_SRAM_8K ? 0 : cm == CM_CACHE_4K ? 2 * SET_SIZE : IRAM_SIZE;
    }

    // Its registers at `base` (SBUSCON at its offset from there).
    SysCtl(Soc &soc, std::uint32_t base);
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    void reset() override;
    // The registers and the reports; read back, the internal memory as SYSCFG has it.
    void state(StateIO &io) override;

private:
    // SYSCFG's mode checked: a reserved one reported.
    void apply();

    ReportOnce reports_;
};

}  // namespace vb
