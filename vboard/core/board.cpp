#include "board.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "arm_store.h"
#include "devices/adc.h"
#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/memctl.h"
#include "devices/memctl_timing.h"
#include "devices/ports.h"
#include "devices/pwm_timers.h"
#include "devices/pushbuttons.h"
#include "devices/regs.h"
#include "devices/rtc.h"
#include "devices/segs.h"
#include "devices/touchpanel.h"
#include "devices/uart.h"
#include "devices/watchdog.h"

namespace vb {

// ============================================================================================
// The device models of the board. Each model is constructed with the board's Soc interface and
// maps itself; add one line per model below (order: a model constructed later may use the ones
// above it). `device<T>()` finds a model by its type.
// ============================================================================================
void Board::add_models() {
    // The chip.
    intc_ = &add<Intc>();
    clkpow_ = &add<ClockPower>();
    add<MemCtl>();
    add<SysCtl>();
    watchdog_ = &add<Watchdog>([this] { reset(); });
    ports_ = &add<Ports>();
    uart_ = &add<Uart>();
    add<Lcd>();
    // The board.
    segs_ = &add<Segs>();
    // Models of later issues, one line each:
    // Time keeping: the six PWM timers and the real-time clock.
    add<PwmTimers>();
    add<Rtc>();
    // Inputs: the converter with the touch panel on its inputs (the panel follows the drive
    // pattern on port E), the keypad on bank 3, the push buttons.
    auto &touch = add<TouchPanel>();
    add<Adc>().connect(&touch);
    ports_->on_pins_change([&touch](Port p, std::uint32_t, std::uint32_t) {
        if (p == Port::E) touch.port_changed();
    });
    add<Keypad>();
    add<PushButtons>();
}

namespace {

// A hidden megabyte outside the board's address map: the translation tables that make the
// emulator take aborts where the board has nothing, and the return trap of call().
constexpr std::uint32_t HIDDEN_BASE = 0xf0000000, HIDDEN_SIZE = 0x00100000;
constexpr std::uint32_t L1_TABLE = HIDDEN_BASE, L2_TABLES = HIDDEN_BASE + 0x4000;
constexpr std::uint32_t TRAP_ADDR = HIDDEN_BASE + 0x80000;
constexpr std::uint64_t UNTIL = 0xfffffffe;  // an address no block starts at
constexpr std::uint32_t PAGE = 0x1000;

// Unicorn's exception numbers (QEMU's EXCP_*).
constexpr std::uint32_t EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4;

constexpr int UC_REGS[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR, UC_ARM_REG_PC,  UC_ARM_REG_CPSR, UC_ARM_REG_SPSR,
};

std::string hex(std::uint32_t v) { return hex32(v); }

std::string seconds_text(vtime t) {
    char b[40];
    std::snprintf(b, sizeof b, "%llu.%09llu s", static_cast<unsigned long long>(t / PS_PER_S),
                  static_cast<unsigned long long>((t % PS_PER_S) / PS_PER_NS));
    return b;
}

// The emulator calls these from C; nothing may be thrown through it. An exception from a model
// or a breakpoint callback halts the board with its message.
template <class F>
auto guarded(Board *b, F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception &e) {
        b->fault(e.what());
    } catch (...) {
        b->fault("unknown exception");
    }
    return decltype(f())();
}

void cb_block(uc_engine *, std::uint64_t addr, std::uint32_t size, void *u) {
    auto *b = static_cast<Board *>(u);
    guarded(b, [&] { b->hook_block(addr, size); });
}
void cb_code(uc_engine *, std::uint64_t addr, std::uint32_t, void *u) {
    auto *b = static_cast<Board *>(u);
    guarded(b, [&] { b->hook_code(addr); });
}
void cb_intr(uc_engine *, std::uint32_t intno, void *u) {
    auto *b = static_cast<Board *>(u);
    guarded(b, [&] { b->hook_intr(intno); });
}
bool cb_invalid(uc_engine *, void *u) {
    auto *b = static_cast<Board *>(u);
    return guarded(b, [&] { return b->hook_invalid(); });
}

}  // namespace

struct Board::Window {
    Board *board;
    std::uint32_t base;
};

namespace {

std::uint64_t cb_mmio_read(uc_engine *, std::uint64_t off, unsigned size, void *u) {
    auto *w = static_cast<Board::Window *>(u);
    return guarded(w->board, [&] { return w->board->mmio_read(static_cast<std::uint32_t>(w->base + off), size); });
}
void cb_mmio_write(uc_engine *, std::uint64_t off, unsigned size, std::uint64_t value, void *u) {
    auto *w = static_cast<Board::Window *>(u);
    guarded(w->board, [&] {
        w->board->mmio_write(static_cast<std::uint32_t>(w->base + off), size, static_cast<std::uint32_t>(value));
    });
}
// Holes are mapped only so that the emulator's translation tables (which fault there) are
// consulted at all; an access never reaches these.
std::uint64_t cb_hole_read(uc_engine *, std::uint64_t, unsigned, void *) { return 0; }
void cb_hole_write(uc_engine *, std::uint64_t, unsigned, std::uint64_t, void *) {}
bool cb_unmapped(uc_engine *, uc_mem_type, std::uint64_t addr, int, std::int64_t, void *u) {
    static_cast<Board *>(u)->report("emulator: access to " + hex(static_cast<std::uint32_t>(addr)) +
                                    " outside every region");
    return false;
}

}  // namespace

const char *exception_name(Exception e) {
    switch (e) {
    case Exception::Reset: return "reset";
    case Exception::Undefined: return "undefined instruction";
    case Exception::Swi: return "SWI";
    case Exception::PrefetchAbort: return "prefetch abort";
    case Exception::DataAbort: return "data abort";
    case Exception::Irq: return "IRQ";
    case Exception::Fiq: return "FIQ";
    }
    return "?";
}

// ---------------------------------------------------------------------------------------------
// Construction
// ---------------------------------------------------------------------------------------------

Board::Board(BoardOptions opt) : opt_(std::move(opt)) {
    if (opt_.slice == 0) opt_.slice = ms(1);
    if (uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_) != UC_ERR_OK) throw std::runtime_error("unicorn: cannot open an ARM engine");
    if (uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T) != UC_ERR_OK)
        throw std::runtime_error("unicorn: no TI925T processor model");
    bool ok = uc_mem_map(uc_, FLASH_BASE, FLASH_SIZE, UC_PROT_ALL) == UC_ERR_OK &&
              uc_mem_map(uc_, SDRAM_BASE, SDRAM_SIZE, UC_PROT_ALL) == UC_ERR_OK &&
              uc_mem_map(uc_, HIDDEN_BASE, HIDDEN_SIZE, UC_PROT_ALL) == UC_ERR_OK;
    auto *sfr = new Window{this, SFR_BASE};
    windows_.emplace_back(sfr);
    ok = ok && uc_mmio_map(uc_, SFR_BASE, SFR_SIZE, cb_mmio_read, sfr, cb_mmio_write, sfr) == UC_ERR_OK;
    if (!ok) throw std::runtime_error("unicorn: cannot map the board's memory");
    std::vector<std::uint8_t> blank(FLASH_SIZE, 0xff);
    uc_mem_write(uc_, FLASH_BASE, blank.data(), blank.size());
    std::uint32_t loop = 0xeafffffe;  // b .
    uc_mem_write(uc_, TRAP_ADDR, &loop, 4);

    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(cb_block), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(cb_intr), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(cb_invalid), this, 1, 0);
    uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(cb_unmapped), this, 1, 0);

    add_models();
    timing_ = std::make_unique<MemCtlTiming>(*device<MemCtl>(), device<Lcd>());
    clkpow_->set_hooks({
        [this](vtime stall) { mclk_changed(stall); },
        [this] { enter_idle(); },
        [this] { uart_->clock_gates_changed(); },
    });
    uart_->on_transmit([this](std::uint8_t c) { console_byte(c); });
    mclk_ = clkpow_->mclk_hz();
    cpu_set(UC_ARM_REG_CPSR, 0xd3);
    cpu_set(UC_ARM_REG_PC, 0);
}

