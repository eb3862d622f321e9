// The S3C44B0X's unified cache and its write buffer, in front of the memory controller's banks.
//
// The cache is 4-way set associative with 16-byte lines; each set (way) is 2 KB, 128 lines, line
// i at address bits 10:4. SYSCFG's mode (devices/sysctl.h) gives it sets 0 and 1 (the 4 KB cache,
// two ways) or all four (the 8 KB cache). It takes code fetches and data accesses to the external
// memory (banks 0 to 7; not the chip's registers nor its internal memory) outside the two
// non-cacheable regions of NCACHBE0 and NCACHBE1 (cacheable()).
//   - A read looks the line up in the sets the mode gives. A hit answers in one clock, no wait
//     state, without the external bus (other masters' share does not stretch it). A miss fills
//     the whole line from the bank at the bank's timing, in address order from its first word:
//     one N word and three S words (on the 16-bit bank 0 or a 16-bit SDRAM each word is two
//     transfers, MemCtlTiming's figure), stretched by the other masters' share; the core then
//     reads the line in one more clock. (Nothing is forwarded before the line is in: the plain
//     fill.) The victim is the first invalid way, else the one the line's LRU bits point at.
//   - Write-through, no allocate on a write miss: a write hit updates the line, and every write
//     goes on to memory, through the write buffer when SYSCFG's WE is set.
//   - Replacement: per line a 3-bit pseudo-LRU tree, updated on every hit and fill. Bit 0 says
//     which pair the next victim is in (0: ways 0-1, 1: ways 2-3), bit 1 which way of the pair
//     0-1 (0: way 0), bit 2 which of 2-3 (0: way 2); an access points them away from its way.
//     (Fills of ways 0, 1, 2, 3 in turn leave way 0 the victim, as a true LRU would; the 4 KB
//     cache uses bit 1 alone.)
//
// The write buffer (SYSCFG WE): four entries, each one store of any width. A store to external
// memory or to the chip's registers that finds an entry free costs one clock; the buffer writes
// its entries out in order, each a non-sequential transfer at the bank's write timing, the first
// as soon as it enters. A store finding all four taken waits for the oldest to be written. A read
// that leaves the core (a cache miss, an uncached read, a register read) first waits for the
// buffer to empty, so reads see every earlier write in order. The chip's manual gives the depth;
// the drain's timing is our plainest reading of it. The data are in memory at the store (only its
// time is the buffer's).
//
// The tag and LRU memory, where the chip maps them after its 8 KB of sets (0x10002000 on the
// chip; the model takes its base from the machine), as offsets from there:
//   0x0000..0x07ff  tags of set 0     0x1000..0x17ff  tags of set 2
//   0x0800..0x0fff  tags of set 1     0x1800..0x1fff  tags of set 3
//   0x2000..0x27ff  LRU
// Each line has one tag word and one LRU word, at a stride of 16 bytes (the words between repeat
// it). A tag word holds the line's address bits 27:11 in its bits 27:11 and the valid bit in bit
// 31; an LRU word the three bits of the tree in its bits 2:0. The other bits read 0. These words
// are the cache's own state: the lookups compare with them, fills and hits write them, and
// software reads and writes them at any time (it clears the tags, writing 0: invalid, before it
// turns the cache on, as the chip's documentation asks; a tag written valid makes its line hit).
//
// The lines' data are the sets of the internal memory (devices/sysctl.h; at 0x10000000 on the
// chip, the model takes their base from the machine): way n's line i at set n's offset i * 16. A
// fill copies the line's 16 bytes from memory into its way; a read hit, data or code fetch,
// answers from the line (copy_at); a write hit goes to the line and on to memory. So what changes
// memory behind the cache (the host, the flash's command interface, another bus master) is not
// seen at a cached address until its line is filled again (its tag cleared, or replaced), as on
// the chip; and what software writes into a set is what a later hit there answers. Reads that a
// device answers, the board's windows (no memory behind the address) and the flash while its
// command interface answers reads (status, ID), are the device's, cached or not: the line holds
// their timing only (a fill copies memory, never a device's answers; on the chip such a line
// would hold the answers of its fill, which software keeps out of the cache with NCACHBE0/1).
//
// Timing and data need our ARM7TDMI (MemoryTiming::timed and copy_at, every access as it comes);
// the Unicorn engine keeps the uncached costs and reads memory, and the core says so once when
// the cache or the buffer comes on.
#pragma once
#include <array>
#include <cstdint>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class MemCtlTiming;

