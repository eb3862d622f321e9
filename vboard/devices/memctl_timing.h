// What a memory cycle costs on the S3C44B0X, from the memory controller's registers as they
// stand (MemCtl), and the bus time that SDRAM refresh and the LCD controller's frame fetch take.
//
// Banks. Bank n (0..5) is the 32 MB from n x 32 MB; bank 6 starts at 0x0c000000 with the size
// BANKSIZE gives it, bank 7 follows it. The chip's own registers (0x01c00000..0x01ffffff) are not
// on the external bus. Bus width per bank from BWSCON (DWn: 8, 16 or 32 bits); bank 0's width is
// set by the OM pins, 16 bits on this board. An access wider than the bank is split into
// transfers of the bank's width (a word on a 16-bit bank: two halfword transfers, the second at
// the next address); byte and halfword accesses are one transfer.
//
// ROM/SRAM banks (BANKCONn, memory type ROM/SRAM): a transfer drives the address Tacs before
// nGCS, nGCS Tcos before nOE/nWE, holds the strobe Tacc, then nGCS Tcoh and the address Tcah
// after it, so it lasts Tacs + Tcos + Tacc + Tcoh + Tcah clocks. In page mode (PMC not "normal")
// the transfers after the first within a page take Tacp each; in normal mode every transfer is a
// full one, sequential or not.
//
// SDRAM banks (memory type SDRAM): SCLK runs at MCLK. Our reading of the SDRAM interface
// diagrams: the controller opens a row with a bank-activate command and keeps it open (it
// precharges for a refresh, or for a row miss), so a read in the open row is the read command and
// CAS latency (CL from MRSRB6/7) clocks to the data, a write one clock; a further transfer of the
// same access is one clock more (its command goes out the clock after). The processor's bus gives
// the controller no way to know a row is still open for a non-sequential access, and we do not
// follow rows: an N access is counted as one that opens its row (+ Trcd from BANKCON6/7), an S
// access as one in the open row. What that leaves out, per N access: Trcd too much when its row
// was in fact open, Trp (the precharge) too little on a row miss; both are 2..4 clocks.
//
// Special registers: an access to the chip's registers is SFR_CYCLES clocks, whatever its width.
//
// Internal memory (its 8 KB where the machine puts them, devices/sysctl.h): they sit on the core's
// own 32-bit bus, not on the memory controller's, and answer in the cycle of the access with no
// wait state: IRAM_CYCLES (one clock) for a byte, halfword or word, sequential or not, read or
// write, whether the cache mode gives the set to SRAM or to the cache's lines.
//
// The cache and the write buffer (devices/cache.h), when SYSCFG turns either on: the external
// banks' pages (and the registers', for the buffer) are costed per access (timed()), by the
// cache from these figures; with both off every figure is the plain one above.
//
// Other bus masters. Refresh (REFRESH: REFEN, the counter, Trp and Trc) takes the SDRAM for
// Trp + Trc clocks every (2^11 - count + 1) clocks. The LCD controller fetches each frame,
// PAGEWIDTH halfwords x (LINEVAL + 1) lines, in 4-word bursts from SDRAM (N + 7 S halfword
// transfers each), once per frame period of the LCD model. Both are spread over the processor's
// bus cycles in proportion (stolen_q16), not placed at their own times.
#pragma once
#include <array>
#include <cstdint>

#include "core/cycles.h"
#include "devices/cache.h"

namespace vb {

class MemCtl;
class Lcd;
class ClockPower;
class SysCtl;

class MemCtlTiming : public MemoryTiming {
public:
    static constexpr unsigned SFR_CYCLES = 3;
    static constexpr unsigned IRAM_CYCLES = 1;
    static constexpr unsigned BANK0_WIDTH = 2;  // the OM pins of this board: 16 bits

    // `lcd` may be null (no frame fetch); `clkpow` gates the LCD's clock; the internal memory is
    // at `iram` (SysCtl::IRAM_SIZE bytes).
    MemCtlTiming(const MemCtl &mc, Lcd *lcd, const ClockPower &clkpow, std::uint32_t iram);

    unsigned access(std::uint32_t addr, unsigned bytes, bool sequential, bool write) const override;
    std::uint32_t stolen_q16() const override { return stolen_q16_; }
    std::uint64_t generation() const override { return generation_; }
    // The cache and the write buffer in front of the banks, SYSCFG and NCACHBE0/1 read from `sys`
    // (both null: none).
    void set_cache(const SysCtl *sys, Cache *cache);
    bool per_access(std::uint32_t page) const override;
    bool any_per_access() const override { return cache_ && Cache::active(config_); }
    std::uint32_t timed(std::uint32_t addr, unsigned bytes, bool sequential, bool write, std::uint64_t at) const override;
    bool copy_at(std::uint32_t addr, std::uint32_t &copy) const override;

    // Reads the registers again; true (and a new generation) when any figure changed.
    bool update();
    // After a write to the memory controller, the LCD controller or CLKCON (which gates the
    // LCD's clock), and after a reset: update().
    void register_written(std::uint32_t addr) override;
    void reset() override { update(); }

    // The bank of an address: 0..7, SFR_BANK for the chip's registers, IRAM_BANK for its internal
    // memory, NO_BANK elsewhere.
    static constexpr unsigned SFR_BANK = 8, IRAM_BANK = 10, NO_BANK = 9;
    unsigned bank_of(std::uint32_t addr) const;

private:
    struct Bank {
        unsigned width = 2;   // bytes per transfer
        bool sdram = false;
        unsigned full = 1;    // ROM/SRAM: one whole transfer
        unsigned page = 1;    // ROM/SRAM: a later transfer within a page (page mode), else = full
        unsigned trcd = 2, cl = 2;
        bool operator==(const Bank &) const = default;
    };
    const MemCtl &mc_;
    Lcd *lcd_;
    const ClockPower &clkpow_;
    std::uint32_t iram_;
    std::array<Bank, 8> banks_{};
    std::uint32_t bank6_end_ = 0x0c000000;
    std::uint32_t stolen_q16_ = 0;
    std::uint64_t generation_ = 1;
    const SysCtl *sys_ = nullptr;
    Cache *cache_ = nullptr;
    Cache::Config config_{};
};

}  // namespace vb
