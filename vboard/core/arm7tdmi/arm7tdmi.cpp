// The ARM7TDMI interpreter. Where a rule comes from, the comment names the section of the
// ARM7TDMI Technical Reference Manual (TRM) or the ARM Architecture Reference Manual (ARM ARM).
//
// Cycles. Each instruction is the sequence of cycles the TRM's instruction cycle timings give
// it: its first cycle is the prefetch of the instruction two ahead (pc + 2L, L the width), then
// its data cycles, internal cycles and, when it changes the flow, the refill (N at the new
// address, S after it). Whether a fetch is S or N follows the address bus: after a data access
// the next fetch is N, unless an internal cycle came between (the core puts the fetch address
// out in it: LDR 1 S + 1 N + 1 I, the next fetch S; STR 2 N). Costs are looked up in a table per
// 64 KB, per width, S/N and direction, in 1/65536 MCLK periods with other masters' share.
#include "core/arm7tdmi/arm7tdmi.h"
#include "core/arm7tdmi/loops.h"
#include "core/arm7tdmi/operands.h"

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <bit>
#include <cstddef>
#include <cstring>
#include <type_traits>
#include <utility>

#include "core/format.h"
#include "core/zeroed.h"
#include <unordered_map>
#include <vector>

namespace vb::arm7 {

namespace {

constexpr unsigned PAGE_BITS = 16;      // memory map and cost granularity
constexpr unsigned CELL_BITS = 12;      // mapping granularity within a page: 4 KB
constexpr unsigned CODE_BITS = 10;      // decoded code pages: 1 KB
// A page's memory: served on the fast paths (FAST_*), or host memory the slow paths read and
// write themselves (HOST_*): reads set slow, or a page the timing costs one access at a time.
constexpr std::uint8_t FAST_READ = 1, FAST_WRITE = 2, HOST_READ = 4, HOST_WRITE = 8;
constexpr std::uint64_t ONE = 1u << 16;  // one cycle in the counter's units

unsigned bank_of(std::uint32_t mode) {
    switch (mode & 0x1f) {
    case 0x11: return 1;
    case 0x12: return 2;
    case 0x13: return 3;
    case 0x17: return 4;
    case 0x1b: return 5;
    default: return 0;  // usr, sys
    }
}

constexpr unsigned width_index(unsigned bytes) { return bytes == 4 ? 2 : bytes == 2 ? 1 : 0; }

std::uint32_t sext8(std::uint32_t v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(v))); }
std::uint32_t sext16(std::uint32_t v) { return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(v))); }

}  // namespace

struct Arm7tdmi::Impl {
    // ---- registers ----
    std::uint32_t r[16] = {};
    std::uint32_t cpsr = PSR_RESET;
    std::uint32_t r8_12[2][5] = {};   // the inactive set of r8..r12: [0] user, [1] FIQ
    std::uint32_t r13_14[6][2] = {};  // per bank: usr/sys, fiq, irq, svc, abt, und (the current one in r[])
    std::uint32_t spsr[6] = {};
    unsigned bank = 3;
    std::uint32_t pc = 0;             // the instruction to run next

    // ---- time ----
    std::uint64_t cq = 0;             // cycles, in 1/65536
    std::uint64_t limit_q = 0, event_q = 0;
    std::uint64_t insns = 0;
    bool next_n = true;
    bool stop_req = false, watch_stop = false;

    // ---- interrupts ----
    bool irq_line = false, fiq_line = false;
    std::uint64_t irq_seen_q = 0, fiq_seen_q = 0;
    unsigned sync = 2;

    // ---- bus and memory ----
    Bus &bus;
    const MemoryTiming *timing;
    ZeroWaitTiming zero;
    std::uint64_t timing_gen = ~0ull;
    std::uint32_t epoch = 1;
    struct MemPage {
        std::uint8_t *host = nullptr;  // the page's memory: host + (addr & mask)
        std::uint8_t *code = nullptr;  // its 1 KB code marks: code[(addr & mask) >> 10]
        std::uint32_t mask = 0;
        std::uint8_t flags = 0;
        std::uint16_t sub = 0;  // a page mapped in 4 KB cells: subs[sub - 1] (its own flags: none)
    };
    ZeroedTable<MemPage> mem{1u << (32 - PAGE_BITS)};  // (zero bytes: MemPage{})
    std::vector<std::array<MemPage, 1u << (PAGE_BITS - CELL_BITS)>> subs;
    // What the host mapped, per 4 KB cell: the region (index + 1, 0: the bus) and slow reads.
    struct Region {
        std::uint32_t base;
        std::uint8_t *host;
        std::uint32_t size;
        bool writable;
        std::uint8_t *marks;
    };
    std::vector<Region> regions;
    ZeroedTable<std::uint16_t> cell_region{1u << (32 - CELL_BITS)};
    ZeroedTable<bool> cell_slow{1u << (32 - CELL_BITS)};

    const MemPage &page_of(std::uint32_t a) const {
        const MemPage &p = mem[a >> PAGE_BITS];
        return p.sub ? subs[p.sub - 1u][(a >> CELL_BITS) & ((1u << (PAGE_BITS - CELL_BITS)) - 1)] : p;
    }

    // The entry for `bytes` at `at` (one page or one cell) in region r.
    MemPage entry(unsigned r, std::uint32_t at, std::uint32_t bytes, bool slow) const {
        MemPage e;
        if (!r) return e;
        const Region &g = regions[r - 1];
        const std::uint32_t off = g.size >= bytes ? (at - g.base) % g.size : 0;
        e.host = g.host + off;
        e.code = g.marks + (off >> CODE_BITS);
        e.mask = std::min(g.size, bytes) - 1;
        const bool timed = timed_page[at >> PAGE_BITS];
        e.flags = static_cast<std::uint8_t>((slow ? 0 : HOST_READ) | (slow || timed ? 0 : FAST_READ) |
                                            (g.writable ? HOST_WRITE : 0) | (g.writable && !timed ? FAST_WRITE : 0));
        return e;
    }

    // The page's entry from its cells: one entry when they agree, else one per cell.
    void rebuild(std::uint32_t page) {
        constexpr unsigned CELLS = 1u << (PAGE_BITS - CELL_BITS);
        const std::uint32_t c0 = page << (PAGE_BITS - CELL_BITS);
        bool uniform = true;
        for (unsigned i = 1; i < CELLS && uniform; ++i)
            uniform = cell_region[c0 + i] == cell_region[c0] && cell_slow[c0 + i] == cell_slow[c0];
        MemPage &p = mem[page];
        const std::uint16_t sub = p.sub;
        if (uniform) {
            p = entry(cell_region[c0], page << PAGE_BITS, 1u << PAGE_BITS, cell_slow[c0]);
            if (sub) p.sub = 0;
            return;
        }
        std::uint16_t k = sub;
        if (!k) {
            subs.emplace_back();
            k = static_cast<std::uint16_t>(subs.size());
        }
        for (unsigned i = 0; i < CELLS; ++i)
            subs[k - 1u][i] = entry(cell_region[c0 + i], (c0 + i) << CELL_BITS, 1u << CELL_BITS, cell_slow[c0 + i]);
        p = MemPage{};
        p.sub = k;
    }

    // Cells [base, base + span) changed by `set`; their pages are built again, decoded code dropped.
    template <class F>
    void remap(std::uint32_t base, std::uint32_t span, F set) {
        drop_all();
        const std::uint64_t end = std::uint64_t{base} + span;
        for (std::uint64_t a = base; a < end; a += 1u << CELL_BITS) set(static_cast<std::uint32_t>(a >> CELL_BITS));
        for (std::uint64_t pg = base >> PAGE_BITS; pg <= (end - 1) >> PAGE_BITS; ++pg) {
            rebuild(static_cast<std::uint32_t>(pg));
            if (!mapped_page[pg]) mapped_page[pg] = 1, mapped_pages.push_back(static_cast<std::uint32_t>(pg));
        }
    }
    // Pages the host has mapped memory in, once or more; of them, those the timing costs one
    // access at a time (MemoryTiming::per_access): their accesses take the slow paths.
    ZeroedTable<std::uint8_t> mapped_page{1u << (32 - PAGE_BITS)};
    std::vector<std::uint32_t> mapped_pages;
    ZeroedTable<std::uint8_t> timed_page{1u << (32 - PAGE_BITS)};
    // The timing's figures changed: pages whose per-access standing changed are built again.
    void retime() {
        for (std::uint32_t pg : mapped_pages) {
            const std::uint8_t t = timing->per_access(pg << PAGE_BITS) ? 1 : 0;
            if (t == timed_page[pg]) continue;
            timed_page[pg] = t;
            rebuild(pg);
        }
    }
    struct Cost {
        std::uint32_t epoch = 0;
        std::uint32_t q[12];  // [width][seq][write]
    };
    ZeroedTable<Cost> costs{1u << (32 - PAGE_BITS)};  // (zero bytes: epoch 0, none looked up)
    // Code marks per host buffer (a buffer mapped twice shares them; replaced ones are kept).
    std::unordered_map<const std::uint8_t *, std::shared_ptr<std::vector<std::uint8_t>>> marks;
    std::vector<std::shared_ptr<std::vector<std::uint8_t>>> old_marks;

    // ---- decoded code ----
    using Handler = void (*)(Impl &, const Decoded &);
    struct Slot {
        Decoded d;
        Handler fn = nullptr;
        std::uint32_t fetch_s = 0, fetch_n = 0;  // the prefetch's cost (pc + 2L), S and N
        std::uint32_t fetch_epoch = 0;           // the timing it was looked up in
        bool ready = false;
        bool bp = false;
        // The branch closing a software delay loop (delay_shape) or a polling loop (poll_shape).
        enum Loop : std::uint8_t { NO_LOOP, DELAY_LOOP, POLL_LOOP } loop = NO_LOOP;
        std::uint8_t poll_wait = 0;  // its iterations still to run before the Bus is asked again
    };
    struct CodePage {
        std::uint32_t page;
        std::uint8_t *mark;
        std::unique_ptr<Slot[]> arm, thumb;
    };
    std::unordered_map<std::uint32_t, std::unique_ptr<CodePage>> pages;
    std::unordered_multimap<const std::uint8_t *, std::uint32_t> by_mark;
    std::vector<std::unique_ptr<CodePage>> dropped;  // (freed between instructions)
    bool any_dropped = false;
    CodePage *cur = nullptr;
    // Pages looked up lately, by the low bits of their number (a call and its return).
    static constexpr unsigned RECENT = 256;
    std::array<CodePage *, RECENT> recent{};
    // The slots of the page and state running: key = page << 1 | T (NO_KEY: none).
    static constexpr std::uint32_t NO_KEY = ~0u;
    std::uint32_t cur_key = NO_KEY;
    Slot *cur_slots = nullptr;
    unsigned cur_shift = 2;
    Slot scratch;