class Cache : public Device {
public:
    // From the block's base: the tags of set n at n * SET_BYTES, the LRU bits at LRU.
    static constexpr std::uint32_t SET_BYTES = 0x800, LRU = 4 * SET_BYTES, SIZE = LRU + SET_BYTES;
    static constexpr unsigned WAYS = 4, LINES = 128, LINE_BYTES = 16, WRITE_BUFFER = 4;
    static constexpr std::uint32_t TAG_BITS = 0x8ffff800, LRU_BITS = 0x7;
    static constexpr Field VALID = bit(31), TAG{11, 17};

    // The tag and LRU memory at `base`; the sets (the lines' data) at `sets`, SET_BYTES each.
    Cache(Soc &soc, std::uint32_t base, std::uint32_t sets);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    // The tag memory keeps its contents across a reset (software clears it); the write buffer
    // is emptied.
    void reset() override { buffered_ = 0; }
    void state(StateIO &io) override { io(tags_, lru_, drain_, buffered_); }

    std::uint32_t tag(unsigned way, unsigned line) const { return tags_[way][line]; }
    std::uint32_t lru(unsigned line) const { return lru_[line]; }
    // Reads that hit and that missed (filled a line), since the board was made.
    std::uint64_t hits() const { return hits_; }
    std::uint64_t misses() const { return misses_; }

    // SYSCFG, NCACHBE0 and NCACHBE1 as they stand (the timing keeps the cache told).
    struct Config {
        std::uint32_t syscfg = 0, ncachbe0 = 0, ncachbe1 = 0;
        bool operator==(const Config &) const = default;
    };

    // Whether the cache takes an access to `addr` with SYSCFG, NCACHBE0 and NCACHBE1 as given:
    // a cache mode on, external memory (not the chip's registers nor its internal memory), outside
    // both non-cacheable regions ([start, end) of 4 KB blocks: bits 15:0 start, 31:16 end).
    static bool cacheable(std::uint32_t addr, std::uint32_t syscfg, std::uint32_t ncachbe0, std::uint32_t ncachbe1);
    // Whether accesses anywhere go through the cache or the write buffer.
    static bool active(const Config &c);

    // One access of the core at `at` (1/65536 MCLK periods) with the cache and the buffer as
    // `c` has them; its cost in 1/65536 MCLK periods. The banks' figures come from `t`.
    std::uint32_t access(std::uint32_t addr, unsigned bytes, bool sequential, bool write, std::uint64_t at,
                         const Config &c, const MemCtlTiming &t);
    // Where the line holding `addr` keeps addr's byte in the sets (way * SET_BYTES + line * 16 +
    // addr bits 3:0 from their base), when `c` caches addr, a line holds it, and addr is memory
    // (an address of the board's windows is answered by its device, line or not).
    bool copy_at(std::uint32_t addr, const Config &c, std::uint32_t &copy) const;

private:
    Soc &soc_;
    std::uint32_t base_, sets_;
    std::uint32_t *word(std::uint32_t addr, std::uint32_t &bits);
    // The way holding `addr`'s line, or -1.
    int lookup(std::uint32_t addr, unsigned ways) const;
    void touch(unsigned line, unsigned way, unsigned ways);
    unsigned victim(unsigned line, unsigned ways) const;
    // Cycles (1/65536) from `at` until the write buffer is empty; it is then.
    std::uint64_t drain(std::uint64_t at);
    // A store of `cost` bus time into the buffer at `at`; what the core waits.
    std::uint64_t buffer(std::uint64_t at, std::uint64_t cost);

    std::array<std::array<std::uint32_t, LINES>, WAYS> tags_{};
    std::array<std::uint32_t, LINES> lru_{};
    // The write buffer: the times its entries are written out by, oldest first.
    std::array<std::uint64_t, WRITE_BUFFER> drain_{};
    unsigned buffered_ = 0;
    std::uint64_t hits_ = 0, misses_ = 0;
};

}  // namespace vb
