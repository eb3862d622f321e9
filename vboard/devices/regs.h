// Small helpers for register blocks of 32-bit registers reached with 8-, 16- or 32-bit accesses
// (little-endian byte lanes).
#pragma once
#include <cstdint>
#include <string>

#include "core/bus.h"     // lane_mask
#include "core/format.h"  // hex32

namespace vb {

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

}  // namespace vb