    // ---- debug ----
    std::vector<std::uint32_t> breakpoints;
    std::vector<Watchpoint> watches;
    std::uint32_t wr_lo = 0, wr_len = 0, ww_lo = 0, ww_len = 0;  // the watched spans' bounds
    bool slow_all = false;
    DataCapture *capture = nullptr;
    std::function<bool(const BusAccess &, std::uint32_t)> watch_cb;
    std::function<void(Mode, std::uint32_t)> sp_cb;
    std::function<void(const FlowEvent &)> flow_cb;
    std::function<void(const ExceptionEvent &)> exc_cb;

    // ---- software delay loops (skip_delay) ----
    bool fast_forward = true;
    bool delay_hit = false;           // a delay loop's BNE was just taken
    std::uint32_t delay_head = 1;     // the last iteration seen: its head (odd: none), start,
    std::uint64_t delay_cq = 0, delay_insns = 0, delay_d = 0;  // and its cost
    std::uint32_t delay_epoch = 0;
    bool delay_known = false;         // delay_d is one whole iteration's cost
    bool poll_hit = false;            // a polling loop's branch was just taken (skip_poll)
    static constexpr std::uint8_t POLL_WAIT = 64;  // iterations between the Bus's refusals
    std::uint64_t bus_read_q = 0;     // when the last read the Bus answered began

    // ---- the current instruction ----
    bool aborted = false;     // a data access aborted
    bool branched = false;
    std::uint32_t next_pc = 0;
    std::uint64_t insn_start = 0;

    Impl(Bus &b, const MemoryTiming *t) : bus(b), timing(t ? t : &zero) {}

    bool thumb() const { return cpsr & PSR_T; }
    unsigned width() const { return thumb() ? 2 : 4; }
    Mode mode() const { return static_cast<Mode>(cpsr & 0x1f); }
    std::uint64_t now() const { return cq >> 16; }

    // ---------------------------------------------------------------------------------------------
    // Registers and modes
    // ---------------------------------------------------------------------------------------------

    void switch_bank(unsigned nb) {
        if (nb == bank) return;
        r13_14[bank][0] = r[13];
        r13_14[bank][1] = r[14];
        if (nb == 1) {  // into FIQ: its own r8..r12, the user set put aside
            for (unsigned i = 0; i < 5; ++i) r8_12[0][i] = r[8 + i], r[8 + i] = r8_12[1][i];
        } else if (bank == 1) {
            for (unsigned i = 0; i < 5; ++i) r8_12[1][i] = r[8 + i], r[8 + i] = r8_12[0][i];
        }
        r[13] = r13_14[nb][0];
        r[14] = r13_14[nb][1];
        bank = nb;
    }

    // CPSR written (mode bits valid): banks follow the mode, interrupts may now be due.
    void write_cpsr(std::uint32_t v) {
        if (!valid_mode(v)) v = (v & ~PSR_MODE) | (cpsr & PSR_MODE);
        switch_bank(bank_of(v));
        cpsr = v;
        update_event();
    }

    std::uint32_t get_banked(unsigned b, unsigned i) const {
        if (b == bank || i < 8 || i == 15) return i == 15 ? pc : r[i];
        if (i <= 12) return (b == 1) == (bank == 1) ? r[i] : r8_12[b == 1 ? 1 : 0][i - 8];
        return r13_14[b][i - 13];
    }
    void set_banked_reg(unsigned b, unsigned i, std::uint32_t v) {
        if (i == 15) {
            pc = v & ~(thumb() ? 1u : 3u);
            return;
        }
        if (b == bank || i < 8) {
            r[i] = v;
            return;
        }
        if (i <= 12) {
            if ((b == 1) == (bank == 1)) r[i] = v;
            else r8_12[b == 1 ? 1 : 0][i - 8] = v;
            return;
        }
        r13_14[b][i - 13] = v;
    }

    void W(unsigned i, std::uint32_t v) {
        r[i] = v;
        if (i == 13 && sp_cb) sp_cb(mode(), v);
    }

    // ---------------------------------------------------------------------------------------------
    // Time and events
    // ---------------------------------------------------------------------------------------------

    void update_event() {
        std::uint64_t e = limit_q;
        if (fiq_line && !(cpsr & PSR_F)) e = std::min(e, fiq_seen_q);
        if (irq_line && !(cpsr & PSR_I)) e = std::min(e, irq_seen_q);
        if (stop_req || watch_stop) e = 0;
        event_q = e;
    }

    void check_timing() {
        std::uint64_t g = timing->generation();
        if (g != timing_gen) {
            timing_gen = g;
            ++epoch;
            retime();
        }
    }

    // A page whose accesses the timing costs one by one (timing->per_access) holds 0 for every
    // figure: cost() sends those to timed_cost.
    void fill_cost(Cost &c, std::uint32_t base) {
        c.epoch = epoch;
        if (timing->per_access(base)) [[unlikely]] {
            std::fill(std::begin(c.q), std::end(c.q), 0u);
            return;
        }
        const std::uint64_t stretch = ONE + timing->stolen_q16();
        for (unsigned w = 0; w < 3; ++w)
            for (unsigned s = 0; s < 2; ++s)
                for (unsigned wr = 0; wr < 2; ++wr)
                    c.q[w * 4 + s * 2 + wr] =
                        static_cast<std::uint32_t>(timing->access(base, 1u << w, s, wr) * stretch);
    }

    // The looked-up figure: 0 where the timing costs each access itself.
    std::uint32_t table_cost(std::uint32_t addr, unsigned bytes, bool seq, bool write) {
        Cost &c = costs[addr >> PAGE_BITS];
        if (c.epoch != epoch) fill_cost(c, addr & ~((1u << PAGE_BITS) - 1));
        return c.q[cost_index(bytes, seq, write)];
    }
    static unsigned cost_index(unsigned bytes, bool seq, bool write) {
        return width_index(bytes) * 4 + (seq ? 2 : 0) + (write ? 1 : 0);
    }
    // What the access made now costs.
    std::uint32_t cost(std::uint32_t addr, unsigned bytes, bool seq, bool write) {
        const std::uint32_t q = table_cost(addr, bytes, seq, write);
        if (!q) [[unlikely]] return timed_cost(addr, bytes, seq, write);
        return q;
    }
    // An access in a page costed one by one, made now.
    [[gnu::noinline]] std::uint32_t timed_cost(std::uint32_t addr, unsigned bytes, bool seq, bool write) {
        return timing->timed(addr, bytes, seq, write, cq);
    }

    void internal(unsigned n = 1) {
        cq += n * ONE;
        next_n = false;
    }
    void fetch_cycle(std::uint32_t addr, unsigned bytes, bool seq) {
        cq += cost(addr, bytes, seq, false);
        next_n = false;
    }
    void prefetch() { fetch_cycle(pc + 2 * width(), width(), !next_n); }
    // The pipeline refills at `to` in the current state.
    void refill(std::uint32_t to) {
        const unsigned w = width();
        fetch_cycle(to, w, false);
        fetch_cycle(to + w, w, true);
    }

    // ---------------------------------------------------------------------------------------------
    // Data accesses
    // ---------------------------------------------------------------------------------------------

    bool privileged(bool user) const { return !user && (cpsr & 0x1f) != 0x10; }

    void watch_hit(const BusAccess &a, std::uint32_t value) {
        for (const Watchpoint &w : watches) {
            if (!(a.write ? w.on_write : w.on_read)) continue;
            if (a.addr + a.bytes > w.begin && a.addr < w.end) {
                if (watch_cb && watch_cb(a, value)) {
                    watch_stop = true;
                    event_q = 0;
                }
                return;
            }
        }
    }

    // The aligned unit's value (`bytes` wide) at addr & ~(bytes - 1); `aborted` on an abort.
    std::uint32_t load(std::uint32_t addr, unsigned bytes, bool seq, bool user = false, bool lock = false) {
        const std::uint32_t a = addr & ~(bytes - 1);
        const MemPage &p = mem[a >> PAGE_BITS];
        if ((p.flags & FAST_READ) && !slow_all) {
            const Cost &c = costs[a >> PAGE_BITS];
            if (c.epoch != epoch) [[unlikely]] return load_recosted(addr, bytes, seq, user, lock);
            cq += c.q[cost_index(bytes, seq, false)];
            const std::uint8_t *h = p.host + (a & p.mask);
            std::uint32_t v;
            if (bytes == 4) {
                std::memcpy(&v, h, 4);
            } else if (bytes == 2) {
                std::uint16_t hv;
                std::memcpy(&hv, h, 2);
                v = hv;
            } else {
                v = *h;
            }
            if (a - wr_lo < wr_len) [[unlikely]] return watch_load(addr, bytes, v, seq, user, lock);
            return v;
        }
        return load_slow(addr, bytes, seq, user, lock);
    }
    // (the fast paths' rare turns are calls at their ends: nothing of theirs is kept across them;
    // figures of an older timing are looked up again, then the access made)
    [[gnu::noinline]] std::uint32_t load_recosted(std::uint32_t addr, unsigned bytes, bool seq, bool user, bool lock) {
        table_cost(addr, bytes, seq, false);
        return load(addr, bytes, seq, user, lock);
    }
    [[gnu::noinline]] void store_recosted(std::uint32_t addr, unsigned bytes, std::uint32_t v, bool seq, bool user, bool lock) {
        table_cost(addr, bytes, seq, true);
        store(addr, bytes, v, seq, user, lock);
    }

