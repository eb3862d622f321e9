// Fuzz target: board state files. The input is a state file of the firmware (the seed: one
// saved at its main screen) whose length and checksum are made to fit before it is loaded, so
// a mutation reaches the sections rather than ending at the checksum. A state is refused with
// one StateError, leaving the board as it was, or taken, and then the board runs on from it for
// two milliseconds of virtual time, which it must reach (or halt, reporting why).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "machine/board.h"
#include "machine/image.h"
#include "machine/snapshot.h"

#ifndef QARN_FUZZ_IMAGE
#error "QARN_FUZZ_IMAGE: the image the seed states were saved with"
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const std::unique_ptr<vb::Board> board = [] {
        auto b = std::make_unique<vb::Board>();
        b->load(vb::Image::load_file(QARN_FUZZ_IMAGE));
        return b;
    }();
    std::vector<std::uint8_t> bytes(data, data + size);
    vb::seal_state_bytes(bytes);
    try {
        vb::load_state_bytes(*board, bytes);
    } catch (const vb::StateError &e) {
        if (std::string_view(e.what()).find('\n') != std::string_view::npos) std::abort();  // one line
        return 0;
    }
    const vb::vtime until = board->now() + vb::ms(2);
    if (board->run_until(until) != vb::Stop::Halted && board->now() < until) std::abort();
    return 0;
}
