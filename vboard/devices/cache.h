// The cache's tag and LRU memory, where the chip maps them after its 8 KB of sets:
//   0x10002000..0x100027ff  tags of set 0     0x10003000..0x100037ff  tags of set 2
//   0x10002800..0x10002fff  tags of set 1     0x10003800..0x10003fff  tags of set 3
//   0x10004000..0x100047ff  LRU
// The cache is 4-way set associative with 16-byte lines: each set (2 KB) holds 128 lines, line i
// at bits 10:4 of the address, and each line has one tag word and the LRU one word, at a stride of
// 16 bytes (the words between repeat it). A tag word holds the line's address bits 27:11 in its
// bits 27:11 and the valid bit in bit 31; an LRU word the three bits of the line's pseudo-LRU tree
// in its bits 2:0. The other bits read 0. Software clears the tags (writes 0: invalid) before
// it turns the cache on, as the chip's documentation asks; it may read them back at any time.
//
// Which accesses the cache would take: SYSCFG's mode (devices/sysctl.h) and, outside the two
// non-cacheable regions of NCACHBE0 and NCACHBE1, the external memory (cacheable()).
//
// Not modelled: the cache's lines are not filled nor looked up (memory is read and written as
// with the cache off, at its uncached cost; the tags stay as software wrote them).
#pragma once
#include <array>
#include <cstdint>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class Cache : public Device {
public:
    // From the block's base: the tags of set n at n * SET_BYTES, the LRU bits at LRU.
    static constexpr std::uint32_t SET_BYTES = 0x800, LRU = 4 * SET_BYTES, SIZE = LRU + SET_BYTES;
    static constexpr unsigned WAYS = 4, LINES = 128, LINE_BYTES = 16;
    static constexpr std::uint32_t TAG_BITS = 0x8ffff800, LRU_BITS = 0x7;
    static constexpr Field VALID = bit(31), TAG{11, 17};

    // The tag and LRU memory at `base`.
    Cache(Soc &soc, std::uint32_t base);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    // (the tag memory keeps its contents across a reset: software clears it)
    void reset() override {}
    void state(StateIO &io) override { io(tags_, lru_); }

    std::uint32_t tag(unsigned way, unsigned line) const { return tags_[way][line]; }
    std::uint32_t lru(unsigned line) const { return lru_[line]; }

    // Whether the cache takes an access to `addr` with SYSCFG, NCACHBE0 and NCACHBE1 as given:
    // a cache mode on, external memory (not the chip's registers nor its internal memory), outside
    // both non-cacheable regions ([start, end) of 4 KB blocks: bits 15:0 start, 31:16 end).
    static bool cacheable(std::uint32_t addr, std::uint32_t syscfg, std::uint32_t ncachbe0, std::uint32_t ncachbe1);

private:
    std::uint32_t base_;
    std::uint32_t *word(std::uint32_t addr, std::uint32_t &bits);

    std::array<std::array<std::uint32_t, LINES>, WAYS> tags_{};
    std::array<std::uint32_t, LINES> lru_{};
};

}  // namespace vb
