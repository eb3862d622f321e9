// Fuzz target: board state files. Two kinds of input:
//   - a state file ("VBSTATE..."; the seed: one the build saves of the firmware at its main
//     screen), whose length and checksum are made to fit before it is loaded, so that a mutation
//     reaches the sections rather than ending at the checksum;
//   - anything else: changes to the seed's sections, records of [section (1 byte, modulo their
//     number)] [offset (2 bytes, modulo the section's size)] [n (1 byte)] [n bytes], so that the
//     fuzzer spends its time on the values each part checks rather than on the file's framing.
// A state is refused with one StateError of one line, leaving the board as it was, or taken, and
// then the board runs on from it for two milliseconds of virtual time, which it must reach (or
// halt, reporting why).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/files.h"
#include "machine/board.h"
#include "machine/image.h"
#include "machine/snapshot.h"

#ifndef QARN_FUZZ_IMAGE
#error "QARN_FUZZ_IMAGE: the image the seed state was saved with"
#endif
#ifndef QARN_FUZZ_STATE
#error "QARN_FUZZ_STATE: the seed state"
#endif

namespace {

struct Fixture {
    std::unique_ptr<vb::Board> board = std::make_unique<vb::Board>();
    vb::StateSections seed;
    vb::vtime seed_time = 0;
    Fixture() {
        board->load(vb::Image::load_file(QARN_FUZZ_IMAGE));
        std::vector<std::uint8_t> bytes;
        std::string error;
        if (!vb::read_file(QARN_FUZZ_STATE, 64u << 20, bytes, error)) {
            std::fprintf(stderr, "fuzz_state: %s\n", error.c_str());
            std::abort();
        }
        vb::load_state_bytes(*board, bytes);
        seed = board->core().save_state();
        seed_time = board->now();
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

void one_line(const vb::StateError &e) {
    if (std::strchr(e.what(), '\n')) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    Fixture &f = fixture();
    vb::Board &board = *f.board;
    try {
        if (size >= 7 && std::memcmp(data, "VBSTATE", 7) == 0) {
            std::vector<std::uint8_t> bytes(data, data + size);
            vb::seal_state_bytes(bytes);
            vb::load_state_bytes(board, bytes);
        } else {
            vb::StateSections s = f.seed;
            for (std::size_t i = 0; i + 4 <= size;) {
                auto &bytes = s.list[data[i] % s.list.size()].second;
                const std::size_t at = bytes.empty() ? 0 : (data[i + 1] | data[i + 2] << 8) % bytes.size();
                const std::size_t n = std::min<std::size_t>(data[i + 3], size - i - 4);
                for (std::size_t k = 0; k < n && at + k < bytes.size(); ++k) bytes[at + k] = data[i + 4 + k];
                i += 4 + n;
            }
            board.core().load_state(s, f.seed_time);
        }
    } catch (const vb::StateError &e) {
        one_line(e);
        return 0;
    }
    const vb::vtime until = board.now() + vb::ms(2);
    if (board.core().run_until(until) != vb::Stop::Halted && board.now() < until) std::abort();
    return 0;
}