Board::~Board() {
    for (auto it = models_.rbegin(); it != models_.rend(); ++it) it->owner.reset();
    models_.clear();
    if (uc_) uc_close(uc_);
}

void Board::map(std::uint32_t base, std::uint32_t size, Device &dev) {
    if (size == 0) return;
    std::uint64_t end = std::uint64_t(base) + size;
    if (end >= 0x100000000ULL) throw std::logic_error("Board::map: " + dev.name() + " beyond 4 GB");
    for (const auto &m : mappings_)
        if (base < m.end && end > m.base)
            throw std::logic_error("Board::map: " + dev.name() + " at " + hex(base) + " overlaps " + m.dev->name());
    bool in_sfr = base >= SFR_BASE && end <= std::uint64_t(SFR_BASE) + SFR_SIZE;
    if (!in_sfr) {
        auto overlaps = [&](std::uint64_t b, std::uint64_t e) { return base < e && end > b; };
        if (overlaps(FLASH_BASE, FLASH_SIZE) || overlaps(SDRAM_BASE, SDRAM_BASE + SDRAM_SIZE) ||
            overlaps(SFR_BASE, SFR_BASE + SFR_SIZE) || overlaps(HIDDEN_BASE, HIDDEN_BASE + HIDDEN_SIZE))
            throw std::logic_error("Board::map: " + dev.name() + " at " + hex(base) + " overlaps memory");
        if (sealed_)
            throw std::logic_error("Board::map: board window of " + dev.name() +
                                   " mapped after the board started (map windows while building the board)");
    }
    Mapping m{base, static_cast<std::uint32_t>(end), &dev};
    auto it = std::lower_bound(mappings_.begin(), mappings_.end(), base,
                               [](const Mapping &a, std::uint32_t b) { return a.base < b; });
    mappings_.insert(it, m);
}

void Board::seal() {
    if (sealed_) return;
    sealed_ = true;
    // Board windows: whole pages around each mapping outside the chip's registers.
    std::set<std::uint32_t> pages;
    for (const auto &m : mappings_) {
        if (m.base >= SFR_BASE && m.end <= SFR_BASE + SFR_SIZE) continue;
        for (std::uint64_t p = m.base & ~(PAGE - 1); p < m.end; p += PAGE) pages.insert(static_cast<std::uint32_t>(p));
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> backed = {
        {FLASH_BASE, FLASH_BASE + FLASH_SIZE},
        {SFR_BASE, SFR_BASE + SFR_SIZE},
        {SDRAM_BASE, SDRAM_BASE + SDRAM_SIZE},
        {HIDDEN_BASE, HIDDEN_BASE + HIDDEN_SIZE},
    };
    for (auto it = pages.begin(); it != pages.end();) {
        std::uint64_t b = *it, e = b + PAGE;
        ++it;
        while (it != pages.end() && *it == e) {
            e += PAGE;
            ++it;
        }
        auto *w = new Window{this, static_cast<std::uint32_t>(b)};
        windows_.emplace_back(w);
        if (uc_mmio_map(uc_, b, e - b, cb_mmio_read, w, cb_mmio_write, w) != UC_ERR_OK)
            throw std::runtime_error("unicorn: cannot map the board window at " + hex(static_cast<std::uint32_t>(b)));
        backed.push_back({b, e});
    }
    std::sort(backed.begin(), backed.end());
    std::uint64_t at = 0;
    auto hole = [&](std::uint64_t b, std::uint64_t e) {
        if (e > b && uc_mmio_map(uc_, b, e - b, cb_hole_read, nullptr, cb_hole_write, nullptr) != UC_ERR_OK)
            throw std::runtime_error("unicorn: cannot map the hole at " + hex(static_cast<std::uint32_t>(b)));
    };
    for (const auto &[b, e] : backed) {
        hole(at, b);
        at = std::max(at, e);
    }
    hole(at, 0x100000000ULL);
    build_page_tables();
}

// The processor's view of the address map, as translation tables of the emulator's MMU (the
// ARM7TDMI has none; the program never sees it): identity mapping, flash read-only, everything
// the board lacks a translation fault, which the emulator delivers as a precise abort.
void Board::build_page_tables() {
    enum Kind { NONE, RW, RO };
    auto kind = [&](std::uint32_t a) -> Kind {
        if (a < FLASH_SIZE) return RO;
        if (a >= SDRAM_BASE && a - SDRAM_BASE < SDRAM_SIZE) return RW;
        if (a >= SFR_BASE && a - SFR_BASE < SFR_SIZE) return RW;
        if (a == (TRAP_ADDR & ~(PAGE - 1))) return RW;
        for (const auto &m : mappings_)
            if (a + PAGE > (m.base & ~(PAGE - 1)) && a < m.end) return RW;
        return NONE;
    };
    std::vector<std::uint32_t> l1(4096, 0);
    std::uint32_t next_l2 = L2_TABLES;
    for (std::uint32_t s = 0; s < 4096; ++s) {
        std::uint32_t base = s << 20;
        Kind first = kind(base);
        bool uniform = true;
        std::vector<std::uint32_t> l2(256);
        for (std::uint32_t p = 0; p < 256; ++p) {
            std::uint32_t a = base + p * PAGE;
            Kind k = kind(a);
            if (k != first) uniform = false;
            std::uint32_t ap = k == RW ? 0xff0 : 0;  // AP0..AP3 = 11 (read/write) or 00 (read-only)
            l2[p] = k == NONE ? 0 : (a | ap | 2);
        }
        if (uniform) {
            l1[s] = first == NONE ? 0 : (base | (first == RW ? (3u << 10) : 0) | 2);
        } else {
            if (next_l2 + 0x400 > TRAP_ADDR) throw std::runtime_error("too many board windows");
            uc_mem_write(uc_, next_l2, l2.data(), 0x400);
            l1[s] = next_l2 | 0x10 | 1;
            next_l2 += 0x400;
        }
    }
    uc_mem_write(uc_, L1_TABLE, l1.data(), l1.size() * 4);
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = 2;
    r.val = L1_TABLE;
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r);  // TTBR0
    r.crn = 3;
    r.val = 1;  // DACR: domain 0 checks the access permissions
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r);
    r.crn = 1;
    r.val = 0;
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    r.val = (r.val | 1 | (1u << 9)) & ~((1u << 8) | 2u | (1u << 13));  // M, R; not S, A, V
    uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r);
    sctlr_ = static_cast<std::uint32_t>(r.val);
    uc_ctl_remove_cache(uc_, 0, 0xffffffffULL);
}

// The emulated core has a coprocessor 15 (the ARM7TDMI has none, and would take an undefined
// instruction there): a program that writes its control or table registers would take away
// the board's address map. Looked at once per millisecond of virtual time.
void Board::check_cp15() {
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = 1;
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    std::uint32_t sctlr = static_cast<std::uint32_t>(r.val);
    r.crn = 2;
    r.val = 0;
    uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r);
    if (sctlr != sctlr_ || r.val != L1_TABLE)
        halt("the program wrote coprocessor 15, which the ARM7TDMI does not have (near pc " + hex(reg(PC)) + ")");
}

