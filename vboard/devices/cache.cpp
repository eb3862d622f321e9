#include "devices/cache.h"

namespace vb {

Cache::Cache(Soc &soc, std::uint32_t base) : Device("cache"), base_(base) { soc.map(base, SIZE, *this); }

std::uint32_t *Cache::word(std::uint32_t addr, std::uint32_t &bits) {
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
    const unsigned shift = 8 * (addr & 3 & ~(size - 1));
    value = (*w >> shift) & lane_mask(size);
    return true;
}

bool Cache::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    std::uint32_t bits = 0;
    std::uint32_t *w = word(addr, bits);
    if (!w) return false;
    const unsigned shift = 8 * (addr & 3 & ~(size - 1));
    const std::uint32_t lanes = lane_mask(size) << shift;
    *w = ((*w & ~lanes) | ((value << shift) & lanes)) & bits;
    return true;
}

bool Cache::cacheable(std::uint32_t addr, std::uint32_t syscfg, std::uint32_t ncachbe0, std::uint32_t ncachbe1) {
    if (((syscfg >> 1) & 3) == 0) return false;                    // no cache
    if (addr >= 0x10000000 || (addr >= 0x01c00000 && addr < 0x02000000)) return false;  // not external memory
    for (std::uint32_t n : {ncachbe0, ncachbe1}) {
        const std::uint32_t start = (n & 0xffff) << 12, end = (n >> 16) << 12;
        if (addr >= start && addr < end) return false;
    }
    return true;
}

}  // namespace vb
