// Small helpers for the bus and the register blocks: the bits an access of a size carries, and
// the hex form of an address or value in reports.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace vb {

inline std::uint32_t lane_mask(unsigned size) {
    return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1;
}
inline std::string hex32(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

}  // namespace vb