    [[gnu::noinline]] std::uint32_t load_slow(std::uint32_t addr, unsigned bytes, bool seq, bool user, bool lock) {
        const std::uint32_t a = addr & ~(bytes - 1);
        const BusAccess acc{addr, static_cast<std::uint8_t>(bytes), false, seq, false, privileged(user), lock};
        std::uint32_t v = 0;
        bool ok = true;
        const MemPage &p = page_of(a);
        if (capture) {
            v = capture->load(acc);
        } else {
            const std::uint32_t c = cost(a, bytes, seq, false);
            // (memory: a cache's line answers; a read the Bus answers, a device's, is its own)
            const std::uint8_t *h = nullptr;
            if (p.flags & HOST_READ) {
                std::uint32_t at = 0;
                const MemPage *line = timed_page[a >> PAGE_BITS] ? copy_of(a, at) : nullptr;
                h = line ? line->host + (at & line->mask) : p.host + (a & p.mask);
            }
            if (h) {
                v = bytes == 4 ? (std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8 | std::uint32_t{h[2]} << 16 | std::uint32_t{h[3]} << 24)
                    : bytes == 2 ? (std::uint32_t{h[0]} | std::uint32_t{h[1]} << 8)
                                 : h[0];
            } else {
                bus_read_q = cq;
                ok = bus.read(acc, v);
                check_timing();  // (the host may have run events that change the figures)
            }
            cq += c;
        }
        if (!ok) {
            aborted = true;
            v = 0;
        }
        if (a - wr_lo < wr_len) watch_hit(acc, v);
        return v;
    }

    void store(std::uint32_t addr, unsigned bytes, std::uint32_t v, bool seq, bool user = false, bool lock = false) {
        const std::uint32_t a = addr & ~(bytes - 1);
        MemPage &p = mem[a >> PAGE_BITS];
        if ((p.flags & FAST_WRITE) && !slow_all) [[likely]] {
            const Cost &c = costs[a >> PAGE_BITS];
            if (c.epoch != epoch) [[unlikely]] return store_recosted(addr, bytes, v, seq, user, lock);
            cq += c.q[cost_index(bytes, seq, true)];
            std::uint8_t *h = p.host + (a & p.mask);
            if (bytes == 4) {
                std::memcpy(h, &v, 4);
            } else if (bytes == 2) {
                const std::uint16_t hv = static_cast<std::uint16_t>(v);
                std::memcpy(h, &hv, 2);
            } else {
                *h = static_cast<std::uint8_t>(v);
            }
            std::uint8_t &m = p.code[(a & p.mask) >> CODE_BITS];
            if (m || a - ww_lo < ww_len) [[unlikely]] return stored_on(m, addr, bytes, v, seq, user, lock);
            return;
        }
        store_slow(addr, bytes, v, seq, user, lock);
    }

    // A store on the fast path met code (its mark `m`) or a write watch.
    [[gnu::noinline]] void stored_on(std::uint8_t &m, std::uint32_t addr, unsigned bytes, std::uint32_t v, bool seq, bool user,
                                     bool lock) {
        if (m) drop_mark(&m);
        if ((addr & ~(bytes - 1)) - ww_lo < ww_len)
            watch_hit(BusAccess{addr, static_cast<std::uint8_t>(bytes), true, seq, false, privileged(user), lock},
                      bytes < 4 ? v & ((1u << (8 * bytes)) - 1) : v);
    }
    [[gnu::noinline]] std::uint32_t watch_load(std::uint32_t addr, unsigned bytes, std::uint32_t v, bool seq, bool user, bool lock) {
        watch_hit(BusAccess{addr, static_cast<std::uint8_t>(bytes), false, seq, false, privileged(user), lock}, v);
        return v;
    }

    [[gnu::noinline]] void store_slow(std::uint32_t addr, unsigned bytes, std::uint32_t v, bool seq, bool user, bool lock) {
        const std::uint32_t a = addr & ~(bytes - 1);
        if (bytes < 4) v &= (1u << (8 * bytes)) - 1;
        const BusAccess acc{addr, static_cast<std::uint8_t>(bytes), true, seq, false, privileged(user), lock};
        const MemPage &p = page_of(a);
        if (capture) {
            capture->store(acc, v);
        } else {
            const std::uint32_t c = cost(a, bytes, seq, true);
            bool ok = true;
            if (p.flags & HOST_WRITE) {
                std::uint8_t *h = p.host + (a & p.mask);
                for (unsigned i = 0; i < bytes; ++i) h[i] = static_cast<std::uint8_t>(v >> (8 * i));
                std::uint8_t &m = p.code[(a & p.mask) >> CODE_BITS];
                if (m) drop_mark(&m);
            } else {
                ok = bus.write(acc, v);
                check_timing();
            }
            cq += c;
            if (!ok) aborted = true;
            else if (timed_page[a >> PAGE_BITS]) write_copy(a, bytes, v);
        }
        if (a - ww_lo < ww_len) watch_hit(acc, v);
    }

    // A cache's copy of the bytes at `a` (MemoryTiming::copy_at): the page of mapped memory that
    // holds it, the copy at `at` there; or nullptr.
    const MemPage *copy_of(std::uint32_t a, std::uint32_t &at) {
        if (!timing->copy_at(a, at)) return nullptr;
        const MemPage &p = page_of(at);
        return (p.flags & HOST_WRITE) ? &p : nullptr;
    }
    // A write that went out: the cache's copy takes it too.
    void write_copy(std::uint32_t a, unsigned bytes, std::uint32_t v) {
        std::uint32_t at = 0;
        const MemPage *p = copy_of(a, at);
        if (!p) return;
        std::uint8_t *h = p->host + (at & p->mask);
        for (unsigned i = 0; i < bytes; ++i) h[i] = static_cast<std::uint8_t>(v >> (8 * i));
        std::uint8_t &m = p->code[(at & p->mask) >> CODE_BITS];
        if (m) drop_mark(&m);
    }

    // ---------------------------------------------------------------------------------------------
    // Decoded code
    // ---------------------------------------------------------------------------------------------

    [[gnu::noinline]] void drop_mark(std::uint8_t *m) {
        *m = 0;
        auto [b, e] = by_mark.equal_range(m);
        for (auto it = b; it != e; ++it) {
            auto pg = pages.find(it->second);
            if (pg == pages.end()) continue;
            if (recent[it->second % RECENT] == pg->second.get()) recent[it->second % RECENT] = nullptr;
            dropped.push_back(std::move(pg->second));
            any_dropped = true;
            pages.erase(pg);
        }
        by_mark.erase(b, e);
        cur = nullptr;
        cur_key = NO_KEY;
    }

    void drop_all() {
        for (auto &kv : pages) dropped.push_back(std::move(kv.second));
        recent.fill(nullptr);
        any_dropped = !dropped.empty();
        pages.clear();
        by_mark.clear();
        for (auto &kv : marks) std::fill(kv.second->begin(), kv.second->end(), 0);
        cur = nullptr;
        cur_key = NO_KEY;
    }

    void mark_breakpoint(std::uint32_t a, bool on) {
        auto it = pages.find(a >> CODE_BITS);
        if (it == pages.end()) return;
        CodePage &p = *it->second;
        if (p.arm && !(a & 3)) p.arm[(a >> 2) & 255].bp = on;
        if (p.thumb && !(a & 1)) p.thumb[(a >> 1) & 511].bp = on;
    }

    std::uint32_t skip_bp = 1;  // odd: none (skip_breakpoint_once)
    bool is_bp(std::uint32_t a) const { return std::find(breakpoints.begin(), breakpoints.end(), a) != breakpoints.end(); }

    CodePage *code_page(std::uint32_t page) {
        CodePage *&r = recent[page % RECENT];
        if (r && r->page == page) return r;
        auto it = pages.find(page);
        if (it != pages.end()) return r = it->second.get();
        const MemPage &p = page_of(page << CODE_BITS);
        if (!(p.flags & HOST_READ)) return nullptr;
        auto cp = std::make_unique<CodePage>();
        cp->page = page;
        cp->mark = &p.code[((page << CODE_BITS) & p.mask) >> CODE_BITS];
        *cp->mark = 1;
        by_mark.emplace(cp->mark, page);
        CodePage *raw = cp.get();
        pages.emplace(page, std::move(cp));
        return r = raw;
    }

    std::uint32_t read_code(std::uint32_t a, unsigned bytes) const {
        const MemPage &p = page_of(a);
        const std::uint8_t *h = p.host + (a & p.mask);
        std::uint32_t v = 0;
        std::memcpy(&v, h, bytes);
        return v;
    }

    void make_slot(Slot &s, std::uint32_t word) {
        const bool t = thumb();
        s.d = decode(word, pc, t);
        s.fn = handler(s.d);
        s.bp = is_bp(pc);
        s.fetch_epoch = 0;
        s.ready = true;
    }
    static Handler handler(const Decoded &d);

    // The decoded instruction at pc, or nullptr when its fetch aborted.
    Slot *slot() {
        const bool t = thumb();
        const std::uint32_t page = pc >> CODE_BITS;
        if (!cur || cur->page != page) cur = code_page(page);
        if (!cur) {
            std::uint32_t v = 0;
            const BusAccess acc{pc, static_cast<std::uint8_t>(t ? 2 : 4), false, !next_n, true, privileged(false), false};
            if (!bus.read(acc, v)) return nullptr;
            make_slot(scratch, v);
            cur_key = NO_KEY;
            return &scratch;
        }
        Slot *arr;
        unsigned idx;
        if (t) {
            if (!cur->thumb) cur->thumb = std::make_unique<Slot[]>(512);
            arr = cur->thumb.get();
            idx = (pc >> 1) & 511;
        } else {
            if (!cur->arm) cur->arm = std::make_unique<Slot[]>(256);
            arr = cur->arm.get();
            idx = (pc >> 2) & 255;
        }
        Slot &s = arr[idx];
        if (!s.ready) {
            make_slot(s, read_code(pc, t ? 2 : 4));
            if (!t && delay_shape(s.d)) s.loop = Slot::DELAY_LOOP, s.fn = loop_branch<&Impl::delay_hit>;
            else if (!t && poll_shape(s.d)) s.loop = Slot::POLL_LOOP, s.fn = loop_branch<&Impl::poll_hit>;
        }
        cur_key = (page << 1) | (t ? 1 : 0);
        cur_slots = arr;
        cur_shift = t ? 1 : 2;
        return &s;
    }

    // ---------------------------------------------------------------------------------------------
    // Exceptions (TRM, "Exceptions": the entry, the link, the priorities)
    // ---------------------------------------------------------------------------------------------

    void flow(FlowKind k, std::uint32_t from) {
        if (flow_cb) flow_cb(FlowEvent{k, from, pc, thumb(), now()});
    }

