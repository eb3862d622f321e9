// Small helpers for register blocks of 32-bit registers reached with 8-, 16- or 32-bit accesses
// (little-endian byte lanes).
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vb {

inline std::uint32_t lane_mask(unsigned size) {
    return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
}
// The bytes of `reg` that an access of `size` at `addr` sees.
inline std::uint32_t lane_read(std::uint32_t reg, std::uint32_t addr, unsigned size) {
    return (reg >> (8 * (addr & 3))) & lane_mask(size);
}
// `reg` with the bytes that an access of `size` at `addr` writes replaced by `value`.
inline std::uint32_t lane_merge(std::uint32_t reg, std::uint32_t addr, unsigned size, std::uint32_t value) {
    unsigned sh = 8 * (addr & 3);
    std::uint32_t m = lane_mask(size) << sh;
    return (reg & ~m) | ((value << sh) & m);
}

inline std::string hex32(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

}  // namespace vb
