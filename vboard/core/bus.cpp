#include "core/bus.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "core/core.h"
#include "core/device.h"
#include "core/format.h"
#include "core/guarded.h"
#include "core/memory.h"
#include "core/processor.h"

namespace vb {

namespace {

constexpr std::uint32_t L1_TABLE = Bus::HIDDEN_BASE, L2_TABLES = Bus::HIDDEN_BASE + 0x4000;
constexpr std::uint32_t PAGE = Bus::PAGE;

std::uint64_t cb_mmio_read(uc_engine *, std::uint64_t off, unsigned size, void *u) {
    auto *w = static_cast<Bus::Window *>(u);
    return guarded(w->core, [&] { return w->core->mmio_read(static_cast<std::uint32_t>(w->base + off), size); });
}
void cb_mmio_write(uc_engine *, std::uint64_t off, unsigned size, std::uint64_t value, void *u) {
    auto *w = static_cast<Bus::Window *>(u);
    guarded(w->core, [&] {
        w->core->mmio_write(static_cast<std::uint32_t>(w->base + off), size, static_cast<std::uint32_t>(value));
    });
}
// Holes are mapped only so that the emulator's translation tables (which fault there) are
// consulted at all; an access never reaches these.
std::uint64_t cb_hole_read(uc_engine *, std::uint64_t, unsigned, void *) { return 0; }
void cb_hole_write(uc_engine *, std::uint64_t, unsigned, std::uint64_t, void *) {}
std::uint64_t cb_quiet_read(uc_engine *, std::uint64_t off, unsigned size, void *u) {
    auto *w = static_cast<Bus::Window *>(u);
    guarded(w->core, [&] { w->bus->quiet_access(static_cast<std::uint32_t>(w->base + off), size, false); });
    return 0;
}
void cb_quiet_write(uc_engine *, std::uint64_t off, unsigned size, std::uint64_t, void *u) {
    auto *w = static_cast<Bus::Window *>(u);
    guarded(w->core, [&] { w->bus->quiet_access(static_cast<std::uint32_t>(w->base + off), size, true); });
}
bool cb_unmapped(uc_engine *, uc_mem_type, std::uint64_t addr, int, std::int64_t, void *u) {
    static_cast<Core *>(u)->report("emulator: access to " + hex32(static_cast<std::uint32_t>(addr)) +
                                   " outside every region");
    return false;
}

}  // namespace

Bus::Bus(Core &core, Processor *uc, Memory &mem, const MemoryMap &map) : core_(core), uc_(uc), m_(map) {
    std::uint32_t loop = 0xeafffffe;  // b .
    mem.write(TRAP_ADDR, &loop, 4);
    if (!uc_) return;
    for (const Memory::Region &r : mem.regions()) uc_->map_ram(r.base, r.size, r.host);
    auto *regs = new Window{&core_, m_.regs_base};
    windows_.emplace_back(regs);
    uc_->map_io(m_.regs_base, m_.regs_size, cb_mmio_read, cb_mmio_write, regs);
    uc_->add_hook(UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(cb_unmapped), &core_, 1, 0);
}

Bus::~Bus() = default;

bool Bus::in_memory(std::uint32_t addr, std::size_t len) const {
    return inside(addr, len, m_.flash_base, m_.flash_size) || inside(addr, len, m_.ram_base, m_.ram_size) ||
           (m_.iram_size && inside(addr, len, m_.iram_base, m_.iram_size));
}

void Bus::map(std::uint32_t base, std::uint32_t size, Device &dev) {
    if (size == 0) return;
    std::uint64_t end = std::uint64_t(base) + size;
    if (end >= 0x100000000ULL) throw std::logic_error("Core::map: " + dev.name() + " beyond 4 GB");
    for (const auto &m : mappings_)
        if (base < m.end && end > m.base)
            throw std::logic_error("Core::map: " + dev.name() + " at " + hex32(base) + " overlaps " + m.dev->name());
    bool in_regs = base >= m_.regs_base && end <= std::uint64_t(m_.regs_base) + m_.regs_size;
    if (!in_regs) {
        auto overlaps = [&](std::uint64_t b, std::uint64_t e) { return base < e && end > b; };
        if (overlaps(m_.flash_base, m_.flash_base + std::uint64_t(m_.flash_size)) ||
            overlaps(m_.ram_base, m_.ram_base + std::uint64_t(m_.ram_size)) ||
            overlaps(m_.regs_base, m_.regs_base + std::uint64_t(m_.regs_size)) ||
            overlaps(m_.iram_base, m_.iram_base + std::uint64_t(m_.iram_size)) ||
            overlaps(HIDDEN_BASE, HIDDEN_BASE + HIDDEN_SIZE))
            throw std::logic_error("Core::map: " + dev.name() + " at " + hex32(base) + " overlaps memory");
        if (sealed_)
            throw std::logic_error("Core::map: board window of " + dev.name() +
                                   " mapped after the board started (map windows while building the board)");
    }
    Mapping m{base, static_cast<std::uint32_t>(end), &dev};
    auto it = std::lower_bound(mappings_.begin(), mappings_.end(), base,
                               [](const Mapping &a, std::uint32_t b) { return a.base < b; });
    mappings_.insert(it, m);
    recent_ = {};
}

void Bus::seal() {
    if (sealed_) return;
    sealed_ = true;
    if (!uc_) return;
    // Board windows: whole pages around each mapping outside the chip's registers.
    std::set<std::uint32_t> pages;
    for (const auto &m : mappings_) {
        if (m.base >= m_.regs_base && m.end <= m_.regs_base + m_.regs_size) continue;
        for (std::uint64_t p = m.base & ~(PAGE - 1); p < m.end; p += PAGE) pages.insert(static_cast<std::uint32_t>(p));
    }
    std::vector<std::pair<std::uint64_t, std::uint64_t>> backed = {
        {m_.flash_base, m_.flash_base + std::uint64_t(m_.flash_size)},
        {m_.regs_base, m_.regs_base + std::uint64_t(m_.regs_size)},
        {m_.ram_base, m_.ram_base + std::uint64_t(m_.ram_size)},
        {HIDDEN_BASE, HIDDEN_BASE + HIDDEN_SIZE},
    };
    if (m_.iram_size) backed.push_back({m_.iram_base, m_.iram_base + std::uint64_t(m_.iram_size)});
    for (auto it = pages.begin(); it != pages.end();) {
        std::uint64_t b = *it, e = b + PAGE;
        ++it;
        while (it != pages.end() && *it == e) {
            e += PAGE;
            ++it;
        }
        auto *w = new Window{&core_, static_cast<std::uint32_t>(b)};
        windows_.emplace_back(w);
        uc_->map_io(b, e - b, cb_mmio_read, cb_mmio_write, w);
        backed.push_back({b, e});
    }
    std::sort(backed.begin(), backed.end());
    // The quiet ranges, around what answers inside them.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> quiet;
    for (std::size_t q = 0; q < m_.quiet.size(); ++q) {
        std::uint64_t b = m_.quiet[q].base, end = b + m_.quiet[q].size;
        auto piece = [&](std::uint64_t from, std::uint64_t to) {
            if (to <= from) return;
            auto *w = new Window{&core_, static_cast<std::uint32_t>(from), this, static_cast<int>(q)};
            windows_.emplace_back(w);
            uc_->map_io(from, to - from, cb_quiet_read, cb_quiet_write, w);
            quiet.push_back({from, to});
        };
        for (const auto &[bb, be] : backed) {
            if (be <= b || bb >= end) continue;
            piece(b, bb);
            b = std::max(b, be);
        }
        piece(b, end);
    }
    backed.insert(backed.end(), quiet.begin(), quiet.end());
    std::sort(backed.begin(), backed.end());
    std::uint64_t at = 0;
    auto hole = [&](std::uint64_t b, std::uint64_t e) {
        if (e > b) uc_->map_io(b, e - b, cb_hole_read, cb_hole_write, nullptr);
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
void Bus::build_page_tables() {
    enum Kind { NONE, RW, RO };
    auto kind = [&](std::uint32_t a) -> Kind {
        if (a >= m_.flash_base && a - m_.flash_base < m_.flash_size) return RO;
        if (a >= m_.ram_base && a - m_.ram_base < m_.ram_size) return RW;
        if (a >= m_.regs_base && a - m_.regs_base < m_.regs_size) return RW;
        if (in_iram(a)) return absent_.count(a) ? NONE : RW;
        if (a == (TRAP_ADDR & ~(PAGE - 1))) return RW;
        for (const auto &q : m_.quiet)
            if (a - q.base < q.size) return RW;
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
        if (m_.iram_size && base < m_.iram_base + std::uint64_t(m_.iram_size) && base + 0x100000ULL > m_.iram_base)
            uniform = false;  // (its pages come and go: set_present rewrites their entries)
        if (uniform) {
            l1[s] = first == NONE ? 0 : (base | (first == RW ? (3u << 10) : 0) | 2);
        } else {
            if (next_l2 + 0x400 > TRAP_ADDR) throw std::runtime_error("too many board windows");
            if (!uc_->write(next_l2, l2.data(), 0x400)) throw std::runtime_error("unicorn: cannot write a table");
            l1[s] = next_l2 | 0x10 | 1;
            next_l2 += 0x400;
        }
    }
    if (!uc_->write(L1_TABLE, l1.data(), l1.size() * 4)) throw std::runtime_error("unicorn: cannot write a table");
    uc_->set_cp15(2, L1_TABLE);  // TTBR0
    uc_->set_cp15(3, 1);         // DACR: domain 0 checks the access permissions
    std::uint32_t sctlr = uc_->cp15(1);
    sctlr = (sctlr | 1 | (1u << 9)) & ~((1u << 8) | 2u | (1u << 13));  // M, R; not S, A, V
    uc_->set_cp15(1, sctlr);
    sctlr_ = sctlr;
    uc_->drop_code(0, 0xffffffffULL);
}

void Bus::set_present(std::uint32_t base, std::uint32_t size, bool present) {
    bool changed = false;
    for (std::uint64_t a = base & ~(PAGE - 1); a < std::uint64_t(base) + size; a += PAGE) {
        const auto p = static_cast<std::uint32_t>(a);
        if (!in_iram(p)) throw std::logic_error("Bus::set_present: " + hex32(p) + " is not internal memory");
        if (present == !absent_.count(p)) continue;
        changed = true;
        if (present) absent_.erase(p);
        else absent_.insert(p);
        if (!sealed_ || !uc_) continue;
        std::uint32_t l1 = 0;
        if (!uc_->read(L1_TABLE + (p >> 20) * 4, &l1, 4) || (l1 & 3) != 1)
            throw std::logic_error("Bus::set_present: no page table at " + hex32(p));
        const std::uint32_t l2 = present ? (p | 0xff0 | 2) : 0;
        if (!uc_->write((l1 & ~0x3ffu) + ((p >> 12) & 0xff) * 4, &l2, 4))
            throw std::runtime_error("unicorn: cannot write a table");
    }
    if (!changed || !sealed_ || !uc_) return;
    uc_->flush_tlb();
    uc_->drop_code(base, std::uint64_t(base) + size);
}

bool Bus::tables_intact() const { return !uc_ || (uc_->cp15(1) == sctlr_ && uc_->cp15(2) == L1_TABLE); }

// (the models met last first: a program's loop reads two or three of them in turn)
const Bus::Mapping *Bus::find(std::uint32_t addr) const {
    for (const Mapping &m : recent_)
        if (addr - m.base < m.end - m.base) return &m;
    auto it = std::upper_bound(mappings_.begin(), mappings_.end(), addr,
                               [](std::uint32_t a, const Mapping &m) { return a < m.base; });
    if (it == mappings_.begin()) return nullptr;
    --it;
    if (addr >= it->end) return nullptr;
    std::copy_backward(recent_.begin(), recent_.end() - 1, recent_.end());
    recent_[0] = *it;
    return &*it;
}

bool Bus::window(std::uint32_t addr) const {
    if (in_regs(addr) || find(addr)) return true;
    const std::uint32_t page = addr & ~(PAGE - 1);
    for (const auto &m : mappings_)
        if (page < m.end && page + PAGE > (m.base & ~(PAGE - 1))) return true;
    return false;
}

Device *Bus::device_at(std::uint32_t addr) const {
    const Mapping *m = find(addr);
    return m ? m->dev : nullptr;
}

void Bus::unowned(std::uint32_t addr, unsigned size, std::uint32_t value, bool write) {
    if (!reported_unowned_.insert({addr, write}).second) return;
    const auto [block, name] = core_.machine().known_register(addr);
    if (!name.empty()) {
        core_.report(block + ": " + (write ? "write of " + hex32(value) + " to " : std::string("read of ")) + name + " (" +
                     hex32(addr) + ", " + std::to_string(size) + " bytes) " + (write ? "ignored" : "gives 0") +
                     ": the board has no model of it yet");
        return;
    }
    if (write)
        core_.report("unmodelled register: write of " + hex32(value) + " to " + hex32(addr) + " (" +
                     std::to_string(size) + " bytes) ignored");
    else
        core_.report("unmodelled register: read of " + hex32(addr) + " (" + std::to_string(size) + " bytes) gives 0");
}

void Bus::quiet_access(std::uint32_t addr, unsigned size, bool write) {
    const QuietRange *in = quiet_at(addr);
    if (!in) return;
    const QuietRange &q = *in;
    if (!reported_quiet_.insert({static_cast<int>(in - m_.quiet.data()), write}).second) return;
    core_.report("bus: " + std::string(write ? "write to " : "read of ") + hex32(addr) + " (" + std::to_string(size) +
                 " bytes) in " + q.name + ", where nothing answers: " + (write ? "it goes nowhere" : "it reads 0") +
                 " (said once for " + q.name + ")");
}

int Bus::add_observer(int id, std::function<void(const BusAccess &)> fn) {
    observers_.emplace_back(id, std::move(fn));
    return id;
}
void Bus::remove_observer(int id) {
    std::erase_if(observers_, [&](const auto &p) { return p.first == id; });
}

void Bus::tell_observers(vtime t, std::uint32_t addr, unsigned size, std::uint32_t value, bool write) {
    BusAccess a{t, addr, size, value, write};
    auto obs = observers_;
    for (auto &[id, fn] : obs) fn(a);
}

}  // namespace vb
