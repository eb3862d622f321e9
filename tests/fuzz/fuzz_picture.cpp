// Fuzz target: the wallpaper check, a file's bytes in; "" only for a picture whose 38400 pixel
// bytes lie past its headers and inside the file and the slot, otherwise the reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/wallpaper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    if (!vb::wallpaper_fault(bytes).empty()) return 0;
    // Accepted: what the firmware will read must be there.
    const std::uint32_t offset = bytes[10] | bytes[11] << 8 | bytes[12] << 16 | std::uint32_t(bytes[13]) << 24;
    const std::uint32_t info = bytes[14] | bytes[15] << 8 | bytes[16] << 16 | std::uint32_t(bytes[17]) << 24;
    if (std::uint64_t(offset) + 38400 > size || size > vb::WALLPAPER_SLOT_BYTES || offset < 14 + std::uint64_t(info))
        std::abort();
    return 0;
}