// ---------------------------------------------------------------------------------------------
// Registers
// ---------------------------------------------------------------------------------------------

std::uint32_t Board::cpu_reg(int ucreg) const {
    std::uint32_t v = 0;
    uc_reg_read(uc_, ucreg, &v);
    return v;
}
void Board::cpu_set(int ucreg, std::uint32_t v) { uc_reg_write(uc_, ucreg, &v); }

std::uint32_t Board::reg(Reg r) const { return cpu_reg(UC_REGS[r]); }
void Board::set_reg(Reg r, std::uint32_t v) {
    cpu_set(UC_REGS[r], v);
    if (r == PC) bp_stop_pc_ = 1;
}

std::uint32_t Board::banked(Mode m, Reg r) const {
    std::uint32_t old = cpu_reg(UC_ARM_REG_CPSR);
    auto *self = const_cast<Board *>(this);
    self->cpu_set(UC_ARM_REG_CPSR, (old & ~0x1fu) | m);
    std::uint32_t v = cpu_reg(UC_REGS[r]);
    self->cpu_set(UC_ARM_REG_CPSR, old);
    return v;
}

void Board::set_banked(Mode m, Reg r, std::uint32_t v) {
    std::uint32_t old = cpu_reg(UC_ARM_REG_CPSR);
    cpu_set(UC_ARM_REG_CPSR, (old & ~0x1fu) | m);
    cpu_set(UC_REGS[r], v);
    cpu_set(UC_ARM_REG_CPSR, old);
}

// ---------------------------------------------------------------------------------------------
// The clock
// ---------------------------------------------------------------------------------------------

vtime Board::time_at(std::uint64_t c) const {
    if (c <= cyc_base_) return t_base_;
    if (c != memo_cycles_ || t_base_ != memo_base_ || cyc_base_ != memo_cyc_base_ || mclk_ != memo_mclk_) {
        memo_cycles_ = c;
        memo_base_ = t_base_;
        memo_cyc_base_ = cyc_base_;
        memo_mclk_ = mclk_;
        // (a clock whose period is a whole number of picoseconds, such as 64 MHz, needs no division)
        memo_time_ = t_base_ + (PS_PER_S % mclk_ == 0 ? (c - cyc_base_) * (PS_PER_S / mclk_)
                                                      : cycles_to_ps(c - cyc_base_, mclk_));
    }
    return memo_time_;
}
vtime Board::cpu_time() const { return time_at(cycles_); }

std::uint64_t Board::cycles_at(vtime t) const {
    if (t == NEVER) return ~0ULL;
    if (t <= t_base_) return cyc_base_;
    unsigned __int128 n = static_cast<unsigned __int128>(t - t_base_) * mclk_ + (PS_PER_S - 1);
    return cyc_base_ + static_cast<std::uint64_t>(n / PS_PER_S);
}

void Board::rebase() {
    if (in_run_) {
        std::uint64_t c = insn_cycles();
        t_base_ = time_at(c);
        cyc_base_ = c;
    } else {
        t_base_ = cpu_time();
        cyc_base_ = cycles_;
    }
}

void Board::mclk_changed(vtime stall) {
    rebase();
    mclk_ = clkpow_->mclk_hz();
    t_base_ += stall;
    if (in_run_) deadline_cycles_ = cycles_at(deadline_);
    for (auto &w : mclk_watchers_) w();
}

void Board::update_deadline() {
    deadline_ = std::min(deadline_, sched_.next_deadline());
    deadline_cycles_ = cycles_at(deadline_);
}

void Board::run_events() {
    vtime t = cpu_time();
    while (sched_.next_deadline() <= t) sched_.run_next(t);
    sched_.advance_to(t);
}

// Instructions of the current block from `pc` on did not run (the block was counted whole).
void Board::take_back(std::uint32_t pc, bool executed) {
    if (pc < blk_start_ || pc >= blk_end_ || !blk_) return;
    std::uint32_t i = (pc - blk_start_) / (blk_->thumb ? 2 : 4) + (executed ? 1 : 0);
    if (i >= blk_->n) return;
    insns_ -= blk_->n - i;
    std::uint64_t q = blk_->cum[blk_->n] - blk_->cum[i];
    for (const auto &m : blk_->muls)  // (their m cycles were added at the block's start)
        if (m.index >= i) q += 16ull * (m.known ? multiplier_cycles(cpu_reg(UC_REGS[m.rs]), m.signed_ones) : 4);
    sub_q(q);
    refund_at_ = 1;
}

void Board::add_q(std::uint64_t q) {
    std::uint64_t t = frac_ + q;
    cycles_ += t >> 4;
    frac_ = t & 15;
}

void Board::sub_q(std::uint64_t q) {
    std::uint64_t t = ((cycles_ << 4) | frac_) - q;
    cycles_ = t >> 4;
    frac_ = t & 15;
}

const MemoryTiming &Board::memory_timing() const { return *timing_; }

// The cost of the block [addr, addr + size), from its instructions as they are in memory now.
// (The same code is not run in both states: the state is read only when the block is new.)
const Board::BlockCost &Board::block_cost(std::uint32_t addr, std::uint32_t size) {
    const std::uint64_t gen = opt_.cycles_per_instruction ? 0 : timing_->generation();
    BlockCost &bc = costs_[(addr >> 1) % costs_.size()];
    if (bc.start == addr && bc.size == size && bc.generation == gen) return bc;
    const bool thumb = cpu_reg(UC_ARM_REG_CPSR) & 0x20;
    bc.start = addr;
    bc.size = size;
    bc.thumb = thumb;
    bc.generation = gen;
    const unsigned width = thumb ? 2 : 4;
    bc.n = size / width;
    if (bc.n == 0) bc.n = 1;  // (no block is free: a partial instruction counts as one)
    bc.cum.assign(bc.n + 1, 0);
    bc.muls.clear();
    bc.refund_q = 0;
    if (opt_.cycles_per_instruction) {
        for (std::uint32_t i = 0; i <= bc.n; ++i) bc.cum[i] = 16 * opt_.cycles_per_instruction * i;
        return bc;
    }
    std::vector<std::uint8_t> code(bc.n * width, 0);
    uc_mem_read(uc_, addr, code.data(), code.size());
    std::uint32_t written = 0;  // registers written so far in the block (as far as the fields tell)
    std::uint64_t bus = 0, internal = 0;  // (stretched as sums, so that small shares are not rounded away)
    for (std::uint32_t i = 0; i < bc.n; ++i) {
        const std::uint32_t pc = addr + i * width;
        std::uint32_t word = 0;
        std::memcpy(&word, code.data() + i * width, width);
        InsnCycles c = thumb ? decode_thumb(static_cast<std::uint16_t>(word), pc) : decode_arm(word, pc);
        if (c.mul_rs >= 0) {
            bool known = !(written >> c.mul_rs & 1);
            bc.muls.push_back({i, static_cast<std::uint8_t>(c.mul_rs), c.mul_signed, known});
        }
        if (thumb) written |= 1u << (word & 7);
        else written |= 1u << ((word >> 12) & 15) | ((word & 0x0e100000) == 0x08100000 ? word & 0xffff : 0);
        // SWI and undefined instructions: the entry into the exception costs their refill (below);
        // the static cost is the rest.
        unsigned b = insn_bus_cycles(c, pc, width, SDRAM_BASE, *timing_);
        bus += b;
        internal += c.internal;
        bc.cum[i + 1] = static_cast<std::uint32_t>(stretched_q4(bus, *timing_) + 16 * internal);
        if (i + 1 == bc.n && c.conditional && c.writes_pc) {
            unsigned failed = timing_->access(pc, width, true, false);
            bc.refund_q = static_cast<std::uint32_t>(stretched_q4(b - std::min(b, failed), *timing_) + 16 * c.internal);
        }
    }
    return bc;
}

