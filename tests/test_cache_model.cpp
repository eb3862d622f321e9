// The cache's tag and LRU memory on a stand-in for the board, and which accesses the cache takes
// with SYSCFG's mode and the non-cacheable regions of NCACHBE0 and NCACHBE1.
#include <gtest/gtest.h>

#include "devices/cache.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

class CacheTags : public vbtest::ModelTest<Cache> {};

// Each line's tag (and LRU) word sits at a 16-byte stride; the words between repeat it, and only
// the tag, valid and LRU bits are kept.
TEST_F(CacheTags, TagsAndLruReadBackWhatIsWrittenInTheirBits) {
    EXPECT_EQ(soc.maps.size(), 1u);
    EXPECT_EQ(soc.maps[0].base, 0x10002000u);
    EXPECT_EQ(soc.maps[0].size, 0x2800u);
    struct Case {
        std::uint32_t addr, written, read;
        unsigned way, line;
        bool lru;
    };
    const Case cases[] = {
        {0x10002000, 0xffffffff, 0x8ffff800, 0, 0, false},
        {0x10002010, 0x80001800, 0x80001800, 0, 1, false},
        {0x100027f4, 0x0abcd800, 0x0abcd800, 0, 127, false},  // (a word within the stride)
        {0x10002800, 0x80000800, 0x80000800, 1, 0, false},
        {0x10003ff0, 0x8c000000, 0x8c000000, 3, 127, false},
        {0x10004000, 0xffffffff, 0x7, 0, 0, true},
        {0x100047f0, 0x5, 0x5, 0, 127, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(hex32(c.addr));
        wr(c.addr, c.written);
        EXPECT_EQ(rd(c.addr), c.read);
        EXPECT_EQ(rd(c.addr ^ 0x8), c.read) << "the same word through the stride";
        EXPECT_EQ(c.lru ? model.lru(c.line) : model.tag(c.way, c.line), c.read);
    }
    // clearing them, a byte at a time as well
    EXPECT_TRUE(model.write(0x10002001, 1, 0));
    EXPECT_EQ(rd(0x10002000), 0x8ffff800u & ~0xff00u);
    std::uint32_t v = 0;
    EXPECT_FALSE(model.read(0x10004800, 4, v)) << "nothing past the LRU memory";
}

TEST(CacheRegions, TheCacheTakesExternalMemoryOutsideTheNonCacheableRegions) {
    struct Case {
        const char *what;
        std::uint32_t addr, syscfg, nc0, nc1;
        bool cached;
    };
    const Case cases[] = {
        {"cache off", 0x0c000000, 0x0, 0, 0, false},
        {"8 KB cache, SDRAM", 0x0c000000, 0x6, 0, 0, true},
        {"4 KB cache, flash", 0x00001000, 0x2, 0, 0, true},
        {"the chip's registers", 0x01d00000, 0x6, 0, 0, false},
        {"the internal memory", 0x10001000, 0x6, 0, 0, false},
        {"in NCACHBE0: flash, [0, 2 MB)", 0x001ffffc, 0x6, 0x02000000, 0, false},
        {"at NCACHBE0's end: cached", 0x00200000, 0x6, 0x02000000, 0, true},
        {"in NCACHBE1", 0x0c7ff000, 0x6, 0x02000000, 0xc800c7ff, false},
        {"below NCACHBE1's start", 0x0c7fe000, 0x6, 0x02000000, 0xc800c7ff, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Cache::cacheable(c.addr, c.syscfg, c.nc0, c.nc1), c.cached) << c.what;
}

}  // namespace
