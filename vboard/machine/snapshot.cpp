#include "machine/snapshot.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "core/files.h"
#include "core/format.h"
#include "devices/memctl_timing.h"
#include "devices/pushbuttons.h"
#include "devices/touchpanel.h"
#include "machine/board.h"
#include "machine/image.h"

namespace vb {

namespace {

constexpr char MAGIC[8] = {'V', 'B', 'S', 'T', 'A', 'T', 'E', '\0'};
// Every section together is at most the memories and a little: a larger file is no state file.
constexpr std::size_t MAX_FILE = 64u << 20;

std::uint32_t crc32(std::span<const std::uint8_t> bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xffffffffu;
    for (std::uint8_t b : bytes) c = table[(c ^ b) & 0xff] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

struct Header {
    std::uint32_t format = 0;
    std::uint64_t length = 0, image_hash = 0, image_size = 0;
    vtime time = 0;
    std::string version;
};

// The fixed part of the header (up to the version), read from the file's first bytes.
constexpr std::size_t FIXED = sizeof MAGIC + 4 + 8 * 4;

void io_header(StateIO &io, Header &h) {
    std::array<char, sizeof MAGIC> magic;
    std::memcpy(magic.data(), MAGIC, sizeof MAGIC);
    io(magic);
    io(h.format, h.length, h.image_hash, h.image_size, h.time, h.version);
}

// Magic, format and length: what can be told before the checksum.
Header check_header(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < sizeof MAGIC) {
        if (bytes.empty() || std::memcmp(bytes.data(), MAGIC, bytes.size()) == 0)
            throw StateError("truncated: " + std::to_string(bytes.size()) + " bytes, not even its header");
        throw StateError("not a vboard state file");
    }
    if (std::memcmp(bytes.data(), MAGIC, sizeof MAGIC) != 0) throw StateError("not a vboard state file");
    if (bytes.size() < FIXED) throw StateError("truncated: " + std::to_string(bytes.size()) + " bytes, not even its header");
    Header h;
    std::memcpy(&h.format, bytes.data() + 8, 4);
    std::memcpy(&h.length, bytes.data() + 12, 8);
    if (h.format != STATE_FORMAT)
        throw StateError("state format version " + std::to_string(h.format) +
                         (h.format < STATE_FORMAT ? " (an older vboard's)" : "") + ", this vboard reads version " +
                         std::to_string(STATE_FORMAT));
    if (bytes.size() < h.length)
        throw StateError("truncated: " + std::to_string(bytes.size()) + " of its " + std::to_string(h.length) + " bytes");
    if (bytes.size() > h.length)
        throw StateError("damaged: " + std::to_string(bytes.size() - h.length) + " bytes more than its header says");
    if (bytes.size() < FIXED + 4) throw StateError("damaged: too short for its header");
    std::uint32_t sum = 0;
    std::memcpy(&sum, bytes.data() + bytes.size() - 4, 4);
    if (crc32(bytes.first(bytes.size() - 4)) != sum) throw StateError("damaged: its checksum does not match its contents");
    StateIO io("header", bytes.first(bytes.size() - 4));
    io_header(io, h);
    return h;
}

std::string hash_text(std::uint64_t h) {
    char b[24];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(h));
    return b;
}

}  // namespace

#ifndef QARN_VERSION
#define QARN_VERSION "unknown"
#endif
const std::string &vboard_version() {
    static const std::string v = std::string("vboard ") + QARN_VERSION;
    return v;
}

static void io_field(StateIO &io, FatalError &f) { io(f.time, f.message); }

void Board::machine_state(StateIO &io) {
    io(console_, console1_, fatal_, fatal_console_pos_);
    device<TouchPanel>()->state(io);
    device<PushButtons>()->state(io);
    if (io.loading()) timing_->update();  // the memory timing from the loaded registers
}

std::uint64_t image_hash(const Image &img) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (std::uint8_t b : img.flash()) h = (h ^ b) * 0x100000001b3ULL;
    return h;
}

std::vector<std::uint8_t> state_file_bytes(Board &board) {
    if (!board.image()) throw StateError("the board has no image");
    StateSections s = board.core().save_state();
    Header h;
    h.format = STATE_FORMAT;
    h.image_hash = image_hash(*board.image());
    h.image_size = board.image()->flash().size();
    h.time = board.now();
    h.version = vboard_version();
    StateIO io;
    io_header(io, h);
    std::uint64_t n = s.list.size();
    io(n);
    for (auto &[name, bytes] : s.list) io(name, bytes);
    std::vector<std::uint8_t> out = io.take();
    out.resize(out.size() + 4);
    seal_state_bytes(out);
    return out;
}

void seal_state_bytes(std::vector<std::uint8_t> &bytes) {
    if (bytes.size() < FIXED + 4) return;
    const std::uint64_t length = bytes.size();
    std::memcpy(bytes.data() + 12, &length, 8);
    const std::uint32_t sum = crc32(std::span(bytes).first(bytes.size() - 4));
    std::memcpy(bytes.data() + bytes.size() - 4, &sum, 4);
}

void load_state_bytes(Board &board, std::span<const std::uint8_t> bytes) {
    Header h = check_header(bytes);
    if (h.version != vboard_version())
        throw StateError("made by " + one_line(h.version) + ", this is " + vboard_version() + " (its models may differ)");
    if (!board.image()) throw StateError("the board has no image to check the state against");
    const Image &img = *board.image();
    if (h.image_hash != image_hash(img) || h.image_size != img.flash().size())
        throw StateError("made with another image (" + std::to_string(h.image_size) + " bytes, hash " +
                         hash_text(h.image_hash) + "), not with " + img.name());
    StateIO io("header", bytes.first(bytes.size() - 4));
    io_header(io, h);
    StateSections s;
    std::uint64_t n = io.count(0, 16);
    for (std::uint64_t i = 0; i < n; ++i) {
        std::pair<std::string, std::vector<std::uint8_t>> sec;
        io(sec.first, sec.second);
        s.list.push_back(std::move(sec));
    }
    io.finish();
    board.core().load_state(s, h.time);
}

bool save_state_file(Board &board, const std::string &path, std::string &error) {
    std::vector<std::uint8_t> bytes;
    try {
        bytes = state_file_bytes(board);
    } catch (const StateError &e) {
        error = path + ": cannot save the board's state: " + e.what();
        return false;
    }
    std::string tmp = path + ".tmp" + std::to_string(::getpid());
    if (!write_file(tmp, bytes.data(), bytes.size(), error)) {
        // (said of the file asked for: the temporary beside it is ours, not the user's)
        if (error.rfind(tmp, 0) == 0) error = path + error.substr(tmp.size());
        std::remove(tmp.c_str());
        return false;
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

bool load_state_file(Board &board, const std::string &path, std::string &error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, MAX_FILE, bytes, error)) return false;
    try {
        load_state_bytes(board, bytes);
    } catch (const StateError &e) {
        error = path + ": state refused: " + e.what();
        return false;
    }
    return true;
}

bool state_file_time(const std::string &path, vtime &time, std::string &error) {
    std::vector<std::uint8_t> bytes;
    if (!read_file(path, MAX_FILE, bytes, error)) return false;
    try {
        time = check_header(bytes).time;
    } catch (const StateError &e) {
        error = path + ": " + e.what();
        return false;
    }
    return true;
}

}  // namespace vb