std::uint64_t Board::cycles_at_insn(std::uint32_t pc) const {
    if (!blk_ || pc < blk_start_ || pc >= blk_end_) return blk_start_cycles_;
    std::uint32_t i = (pc - blk_start_) / (blk_->thumb ? 2 : 4);
    std::int64_t q = static_cast<std::int64_t>(blk_start_frac_ + blk_->cum[std::min(i, blk_->n)]) + blk_extra_q_;
    return blk_start_cycles_ + static_cast<std::uint64_t>(std::max<std::int64_t>(q, 0) >> 4);
}

// A processor access to a register or a board window costs what its bank costs, where the
// block's cost counted an SDRAM access.
void Board::bus_cost(std::uint32_t addr, unsigned size, bool write) {
    if (!in_run_ || opt_.cycles_per_instruction) return;
    std::int64_t d = static_cast<std::int64_t>(timing_->access(addr, size, false, write)) -
                     static_cast<std::int64_t>(timing_->access(SDRAM_BASE, size, false, write));
    insn_extra_q_ += 16 * d;
    if (d >= 0) add_q(16 * static_cast<std::uint64_t>(d));
    else sub_q(16 * static_cast<std::uint64_t>(-d));
}

std::uint32_t Board::mclk_hz() const { return clkpow_ ? clkpow_->mclk_hz() : ClockPower::CLKIN; }
bool Board::clock_enabled(ClockGate gate) const { return clkpow_ && clkpow_->enabled(gate); }

// The processor stops at the next block boundary (the rest of the block with the CLKCON write
// still runs). Stopping the emulator inside the register access itself would leave its PC at
// the start of the block, whose instructions would then run twice (Unicorn 2.0.1).
void Board::enter_idle() { idle_ = true; }

// ---------------------------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------------------------

void Board::stop_cpu() {
    if (stop_pending_) return;
    stop_pending_ = true;
    uc_emu_stop(uc_);
}

void Board::fault(const std::string &what) {
    halt("exception in a model or callback: " + what);
    if (in_run_) stop_cpu();
}

void Board::halt(const std::string &why) {
    if (halted_.empty()) {
        halted_ = why;
        report("halted: " + why);
    }
}

bool Board::take_interrupt() {
    if (!intc_->any_line()) return false;
    std::uint32_t c = reg(CPSR);
    std::uint32_t pc = reg(PC);
    if (intc_->fiq_line() && !(c & 0x40)) {
        intc_->acknowledge_fiq();
        enter(Exception::Fiq, pc, 0x1c, pc + 4);
        return true;
    }
    if (intc_->irq_line() && !(c & 0x80)) {
        std::uint32_t v = intc_->acknowledge_irq();
        enter(Exception::Irq, pc, v, pc + 4);
        return true;
    }
    return false;
}

Stop Board::run_until(vtime limit) {
    seal();
    if (in_run_) throw std::logic_error("Board::run_until: already running");
    for (;;) {
        if (!halted_.empty()) return Stop::Halted;
        run_events();
        if (!halted_.empty()) return Stop::Halted;
        if (stop_request_.exchange(false, std::memory_order_relaxed)) return Stop::Requested;
        vtime t = cpu_time();
        if (t >= limit) return Stop::Time;
        if (take_interrupt()) continue;
        vtime until = std::min({limit, sched_.next_deadline(), t + opt_.slice});
        if (idle_) {
            if (intc_->any_line()) {
                idle_ = false;
                continue;
            }
            t_base_ += until - t;  // the processor's clock stands still: time passes without cycles
            continue;
        }
        deadline_ = until;
        deadline_cycles_ = cycles_at(until);
        stop_pending_ = false;
        stop_why_ = Stop::Time;
        pending_ = Pending::None;
        std::uint32_t pc = reg(PC);
        skip_bp_at_ = pc == bp_stop_pc_ ? pc : 1;
        blk_start_ = blk_end_ = pc;
        blk_start_cycles_ = cycles_;
        blk_ = nullptr;
        have_resume_pc_ = false;
        in_run_ = true;
        // (bit 0 of the start address selects the Thumb state in the emulator)
        uc_err err = uc_emu_start(uc_, pc | ((reg(CPSR) >> 5) & 1), UNTIL, 0, 0);
        in_run_ = false;
        if (have_resume_pc_ && pending_ == Pending::None && (stop_why_ != Stop::Breakpoint || step_state_ == 3))
            cpu_set(UC_ARM_REG_PC, resume_pc_ | ((reg(CPSR) >> 5) & 1));
        if (reset_pending_) {
            pending_ = Pending::None;
            reset();
            continue;
        }
        if (err != UC_ERR_OK) {
            halt(std::string("emulator error at pc ") + hex(reg(PC)) + ": " + uc_strerror(err));
            return Stop::Halted;
        }
        if (pending_ != Pending::None) handle_pending();
        if (cpu_time() >= next_cp15_check_) {
            next_cp15_check_ = cpu_time() + ms(1);
            check_cp15();
        }
        if (!halted_.empty()) return Stop::Halted;
        if (stop_why_ == Stop::Breakpoint || stop_why_ == Stop::CallReturn) {
            run_events();
            return stop_why_;
        }
    }
}

bool Board::run_until(const std::function<bool()> &cond, vtime limit, vtime poll) {
    if (poll == 0) poll = us(50);
    for (;;) {
        if (cond()) return true;
        vtime t = now();
        if (t >= limit) return false;
        Stop s = run_until(std::min(limit, t + poll));
        if (s == Stop::Halted || s == Stop::Requested) return cond();
    }
}

// Every stop of the emulator other than an exception or a breakpoint is made here, at the start
// of a block, which then does not run. Its address is where the processor stands; the
// emulator's own PC is not brought up to date when blocks are chained and a code hook exists
// (Unicorn 2.0.1), so the board puts it back itself after the run.
void Board::hook_block(std::uint64_t address, std::uint32_t size) {
    std::uint32_t addr = static_cast<std::uint32_t>(address);
    if (refund_at_ != 1) {  // the previous block's last instruction: its condition failed if we are after it
        if (addr == refund_at_) sub_q(refund_q_);
        refund_at_ = 1;
    }
    if (stop_pending_) {
        if (!have_resume_pc_) {
            resume_pc_ = addr;
            have_resume_pc_ = true;
        }
        return;
    }
    auto stop_here = [&] {
        resume_pc_ = addr;
        have_resume_pc_ = true;
        stop_cpu();
    };
    if (step_state_ == 2) {  // the stepped instruction left its block: stop before this one
        step_state_ = 3;
        stop_why_ = Stop::Breakpoint;
        bp_stop_pc_ = addr;
        stop_here();
        return;
    }
    if (idle_ || reset_pending_) {  // (before the return of a call: a routine may end right after the write)
        stop_here();
        return;
    }
    if (addr == TRAP_ADDR && in_call_) {
        stop_why_ = Stop::CallReturn;
        stop_here();
        return;
    }
    if (intc_->any_line()) {
        std::uint32_t c = cpu_reg(UC_ARM_REG_CPSR);
        if ((intc_->fiq_line() && !(c & 0x40)) || (intc_->irq_line() && !(c & 0x80))) {
            stop_here();
            return;
        }
    }
    if (cycles_ >= deadline_cycles_) {
        stop_here();
        return;
    }
    if (addr != skip_bp_at_) skip_bp_at_ = bp_stop_pc_ = 1;
    const std::uint64_t before = cycles_;
    const BlockCost &bc = block_cost(addr, size);
    blk_ = &bc;
    blk_start_ = addr;
    blk_end_ = addr + size;
    blk_start_cycles_ = cycles_;
    blk_start_frac_ = frac_;
    blk_extra_q_ = insn_extra_q_ = 0;
    insn_pc_ = 1;
    insns_ += bc.n;
    std::uint64_t q = bc.cum[bc.n];
    for (const auto &m : bc.muls)
        q += 16ull * (m.known ? multiplier_cycles(cpu_reg(UC_REGS[m.rs]), m.signed_ones) : 4);
    add_q(q);
    if (bc.refund_q) {
        refund_at_ = addr + size;
        refund_q_ = bc.refund_q;
    }
    if (block_observer_) block_observer_(addr, before);
}

