/*
 * Works out what an access of the core costs and which way holds a line. access() carries the
 * timing: it looks the address up in tags_, updates lru_, and adds the bank's figure from
 * MemCtlTiming to any wait for the write buffer. copy_at() repeats the lookup without changing
 * anything, to say where a hit's bytes lie. The register window works on the same tag and LRU
 * words, so what software writes there counts from the next lookup.
 */
#include "devices/cache.h"

#include "devices/memctl_timing.h"
#include "devices/sysctl.h"

namespace vb {

namespace {

constexpr std::uint64_t ONE = 1u << 16;  // one MCLK period in the timing's units

// The mode without a cache gives 4 too, but callers use the figure only once cacheable() has
// agreed.
unsigned ways_of(std::uint32_t syscfg) { return SysCtl::CM.get(syscfg) == SysCtl::CM_CACHE_4K ? 2 : 4; }

}  // namespace

Cache::Cache(Soc &soc, std::uint32_t base, std::uint32_t sets) : Device("cache"), soc_(soc), base_(base), sets_(sets) {
    soc.map(base, SIZE, *this);
}

std::uint32_t *Cache::word(std::uint32_t addr, std::uint32_t &bits) {
    // An address below base_ wraps to a huge offset, so the one comparison refuses both sides.
    const std::uint32_t off = addr - base_;
    if (off >= SIZE) return nullptr;
    const unsigned line = (off % SET_BYTES) / LINE_BYTES;
    const unsigned area = off / SET_BYTES;  // 0..3 the tags of a set, 4 the LRU
    bits = area < WAYS ? TAG_BITS : LRU_BITS;
    return area < WAYS ? &tags_[area][line] : &lru_[line];
}

bool Cache::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    std::uint32_t bits = 0;
    const std::uint32_t *w = word(addr, bits);
    if (!w) return false;
    // The address is aligned to the access size first: a halfword at offset 3 takes bits 31:16.
    const unsigned shift = 8 * (addr & 3 & ~(size - 1));
    value = (*w >> shift) & lane_mask(size);
    return true;
}

bool Cache::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    std::uint32_t bits = 0;
    std::uint32_t *w = word(addr, bits);
    if (!w) return false;
    const unsigned shift = 8 * (addr & 3 & ~(size - 1));
    // Other lanes keep their bits, and the mask then drops those the word lacks: 0xff written to a
    // tag's top byte reads back 0x8f.
    const std::uint32_t lanes = lane_mask(size) << shift;
    *w = ((*w & ~lanes) | ((value << shift) & lanes)) & bits;
    return true;
}

bool Cache::cacheable(std::uint32_t addr, std::uint32_t syscfg, std::uint32_t ncachbe0, std::uint32_t ncachbe1) {
    if (SysCtl::CM.get(syscfg) == SysCtl::CM_SRAM_8K) return false;  // no cache
    if (addr >= 0x10000000 || (addr >= 0x01c00000 && addr < 0x02000000)) return false;  // not external memory
    for (std::uint32_t n : {ncachbe0, ncachbe1}) {
        // 0x0c100c00 excludes 0x00c00000 up to, not including, 0x00c10000; equal halves exclude
        // nothing.
        const std::uint32_t start = (n & 0xffff) << 12, end = (n >> 16) << 12;
        if (addr >= start && addr < end) return false;
    }
    return true;
}

bool Cache::active(const Config &c) { return SysCtl::CM.get(c.syscfg) != SysCtl::CM_SRAM_8K || SysCtl::WE.in(c.syscfg); }

int Cache::lookup(std::uint32_t addr, unsigned ways) const {
    const unsigned line = (addr >> 4) % LINES;
    // Valid bit and tag are compared in one go, which works because stored tags have no other bits
    // set.
    const std::uint32_t want = VALID.mask() | (addr & TAG.mask());
    for (unsigned w = 0; w < ways; ++w)
        if (tags_[w][line] == want) return static_cast<int>(w);
    return -1;
}

// Rewrites only the bits on the way's own path; the other pair's bit stays. From 0, touching ways
// 0, 1, 2, 3 of four gives 3, 1, 4, 0.
void Cache::touch(unsigned line, unsigned way, unsigned ways) {
    std::uint32_t &t = lru_[line];
    if (way < 2) {
        t = (t & ~0x3u) | (ways > 2 ? 1u : 0u) | (way == 0 ? 2u : 0u);
    } else {
        t = (t & ~0x5u) | (way == 2 ? 4u : 0u);
    }
}

unsigned Cache::victim(unsigned line, unsigned ways) const {
    for (unsigned w = 0; w < ways; ++w)
        if (!VALID.in(tags_[w][line])) return w;
    const std::uint32_t t = lru_[line];
    // Bit 0 may be left over from the four-way mode, so with two ways it must not count.
    if (ways > 2 && (t & 1)) return (t & 4) ? 3 : 2;
    return (t & 2) ? 1 : 0;
}

