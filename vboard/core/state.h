// The board's state as plain bytes: what makes the future of a run, saved between two runs and
// put back on a board of the same kind (core/core.h: Core::save_state, Core::load_state).
//
// A state is a list of named sections ("cpu", "clock", "memory sdram", "device uart", ...). Each
// part of the board writes and reads its own section with one function used both ways:
//
//   void Watchdog::state(StateIO &io) { io(r_, cnt_, expiry_); }
//
// A StateIO either writes the fields it is given (saving) or overwrites them with what the
// section holds (loading), so a section is always read back field by field as it was written.
// Values are little-endian, of their own width; a string or a list is its length then its
// elements. A section that ends early, holds more than its part reads, or a value out of range
// (a flag other than 0 or 1, or what its part says no run can leave: io.fail()) is a StateError
// naming the section.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vb {

static_assert(std::endian::native == std::endian::little, "state sections are written little-endian");

class StateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class StateIO {
public:
    // A section being written.
    explicit StateIO(std::string name = {}) : name_(std::move(name)) {}
    // Section `name` being read from `bytes`.
    StateIO(std::string name, std::span<const std::uint8_t> bytes) : name_(std::move(name)), in_(bytes), loading_(true) {}

    bool loading() const { return loading_; }
    const std::string &name() const { return name_; }

    // Each value written, or read back into it.
    template <class... T>
    void operator()(T &...v) {
        (io_field(*this, v), ...);
    }

    // `n` bytes at `p`, written or read back.
    void raw(void *p, std::size_t n) {
        if (!loading_) {
            auto *b = static_cast<const std::uint8_t *>(p);
            out_.insert(out_.end(), b, b + n);
            return;
        }
        if (n > in_.size() - pos_) fail("ends early");
        if (n) std::memcpy(p, in_.data() + pos_, n);
        pos_ += n;
    }
    // A length read back: no more than `room` bytes of the section can follow for each element.
    std::size_t count(std::size_t n, std::size_t element_bytes = 1) {
        std::uint64_t v = n;
        raw(&v, sizeof v);
        if (loading_ && (element_bytes == 0 ? v > (1u << 20) : v > (in_.size() - pos_) / element_bytes))
            fail("holds a length of " + std::to_string(v) + " beyond its end");
        return static_cast<std::size_t>(v);
    }
    // Reading: every byte of the section was read.
    void finish() const {
        if (loading_ && pos_ != in_.size())
            throw StateError("section \"" + name_ + "\": " + std::to_string(in_.size() - pos_) + " bytes too many");
    }
    [[noreturn]] void fail(const std::string &what) const { throw StateError("section \"" + name_ + "\": " + what); }

    const std::vector<std::uint8_t> &bytes() const { return out_; }
    std::vector<std::uint8_t> take() { return std::move(out_); }

private:
    std::string name_;
    std::span<const std::uint8_t> in_;
    std::size_t pos_ = 0;
    bool loading_ = false;
    std::vector<std::uint8_t> out_;
};

// ---- the values a section holds (a part's own types add an io_field of their own) ----

template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_enum_v<T>
void io_field(StateIO &io, T &v) {
    io.raw(&v, sizeof v);
}
inline void io_field(StateIO &io, bool &v) {
    std::uint8_t b = v;
    io.raw(&b, 1);
    if (b > 1) io.fail("holds a flag of " + std::to_string(b));
    v = b;
}
inline void io_field(StateIO &io, std::string &s) {
    std::size_t n = io.count(s.size());
    if (io.loading()) s.resize(n);
    io.raw(s.data(), n);
}
template <class T, std::size_t N>
void io_field(StateIO &io, T (&a)[N]) {
    for (auto &e : a) io(e);
}
template <class T, std::size_t N>
void io_field(StateIO &io, std::array<T, N> &a) {
    for (auto &e : a) io(e);
}
template <class A, class B>
void io_field(StateIO &io, std::pair<A, B> &p) {
    io(p.first, p.second);
}
template <class T>
void io_field(StateIO &io, std::vector<T> &v) {
    std::size_t n = io.count(v.size());
    if (io.loading()) v.assign(n, T{});
    if constexpr (std::is_same_v<T, std::uint8_t>) io.raw(v.data(), n);
    else
        for (auto &e : v) io(e);
}
template <class T>
void io_field(StateIO &io, std::deque<T> &v) {
    std::size_t n = io.count(v.size());
    if (io.loading()) v.assign(n, T{});
    for (auto &e : v) io(e);
}
template <class T>
void io_field(StateIO &io, std::set<T> &s) {
    std::size_t n = io.count(s.size());
    if (!io.loading()) {
        for (T e : s) io(e);
        return;
    }
    s.clear();
    for (std::size_t i = 0; i < n; ++i) {
        T e{};
        io(e);
        s.insert(std::move(e));
    }
}
template <class K, class V>
void io_field(StateIO &io, std::map<K, V> &m) {
    std::size_t n = io.count(m.size());
    if (!io.loading()) {
        for (auto &[k, v] : m) {
            K key = k;
            io(key, v);
        }
        return;
    }
    m.clear();
    for (std::size_t i = 0; i < n; ++i) {
        K k{};
        V v{};
        io(k, v);
        m.emplace(std::move(k), std::move(v));
    }
}
template <class T>
void io_field(StateIO &io, std::optional<T> &o) {
    bool has = o.has_value();
    io(has);
    if (io.loading()) {
        if (has) o.emplace();
        else o.reset();
    }
    if (has) io(*o);
}

// A state: its sections in the order the board writes them.
struct StateSections {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> list;

    void add(std::string name, std::vector<std::uint8_t> bytes) { list.emplace_back(std::move(name), std::move(bytes)); }
    const std::vector<std::uint8_t> *find(const std::string &name) const {
        for (const auto &[n, b] : list)
            if (n == name) return &b;
        return nullptr;
    }
};

// Memory as pages of 4 KB: a page of one repeated byte (never-programmed flash, cleared RAM) is
// that byte, any other page its 4096 bytes. `mem` is written, or overwritten when loading.
void io_pages(StateIO &io, std::vector<std::uint8_t> &mem);

}  // namespace vb