    // `at`: the cycle the entry began at (the instruction's start, or the interrupt's boundary).
    void enter(Exception k, std::uint32_t lr, std::uint32_t from, std::uint64_t at) {
        static constexpr struct {
            std::uint32_t mode, vector;
        } entry[7] = {{0x13, 0x00}, {0x1b, 0x04}, {0x13, 0x08}, {0x17, 0x0c}, {0x17, 0x10}, {0x12, 0x18}, {0x11, 0x1c}};
        const auto &e = entry[static_cast<unsigned>(k)];
        const std::uint32_t old = cpsr;
        switch_bank(bank_of(e.mode));
        spsr[bank] = old;
        r[14] = lr;
        std::uint32_t n = (old & ~(PSR_MODE | PSR_T)) | e.mode | PSR_I;
        if (k == Exception::Fiq || k == Exception::Reset) n |= PSR_F;
        cpsr = n;
        pc = e.vector;
        update_event();
        refill(pc);
        if (exc_cb) exc_cb(ExceptionEvent{k, from, e.vector, lr, at});
        flow(FlowKind::Exception, from);
    }

    // ---------------------------------------------------------------------------------------------
    // Instructions
    // ---------------------------------------------------------------------------------------------

    // The slot whose decoded instruction `d` is (a handler's: slots hold their instruction first).
    static Slot &slot_of(const Decoded &d) { return *reinterpret_cast<Slot *>(const_cast<Decoded *>(&d)); }

    // The flow changes to `to` (the state's alignment applied); the refill follows.
    void branch(std::uint32_t to, FlowKind k) {
        to &= thumb() ? ~1u : ~3u;
        const std::uint32_t from = pc;
        pc = to;
        next_pc = to;
        branched = true;
        refill(to);
        if (flow_cb) flow_cb(FlowEvent{k, from, to, thumb(), now()});
    }

    std::uint32_t C() const { return (cpsr >> 29) & 1; }

    void set_nz(std::uint32_t res) { cpsr = (cpsr & ~(PSR_N | PSR_Z)) | (res & PSR_N) | (res ? 0 : PSR_Z); }

