// Memory that starts all zero, in pages of the system's: they come zeroed, and take host memory
// and the time to clear them only once touched. A board is made for every test and every run;
// most of its memories and of the interpreter's tables by address are never touched.
#pragma once
#include <cstddef>
#include <type_traits>

namespace vb {

// `bytes` of zeroed pages (throws std::bad_alloc), given back with release_pages. `all_now`: every
// page made at once (for memory about to be written whole: one call instead of a fault a page).
void *zeroed_pages(std::size_t bytes, bool all_now = false);
void release_pages(void *p, std::size_t bytes);

// `n` T, every byte zero at first: for a T whose zero bytes are its default value (0, false,
// null pointers), as a value-initialised std::vector<T>(n) would hold, without clearing them.
template <class T>
class ZeroedTable {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

public:
    explicit ZeroedTable(std::size_t n) : p_(static_cast<T *>(zeroed_pages(n * sizeof(T)))), n_(n) {}
    ~ZeroedTable() { release_pages(p_, n_ * sizeof(T)); }
    ZeroedTable(const ZeroedTable &) = delete;
    ZeroedTable &operator=(const ZeroedTable &) = delete;

    T &operator[](std::size_t i) { return p_[i]; }
    const T &operator[](std::size_t i) const { return p_[i]; }
    std::size_t size() const { return n_; }

private:
    T *p_;
    std::size_t n_;
};

}  // namespace vb
