// How the board writes numbers in its messages: addresses and register values as 0x%08x, a
// field's value as short as it is (0x1f), virtual time as seconds; and text as one line.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/vtime.h"

namespace vb {

// `v` in hexadecimal after "0x", at least `digits` (0 to 16) digits: hex(0x1f) is "0x1f",
// hex(0x1f, 4) is "0x001f".
inline std::string hex(std::uint64_t v, unsigned digits = 0) {
    if (digits > 16) digits = 16;
    char b[24];
    std::snprintf(b, sizeof b, "0x%0*llx", static_cast<int>(digits), static_cast<unsigned long long>(v));
    return b;
}

// An address or a register's value: "0x01d2000c".
inline std::string hex32(std::uint32_t v) { return hex(v, 8); }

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

// `text` as one line: a newline, a tab or another control character in it (of a file name, an
// option's value, a file's contents) is written as its escape, \n or \x1b.
inline std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c >= 0x20 && c != 0x7f) {
            out += static_cast<char>(c);
            continue;
        }
        char b[8];
        if (c == '\n') std::snprintf(b, sizeof b, "\\n");
        else if (c == '\r') std::snprintf(b, sizeof b, "\\r");
        else if (c == '\t') std::snprintf(b, sizeof b, "\\t");
        else std::snprintf(b, sizeof b, "\\x%02x", c);
        out += b;
    }
    return out;
}

}  // namespace vb