    // The shifter operand (ARM ARM, "Addressing mode 1"); `c` in: the C flag, out: the carry.
    std::uint32_t shifter(const Decoded &d, std::uint32_t &c) {
        if (d.imm_operand) {
            if (d.rotate) c = d.imm >> 31;
            return d.imm;
        }
        std::uint32_t v = r[d.rm];
        unsigned s;
        if (d.shift_by_reg) {
            if (d.rm == 15) v += 4;  // (r15 reads 12 ahead: the shift takes a cycle)
            s = r[d.rs] & 0xff;
            if (s == 0) return v;
            switch (d.shift_type) {
            case 0:
                if (s < 32) { c = (v >> (32 - s)) & 1; return v << s; }
                c = s == 32 ? v & 1 : 0;
                return 0;
            case 1:
                if (s < 32) { c = (v >> (s - 1)) & 1; return v >> s; }
                c = s == 32 ? v >> 31 : 0;
                return 0;
            case 2:
                if (s < 32) { c = (v >> (s - 1)) & 1; return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> s); }
                c = v >> 31;
                return c ? 0xffffffffu : 0;
            default:
                s &= 31;
                if (s == 0) { c = v >> 31; return v; }
                c = (v >> (s - 1)) & 1;
                return std::rotr(v, static_cast<int>(s));
            }
        }
        s = d.shift_imm;
        switch (d.shift_type) {
        case 0:
            if (s == 0) return v;
            c = (v >> (32 - s)) & 1;
            return v << s;
        case 1:
            if (s == 0) { c = v >> 31; return 0; }  // LSR #32
            c = (v >> (s - 1)) & 1;
            return v >> s;
        case 2:
            if (s == 0) { c = v >> 31; return c ? 0xffffffffu : 0; }  // ASR #32
            c = (v >> (s - 1)) & 1;
            return static_cast<std::uint32_t>(static_cast<std::int32_t>(v) >> s);
        default:
            if (s == 0) {  // RRX
                std::uint32_t out = v & 1;
                v = (c << 31) | (v >> 1);
                c = out;
                return v;
            }
            c = (v >> (s - 1)) & 1;
            return std::rotr(v, static_cast<int>(s));
        }
    }

    // A load/store offset: immediate or a register shifted by an immediate.
    std::uint32_t offset(const Decoded &d) {
        if (d.imm_operand) return d.imm;
        std::uint32_t c = C();
        Decoded t = d;
        t.shift_by_reg = false;
        return shifter(t, c);
    }

    void exec_dataproc(const Decoded &d) {
        std::uint32_t a = 0;
        if (d.rn != NO_REG) {
            a = r[d.rn];
            if (d.rn == 15) {
                if (d.shift_by_reg) a += 4;
                if (d.pc_aligned) a &= ~3u;
            }
        }
        std::uint32_t c = C();
        const std::uint32_t b = shifter(d, c);
        if (d.shift_by_reg) internal();
        std::uint32_t res;
        std::uint32_t v = (cpsr >> 28) & 1;
        bool logical = false;
        auto add = [&](std::uint32_t x, std::uint32_t y, std::uint32_t cin) {
            const std::uint64_t t = std::uint64_t{x} + y + cin;
            const std::uint32_t r32 = static_cast<std::uint32_t>(t);
            c = static_cast<std::uint32_t>(t >> 32);
            v = ((~(x ^ y) & (x ^ r32)) >> 31) & 1;
            return r32;
        };
        switch (d.alu) {
        case 0: case 8: res = a & b; logical = true; break;
        case 1: case 9: res = a ^ b; logical = true; break;
        case 2: case 10: res = add(a, ~b, 1); break;
        case 3: res = add(b, ~a, 1); break;
        case 4: case 11: res = add(a, b, 0); break;
        case 5: res = add(a, b, C()); break;
        case 6: res = add(a, ~b, C()); break;
        case 7: res = add(b, ~a, C()); break;
        case 12: res = a | b; logical = true; break;
        case 13: res = b; logical = true; break;
        case 14: res = a & ~b; logical = true; break;
        default: res = ~b; logical = true; break;
        }
        (void)logical;
        if (d.rd == 15) {
            if (d.set_flags) {  // MOVS pc, lr and the like: CPSR <- SPSR
                if (bank != 0) write_cpsr(spsr[bank]);
                branch(res, FlowKind::ExceptionReturn);
            } else {
                const bool ret = d.alu == 13 && !d.imm_operand && d.rm == 14 && d.shift_imm == 0 && !d.shift_by_reg;
                branch(res, ret ? FlowKind::Return : FlowKind::Jump);
            }
            return;
        }
        if (d.set_flags) {
            cpsr = (cpsr & 0x0fffffff) | (res & PSR_N) | (res ? 0 : PSR_Z) | (c << 29) | (v << 28);
        }
        if (d.rd != NO_REG) W(d.rd, res);
    }

    void exec_mul(const Decoded &d) {
        const std::uint32_t rs = r[d.rs];
        std::uint32_t res = r[d.rm] * rs;
        if (d.accumulate) res += r[d.rn];
        internal(multiplier_cycles(rs, true) + (d.accumulate ? 1 : 0));
        W(d.rd, res);
        if (d.set_flags) set_nz(res);  // C and V: unchanged (ARMv4: C meaningless)
    }

    void exec_mull(const Decoded &d) {
        const std::uint32_t rs = r[d.rs], rm = r[d.rm];
        std::uint64_t res = d.signed_mul
            ? static_cast<std::uint64_t>(std::int64_t{static_cast<std::int32_t>(rm)} * static_cast<std::int32_t>(rs))
            : std::uint64_t{rm} * rs;
        if (d.accumulate) res += (std::uint64_t{r[d.rd]} << 32) | r[d.rn];
        internal(multiplier_cycles(rs, d.signed_mul) + (d.accumulate ? 2 : 1));
        W(d.rn, static_cast<std::uint32_t>(res));
        W(d.rd, static_cast<std::uint32_t>(res >> 32));
        if (d.set_flags)  // N and Z; C and V unchanged
            cpsr = (cpsr & ~(PSR_N | PSR_Z)) | (static_cast<std::uint32_t>(res >> 32) & PSR_N) | (res ? 0 : PSR_Z);
    }

    std::uint32_t psr_mask(std::uint8_t fields) const {
        std::uint32_t m = 0;
        if (fields & 1) m |= 0x000000ff;
        if (fields & 2) m |= 0x0000ff00;
        if (fields & 4) m |= 0x00ff0000;
        if (fields & 8) m |= 0xff000000;
        return m;
    }

    void exec_msr(const Decoded &d) {
        const std::uint32_t v = d.imm_operand ? d.imm : r[d.rm];
        std::uint32_t m = psr_mask(d.field_mask);
        if (d.spsr) {
            if (bank != 0) spsr[bank] = (spsr[bank] & ~m) | (v & m);
            return;
        }
        if ((cpsr & 0x1f) == 0x10) m &= 0xff000000;  // user mode: the flags only
        m &= 0xf00000ff & ~PSR_T;                     // (the state bit is not MSR's to change)
        write_cpsr((cpsr & ~m) | (v & m));
    }

    void exec_load(const Decoded &d) {
        std::uint32_t base = r[d.rn];
        if (d.rn == 15 && d.pc_aligned) base &= ~3u;
        const std::uint32_t off = offset(d);
        const std::uint32_t moved = d.up ? base + off : base - off;
        const std::uint32_t addr = d.pre ? moved : base;
        std::uint32_t v = load(addr, d.bytes, false, d.user);
        switch (d.bytes) {
        case 4: v = std::rotr(v, static_cast<int>(8 * (addr & 3))); break;  // the byte rotator
        case 2:
            if (addr & 1) v = d.sign_extend ? sext8(v >> 8) : std::rotr(v, 8);  // (unpredictable on v4: the rotator's result)
            else if (d.sign_extend) v = sext16(v);
            break;
        default:
            if (d.sign_extend) v = sext8(v);
        }
        if (d.writeback && d.rn != 15) W(d.rn, moved);  // (base updated, also on an abort)
        internal();
        if (aborted) return;
        if (d.rd == 15) {
            branch(v, d.rn == 13 && !d.pre ? FlowKind::Return : FlowKind::Jump);
            return;
        }
        W(d.rd, v);
    }

    void exec_store(const Decoded &d) {
        const std::uint32_t base = r[d.rn];
        const std::uint32_t off = offset(d);
        const std::uint32_t moved = d.up ? base + off : base - off;
        const std::uint32_t addr = d.pre ? moved : base;
        std::uint32_t v = r[d.rd];
        if (d.rd == 15) v += 4;  // (a stored r15 is the instruction's address + 12)
        store(addr, d.bytes, v, false, d.user);
        if (d.writeback && d.rn != 15) W(d.rn, moved);
        next_n = true;
    }

    // The user bank's r8..r14 seen from the current mode.
    std::uint32_t user_reg(unsigned i) const { return i < 8 || i == 15 ? r[i] : get_banked(0, i); }
    void set_user_reg(unsigned i, std::uint32_t v) { set_banked_reg(0, i, v); }

    void exec_block(const Decoded &d, bool load_) {
        const std::uint32_t base = r[d.rn];
        const BlockSpan b = block_span(d, base);  // (an empty list: r15, the base moves by 64)
        const std::uint32_t list = b.list, wb = b.writeback;
        std::uint32_t addr = b.addr;
        const bool pc_in = list & 0x8000;
        const bool user_bank = d.user && !(load_ && pc_in);
        bool seq = false;
        if (!load_) {
            const unsigned first = static_cast<unsigned>(std::countr_zero(list));
            for (unsigned i = 0; i < 16; ++i) {
                if (!(list & (1u << i))) continue;
                std::uint32_t v = user_bank ? user_reg(i) : r[i];
                if (i == 15) v += 4;
                // (the base is written back after the first transfer: a base stored later is the new one)
                if (i == d.rn && d.writeback && i != first) v = wb;
                store(addr, 4, v, seq, false);
                seq = true;
                addr += 4;
            }
            if (d.writeback) W(d.rn, wb);
            next_n = true;
            return;
        }
        const std::uint32_t orig = base;
        if (d.writeback) W(d.rn, wb);
        std::uint32_t new_pc = 0;
        bool stopped = false;  // an abort: no register written after it
        for (unsigned i = 0; i < 16; ++i) {
            if (!(list & (1u << i))) continue;
            std::uint32_t v = load(addr, 4, seq);
            seq = true;
            addr += 4;
            if (aborted) stopped = true;
            if (stopped) continue;
            if (i == 15) new_pc = v;
            else if (user_bank) set_user_reg(i, v);
            else W(i, v);
        }
        internal();
        if (stopped) {
            if (d.reg_list & (1u << d.rn)) W(d.rn, d.writeback ? wb : orig);
            return;
        }
        if (pc_in) {
            FlowKind k = d.rn == 13 ? FlowKind::Return : FlowKind::Jump;
            if (d.user) {  // LDM ... {pc}^: CPSR <- SPSR
                if (bank != 0) write_cpsr(spsr[bank]);
                k = FlowKind::ExceptionReturn;
            }
            branch(new_pc, k);
        }
    }

    void exec_swap(const Decoded &d) {
        const std::uint32_t addr = r[d.rn];
        const std::uint32_t src = r[d.rm];
        std::uint32_t v = load(addr, d.bytes, false, false, true);
        if (!aborted) store(addr, d.bytes, d.bytes == 4 ? src : src & 0xff, false, false, true);
        internal();
        if (aborted) return;
        if (d.bytes == 4) v = std::rotr(v, static_cast<int>(8 * (addr & 3)));
        W(d.rd, v);
    }

    void exec_bx(const Decoded &d) {
        const std::uint32_t t = r[d.rm];
        if (t & 1) cpsr |= PSR_T;
        else cpsr &= ~PSR_T;
        branch(t, d.rm == 14 ? FlowKind::Return : FlowKind::Jump);
    }

    void execute(const Decoded &d) {
        switch (d.op) {
        case Op::DataProc: exec_dataproc(d); break;
        case Op::Load: exec_load(d); break;
        case Op::Store: exec_store(d); break;
        case Op::Branch:
            if (d.link) W(14, pc + 4);
            branch(d.target, d.link ? FlowKind::Call : FlowKind::Jump);
            break;
        case Op::LoadMultiple: exec_block(d, true); break;
        case Op::StoreMultiple: exec_block(d, false); break;
        case Op::Mul: exec_mul(d); break;
        case Op::MulLong: exec_mull(d); break;
        case Op::Mrs: W(d.rd, d.spsr ? (bank != 0 ? spsr[bank] : cpsr) : cpsr); break;
        case Op::Msr: exec_msr(d); break;
        case Op::Swap: exec_swap(d); break;
        case Op::BranchExchange: exec_bx(d); break;
        case Op::ThumbBlHigh: W(14, r[15] + d.imm); break;
        case Op::ThumbBlLow: {
            const std::uint32_t to = r[14] + d.imm;
            W(14, (pc + 2) | 1);
            branch(to, FlowKind::Call);
            break;
        }
        case Op::Swi:
            branched = true;
            enter(Exception::Swi, pc + width(), pc, insn_start >> 16);
            next_pc = pc;
            break;
        case Op::Undefined:
            branched = true;
            internal();
            enter(Exception::Undefined, pc + width(), pc, insn_start >> 16);
            next_pc = pc;
            break;
        }
    }

    // The prefetch of the slot's instruction at pc: its costs looked up again and kept with the
    // slot, or, where the timing costs each access itself, asked for now (the slot then keeps
    // none, so that every run of it comes here).
    [[gnu::noinline]] std::uint32_t fetch_cost(Slot *s, unsigned w) {
        const std::uint32_t fs = table_cost(pc + 2 * w, w, true, false), fn = table_cost(pc + 2 * w, w, false, false);
        if (!fs || !fn || timed_page[pc >> PAGE_BITS]) return timed_cost(pc + 2 * w, w, !next_n, false);
        s->fetch_s = fs;
        s->fetch_n = fn;
        s->fetch_epoch = epoch;
        return next_n ? fn : fs;
    }

    // The instruction at pc as the cache's line holds it, when that differs from memory's.
    [[gnu::noinline]] Slot *line_code(Slot *s, unsigned w) {
        std::uint32_t at = 0;
        const MemPage *line = copy_of(pc, at);
        if (!line) return s;
        std::uint32_t v = 0;
        std::memcpy(&v, line->host + (at & line->mask), w);
        if (v == read_code(pc, w)) return s;
        make_slot(scratch, v);
        return &scratch;
    }

    // One instruction at pc (its condition checked), then a data abort's entry.
    void step_insn(Slot *s) {
        const unsigned w = s->d.thumb ? 2 : 4;
        insn_start = cq;
        // (the prefetch of pc + 2L, its costs kept with the slot; where the timing costs each
        // access, a cache's line may hold other code than memory)
        if (s->fetch_epoch == epoch) [[likely]] {
            cq += next_n ? s->fetch_n : s->fetch_s;
        } else {
            cq += fetch_cost(s, w);
            if (timed_page[pc >> PAGE_BITS] && s != &scratch) [[unlikely]] s = line_code(s, w);
        }
        const Decoded &d = s->d;
        next_n = false;
        ++insns;
        if (!((CONDITIONS[d.cond] >> (cpsr >> 28)) & 1)) {
            pc += w;
            return;
        }
        r[15] = pc + 2 * w;
        next_pc = pc + w;
        s->fn(*this, d);
        if (aborted) {  // the entry, three cycles (TRM, Texc): the next one's prefetch, the refill
            const std::uint32_t at = pc;
            aborted = false;
            pc = at + w;
            prefetch();
            enter(Exception::DataAbort, at + 8, at, insn_start >> 16);
            return;
        }
        pc = next_pc;
    }

    // ---------------------------------------------------------------------------------------------
    // Software delay loops
    // ---------------------------------------------------------------------------------------------
    // A volatile counter counted down in memory (core/arm7tdmi/loops.h; all six instructions in
    // one decoded page). Its iterations are alike: where two consecutive ones cost the same and
    // nothing can look in (no observer, no interrupt that could be taken, the counter in plain RAM
    // costed by the tables), whole iterations are skipped at once, leaving what running them
    // would: the counter, rt, the flags, the cycles and the instruction count. The last ones run,
    // so the loop's exit is an ordinary one.

    // `d`, the instruction at pc, is a BNE closing such a loop (its five read from the page).
    bool delay_shape(const Decoded &d) const { return loop_shape(d, DELAY_LOOP_LENGTH, is_delay_loop); }

    // `d`, the instruction at pc, closes a loop of n instructions in its page that `shape` takes.
    bool loop_shape(const Decoded &d, unsigned n, bool (*shape)(std::span<const Decoded>, std::uint32_t)) const {
        const std::uint32_t head = pc - 4 * (n - 1);
        if (d.op != Op::Branch || d.target != head || (head >> CODE_BITS) != (pc >> CODE_BITS)) return false;
        Decoded in[DELAY_LOOP_LENGTH];
        for (unsigned i = 0; i + 1 < n; ++i) in[i] = decode(read_code(head + 4 * i, 4), head + 4 * i, false);
        in[n - 1] = d;
        return shape({in, n}, head);
    }

    // A loop's closing branch: the branch, then a look at the boundary it leads to (`hit`:
    // skip_delay's or skip_poll's).
    // (a polling loop whose reads the Bus would not promise lately looks again only now and
    // then: its iterations are not measured in between)
    template <bool Impl::*hit>
    static void loop_branch(Impl &m, const Decoded &d) {
        Slot &s = slot_of(d);
        m.branch(d.target, FlowKind::Jump);
        if (m.fast_forward && !(s.poll_wait && --s.poll_wait)) {
            m.*hit = true;
            m.event_q = 0;
        }
    }

    // At the head of a loop of `n` instructions, its branch back just taken: the iteration that
    // ended now measured (its cost `d`), and the loop's slots when it was one whole iteration
    // costing what the one before it cost, and nothing could tell iterations skipped (no
    // observer, no interrupt that could be taken, no breakpoint, code costed by the tables:
    // fetches reach head + 4n + 4; pages costed one access at a time keep state the tables do
    // not); else nullptr.
    Slot *steady_loop(unsigned n, std::uint64_t &d) {
        const std::uint32_t head = pc;
        const bool whole = head == delay_head && insns - delay_insns == n && epoch == delay_epoch;
        d = cq - delay_cq;
        const bool steady = whole && delay_known && d == delay_d && d;
        delay_known = whole;
        delay_d = d;
        delay_head = head;
        delay_cq = cq;
        delay_insns = insns;
        delay_epoch = epoch;
        if (!steady || thumb() || slow_all || capture || flow_cb || cur_key != (head >> CODE_BITS) << 1) return nullptr;
        if ((irq_line && !(cpsr & PSR_I)) || (fiq_line && !(cpsr & PSR_F))) return nullptr;
        if (timed_page[head >> PAGE_BITS] || timed_page[(head + 4 * n + 4) >> PAGE_BITS]) return nullptr;
        if (cq >= limit_q) return nullptr;
        Slot *s = &cur_slots[(head & ((1u << CODE_BITS) - 1)) >> 2];
        for (unsigned i = 0; i < n; ++i)
            if (!s[i].ready || s[i].bp) return nullptr;
        return s;
    }
    // The address a loop's load (`ld`: an immediate offset, pre-indexed) reads.
    std::uint32_t load_address(const Decoded &ld) const { return loop_address(ld, r[ld.rn]); }
    // m iterations of n instructions, d each, done at once.
    void skipped(std::uint64_t m, std::uint64_t d, unsigned n) {
        cq += m * d;
        insns += n * m;
        delay_cq = cq;
        delay_insns = insns;
    }

    // At the head of a delay loop, its BNE just taken, at a boundary where the run goes on.
    [[gnu::noinline]] void skip_delay() {
        delay_hit = false;
        std::uint64_t d = 0;
        const Slot *s = steady_loop(DELAY_LOOP_LENGTH, d);
        if (!s || s[DELAY_LOOP_LENGTH - 1].loop != Slot::DELAY_LOOP) return;
        const Decoded &ld = s[0].d;
        const std::uint32_t a = load_address(ld);
        const MemPage &p = mem[a >> PAGE_BITS];
        if ((a & 3) || (p.flags & (FAST_READ | FAST_WRITE)) != (FAST_READ | FAST_WRITE)) return;
        if (p.code[(a & p.mask) >> CODE_BITS] || a - wr_lo < wr_len || a - ww_lo < ww_len) return;
        std::uint8_t *h = p.host + (a & p.mask);
        std::uint32_t c;
        std::memcpy(&c, h, 4);
        if (c != r[ld.rd]) return;  // (the counter is what the iteration just loaded, not 0)
        // m iterations, each leaving the counter non-zero and ending before the limit
        const std::uint64_t m = std::min<std::uint64_t>(c - 1u, (limit_q - cq - 1) / d);
        if (!m) return;
        const std::uint32_t v = c - static_cast<std::uint32_t>(m);
        std::memcpy(h, &v, 4);
        r[ld.rd] = v;
        cpsr = (cpsr & ~(PSR_N | PSR_Z | PSR_C | PSR_V)) | (v & PSR_N) | PSR_C;  // (cmp v, #0; v is not 0)
        skipped(m, d, DELAY_LOOP_LENGTH);
    }

    // ---------------------------------------------------------------------------------------------
    // Polling loops
    // ---------------------------------------------------------------------------------------------
    // Waiting for a register's bit (core/arm7tdmi/loops.h; all three instructions in one decoded
    // page). Its iterations are alike while the register reads the same. Where the load goes to
    // the Bus, which promises that reading it again gives the same and changes nothing before
    // some cycle (Bus::steady_until), the iterations ending before then are skipped at once:
    // registers and flags are what each of them leaves, the cycles and the instruction count go
    // on, and the Bus is told the cycle of the last read left out.

    // `d`, the instruction at pc, is the branch closing such a loop.
    bool poll_shape(const Decoded &d) const { return loop_shape(d, POLL_LOOP_LENGTH, is_poll_loop); }

    // At the head of a polling loop, its branch just taken, at a boundary where the run goes on.
    [[gnu::noinline]] void skip_poll() {
        poll_hit = false;
        std::uint64_t d = 0;
        Slot *s = steady_loop(POLL_LOOP_LENGTH, d);
        if (!s || s[POLL_LOOP_LENGTH - 1].loop != Slot::POLL_LOOP) return;
        const Decoded &ld = s[0].d;
        const std::uint32_t a = load_address(ld);
        // (the Bus's: no memory, no page costed one access at a time, not watched; its read the
        // last one the Bus answered, in the iteration just ended)
        if ((a & (ld.bytes - 1u)) || (page_of(a).flags & HOST_READ) || timed_page[a >> PAGE_BITS]) return;
        if (a - wr_lo < wr_len || bus_read_q + d < cq) return;
        const BusAccess acc{a, ld.bytes, false, false, false, privileged(false), false};
        const std::uint64_t until = bus.steady_until(acc);
        if (!until) {  // (a timer's count, a register watched: asked again in a while)
            s[POLL_LOOP_LENGTH - 1].poll_wait = POLL_WAIT;
            return;
        }
        const std::uint64_t until_q = until >= (1ull << 48) ? ~0ull : until << 16;
        if (until_q <= cq) return;
        // m iterations, each ending by then and before the limit; their reads at the place in
        // the iteration of the one just made
        const std::uint64_t m = std::min((until_q - cq) / d, (limit_q - cq - 1) / d);
        if (!m) return;
        bus_read_q += m * d;
        bus.skipped_reads(acc, bus_read_q >> 16);
        skipped(m, d, POLL_LOOP_LENGTH);
    }

    // At an instruction boundary: a stop, or an interrupt to enter (FIQ first).
    enum class Boundary { Go, Stop, Entered };
    Boundary boundary(StopReason &why) {
        if (cq >= limit_q) {
            why = StopReason::Limit;
            return Boundary::Stop;
        }
        if (stop_req) {
            stop_req = false;
            update_event();
            why = StopReason::Requested;
            return Boundary::Stop;
        }
        if (watch_stop) {
            watch_stop = false;
            update_event();
            why = StopReason::Watchpoint;
            return Boundary::Stop;
        }
        if (fiq_line && !(cpsr & PSR_F) && fiq_seen_q <= cq) {
            interrupt(Exception::Fiq);
            return Boundary::Entered;
        }
        if (irq_line && !(cpsr & PSR_I) && irq_seen_q <= cq) {
            interrupt(Exception::Irq);
            return Boundary::Entered;
        }
        update_event();
        return Boundary::Go;
    }

    // The entry replaces the instruction at pc: its prefetch cycle, then the refill at the
    // vector (TRM, Interrupt latencies: Texc, three cycles). The link: the next instruction + 4.
    void interrupt(Exception k) {
        const std::uint64_t at = now();
        prefetch();
        enter(k, pc + 4, pc, at);
    }

    void prefetch_abort() {
        const std::uint64_t at = now();
        prefetch();
        enter(Exception::PrefetchAbort, pc + 4, pc, at);
    }

    template <bool single>
    StopReason run() {
        check_timing();
        update_event();
        StopReason why = StopReason::Limit;
        bool first = true;
        const std::uint32_t skip = skip_bp;  // (the host dealt with the breakpoint there already)
        skip_bp = 1;
        delay_hit = false;  // (delay and polling loops are measured afresh in each run)
        poll_hit = false;
        delay_head = 1;
        for (;;) {
            if (cq >= event_q) {
                const Boundary b = boundary(why);
                if (b == Boundary::Stop) break;
                if (b == Boundary::Entered) {
                    if constexpr (single) {
                        why = StopReason::Step;
                        break;
                    }
                    first = false;
                    continue;
                }
                if constexpr (!single) {
                    if (delay_hit) [[unlikely]] skip_delay();
                    if (poll_hit) [[unlikely]] skip_poll();
                }
            }
            Slot *s;
            if (((pc >> CODE_BITS) << 1 | ((cpsr >> 5) & 1)) == cur_key &&
                (s = &cur_slots[(pc & ((1u << CODE_BITS) - 1)) >> cur_shift])->ready) {
            } else {
                s = slot();
            }
            if (!s) {
                prefetch_abort();
                if constexpr (single) {
                    why = StopReason::Step;
                    break;
                }
                first = false;
                continue;
            }
            if (s->bp) [[unlikely]] {
                if (!(first && pc == skip)) {
                    why = StopReason::Breakpoint;
                    break;
                }
            }
            first = false;
            step_insn(s);
            if (any_dropped) [[unlikely]] {  // (code the instruction rewrote)
                dropped.clear();
                any_dropped = false;
            }
            if constexpr (single) {
                why = StopReason::Step;
                break;
            }
        }
        dropped.clear();
        any_dropped = false;
        return why;
    }

    void recount_watches() {
        std::uint32_t rlo = ~0u, rhi = 0, wlo = ~0u, whi = 0;
        for (const Watchpoint &w : watches) {
            if (w.end <= w.begin) continue;
            // (an access of up to 4 bytes starting below begin can reach it)
            const std::uint32_t lo = w.begin >= 3 ? w.begin - 3 : 0;
            if (w.on_read) rlo = std::min(rlo, lo), rhi = std::max(rhi, w.end);
            if (w.on_write) wlo = std::min(wlo, lo), whi = std::max(whi, w.end);
        }
        wr_lo = rlo;
        wr_len = rhi > rlo ? rhi - rlo : 0;
        ww_lo = wlo;
        ww_len = whi > wlo ? whi - wlo : 0;
        slow_all = capture != nullptr;
    }
};

