/*
 * Maps and unmaps private anonymous pages, which the kernel hands over already zeroed.
 */
#include "core/zeroed.h"

#include <new>

#include <sys/mman.h>

namespace vb {

void *zeroed_pages(std::size_t bytes, bool all_now) {
    void *m = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | (all_now ? MAP_POPULATE : 0), -1, 0);
    // mmap refuses a length of 0, so that throws too.
    if (m == MAP_FAILED) throw std::bad_alloc();
    return m;
}

void release_pages(void *p, std::size_t bytes) { ::munmap(p, bytes); }

}  // namespace vb
