// How the board writes numbers in its messages: addresses and register values as 0x%08x,
// virtual time as seconds.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/vtime.h"

namespace vb {

inline std::string hex32(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08x", v);
    return b;
}

// `t` in seconds with `decimals` (0 to 12) places, cut off, not rounded: "1.250000000 s".
inline std::string seconds_text(vtime t, unsigned decimals = 9) {
    if (decimals > 12) decimals = 12;
    vtime unit = PS_PER_S;
    for (unsigned i = 0; i < decimals; ++i) unit /= 10;
    char b[48];
    if (decimals == 0)
        std::snprintf(b, sizeof b, "%llu s", static_cast<unsigned long long>(t / PS_PER_S));
    else
        std::snprintf(b, sizeof b, "%llu.%0*llu s", static_cast<unsigned long long>(t / PS_PER_S),
                      static_cast<int>(decimals), static_cast<unsigned long long>((t % PS_PER_S) / unit));
    return b;
}

}  // namespace vb
