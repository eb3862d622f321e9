// Fuzz target: the image loader, an ELF (by its magic number) or a raw flash image in; an Image
// whose flash image fits the flash and whose segments lie in the board's memory, or ImageError.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "machine/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        const vb::Image img = vb::Image::from_bytes(std::vector<std::uint8_t>(data, data + size), "fuzz.elf");
        if (img.flash().size() > vb::Image::FLASH_SIZE) std::abort();
        for (const auto &s : img.segments())
            if (s.data.size() > s.memsz) std::abort();
        img.has_reset_vector();
        img.symbol_at(img.entry());
    } catch (const vb::ImageError &) {
    }
    return 0;
}