// ---------------------------------------------------------------------------------------------
// Handlers: one per decoded instruction, the common data processing forms specialised
// ---------------------------------------------------------------------------------------------

namespace {

using Impl = Arm7tdmi::Impl;

// Data processing with Rd not PC: OP the ALU operation, S the flags, IMM an immediate operand
// (else a register shifted by an immediate; shifts by a register take the general path).
template <unsigned OP, bool S, bool IMM>
void dp(Impl &m, const Decoded &d) {
    constexpr bool logical = OP <= 1 || OP == 8 || OP == 9 || OP >= 12;
    constexpr bool no_rn = OP == 13 || OP == 15;
    constexpr bool test = OP >= 8 && OP <= 11;
    std::uint32_t c = (m.cpsr >> 29) & 1;
    std::uint32_t b;
    if constexpr (IMM) {
        b = d.imm;
        if (S && logical && d.rotate) c = d.imm >> 31;
    } else {
        b = shift_by_imm(m.r[d.rm], d.shift_type, d.shift_imm, c);
    }
    const std::uint32_t a = no_rn ? 0 : m.r[d.rn];
    std::uint32_t res, v = 0;
    auto add = [&](std::uint32_t x, std::uint32_t y, std::uint32_t cin) {
        const std::uint64_t t = std::uint64_t{x} + y + cin;
        const std::uint32_t r32 = static_cast<std::uint32_t>(t);
        if constexpr (S) {
            c = static_cast<std::uint32_t>(t >> 32);
            v = ((~(x ^ y) & (x ^ r32)) >> 31) & 1;
        }
        return r32;
    };
    const std::uint32_t cin = (m.cpsr >> 29) & 1;
    if constexpr (OP == 0 || OP == 8) res = a & b;
    else if constexpr (OP == 1 || OP == 9) res = a ^ b;
    else if constexpr (OP == 2 || OP == 10) res = add(a, ~b, 1);
    else if constexpr (OP == 3) res = add(b, ~a, 1);
    else if constexpr (OP == 4 || OP == 11) res = add(a, b, 0);
    else if constexpr (OP == 5) res = add(a, b, cin);
    else if constexpr (OP == 6) res = add(a, ~b, cin);
    else if constexpr (OP == 7) res = add(b, ~a, cin);
    else if constexpr (OP == 12) res = a | b;
    else if constexpr (OP == 13) res = b;
    else if constexpr (OP == 14) res = a & ~b;
    else res = ~b;
    if constexpr (S) {
        if constexpr (logical)
            m.cpsr = (m.cpsr & 0x1fffffff) | (res & PSR_N) | (res ? 0 : PSR_Z) | (c << 29);
        else
            m.cpsr = (m.cpsr & 0x0fffffff) | (res & PSR_N) | (res ? 0 : PSR_Z) | (c << 29) | (v << 28);
    }
    if constexpr (!test) m.W(d.rd, res);
}

template <bool S, bool IMM, std::size_t... OP>
constexpr std::array<Impl::Handler, 16> dp_row(std::index_sequence<OP...>) {
    return {&dp<OP, S, IMM>...};
}
const std::array<Impl::Handler, 16> DP[2][2] = {
    {dp_row<false, false>(std::make_index_sequence<16>{}), dp_row<false, true>(std::make_index_sequence<16>{})},
    {dp_row<true, false>(std::make_index_sequence<16>{}), dp_row<true, true>(std::make_index_sequence<16>{})},
};

void h_dataproc(Impl &m, const Decoded &d) { m.exec_dataproc(d); }
void h_load(Impl &m, const Decoded &d) { m.exec_load(d); }
void h_store(Impl &m, const Decoded &d) { m.exec_store(d); }
void h_other(Impl &m, const Decoded &d) { m.execute(d); }

// A single transfer not to or from PC nor as user, with an immediate offset (IMM) or a
// register's (its shift applied): the same rules as exec_load/exec_store, fixed at decode.
// KIND: 0 word, 1 byte, 2 halfword, 3 signed byte, 4 signed halfword; PRE, WB: indexing.
template <bool LOAD, unsigned KIND, bool IMM, bool PRE, bool WB>
void xfer(Impl &m, const Decoded &d) {
    constexpr unsigned bytes = KIND == 0 ? 4 : (KIND == 1 || KIND == 3) ? 1 : 2;
    std::uint32_t base = m.r[d.rn];
    if constexpr (LOAD && IMM) {
        if (d.pc_aligned) base &= ~3u;
    }
    std::uint32_t off;
    if constexpr (IMM) {
        off = d.imm;
    } else {
        std::uint32_t c = (m.cpsr >> 29) & 1;
        off = shift_by_imm(m.r[d.rm], d.shift_type, d.shift_imm, c);
    }
    const std::uint32_t moved = d.up ? base + off : base - off;
    const std::uint32_t addr = PRE ? moved : base;
    if constexpr (LOAD) {
        std::uint32_t v = m.load(addr, bytes, false);
        if constexpr (KIND == 0) v = std::rotr(v, static_cast<int>(8 * (addr & 3)));
        else if constexpr (KIND == 2) v = (addr & 1) ? std::rotr(v, 8) : v;
        else if constexpr (KIND == 3) v = sext8(v);
        else if constexpr (KIND == 4) v = (addr & 1) ? sext8(v >> 8) : sext16(v);
        if constexpr (WB) {
            if (d.rn != 15) m.W(d.rn, moved);
        }
        m.internal();
        if (m.aborted) return;
        m.W(d.rd, v);
    } else {
        m.store(addr, bytes, m.r[d.rd], false);
        if constexpr (WB) {
            if (d.rn != 15) m.W(d.rn, moved);
        }
        m.next_n = true;
    }
}

template <bool LOAD, unsigned KIND>
constexpr std::array<Impl::Handler, 8> xfer_row() {
    return {&xfer<LOAD, KIND, false, false, false>, &xfer<LOAD, KIND, false, false, true>,
            &xfer<LOAD, KIND, false, true, false>,  &xfer<LOAD, KIND, false, true, true>,
            &xfer<LOAD, KIND, true, false, false>,  &xfer<LOAD, KIND, true, false, true>,
            &xfer<LOAD, KIND, true, true, false>,   &xfer<LOAD, KIND, true, true, true>};
}
const std::array<Impl::Handler, 8> XFER[2][5] = {
    {xfer_row<false, 0>(), xfer_row<false, 1>(), xfer_row<false, 2>(), xfer_row<false, 3>(), xfer_row<false, 4>()},
    {xfer_row<true, 0>(), xfer_row<true, 1>(), xfer_row<true, 2>(), xfer_row<true, 3>(), xfer_row<true, 4>()},
};

Impl::Handler transfer_handler(const Decoded &d, Impl::Handler general) {
    if (d.rd == 15 || d.user || (!d.imm_operand && d.rm == 15)) return general;
    const unsigned kind = d.bytes == 4 ? 0 : d.bytes == 1 ? (d.sign_extend ? 3 : 1) : (d.sign_extend ? 4 : 2);
    return XFER[d.op == Op::Load][kind][(d.imm_operand ? 4 : 0) | (d.pre ? 2 : 0) | (d.writeback ? 1 : 0)];
}

void h_branch(Impl &m, const Decoded &d) {
    if (d.link) m.W(14, m.pc + 4);
    m.branch(d.target, d.link ? FlowKind::Call : FlowKind::Jump);
}
static_assert(std::is_standard_layout_v<Impl::Slot> && offsetof(Impl::Slot, d) == 0);
static_assert(sizeof(Impl::Slot) <= 88, "a slot in as few cache lines as it was");

}  // namespace

