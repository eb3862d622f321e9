// Fuzz target: the GDB packet reader, bytes from a client in, fed in pieces; every packet read
// framed again reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "app/gdbstub.h"

namespace {

void drain(vb::rsp::Reader &r) {
    while (auto ev = r.next()) {
        if (ev->kind != vb::rsp::Reader::Event::Packet) continue;
        std::vector<std::uint8_t> bytes;
        vb::rsp::from_hex(ev->data, bytes);
        vb::rsp::Reader again;
        again.feed(vb::rsp::frame(ev->data));
        auto back = again.next();
        if (!back || back->kind != vb::rsp::Reader::Event::Packet || back->data != ev->data) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size == 0) return 0;
    // The first byte sets the size of the pieces the rest arrives in, as a socket splits it.
    const std::size_t piece = 1 + data[0] % 64;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    vb::rsp::Reader r;
    while (!rest.empty()) {
        const std::size_t n = std::min(piece, rest.size());
        r.feed(rest.substr(0, n));
        rest.remove_prefix(n);
        drain(r);
    }
    return 0;
}