void Board::hook_code(std::uint64_t address) {
    if (stop_pending_) return;
    std::uint32_t addr = static_cast<std::uint32_t>(address);
    if (addr == skip_bp_at_) {
        skip_bp_at_ = bp_stop_pc_ = 1;
        return;
    }
    std::vector<std::function<bool()>> hits;
    for (const auto &b : breakpoints_)
        if (b.addr == addr && b.hit) hits.push_back(b.hit);
    bool stop = false;
    for (auto &h : hits) stop = h() || stop;
    if (stop && !stop_pending_) {
        take_back(addr, false);
        bp_stop_pc_ = addr;
        stop_why_ = Stop::Breakpoint;
        stop_cpu();
    }
}

void Board::hook_intr(std::uint32_t intno) {
    std::uint32_t pc = cpu_reg(UC_ARM_REG_PC);
    switch (intno) {
    case EXCP_SWI:
        pending_ = Pending::Swi;
        pending_pc_ = pc - 4;  // the emulator stands after the SWI
        break;
    case EXCP_PREFETCH_ABORT:
        pending_ = Pending::PrefetchAbort;
        pending_pc_ = pc;
        take_back(pc, false);
        break;
    case EXCP_DATA_ABORT:
        pending_ = Pending::DataAbort;
        pending_pc_ = pc;
        take_back(pc, true);
        break;
    default: halt("the emulator raised its exception " + std::to_string(intno) + " at pc " + hex(pc)); break;
    }
    stop_pending_ = false;  // a stop requested earlier in this block must not hide the exception
    stop_cpu();
}

bool Board::hook_invalid() {
    std::uint32_t pc = cpu_reg(UC_ARM_REG_PC);
    pending_ = Pending::Undefined;
    pending_pc_ = pc;
    if (step_state_ == 1 && pc == step_pc_) step_state_ = 2;  // (no code hook runs for it)
    take_back(pc, true);
    stop_pending_ = true;  // the emulator stops by itself after this hook
    return true;
}

void Board::handle_pending() {
    Pending p = pending_;
    pending_ = Pending::None;
    std::uint32_t pc = pending_pc_;
    switch (p) {
    case Pending::Swi: enter(Exception::Swi, pc, 0x08, pc + 4); break;
    case Pending::Undefined: enter(Exception::Undefined, pc, 0x04, pc + 4); break;
    case Pending::PrefetchAbort: enter(Exception::PrefetchAbort, pc, 0x0c, pc + 4); break;
    case Pending::DataAbort:
        if (ignore_flash_store(pc)) break;
        base_updated(pc);
        enter(Exception::DataAbort, pc, 0x10, pc + 8);
        break;
    case Pending::None: break;
    }
}

// A store into flash aborted in the emulator (flash is read-only to it); on the board the flash
// ignores the write and the instruction completes. Do the rest of it here.
bool Board::ignore_flash_store(std::uint32_t pc) {
    std::uint32_t cpsr = reg(CPSR);
    if (cpsr & 0x20) return false;  // Thumb
    std::uint32_t insn = 0;
    if (!read_memory(pc, &insn, 4)) return false;
    auto regs = [&](unsigned n) { return n == 15 ? pc + 8 : reg(static_cast<Reg>(n)); };
    StoreEffect e = decode_store(insn, regs, cpsr & (1u << 29));
    if (!e.store || e.addr >= FLASH_SIZE || e.size > FLASH_SIZE - e.addr) return false;
    if (e.writeback == 15 || e.swap_dest == 15) return false;
    if (e.swap_dest >= 0) {
        std::uint32_t old = 0;
        read_memory(e.addr, &old, e.swap_byte ? 1 : 4);
        set_reg(static_cast<Reg>(e.swap_dest), old);
    }
    if (e.writeback >= 0 && e.writeback != e.swap_dest) set_reg(static_cast<Reg>(e.writeback), e.writeback_value);
    if (reported_flash_.insert(e.addr).second)
        report("flash: write to " + hex(e.addr) + " (" + std::to_string(e.size) + " bytes) by the instruction at " +
               hex(pc) + " ignored");
    set_reg(PC, pc + 4);
    return true;
}

// The ARM7TDMI's data abort leaves the base register of the aborted transfer written back
// (the emulator restores it, as later cores do); the abort handler is the one to undo it.
void Board::base_updated(std::uint32_t pc) {
    std::uint32_t cpsr = reg(CPSR);
    std::uint32_t insn = 0;
    if ((cpsr & 0x20) || !read_memory(pc, &insn, 4)) return;
    auto regs = [&](unsigned n) { return n == 15 ? pc + 8 : reg(static_cast<Reg>(n)); };
    StoreEffect e = decode_store(insn, regs, cpsr & (1u << 29));
    if (e.transfer && e.writeback >= 0 && e.writeback != 15) set_reg(static_cast<Reg>(e.writeback), e.writeback_value);
}

void Board::enter(Exception e, std::uint32_t from_pc, std::uint32_t vector, std::uint32_t lr) {
    std::uint32_t old = reg(CPSR);
    unsigned mode = MODE_SVC;
    bool fiq_off = false;
    switch (e) {
    case Exception::Reset: fiq_off = true; break;
    case Exception::Undefined: mode = MODE_UND; break;
    case Exception::Swi: break;
    case Exception::PrefetchAbort:
    case Exception::DataAbort: mode = MODE_ABT; break;
    case Exception::Irq: mode = MODE_IRQ; break;
    case Exception::Fiq:
        mode = MODE_FIQ;
        fiq_off = true;
        break;
    }
    // The CPSR write switches the register bank; SPSR and LR then land in the new mode's.
    cpu_set(UC_ARM_REG_CPSR, (old & ~0x3fu) | mode | 0x80 | (fiq_off ? 0x40 : 0));
    if (e != Exception::Reset) {
        cpu_set(UC_ARM_REG_SPSR, old);
        cpu_set(UC_ARM_REG_LR, lr);
    }
    cpu_set(UC_ARM_REG_PC, vector);
    bp_stop_pc_ = 1;
    idle_ = false;
    if (refund_at_ != 1) {  // an interrupt taken after a block whose last instruction failed
        if (from_pc == refund_at_) sub_q(refund_q_);
        refund_at_ = 1;
    }
    if (!exc_observers_.empty()) {
        ExceptionEntry x{e, cpu_time(), from_pc, vector, lr};
        auto obs = exc_observers_;
        for (auto &[id, fn] : obs) fn(x);
    }
    // The entry's pipeline refill at the vector (SWI and undefined instructions count it as
    // their own cycles).
    if (!opt_.cycles_per_instruction &&
        (e == Exception::Irq || e == Exception::Fiq || e == Exception::PrefetchAbort || e == Exception::DataAbort))
        add_q(stretched_q4(timing_->access(vector, 4, false, false) + 2 * timing_->access(vector, 4, true, false), *timing_));
}