Impl::Handler Arm7tdmi::Impl::handler(const Decoded &d) {
    switch (d.op) {
    case Op::DataProc:
        if (d.rd == 15 || d.pc_aligned || d.shift_by_reg || (d.rn == 15 && !d.imm_operand)) return h_dataproc;
        return DP[d.set_flags][d.imm_operand][d.alu];
    case Op::Load: return transfer_handler(d, h_load);
    case Op::Store: return transfer_handler(d, h_store);
    case Op::Branch: return h_branch;
    default: return h_other;
    }
}

// ---------------------------------------------------------------------------------------------
// The interface
// ---------------------------------------------------------------------------------------------

Arm7tdmi::Arm7tdmi(Bus &bus, const MemoryTiming *timing) : impl_(std::make_unique<Impl>(bus, timing)) {}
Arm7tdmi::~Arm7tdmi() = default;

void Arm7tdmi::set_timing(const MemoryTiming *timing) {
    impl_->timing = timing ? timing : &impl_->zero;
    impl_->timing_gen = ~0ull;
    impl_->check_timing();
}

void Arm7tdmi::map_memory(std::uint32_t base, std::uint32_t span, std::uint8_t *host, std::uint32_t host_size, bool writable) {
    Impl &m = *impl_;
    if (span == 0) return;
    constexpr std::uint32_t cell = 1u << CELL_BITS;
    const bool repeats = span > host_size;
    if (host_size == 0 || (host_size | base | span) % cell || std::uint64_t{base} + span > (1ull << 32) ||
        (repeats && ((host_size & (host_size - 1)) || base % std::min(host_size, 1u << PAGE_BITS))))
        throw std::invalid_argument("Arm7tdmi::map_memory: " + hex32(host_size) + " bytes at " + hex32(base) + " over " +
                                    hex32(span) + ": sizes and addresses in 4 KB, and a memory repeated over its span " +
                                    "a power of two in size with the base aligned to it (to 64 KB at most)");
    auto &mk = m.marks[host];
    if (!mk || mk->size() < (host_size >> CODE_BITS)) {
        if (mk) m.old_marks.push_back(mk);
        mk = std::make_shared<std::vector<std::uint8_t>>(host_size >> CODE_BITS, 0);
    }
    // (a region mapped again keeps its number: the host may map and unmap a memory often)
    std::size_t i = 0;
    while (i < m.regions.size() && !(m.regions[i].base == base && m.regions[i].host == host &&
                                     m.regions[i].size == host_size && m.regions[i].writable == writable && m.regions[i].marks == mk->data()))
        ++i;
    if (i == m.regions.size()) {
        if (i == 0xffff) throw std::length_error("Arm7tdmi::map_memory: too many memories");
        m.regions.push_back({base, host, host_size, writable, mk->data()});
    }
    const auto r = static_cast<std::uint16_t>(i + 1);
    m.remap(base, span, [&](std::uint32_t c) {
        m.cell_region[c] = r;
        m.cell_slow[c] = false;
    });
}

void Arm7tdmi::set_slow_reads(std::uint32_t base, std::uint32_t span, bool slow) {
    Impl &m = *impl_;
    if (span == 0) return;
    m.remap(base, span, [&](std::uint32_t c) { m.cell_slow[c] = slow; });
}

void Arm7tdmi::unmap(std::uint32_t base, std::uint32_t span) {
    Impl &m = *impl_;
    if (span == 0) return;
    m.remap(base, span, [&](std::uint32_t c) {
        m.cell_region[c] = 0;
        m.cell_slow[c] = false;
    });
}

void Arm7tdmi::invalidate(std::uint32_t addr, std::uint32_t len) {
    Impl &m = *impl_;
    if (len == 0) return;
    const std::uint64_t end = std::uint64_t{addr} + len;
    for (std::uint64_t a = addr & ~((1u << CODE_BITS) - 1); a < end; a += 1u << CODE_BITS) {
        const Impl::MemPage &p = m.page_of(static_cast<std::uint32_t>(a));
        if (!p.code) continue;
        std::uint8_t &mk = p.code[(static_cast<std::uint32_t>(a) & p.mask) >> CODE_BITS];
        if (mk) m.drop_mark(&mk);
    }
}

void Arm7tdmi::invalidate_all() {
    impl_->drop_all();
}

void Arm7tdmi::reset() {
    Impl &m = *impl_;
    m.write_cpsr(PSR_RESET);
    m.pc = 0;
    m.next_n = true;
    m.aborted = false;
}

namespace {
// A cycle count in the counter's units (a limit beyond its range: no limit).
std::uint64_t limit_units(std::uint64_t cycles) { return cycles >= (1ull << 48) ? ~0ull : cycles << 16; }
}  // namespace

StopReason Arm7tdmi::run(std::uint64_t cycle_limit) {
    impl_->limit_q = limit_units(cycle_limit);
    return impl_->run<false>();
}

