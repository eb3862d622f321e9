// The fuzz targets without libFuzzer (a g++ build, the suite): every input given, then a fixed
// number of mutations of them made from a fixed seed, so each run is the same as the last.
//
//   fuzz_NAME [--mutations N] [--seed S] INPUT...     (INPUT: a file, or a folder of files)
//
// Without --mutations it replays exactly the inputs given (a finding of `make fuzz`). A fault
// ends the program as it would end libFuzzer's (abort, a signal, a sanitizer's report); before
// each mutated input the program can write it out (--keep FILE) so a fault is found again.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/random.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t MAX_INPUT = 64 << 20, MAX_MUTANT = 4 << 20;

using vb::Random;

[[noreturn]] void usage(const std::string &why) {
    std::fprintf(stderr, "fuzz: %s\nusage: fuzz_NAME [--mutations N] [--seed S] [--keep FILE] INPUT...\n", why.c_str());
    std::exit(2);
}

void add_input(const fs::path &p, std::vector<Bytes> &inputs) {
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(p, ec))
            if (e.is_regular_file()) files.push_back(e.path());
        std::sort(files.begin(), files.end());  // the same order on every host
        for (const auto &f : files) add_input(f, inputs);
        return;
    }
    Bytes b;
    std::string error;
    if (!vb::read_file(p.string(), MAX_INPUT, b, error)) usage(error);
    inputs.push_back(std::move(b));
}

// A position, half the time among the first 256 bytes (where the headers are).
std::size_t where(Random &r, std::size_t size) {
    if (size == 0) return 0;
    return r.below(2) ? r.below(std::min<std::size_t>(size, 256)) : r.below(size);
}

Bytes mutate(Random &r, const std::vector<Bytes> &inputs) {
    Bytes b = inputs[r.below(inputs.size())];
    static const std::uint8_t SPECIAL[] = {0, 1, 0x7f, 0x80, 0xff, '#', '$', '}', '\n', ':', ' ', '-', '{', '['};
    static const std::uint32_t WORDS[] = {0, 1, 0x7fffffff, 0x80000000, 0xffffffff, 0x10000, 0x0c000000, 40, 118};
    const unsigned ops = 1 + static_cast<unsigned>(r.below(8));
    for (unsigned i = 0; i < ops; ++i) {
        const std::size_t at = where(r, b.size());
        switch (r.below(9)) {
        case 0: if (!b.empty()) b[at] ^= static_cast<std::uint8_t>(1u << r.below(8)); break;
        case 1: if (!b.empty()) b[at] = static_cast<std::uint8_t>(r.next()); break;
        case 2: if (!b.empty()) b[at] = SPECIAL[r.below(sizeof SPECIAL)]; break;
        case 3: {
            Bytes ins(1 + r.below(8));
            for (auto &c : ins) c = static_cast<std::uint8_t>(r.next());
            b.insert(b.begin() + static_cast<long>(at), ins.begin(), ins.end());
            break;
        }
        case 4: if (!b.empty()) b.erase(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(std::min(b.size(), at + 1 + r.below(16)))); break;
        case 5: {  // a range of the input again, elsewhere
            if (b.empty()) break;
            const std::size_t from = r.below(b.size()), n = std::min(b.size() - from, 1 + r.below(64));
            Bytes piece(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(from + n));
            b.insert(b.begin() + static_cast<long>(at), piece.begin(), piece.end());
            break;
        }
        case 6: {  // a range of another input
            const Bytes &o = inputs[r.below(inputs.size())];
            if (o.empty()) break;
            const std::size_t from = r.below(o.size()), n = std::min(o.size() - from, 1 + r.below(256));
            b.insert(b.begin() + static_cast<long>(at), o.begin() + static_cast<long>(from), o.begin() + static_cast<long>(from + n));
            break;
        }
        case 7: {
            const std::uint32_t w = WORDS[r.below(sizeof WORDS / sizeof WORDS[0])];
            for (unsigned k = 0; k < 4 && at + k < b.size(); ++k) b[at + k] = static_cast<std::uint8_t>(w >> (8 * k));
            break;
        }
        case 8: b.resize(at); break;
        }
        if (b.size() > MAX_MUTANT) b.resize(MAX_MUTANT);
    }
    return b;
}

}  // namespace

int main(int argc, char **argv) {
    unsigned long long mutations = 0, seed = 1;
    std::string keep;
    std::vector<Bytes> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--mutations") mutations = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--seed") seed = std::strtoull(value().c_str(), nullptr, 0);
        else if (a == "--keep") keep = value();
        else add_input(a, inputs);
    }
    if (inputs.empty()) usage("no inputs");
    for (const auto &b : inputs) LLVMFuzzerTestOneInput(b.data(), b.size());
    Random r{seed * 0x9e3779b97f4a7c15ULL + 0x1234567};
    for (unsigned long long n = 0; n < mutations; ++n) {
        const Bytes b = mutate(r, inputs);
        if (!keep.empty()) {
            std::string error;
            if (!vb::write_file(keep, b.data(), b.size(), error)) usage(error);
        }
        LLVMFuzzerTestOneInput(b.data(), b.size());
    }
    std::printf("%s: %zu inputs and %llu mutations (seed %llu) ran clean\n", fs::path(argv[0]).filename().c_str(),
                inputs.size(), mutations, seed);
    return 0;
}
