// The program's file helpers: a read takes only a regular file of bounded size and says why not
// in one line; a write notices every failure, the full disk included.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/files.h"
#include "harness.h"

namespace qarn {
namespace {

TEST(VboardFiles, ReadRefusesWhatIsNotABoundedRegularFile) {
    Scratch s;
    const std::string fifo = (s.dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        std::string says;  // "" when the read succeeds
    };
    const Case cases[] = {
        {s.file("ten", "0123456789"), 10, ""},
        {s.file("empty", ""), 10, ""},
        {s.file("eleven", "0123456789a"), 10, "cannot read: larger than 10 bytes"},
        {(s.dir / "missing").string(), 10, "cannot read: No such file or directory"},
        {s.dir.string(), 10, "cannot read: is a directory"},
        {"/dev/zero", 1 << 20, "cannot read: not a regular file"},
        {"/dev/urandom", 1 << 20, "cannot read: not a regular file"},
        {fifo, 10, "cannot read: not a regular file"},  // no writer: must not wait for one
        {"/proc/self/status", 1 << 20, ""},            // reported size 0, content read to its end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string text, error;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = vb::read_file(c.path, c.limit, text, error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        if (c.says.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(error, "");
            if (c.path.find("/proc/") != 0) EXPECT_EQ(text, slurp(c.path));
            else EXPECT_NE(text.find("Name:"), std::string::npos);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.path + ": " + c.says);
            EXPECT_EQ(text, "");
        }
    }
}

TEST(VboardFiles, ReadOfProcFileLargerThanTheLimitIsRefused) {
    // /proc files report size 0: the bound must hold on the bytes read, not on the size shown.
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(vb::read_file("/proc/self/maps", 8, bytes, error));
    EXPECT_EQ(error, "/proc/self/maps: cannot read: larger than 8 bytes");
    EXPECT_TRUE(bytes.empty());
}

TEST(VboardFiles, WriteReportsEveryFailureOnce) {
    Scratch s;
    const std::string good = (s.dir / "out.txt").string();
    std::string error;
    ASSERT_TRUE(vb::write_file(good, "abc", 3, error)) << error;
    EXPECT_EQ(slurp(good), "abc");

    const std::string nowhere = (s.dir / "no" / "out.txt").string();
    EXPECT_FALSE(vb::write_file(nowhere, "abc", 3, error));
    EXPECT_EQ(error, nowhere + ": cannot write: No such file or directory");

    // A full device accepts buffered bytes and fails at the flush: close() must see that.
    vb::OutputFile full;
    ASSERT_TRUE(full.open("/dev/full"));
    EXPECT_TRUE(full.print("%d bytes", 5));
    EXPECT_FALSE(full.close());
    EXPECT_EQ(full.error(), "/dev/full: cannot write: No space left on device");
    // A large write fails at once; later ones keep the first message.
    vb::OutputFile big;
    ASSERT_TRUE(big.open("/dev/full"));
    const std::string block(1 << 16, 'x');
    EXPECT_FALSE(big.write(block));
    EXPECT_FALSE(big.write("more"));
    EXPECT_FALSE(big.close());
    EXPECT_EQ(big.error(), "/dev/full: cannot write: No space left on device");

    EXPECT_FALSE(vb::write_file("/dev/full", block.data(), 10, error));
    EXPECT_EQ(error, "/dev/full: cannot write: No space left on device");
}

}  // namespace
}  // namespace qarn
