// Fuzz target: the scenario parser, YAML text in; steps out or one Error, nothing else.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/scenario/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        // Includes are taken from a folder that does not exist, so only absolute ones are read.
        vb::scenario::parse_text(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz.yaml",
                                 "/nonexistent/qarn-fuzz");
    } catch (const vb::scenario::Error &) {
    }
    return 0;
}
