// Virtual time of the board, in picoseconds since power-on.
#pragma once
#include <cstdint>

namespace vb {

using vtime = std::uint64_t;

constexpr vtime PS_PER_NS = 1000ULL;
constexpr vtime PS_PER_US = 1000ULL * PS_PER_NS;
constexpr vtime PS_PER_MS = 1000ULL * PS_PER_US;
constexpr vtime PS_PER_S = 1000ULL * PS_PER_MS;
constexpr vtime NEVER = ~0ULL;

constexpr vtime ns(std::uint64_t n) { return n * PS_PER_NS; }
constexpr vtime ms(std::uint64_t n) { return n * PS_PER_MS; }
constexpr vtime us(std::uint64_t n) { return n * PS_PER_US; }
constexpr vtime seconds(std::uint64_t n) { return n * PS_PER_S; }

// Duration of `cycles` periods of a clock of `hz`, rounded down to the picosecond.
constexpr vtime cycles_to_ps(std::uint64_t cycles, std::uint64_t hz) {
    return static_cast<vtime>((static_cast<unsigned __int128>(cycles) * PS_PER_S) / hz);
}
// Whole periods of a clock of `hz` that fit into `t`.
constexpr std::uint64_t ps_to_cycles(vtime t, std::uint64_t hz) {
    return static_cast<std::uint64_t>((static_cast<unsigned __int128>(t) * hz) / PS_PER_S);
}

}  // namespace vb