void Board::reset() {
    if (in_run_) {  // from inside the processor's run (a register access, a breakpoint): at its end
        reset_pending_ = true;
        return;
    }
    reset_pending_ = false;
    for (Device *d : resettable_) d->reset();
    timing_->update();
    rebase();
    std::uint32_t before = mclk_;
    mclk_ = clkpow_->mclk_hz();
    if (mclk_ != before)
        for (auto &w : mclk_watchers_) w();
    idle_ = false;
    ++resets_;
    std::uint32_t pc = reg(PC);
    cpu_set(UC_ARM_REG_CPSR, 0xd3);
    enter(Exception::Reset, pc, 0, 0);
    cpu_set(UC_ARM_REG_CPSR, 0xd3);
}

// ---------------------------------------------------------------------------------------------
// Calls and breakpoints
// ---------------------------------------------------------------------------------------------

CallResult Board::call(std::uint32_t addr, std::span<const std::uint32_t> args, vtime limit) {
    seal();
    if (in_call_ || in_run_) throw std::logic_error("Board::call: nested call");
    uc_context *ctx = nullptr;
    uc_context_alloc(uc_, &ctx);
    uc_context_save(uc_, ctx);
    bool idle_before = idle_;

    std::uint32_t cpsr0 = reg(CPSR);
    cpu_set(UC_ARM_REG_CPSR, (cpsr0 & ~0x3fu) | MODE_SVC);
    std::uint32_t sp = reg(SP);
    if (sp <= SDRAM_BASE + 0x1000 || sp > SDRAM_BASE + SDRAM_SIZE) sp = SVCSTACK;
    sp = (sp - 64) & ~7u;
    if (args.size() > 4) {
        sp = (sp - 4 * static_cast<std::uint32_t>(args.size() - 4)) & ~7u;
        for (std::size_t i = 4; i < args.size(); ++i) write32(sp + 4 * static_cast<std::uint32_t>(i - 4), args[i]);
    }
    for (unsigned i = 0; i < 4; ++i) cpu_set(UC_REGS[i], i < args.size() ? args[i] : 0);
    cpu_set(UC_ARM_REG_SP, sp);
    cpu_set(UC_ARM_REG_LR, TRAP_ADDR);
    cpu_set(UC_ARM_REG_PC, addr);  // an odd address enters a Thumb routine
    bp_stop_pc_ = 1;
    idle_ = false;

    CallResult r;
    vtime start = now();
    in_call_ = true;
    Stop s;
    do {
        s = run_until(start + limit);
    } while (s == Stop::Breakpoint);
    in_call_ = false;
    r.elapsed = now() - start;
    if (s == Stop::CallReturn) {
        r.returned = true;
        r.r0 = reg(R0);
        r.r1 = reg(R1);
    } else {
        std::uint32_t pc = reg(PC);
        const Symbol *in = image_ ? image_->symbol_at(pc) : nullptr;
        r.error = s == Stop::Time ? "did not return within " + seconds_text(limit) + " of virtual time"
                  : s == Stop::Halted ? "the board halted: " + halted_
                                      : std::string("the run was stopped");
        r.error += " (pc " + hex(pc) + (in ? " in " + in->name : std::string()) + ")";
    }
    std::uint32_t flags = reg(CPSR) & 0xc0;
    uc_context_restore(uc_, ctx);
    uc_context_free(ctx);
    cpu_set(UC_ARM_REG_CPSR, (cpu_reg(UC_ARM_REG_CPSR) & ~0xc0u) | flags);
    idle_ = idle_before;
    bp_stop_pc_ = 1;
    return r;
}

int Board::add_breakpoint(std::uint32_t addr, std::function<bool()> hit) {
    int id = next_id_++;
    breakpoints_.push_back({id, addr, std::move(hit)});
    if (!bp_hooks_.count(addr)) {
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(cb_code), this, addr, addr);
        bp_hooks_[addr] = h;
        uc_ctl_remove_cache(uc_, addr, std::uint64_t(addr) + 4);
    }
    return id;
}

void Board::remove_breakpoint(int id) {
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint &b) { return b.id == id; });
    if (it == breakpoints_.end()) return;
    std::uint32_t addr = it->addr;
    breakpoints_.erase(it);
    bool still = std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint &b) { return b.addr == addr; });
    if (!still) {
        uc_hook_del(uc_, bp_hooks_[addr]);
        bp_hooks_.erase(addr);
        uc_ctl_remove_cache(uc_, addr, std::uint64_t(addr) + 4);
    }
}

// ---------------------------------------------------------------------------------------------
// Stepping and the instruction check (for a debugger)
// ---------------------------------------------------------------------------------------------

namespace {
void cb_every(uc_engine *, std::uint64_t addr, std::uint32_t, void *u) {
    auto *b = static_cast<Board *>(u);
    guarded(b, [&] { b->hook_every(addr); });
}
void cb_step(uc_engine *, std::uint64_t addr, std::uint32_t, void *u) {
    auto *b = static_cast<Board *>(u);
    guarded(b, [&] { b->hook_step(addr); });
}
}  // namespace

// The check's hook covers every address and exists only while a check is set; translated code
// is dropped when it comes and goes, so that it calls the hook, or no longer does.
void Board::update_every_hook() {
    bool want = static_cast<bool>(insn_check_);
    if (want == every_hooked_) return;
    if (want) {
        uc_hook h;
        uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(cb_every), this, 1, 0);
        every_hook_ = h;
    } else {
        uc_hook_del(uc_, every_hook_);
    }
    every_hooked_ = want;
    // Code runs from flash, SDRAM and the hidden page only (a whole flush would cost a second).
    uc_ctl_remove_cache(uc_, FLASH_BASE, FLASH_BASE + FLASH_SIZE);
    uc_ctl_remove_cache(uc_, SDRAM_BASE, SDRAM_BASE + SDRAM_SIZE);
    uc_ctl_remove_cache(uc_, HIDDEN_BASE, HIDDEN_BASE + HIDDEN_SIZE);
}

void Board::set_instruction_check(std::function<bool(std::uint32_t)> check) {
    if (in_run_) throw std::logic_error("Board::set_instruction_check during a run");
    insn_check_ = std::move(check);
    check_skip_ = 1;
    update_every_hook();
}

// As a breakpoint stops: the instruction at `addr` and the rest of its block have not run.
void Board::stop_before(std::uint32_t addr) {
    take_back(addr, false);
    bp_stop_pc_ = addr;
    stop_why_ = Stop::Breakpoint;
    stop_cpu();
}

void Board::hook_every(std::uint64_t address) {
    if (stop_pending_) return;
    std::uint32_t addr = static_cast<std::uint32_t>(address);
    bool skip = addr == check_skip_;
    check_skip_ = 1;
    if (insn_check_ && !skip && insn_check_(addr)) {
        check_skip_ = addr;
        stop_before(addr);
    }
}

