// The board's memories as host buffers, owned by the core: flash, RAM, the internal memory and
// the core's hidden megabyte (core/bus.h). Whichever engine runs the processor works on these
// bytes (Unicorn maps them, the interpreter reads and writes them directly), and so do the host's
// reads and writes, the state files and the bus masters.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace vb {

class Memory {
public:
    struct Region {
        std::uint32_t base = 0, size = 0;
        std::uint8_t *host = nullptr;  // page-aligned, `size` bytes
        bool contains(std::uint32_t addr, std::size_t len) const {
            return addr >= base && addr - base <= size && len <= size - (addr - base);
        }
    };

    // A region of `size` bytes (a multiple of 4 KB) at `base`, every byte `fill`.
    Region &add(std::uint32_t base, std::uint32_t size, std::uint8_t fill = 0);
    const std::vector<Region> &regions() const { return regions_; }

    // The host bytes of [addr, addr + len) when they lie in one region, else nullptr.
    std::uint8_t *at(std::uint32_t addr, std::size_t len) {
        for (Region &r : regions_)
            if (r.contains(addr, len)) return r.host + (addr - r.base);
        return nullptr;
    }
    const std::uint8_t *at(std::uint32_t addr, std::size_t len) const { return const_cast<Memory *>(this)->at(addr, len); }
    // Bytes across regions are refused (false, nothing moved).
    bool read(std::uint32_t addr, void *dst, std::size_t len) const;
    bool write(std::uint32_t addr, const void *src, std::size_t len);

private:
    struct Unmap {
        std::size_t size;
        void operator()(std::uint8_t *p) const;
    };
    std::vector<Region> regions_;
    std::vector<std::unique_ptr<std::uint8_t[], Unmap>> buffers_;
};

}  // namespace vb