StopReason Arm7tdmi::step() {
    const std::uint64_t keep = impl_->limit_q;
    impl_->limit_q = ~0ull;
    const StopReason r = impl_->run<true>();
    impl_->limit_q = keep;
    impl_->update_event();
    return r;
}

void Arm7tdmi::set_limit(std::uint64_t cycle_limit) {
    impl_->limit_q = limit_units(cycle_limit);
    impl_->update_event();
}
std::uint64_t Arm7tdmi::limit() const { return impl_->limit_q == ~0ull ? ~0ull : impl_->limit_q >> 16; }
void Arm7tdmi::set_fast_forward(bool on) { impl_->fast_forward = on; }

void Arm7tdmi::request_stop() {
    impl_->stop_req = true;
    impl_->event_q = 0;
}
std::uint64_t Arm7tdmi::cycles() const { return impl_->now(); }
std::uint32_t Arm7tdmi::cycle_frac_q16() const { return static_cast<std::uint32_t>(impl_->cq & 0xffff); }
void Arm7tdmi::charge_fetch(std::uint32_t addr, unsigned bytes, bool sequential) {
    impl_->fetch_cycle(addr, bytes, sequential);
}
void Arm7tdmi::set_cycles(std::uint64_t c) {
    impl_->cq = c << 16;
    impl_->update_event();
}
std::uint64_t Arm7tdmi::instructions() const { return impl_->insns; }

void Arm7tdmi::set_irq(bool asserted) { set_irq(asserted, ~0ull); }
void Arm7tdmi::set_fiq(bool asserted) { set_fiq(asserted, ~0ull); }

namespace {
// An input asserted at `at` (cycles) is seen from `at` + the synchroniser's delay.
void line(Arm7tdmi::Impl &m, bool &level, std::uint64_t &seen_q, bool asserted, std::uint64_t at) {
    const std::uint64_t from = at >= m.cq >> 16 ? m.cq : at << 16;
    if (asserted && !level) seen_q = from + (std::uint64_t{m.sync} << 16);
    level = asserted;
    m.update_event();
}
}  // namespace

void Arm7tdmi::set_irq(bool asserted, std::uint64_t at) { line(*impl_, impl_->irq_line, impl_->irq_seen_q, asserted, at); }
void Arm7tdmi::set_fiq(bool asserted, std::uint64_t at) { line(*impl_, impl_->fiq_line, impl_->fiq_seen_q, asserted, at); }
void Arm7tdmi::set_sync_cycles(unsigned c) { impl_->sync = c; }

std::uint32_t Arm7tdmi::reg(unsigned r) const { return r == 15 ? impl_->pc : impl_->r[r & 15]; }
void Arm7tdmi::set_reg(unsigned r, std::uint32_t v) {
    Impl &m = *impl_;
    if ((r & 15) == 15) m.pc = v & ~(m.thumb() ? 1u : 3u);
    else m.r[r & 15] = v;
}
std::uint32_t Arm7tdmi::cpsr() const { return impl_->cpsr; }
void Arm7tdmi::set_cpsr(std::uint32_t v) { impl_->write_cpsr(v); }
std::uint32_t Arm7tdmi::spsr(Mode m) const {
    unsigned b = bank_of(static_cast<std::uint32_t>(m));
    return b ? impl_->spsr[b] : 0;
}
void Arm7tdmi::set_spsr(Mode m, std::uint32_t v) {
    unsigned b = bank_of(static_cast<std::uint32_t>(m));
    if (b) impl_->spsr[b] = v;
}
std::uint32_t Arm7tdmi::banked(Mode m, unsigned r) const { return impl_->get_banked(bank_of(static_cast<std::uint32_t>(m)), r & 15); }
void Arm7tdmi::set_banked(Mode m, unsigned r, std::uint32_t v) { impl_->set_banked_reg(bank_of(static_cast<std::uint32_t>(m)), r & 15, v); }

State Arm7tdmi::save() const {
    const Impl &m = *impl_;
    State s;
    for (unsigned i = 0; i < 15; ++i) s.r[i] = m.r[i];
    s.r[15] = m.pc;
    s.cpsr = m.cpsr;
    for (unsigned i = 0; i < 7; ++i) {
        s.usr_r8_14[i] = m.get_banked(0, 8 + i);
        s.fiq_r8_14[i] = m.get_banked(1, 8 + i);
    }
    std::uint32_t *pairs[4] = {s.irq_r13_14, s.svc_r13_14, s.abt_r13_14, s.und_r13_14};
    for (unsigned b = 2; b < 6; ++b) {
        pairs[b - 2][0] = m.get_banked(b, 13);
        pairs[b - 2][1] = m.get_banked(b, 14);
    }
    s.spsr_fiq = m.spsr[1];
    s.spsr_irq = m.spsr[2];
    s.spsr_svc = m.spsr[3];
    s.spsr_abt = m.spsr[4];
    s.spsr_und = m.spsr[5];
    s.cycles = m.cq >> 16;
    s.cycle_frac = static_cast<std::uint32_t>(m.cq & 0xffff);
    s.instructions = m.insns;
    s.irq_line = m.irq_line;
    s.fiq_line = m.fiq_line;
    s.irq_seen_at = m.irq_seen_q >> 16;
    s.fiq_seen_at = m.fiq_seen_q >> 16;
    s.irq_seen_frac = static_cast<std::uint32_t>(m.irq_seen_q & 0xffff);
    s.fiq_seen_frac = static_cast<std::uint32_t>(m.fiq_seen_q & 0xffff);
    s.next_fetch_n = m.next_n;
    return s;
}

void Arm7tdmi::load(const State &s) {
    Impl &m = *impl_;
    // Every bank from the state, then the current mode's view over it.
    m.cpsr = valid_mode(s.cpsr) ? s.cpsr : (s.cpsr & ~PSR_MODE) | 0x13;
    m.bank = bank_of(m.cpsr);
    for (unsigned i = 0; i < 5; ++i) {
        m.r8_12[0][i] = s.usr_r8_14[i];
        m.r8_12[1][i] = s.fiq_r8_14[i];
    }
    m.r13_14[0][0] = s.usr_r8_14[5];
    m.r13_14[0][1] = s.usr_r8_14[6];
    m.r13_14[1][0] = s.fiq_r8_14[5];
    m.r13_14[1][1] = s.fiq_r8_14[6];
    const std::uint32_t *pairs[4] = {s.irq_r13_14, s.svc_r13_14, s.abt_r13_14, s.und_r13_14};
    for (unsigned b = 2; b < 6; ++b) {
        m.r13_14[b][0] = pairs[b - 2][0];
        m.r13_14[b][1] = pairs[b - 2][1];
    }
    for (unsigned i = 0; i < 15; ++i) m.r[i] = s.r[i];  // (the current mode's view wins)
    m.pc = s.r[15];
    m.spsr[1] = s.spsr_fiq;
    m.spsr[2] = s.spsr_irq;
    m.spsr[3] = s.spsr_svc;
    m.spsr[4] = s.spsr_abt;
    m.spsr[5] = s.spsr_und;
    m.cq = (s.cycles << 16) | (s.cycle_frac & 0xffff);
    m.insns = s.instructions;
    m.irq_line = s.irq_line;
    m.fiq_line = s.fiq_line;
    m.irq_seen_q = (s.irq_seen_at << 16) | (s.irq_seen_frac & 0xffff);
    m.fiq_seen_q = (s.fiq_seen_at << 16) | (s.fiq_seen_frac & 0xffff);
    m.next_n = s.next_fetch_n;
    m.update_event();
}

// (the decoded slots at the address carry the mark: no code is decoded again)
void Arm7tdmi::add_breakpoint(std::uint32_t addr) {
    if (!impl_->is_bp(addr)) impl_->breakpoints.push_back(addr);
    impl_->mark_breakpoint(addr, true);
}
void Arm7tdmi::remove_breakpoint(std::uint32_t addr) {
    auto &b = impl_->breakpoints;
    b.erase(std::remove(b.begin(), b.end(), addr), b.end());
    impl_->mark_breakpoint(addr, false);
}
void Arm7tdmi::skip_breakpoint_once(std::uint32_t addr) { impl_->skip_bp = addr; }

void Arm7tdmi::clear_breakpoints() {
    for (std::uint32_t a : impl_->breakpoints) impl_->mark_breakpoint(a, false);
    impl_->breakpoints.clear();
}
void Arm7tdmi::set_watchpoints(std::span<const Watchpoint> w) {
    impl_->watches.assign(w.begin(), w.end());
    impl_->recount_watches();
}
void Arm7tdmi::set_watch_callback(std::function<bool(const BusAccess &, std::uint32_t)> fn) { impl_->watch_cb = std::move(fn); }
void Arm7tdmi::set_sp_callback(std::function<void(Mode, std::uint32_t)> fn) { impl_->sp_cb = std::move(fn); }
void Arm7tdmi::set_flow_callback(std::function<void(const FlowEvent &)> fn) { impl_->flow_cb = std::move(fn); }
void Arm7tdmi::set_exception_callback(std::function<void(const ExceptionEvent &)> fn) { impl_->exc_cb = std::move(fn); }

InjectResult Arm7tdmi::inject(std::uint32_t insn, bool thumb, DataCapture *capture) {
    Impl &m = *impl_;
    InjectResult res;
    const Decoded d = decode(insn, m.pc, thumb);
    if (d.op == Op::Swi || d.op == Op::Undefined) return res;  // (no exception in debug state)
    const std::uint32_t saved_t = m.cpsr & PSR_T;
    m.cpsr = thumb ? m.cpsr | PSR_T : m.cpsr & ~PSR_T;
    const std::uint64_t q0 = m.cq;
    m.capture = capture;
    m.recount_watches();
    const std::uint32_t at = m.pc;
    const unsigned w = thumb ? 2 : 4;
    m.r[15] = at + 2 * w;
    m.next_pc = at;
    m.branched = false;
    if ((CONDITIONS[d.cond] >> (m.cpsr >> 28)) & 1) m.execute(d);
    res.aborted = m.aborted;
    m.aborted = false;
    res.wrote_pc = m.branched;
    m.pc = m.next_pc;
    if (!res.wrote_pc && d.op != Op::BranchExchange) m.cpsr = (m.cpsr & ~PSR_T) | saved_t;
    m.capture = nullptr;
    m.recount_watches();
    if (capture) m.cq = q0;
    res.cycles = (m.cq - q0) >> 16;
    m.dropped.clear();
    return res;
}

}  // namespace vb::arm7
