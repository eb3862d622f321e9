#include "core/memory.h"

#include <cstring>

#include "core/zeroed.h"

namespace vb {

Memory::Region &Memory::add(std::uint32_t base, std::uint32_t size, std::uint8_t fill) {
    // (zeroed pages: most of the SDRAM is never written; a filled region is written whole)
    auto *p = static_cast<std::uint8_t *>(zeroed_pages(size, fill != 0));
    buffers_.emplace_back(p, Unmap{size});
    if (fill != 0) std::memset(p, fill, size);
    regions_.push_back({base, size, p});
    return regions_.back();
}

void Memory::Unmap::operator()(std::uint8_t *p) const { release_pages(p, size); }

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