bool Cache::copy_at(std::uint32_t addr, const Config &c, std::uint32_t &copy) const {
    if (!cacheable(addr, c.syscfg, c.ncachbe0, c.ncachbe1)) return false;
    const int w = lookup(addr, ways_of(c.syscfg));
    std::uint8_t probe;
    if (w < 0 || !soc_.read_memory(addr, &probe, 1)) return false;
    // Way 2 and address 0x0c000815 give sets_ + 0x1000 + 0x15.
    copy = sets_ + static_cast<unsigned>(w) * SET_BYTES + (addr % SET_BYTES);
    return true;
}

// Entries finish in order, so the last one's time is when the buffer is empty.
std::uint64_t Cache::drain(std::uint64_t at) {
    if (!buffered_) return 0;
    const std::uint64_t last = drain_[buffered_ - 1];
    buffered_ = 0;
    return last > at ? last - at : 0;
}

// Example in whole periods, cost 5: stores at 10, 11, 12 and 13 finish at 15, 20, 25 and 30. A
// fifth at 14 waits 1 for the oldest, finishes at 35 and returns 2.
std::uint64_t Cache::buffer(std::uint64_t at, std::uint64_t cost) {
    unsigned done = 0;  // entries written out by now
    while (done < buffered_ && drain_[done] <= at) ++done;
    std::uint64_t wait = 0;
    if (buffered_ - done == WRITE_BUFFER) {  // full: the oldest goes first
        wait = drain_[done] - at;
        ++done;
    }
    for (unsigned i = done; i < buffered_; ++i) drain_[i - done] = drain_[i];
    buffered_ -= done;
    const std::uint64_t in = at + wait;
    // One transfer at a time: a new entry starts only after the one before it.
    const std::uint64_t start = buffered_ ? std::max(in, drain_[buffered_ - 1]) : in;
    drain_[buffered_++] = start + cost;
    return wait + ONE;
}

std::uint32_t Cache::access(std::uint32_t addr, unsigned bytes, bool sequential, bool write, std::uint64_t at,
                            const Config &c, const MemCtlTiming &t) {
    // Fixed point: a stolen share of 0x8000 makes each bus period cost 1.5.
    const std::uint64_t stretch = ONE + t.stolen_q16();
    const bool internal = t.bank_of(addr) == MemCtlTiming::IRAM_BANK;
    const bool cached = cacheable(addr, c.syscfg, c.ncachbe0, c.ncachbe1);
    const unsigned ways = ways_of(c.syscfg);
    const unsigned line = (addr >> 4) % LINES;
    std::uint64_t cost = 0;
    if (write) {
        if (cached) {
            const int w = lookup(addr, ways);
            if (w >= 0) touch(line, static_cast<unsigned>(w), ways);  // (the line takes the data; no allocate on a miss)
        }
        if (SysCtl::WE.in(c.syscfg) && !internal) {
            cost = buffer(at, t.access(addr, bytes, false, true) * stretch);
        } else {
            // Entries buffered before WE was cleared still go out first.
            cost = drain(at) + t.access(addr, bytes, sequential, true) * stretch;
        }
    } else if (cached) {
        const int w = lookup(addr, ways);
        if (w >= 0) {
            ++hits_;
            touch(line, static_cast<unsigned>(w), ways);
            cost = ONE;
        } else {
            ++misses_;
            const std::uint32_t first = addr & ~(LINE_BYTES - 1);
            // The victim must be picked before its tag is overwritten and touch() turns the LRU
            // bits away from it.
            const unsigned v = victim(line, ways);
            tags_[v][line] = VALID.mask() | (addr & TAG.mask());
            touch(line, v, ways);
            // The line's data into its way's set (memory only: the board's windows answer each
            // read themselves, copy_at).
            std::array<std::uint8_t, LINE_BYTES> data;
            // If no memory answers, the set keeps its old bytes under a valid tag; copy_at's probe
            // keeps reads off them.
            if (soc_.read_memory(first, data.data(), LINE_BYTES))
                soc_.write_memory(sets_ + v * SET_BYTES + line * LINE_BYTES, data.data(), LINE_BYTES);
            const std::uint64_t wait = drain(at);
            // With N = 8, S = 2, nothing stolen and an empty buffer, a miss costs 8 + 6 + 1 = 15
            // periods.
            const std::uint64_t fill = t.access(first, 4, false, false) + 3ull * t.access(first + 4, 4, true, false);
            cost = wait + fill * stretch + ONE;
        }
    } else {
        // An internal read does not need the external bus, so the buffer keeps its entries.
        cost = (internal ? 0 : drain(at)) + t.access(addr, bytes, sequential, false) * stretch;
    }
    return static_cast<std::uint32_t>(cost);
}

}  // namespace vb
