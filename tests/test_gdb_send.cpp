// A GDB client that stops reading its replies: the stub gives up on it after its time-out and
// the board runs on; vboard's Ctrl-C ends the run while the stub waits to send.
#include "app/gdbstub.h"
#include "test_gdb_support.h"

namespace qarn {
namespace {

using namespace gdbtest;
using std::chrono::steady_clock;

// Asks for large replies and never reads one.
class DeafClient {
public:
    explicit DeafClient(unsigned port) {
        fd_ = connect_to_stub(port, 4096);
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
    }
    ~DeafClient() { ::close(fd_); }
    DeafClient(const DeafClient &) = delete;
    DeafClient &operator=(const DeafClient &) = delete;

    // Memory reads of 8 KB (16 KB replies) until the stub takes no more requests for 500 ms.
    void flood() {
        const std::string data = "m0c000000,1ffc";
        unsigned sum = 0;
        for (char c : data) sum += static_cast<unsigned char>(c);
        char tail[8];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
        const std::string packet = "$" + data + tail;
        auto quiet_since = steady_clock::now();
        const auto give_up = quiet_since + std::chrono::seconds(20);
        std::size_t off = 0;
        while (steady_clock::now() - quiet_since < std::chrono::milliseconds(500) && steady_clock::now() < give_up) {
            const ssize_t n = ::send(fd_, packet.data() + off, packet.size() - off, MSG_NOSIGNAL);
            if (n > 0) {
                off = (off + static_cast<std::size_t>(n)) % packet.size();
                quiet_since = steady_clock::now();
            } else {
                ::usleep(10000);
            }
        }
    }

private:
    int fd_ = -1;
};

TEST(GdbSend, APacketWithoutEndIsDroppedNotKept) {
    vb::rsp::Reader r;
    r.feed("$m0,4");
    const std::string noise(vb::rsp::Reader::MAX_PACKET_BYTES, 'x');
    r.feed(noise);
    auto ev = r.next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, vb::rsp::Reader::Event::BadChecksum);
    r.feed(vb::rsp::frame("g"));
    ev = r.next();
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->kind, vb::rsp::Reader::Event::Packet);
    EXPECT_EQ(ev->data, "g") << "the next packet reads as usual";
}

TEST(GdbSend, AClientThatStopsReadingIsDroppedAndTheBoardRunsOn) {
    VboardUnderGdb v({"--until", "1", elf_path()});
    DeafClient client(v.port());
    client.flood();
    const auto start = steady_clock::now();
    ASSERT_TRUE(v.child().wait_text("connection dropped; the board runs on", 20)) << v.child().text();
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(v.child().text().find("GDB took none of a reply for 5000 ms"), std::string::npos) << v.child().text();
    EXPECT_EQ(v.child().wait(30), 0) << "the board ran on to --until: " << v.child().text();
}

TEST(GdbSend, CtrlCEndsTheRunWhileTheStubWaitsToSend) {
    VboardUnderGdb v({elf_path()});
    DeafClient client(v.port());
    client.flood();
    ::kill(v.child().pid(), SIGINT);
    EXPECT_EQ(v.child().wait(2), 130) << v.child().text();
    EXPECT_EQ(v.child().text().find("connection dropped"), std::string::npos) << v.child().text();
}

}  // namespace
}  // namespace qarn
