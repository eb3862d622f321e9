#include "core/memory.h"

#include <cstring>
#include <new>

namespace vb {

Memory::Region &Memory::add(std::uint32_t base, std::uint32_t size, std::uint8_t fill) {
    auto *p = static_cast<std::uint8_t *>(std::aligned_alloc(0x1000, size));
    if (!p) throw std::bad_alloc();
    buffers_.emplace_back(p);
    std::memset(p, fill, size);
    regions_.push_back({base, size, p});
    return regions_.back();
}

bool Memory::read(std::uint32_t addr, void *dst, std::size_t len) const {
    const std::uint8_t *p = at(addr, len);
    if (!p) return false;
    std::memcpy(dst, p, len);
    return true;
}

bool Memory::write(std::uint32_t addr, const void *src, std::size_t len) {
    std::uint8_t *p = at(addr, len);
    if (!p) return false;
    std::memcpy(p, src, len);
    return true;
}

}  // namespace vb
