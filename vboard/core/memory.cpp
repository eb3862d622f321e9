#include "core/memory.h"

#include <cstring>
#include <new>

#include <sys/mman.h>

namespace vb {

Memory::Region &Memory::add(std::uint32_t base, std::uint32_t size, std::uint8_t fill) {
    // Pages of the system's: they come zeroed and take host memory only once touched (a board
    // is made for every test, and most of its SDRAM is never written).
    void *m = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) throw std::bad_alloc();
    auto *p = static_cast<std::uint8_t *>(m);
    buffers_.emplace_back(p, Unmap{size});
    if (fill != 0) std::memset(p, fill, size);
    regions_.push_back({base, size, p});
    return regions_.back();
}

void Memory::Unmap::operator()(std::uint8_t *p) const { ::munmap(p, size); }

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