// A step hooks only the instruction it runs and the one after it in the same block; the block
// hook stops it at the start of any other block (a branch taken, an exception's vector).
void Board::hook_step(std::uint64_t address) {
    if (stop_pending_) return;
    if (step_state_ == 1) step_state_ = 2;
    else if (step_state_ == 2) stop_before(static_cast<std::uint32_t>(address));
}

bool Board::step(vtime limit) {
    seal();
    if (in_run_) throw std::logic_error("Board::step during a run");
    std::uint32_t pc = reg(PC);
    uc_hook h;
    uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(cb_step), this, pc, std::uint64_t(pc) + 4);
    uc_ctl_remove_cache(uc_, pc, std::uint64_t(pc) + 8);
    step_state_ = 1;
    step_pc_ = pc;
    bp_stop_pc_ = pc;  // no breakpoint stops the instruction where the processor stands
    auto done = [&] {
        bool ran = step_state_ >= 2;
        step_state_ = 0;
        uc_hook_del(uc_, h);
        uc_ctl_remove_cache(uc_, pc, std::uint64_t(pc) + 8);
        return ran;
    };
    try {
        run_until(limit);
    } catch (...) {
        done();
        throw;
    }
    return done();
}

// ---------------------------------------------------------------------------------------------
// Loading
// ---------------------------------------------------------------------------------------------

void Board::load(const Image &img, Boot boot) {
    seal();
    if (img.flash().size() > FLASH_SIZE) throw ImageError(img.name() + ": image does not fit the 2 MB flash");
    const Symbol *main_sym = img.symbol("main");
    if (boot == Boot::Loader) {
        if (!img.is_elf()) throw ImageError(img.name() + ": a loader start needs the ELF file (symbols, segments)");
        for (const auto &s : img.segments())
            if (!s.data.empty() && (s.vaddr < SDRAM_BASE || s.vaddr - SDRAM_BASE + s.data.size() > SDRAM_SIZE))
                throw ImageError(img.name() + ": segment at " + hex(s.vaddr) + " lies outside the SDRAM");
    }
    image_ = std::make_unique<Image>(img);
    std::vector<std::uint8_t> flash(FLASH_SIZE, 0xff);
    std::copy(img.flash().begin(), img.flash().end(), flash.begin());
    uc_mem_write(uc_, FLASH_BASE, flash.data(), flash.size());
    uc_ctl_remove_cache(uc_, FLASH_BASE, FLASH_BASE + FLASH_SIZE);
    for (auto &bc : code_cache_) bc.start = bc.end = 0;
    for (auto &bc : costs_) bc.start = 1;
    fatal_.reset();
    fatal_console_pos_ = std::string::npos;
    if (fatal_bp_) remove_breakpoint(fatal_bp_);
    fatal_bp_ = 0;
    if (const Symbol *f = img.symbol("fatalerror")) {
        fatal_bp_ = add_breakpoint(f->addr, [this] {
            if (!fatal_) {
                std::uint32_t pc = reg(PC);
                vtime t = time_at(cycles_at_insn(pc));
                fatal_ = FatalError{t, read_cstring(reg(R0), 256)};
            }
            return false;
        });
    }

    cpu_set(UC_ARM_REG_CPSR, 0xd3);
    if (boot == Boot::Reset) {
        cpu_set(UC_ARM_REG_PC, 0);
        return;
    }
    for (const auto &s : img.segments())
        if (!s.data.empty()) write_memory(s.vaddr, s.data.data(), s.data.size());
    if (const Symbol *mc = img.symbol("memconf"); mc && mc->size == 13 * 4) {
        for (unsigned i = 0; i < 13; ++i) bus_write(MemCtl::BASE + 4 * i, read32(mc->addr + 4 * i));
    }
    set_banked(MODE_UND, SP, UNDSTACK);
    set_banked(MODE_ABT, SP, ABTSTACK);
    set_banked(MODE_IRQ, SP, IRQSTACK);
    set_banked(MODE_FIQ, SP, FIQSTACK);
    cpu_set(UC_ARM_REG_SP, SVCSTACK);
    cpu_set(UC_ARM_REG_PC, main_sym ? main_sym->addr : img.entry());
    bp_stop_pc_ = 1;
}

// ---------------------------------------------------------------------------------------------
// Memory, bus and observation
// ---------------------------------------------------------------------------------------------

namespace {
bool inside(std::uint32_t addr, std::size_t len, std::uint32_t base, std::uint32_t size) {
    return addr >= base && addr - base <= size && len <= size - (addr - base);
}
}  // namespace

bool Board::read_memory(std::uint32_t addr, void *dst, std::size_t len) {
    if (!inside(addr, len, FLASH_BASE, FLASH_SIZE) && !inside(addr, len, SDRAM_BASE, SDRAM_SIZE)) return false;
    return uc_mem_read(uc_, addr, dst, len) == UC_ERR_OK;
}

bool Board::write_memory(std::uint32_t addr, const void *src, std::size_t len) {
    if (!inside(addr, len, FLASH_BASE, FLASH_SIZE) && !inside(addr, len, SDRAM_BASE, SDRAM_SIZE)) return false;
    if (uc_mem_write(uc_, addr, src, len) != UC_ERR_OK) return false;
    uc_ctl_remove_cache(uc_, addr, std::uint64_t(addr) + len);
    for (auto &bc : code_cache_) bc.start = bc.end = 0;
    for (auto &bc : costs_) bc.start = 1;
    return true;
}

std::uint32_t Board::read32(std::uint32_t addr) {
    std::uint32_t v = 0;
    read_memory(addr, &v, 4);
    return v;
}
void Board::write32(std::uint32_t addr, std::uint32_t v) { write_memory(addr, &v, 4); }

std::string Board::read_cstring(std::uint32_t addr, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        char c;
        if (!read_memory(addr + static_cast<std::uint32_t>(i), &c, 1) || c == 0) break;
        s.push_back(c);
    }
    return s;
}

const Board::Mapping *Board::find_mapping(std::uint32_t addr) const {
    if (last_mapping_ < mappings_.size()) {
        const Mapping &m = mappings_[last_mapping_];
        if (addr >= m.base && addr < m.end) return &m;
    }
    auto it = std::upper_bound(mappings_.begin(), mappings_.end(), addr,
                               [](std::uint32_t a, const Mapping &m) { return a < m.base; });
    if (it == mappings_.begin()) return nullptr;
    --it;
    if (addr >= it->end) return nullptr;
    last_mapping_ = static_cast<std::size_t>(it - mappings_.begin());
    return &*it;
}

void Board::unowned(std::uint32_t addr, unsigned size, std::uint32_t value, bool write) {
    if (!reported_unowned_.insert({addr, write}).second) return;
    if (write)
        report("unmodelled register: write of " + hex(value) + " to " + hex(addr) + " (" + std::to_string(size) +
               " bytes) ignored");
    else
        report("unmodelled register: read of " + hex(addr) + " (" + std::to_string(size) + " bytes) gives 0");
}

void Board::notify_bus(std::uint32_t addr, unsigned size, std::uint32_t value, bool write) {
    if (bus_observers_.empty()) return;
    BusAccess a{sched_.now(), addr, size, value, write};
    auto obs = bus_observers_;
    for (auto &[id, fn] : obs) fn(a);
}

