// A GDB client that stops reading its replies: the stub gives up on it after its time-out and
// the board runs on; vboard's Ctrl-C ends the run while the stub waits to send.
#include "app/gdbstub.h"
#include "test_gdb_support.h"

#include <thread>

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

    // Memory reads of 8 KB (16 KB replies), sixty-four requests at a time, until the stub takes
    // no more of them for 100 ms (it waits to send) or hangs up.
    void flood() {
        const std::string data = "m0c000000,1ffc";
        unsigned sum = 0;
        for (char c : data) sum += static_cast<unsigned char>(c);
        char tail[8];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
        std::string batch;
        for (int i = 0; i < 64; ++i) batch += "$" + data + tail;
        auto quiet_since = steady_clock::now();
        const auto give_up = quiet_since + std::chrono::seconds(20);
        std::size_t off = 0;
        while (steady_clock::now() - quiet_since < std::chrono::milliseconds(100) && steady_clock::now() < give_up) {
            const ssize_t n = ::send(fd_, batch.data() + off, batch.size() - off, MSG_NOSIGNAL);
            if (n > 0) {
                off = (off + static_cast<std::size_t>(n)) % batch.size();
                quiet_since = steady_clock::now();
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                ::usleep(5000);
            } else {
                return;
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
    VboardUnderGdb v({"--gdb-send-timeout", "100ms", "--until", "1", elf_path()});
    DeafClient client(v.port());
    client.flood();
    const auto start = steady_clock::now();
    ASSERT_TRUE(v.child().wait_text("connection dropped; the board runs on", 20)) << v.child().text();
    EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_NE(v.child().text().find("GDB took none of a reply for 100 ms"), std::string::npos) << v.child().text();
    EXPECT_EQ(v.child().wait(30), 0) << "the board ran on to --until: " << v.child().text();
}

// Without the option the stub gives a client five seconds of the host's clock (here one that
// moves on 2.5 s at every look) to take some of a reply.
TEST(GdbSend, ByDefaultAClientHasFiveSecondsToTakeAReply) {
    vb::Board board;
    board.load(firmware_image(), vb::Boot::Loader);
    std::int64_t now = 0;
    std::vector<std::string> said;
    vb::GdbOptions opt;
    opt.clock = [&] { return now += 2'500'000'000; };
    opt.log = [&](const std::string &line) { said.push_back(line); };
    vb::GdbStub stub(board, opt);
    std::string error;
    ASSERT_TRUE(stub.listen(0, error)) << error;
    DeafClient client(stub.port());
    const bool connected = stub.wait_for_connection();
    std::thread flood([&] { client.flood(); });
    if (connected) stub.service();  // serves the requests until it gives up on the client
    flood.join();
    ASSERT_TRUE(connected);
    EXPECT_FALSE(stub.connected());
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "GDB took none of a reply for 5000 ms: connection dropped; the board runs on");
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
