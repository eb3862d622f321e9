// A small deterministic generator (xorshift64*): the same seed gives the same numbers on every
// host, for the host-side programs that make up inputs (the soak ride, the fuzz replay).
#pragma once
#include <cstdint>

namespace vb {

struct Random {
    std::uint64_t s;  // never 0
    std::uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 0x2545f4914f6cdd1dULL;
    }
    // A number in [0, n); 0 when n is 0.
    std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
    bool chance(unsigned percent) { return below(100) < percent; }
};

}  // namespace vb