// A register access from the processor happens at its instruction's time. Inside a register
// access the emulator shows the start of the block as the PC (without a code hook, which would
// slow every instruction it covers), but the other registers and the flags are up to date: the
// access's instruction is the first load or store of the block, from the one of the access
// before, whose condition passes and whose addresses (from the registers now) hold the accessed
// one. The same instruction again only for a higher address (LDM, STM, a split word). When none
// fits, the access is taken at the last one found (or the block's start). Events due before the
// instruction run first.
std::uint64_t Board::insn_cycles() const { return cycles_at_insn(insn_pc_); }

// The loads and stores of a block, kept per block start (dropped when the host writes memory).
const Board::BlockCode &Board::block_code() {
    BlockCode &bc = code_cache_[(blk_start_ >> 2) % code_cache_.size()];
    if (bc.start == blk_start_ && bc.end == blk_end_) return bc;
    bc.start = blk_start_;
    bc.end = blk_end_;
    bc.transfers.clear();
    std::uint32_t words = (blk_end_ - blk_start_) / 4;
    std::vector<std::uint32_t> &code = code_buf_;
    code.resize(words);
    if (words && uc_mem_read(uc_, blk_start_, code.data(), 4 * words) == UC_ERR_OK) {
        for (std::uint32_t i = 0; i < words; ++i) {
            std::uint32_t insn = code[i];
            if ((insn & 0x0c000000) == 0x04000000 || (insn & 0x0e000000) == 0x08000000 ||
                (insn & 0x0e000090) == 0x00000090)
                bc.transfers.push_back({blk_start_ + 4 * i, insn});
        }
    }
    return bc;
}

void Board::find_access_insn(std::uint32_t addr) {
    const BlockCode &bc = block_code();
    if (bc.transfers.size() == 1) {  // (the usual case: nothing to tell apart)
        insn_pc_ = bc.transfers[0].first;
        return;
    }
    struct Regs {
        Board *b;
        std::uint32_t pc = 0, have = 0, v[16] = {};
    } r{this};
    auto reg = [p = &r](unsigned n) -> std::uint32_t {
        if (n == 15) return p->pc + 8;
        if (!(p->have >> n & 1)) {
            p->v[n] = p->b->cpu_reg(UC_REGS[n]);
            p->have |= 1u << n;
        }
        return p->v[n];
    };
    const std::function<std::uint32_t(unsigned)> regf = reg;
    std::uint32_t cpsr = 0;
    bool have_cpsr = false;
    std::uint32_t from = insn_pc_ & 1 ? blk_start_ : insn_pc_;
    for (const auto &[pc, insn] : bc.transfers) {
        if (pc < from) continue;
        if (!have_cpsr) {
            cpsr = cpu_reg(UC_ARM_REG_CPSR);
            have_cpsr = true;
            if (cpsr & 0x20) return;  // Thumb code: not decoded
        }
        r.pc = pc;
        StoreEffect e = decode_store(insn, regf, cpsr >> 29 & 1);
        if (!e.transfer) continue;
        std::uint32_t lo = e.addr & ~3u;
        std::uint64_t hi = std::uint64_t(e.addr) + e.size;
        if (addr < lo || addr >= hi) continue;
        if (pc == insn_pc_ && addr <= last_access_) continue;
        if (!condition_passed(insn, cpsr)) continue;
        insn_pc_ = pc;
        last_access_ = addr;
        return;
    }
}

void Board::access_clock(std::uint32_t addr) {
    if (!in_run_) return;
    std::uint32_t was = insn_pc_;
    find_access_insn(addr);
    if (insn_pc_ != was) {  // the accesses of the instructions before it now count for its time
        blk_extra_q_ += insn_extra_q_;
        insn_extra_q_ = 0;
    }
    vtime t = time_at(insn_cycles());
    while (sched_.next_deadline() <= t) sched_.run_next(t);
    sched_.advance_to(t);
}

std::uint64_t Board::mmio_read(std::uint32_t addr, unsigned size) {
    access_clock(addr);
    bus_cost(addr, size, false);
    std::uint32_t v = 0;
    const Mapping *m = find_mapping(addr);
    if (!m || !m->dev->read(addr, size, v)) {
        v = 0;
        unowned(addr, size, 0, false);
    }
    v &= lane_mask(size);
    notify_bus(addr, size, v, false);
    if (in_run_ && sched_.next_deadline() < deadline_) update_deadline();
    return v;
}

void Board::mmio_write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    access_clock(addr);
    bus_cost(addr, size, true);
    value &= lane_mask(size);
    notify_bus(addr, size, value, true);
    const Mapping *m = find_mapping(addr);
    if (!m || !m->dev->write(addr, size, value)) unowned(addr, size, value, true);
    // New wait states, or a new share of the LCD's frame fetch, from the next block on.
    if (addr - MemCtl::BASE < MemCtl::SIZE || addr - Lcd::BASE < Lcd::SIZE || addr - ClockPower::BASE < ClockPower::SIZE)
        timing_->update();
    if (in_run_ && sched_.next_deadline() < deadline_) update_deadline();
}

std::uint32_t Board::bus_read(std::uint32_t addr, unsigned size) {
    return static_cast<std::uint32_t>(mmio_read(addr, size));
}
void Board::bus_write(std::uint32_t addr, std::uint32_t value, unsigned size) { mmio_write(addr, size, value); }

int Board::add_bus_observer(std::function<void(const BusAccess &)> fn) {
    int id = next_id_++;
    bus_observers_.emplace_back(id, std::move(fn));
    return id;
}
void Board::remove_bus_observer(int id) {
    std::erase_if(bus_observers_, [&](const auto &p) { return p.first == id; });
}
int Board::add_exception_observer(std::function<void(const ExceptionEntry &)> fn) {
    int id = next_id_++;
    exc_observers_.emplace_back(id, std::move(fn));
    return id;
}
void Board::remove_exception_observer(int id) {
    std::erase_if(exc_observers_, [&](const auto &p) { return p.first == id; });
}

void Board::report(const std::string &line) {
    reports_.push_back(line);
    if (opt_.reports_to_stderr) std::fprintf(stderr, "vboard: %s\n", line.c_str());
}

void Board::console_byte(std::uint8_t c) {
    console_.push_back(static_cast<char>(c));
    if (opt_.console_sink) opt_.console_sink(std::string_view(&console_.back(), 1));
    if (!fatal_bp_ && !fatal_ && fatal_console_pos_ == std::string::npos) {
        static constexpr std::string_view MARK = "*** ERROR FATAL: ";
        if (console_.size() >= MARK.size() && console_.compare(console_.size() - MARK.size(), MARK.size(), MARK) == 0) {
            fatal_console_pos_ = console_.size();
            fatal_ = FatalError{now(), std::string()};
        }
    }
}

std::optional<FatalError> Board::fatal() const {
    if (!fatal_ || fatal_console_pos_ == std::string::npos) return fatal_;
    FatalError f = *fatal_;
    std::size_t end = console_.find('\n', fatal_console_pos_);
    f.message = console_.substr(fatal_console_pos_, end == std::string::npos ? std::string::npos : end - fatal_console_pos_);
    return f;
}

bool Board::led_lit(unsigned pin) const { return ports_->led_lit(pin); }

void Board::irq_pulse(Source s) { intc_->pulse(s); }
void Board::irq_level(Source s, bool active) { intc_->level(s, active); }
void Board::set_input_line(Port p, unsigned pin, bool high) { ports_->set_line(p, pin, high); }
std::uint32_t Board::port_pins(Port p) const { return ports_->pins(p); }

}  // namespace vb
