/*
 * Turns the memory controller, LCD and cache registers into clock counts for bus accesses.
 * update() works out the bank figures, the end of bank 6 and the bus share lost to refresh and
 * frame fetch, and stores them for access(), bank_of() and stolen_q16(). Register changes reach
 * these only through update(), so register_written(), reset() and set_cache() call it. With a
 * cache set, timed() lets the cache cost the access and passes it this object.
 */
#include "devices/memctl_timing.h"

#include "devices/clkpow.h"
#include "devices/lcd.h"
#include "devices/memctl.h"
#include "devices/sysctl.h"

namespace vb {

namespace {

// BANKCONn fields of a ROM/SRAM bank, in clocks.
constexpr unsigned TACS[] = {0, 1, 2, 4};  // also Tcos, Tcoh, Tcah
constexpr unsigned TACC[] = {1, 2, 3, 4, 6, 8, 10, 14};
constexpr unsigned TACP[] = {2, 3, 4, 6};
// SDRAM: Trcd (BANKCON6/7 bits 3..2), CAS latency (MRSRB6/7 bits 6..4), REFRESH's Trp and Trc.
constexpr unsigned TRCD[] = {2, 3, 4, 4};
constexpr unsigned TRP[] = {2, 3, 4, 4};
constexpr unsigned TRC[] = {4, 5, 6, 7};
// BANKSIZE's BK76MAP: bank 6's size in MB.
constexpr unsigned BK76MAP_MB[] = {32, 32, 32, 32, 2, 4, 8, 16};

}  // namespace

MemCtlTiming::MemCtlTiming(const MemCtl &mc, Lcd *lcd, const ClockPower &clkpow, std::uint32_t iram)
    : mc_(mc), lcd_(lcd), clkpow_(clkpow), iram_(iram) {
    update();
}

unsigned MemCtlTiming::bank_of(std::uint32_t addr) const {
    // Tested before the shift below, since this range lies inside bank 0's 32 MB.
    if (addr >= 0x01c00000 && addr < 0x02000000) return SFR_BANK;
    if (addr - iram_ < SysCtl::IRAM_SIZE) return IRAM_BANK;
    if (addr < 0x0c000000) return addr >> 25;
    if (addr < bank6_end_) return 6;
    // Bank 7 is as large as bank 6: with 8 MB, bank 6 ends at 0x0c800000 and bank 7 at 0x0d000000.
    if (addr < bank6_end_ + (bank6_end_ - 0x0c000000)) return 7;
    return NO_BANK;
}

unsigned MemCtlTiming::access(std::uint32_t addr, unsigned bytes, bool sequential, bool write) const {
    const unsigned n = bank_of(addr);
    if (n == SFR_BANK) return SFR_CYCLES;
    if (n == IRAM_BANK) return IRAM_CYCLES;  // any width, S or N, read or write
    if (n == NO_BANK) return 1;  // (nothing answers: an abort follows)
    const Bank &b = banks_[n];
    const unsigned transfers = bytes > b.width ? bytes / b.width : 1;
    if (b.sdram) {
        // A non-sequential word read on a 16-bit bank with Trcd 2 and CL 2 costs 2 + 3, then 1 for
        // the second halfword: 6 clocks.
        unsigned first = (sequential ? 0 : b.trcd) + (write ? 1 : b.cl + 1);
        return first + (transfers - 1);
    }
    return (sequential ? b.page : b.full) + (transfers - 1) * b.page;
}

void MemCtlTiming::set_cache(const SysCtl *sys, Cache *cache) {
    sys_ = sys;
    cache_ = sys ? cache : nullptr;
    update();
}

bool MemCtlTiming::per_access(std::uint32_t page) const {
    if (!cache_ || !Cache::active(config_)) return false;
    const unsigned n = bank_of(page);
    // Register pages count only with the WE bit on; IRAM_BANK and NO_BANK fail both tests.
    return n < 8 || (n == SFR_BANK && SysCtl::WE.in(config_.syscfg));
}

std::uint32_t MemCtlTiming::timed(std::uint32_t addr, unsigned bytes, bool sequential, bool write, std::uint64_t at) const {
    if (!cache_) return MemoryTiming::timed(addr, bytes, sequential, write, at);
    return cache_->access(addr, bytes, sequential, write, at, config_, *this);
}

bool MemCtlTiming::copy_at(std::uint32_t addr, std::uint32_t &copy) const {
    return cache_ && cache_->copy_at(addr, config_, copy);
}

void MemCtlTiming::register_written(std::uint32_t addr) {
    if (addr - mc_.base() < MemCtl::SIZE || (lcd_ && addr - lcd_->base() < Lcd::SIZE) ||
        addr - clkpow_.base() < ClockPower::SIZE || (sys_ && addr - sys_->base() <= SysCtl::NCACHBE1 + 3))
        update();
}

bool MemCtlTiming::update() {
    std::array<Bank, 8> banks{};
    const std::uint32_t bwscon = mc_.value(MemCtl::BWSCON);
    for (unsigned n = 0; n < 8; ++n) {
        Bank &b = banks[n];
        const unsigned dw = (bwscon >> (4 * n)) & 3;  // DWn (bank 0's from the OM pins)
        b.width = n == 0 ? BANK0_WIDTH : dw == 0 ? 1 : dw == 1 ? 2 : 4;
        const std::uint32_t con = mc_.value(MemCtl::bankcon(n));
        // BANKCON6 at 0x00018008 has 3 in bits 16..15, so the bank is SDRAM, and its Trcd field of
        // 2 means 4 clocks.
        if (n >= 6 && ((con >> 15) & 3) == 3) {
            b.sdram = true;
            b.trcd = TRCD[(con >> 2) & 3];
            const std::uint32_t mrs = mc_.value(n == 6 ? MemCtl::MRSRB6 : MemCtl::MRSRB7);
            unsigned cl = (mrs >> 4) & 7;
            b.cl = cl == 0 ? 1 : cl;  // (CL 0 is reserved: taken as 1)
        } else {
            b.full = TACS[(con >> 13) & 3] + TACS[(con >> 11) & 3] + TACC[(con >> 8) & 7] + TACS[(con >> 6) & 3] +
                     TACS[(con >> 4) & 3];
            b.page = (con & 3) ? TACP[(con >> 2) & 3] : b.full;
        }
    }
    const std::uint32_t banksize = mc_.value(MemCtl::BANKSIZE);
    const std::uint32_t bank6_end = 0x0c000000 + BK76MAP_MB[banksize & 7] * 0x100000u;

    // Other masters' share of the bus, f; the processor's cycles then last 1 / (1 - f) as long.
    double f = 0;
    const std::uint32_t refresh = mc_.value(MemCtl::REFRESH);
    if ((refresh >> 23) & 1) {
        // The count is at most 2047, so the period is at least 2. REFRESH 0x00ac0000 gives (4 + 7)
        // / 2049, about 0.54 %.
        const double period = 2048.0 - (refresh & 0x7ff) + 1;
        f += (TRP[(refresh >> 20) & 3] + TRC[(refresh >> 18) & 3]) / period;
    }
    if (lcd_ && lcd_->scanning() && banks[6].sdram) {
        std::uint32_t saddr3 = 0, con2 = 0;
        // Reached only while scanning, when the LCD clock runs, so these reads are neither lost
        // nor reported.
        lcd_->read(lcd_->base() + Lcd::LCDSADDR3, 4, saddr3);
        lcd_->read(lcd_->base() + Lcd::LCDCON2, 4, con2);
        // 80 halfwords by 240 lines make 38400 bytes, or 2400 bursts; at 12 clocks each (Trcd 2,
        // CL 2) a frame takes 28800 clocks.
        const double bytes = 2.0 * (saddr3 & 0x1ff) * ((con2 & 0x3ff) + 1);
        const double burst = banks[6].trcd + banks[6].cl + 1 + 7;  // 16 bytes: N + 7 S halfwords
        const double frame = static_cast<double>(lcd_->frame_cycles());
        if (frame > 0) f += bytes / 16.0 * burst / frame;
    }
    // Keeps 1 - f at 0.5 or more, so the ratio below is at most 1 (65536).
    if (f > 0.5) f = 0.5;
    // Extra clocks per processor clock in 1/65536ths, rounded: f = 0.2 gives 0.25, stored as
    // 16384.
    const auto stolen = static_cast<std::uint32_t>(f / (1 - f) * 65536.0 + 0.5);

    Cache::Config config{};
    if (sys_) config = {sys_->value(SysCtl::SYSCFG), sys_->value(SysCtl::NCACHBE0), sys_->value(SysCtl::NCACHBE1)};

    // Rewriting a register with its old value keeps the generation; a new cache set-up moves it
    // even if the bank figures match.
    if (banks == banks_ && bank6_end == bank6_end_ && stolen == stolen_q16_ && config == config_) return false;
    config_ = config;
    banks_ = banks;
    bank6_end_ = bank6_end;
    stolen_q16_ = stolen;
    ++generation_;
    return true;
}

}  // namespace vb
