// The board's JTAG port over OpenOCD's remote_bitbang protocol: the requests served on a board,
// vboard --jtag with connections that end well and badly, and Debian's OpenOCD itself (skipped
// with a line where it is not installed).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/jtag_server.h"
#include "harness.h"
#include "jtag_driver.h"
#include "machine/board.h"
#include "test_gdb_support.h"

namespace qarn {
namespace {

using gdbtest::Child;

// remote_bitbang bytes for a walk of TMS with TDI, reading TDO before each rising edge (as
// OpenOCD's bitbang driver samples it).
std::string bits(const std::string &tms, const std::string &tdi = {}, bool read = false) {
    std::string out;
    for (std::size_t i = 0; i < tms.size(); ++i) {
        const int v = (tms[i] == '1' ? 2 : 0) | (i < tdi.size() && tdi[i] == '1' ? 1 : 0);
        out.push_back(static_cast<char>('0' + v));
        if (read) out.push_back('R');
        out.push_back(static_cast<char>('4' + v));
    }
    return out;
}

// Reset, then a DR scan of 32 bits from Run-Test/Idle: IDCODE's register.
std::string read_id_request() { return bits("111110") + bits("100") + bits(std::string(31, '0') + "1", {}, true) + bits("10"); }

std::uint32_t word_of(const std::string &replies) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 32 && i < replies.size(); ++i)
        if (replies[i] == '1') v |= 1u << i;
    return v;
}

TEST(JtagServer, ServesTheTapThroughTheProtocolsLetters) {
    vb::Board board;
    vb::JtagServer server(board);
    std::string replies;
    EXPECT_TRUE(server.feed(read_id_request(), replies));
    ASSERT_EQ(replies.size(), 32u);
    EXPECT_EQ(word_of(replies), vb::Board::JTAG_IDCODE);
    // Blink, line ends, TRST asserted and released (the TAP back in reset), spaces.
    replies.clear();
    EXPECT_TRUE(server.feed("Bb\n" + bits("0100") + "tr \r\n", replies));
    EXPECT_EQ(server.debug().tap().state(), vb::jtag::State::TestLogicReset);
    EXPECT_EQ(replies, "");
}

TEST(JtagServer, QuitAndStrayBytesEndTheConnection) {
    vb::Board board;
    vb::JtagServer server(board);
    std::string replies;
    EXPECT_FALSE(server.feed("01Q45", replies)) << "Q: the client is done";
    EXPECT_FALSE(server.feed("0x", replies)) << "not a request";
}

TEST(JtagServer, SystemResetIsHeldWhileAsserted) {
    vb::Board board;
    vb::JtagServer server(board);
    std::string replies;
    board.core().set_reg(vb::PC, 0x100);
    server.feed("s", replies);  // SRST asserted
    EXPECT_TRUE(board.core().held());
    EXPECT_EQ(board.core().reg(vb::PC), 0u);
    const vb::vtime t = board.now();
    board.core().run_until(t + vb::ms(1));
    EXPECT_EQ(board.core().reg(vb::PC), 0u) << "the core does not run under reset";
    EXPECT_GT(board.now(), t) << "time goes on";
    server.feed("r", replies);
    EXPECT_FALSE(board.core().held());
}

// The remote_bitbang bytes of a debugger's pin moves (TDO not read).
struct Bitbang {
    std::string bytes;
    void clock(bool tms, bool tdi) {
        const int v = (tms ? 2 : 0) | (tdi ? 1 : 0);
        bytes += static_cast<char>('0' + v);
        bytes += static_cast<char>('4' + v);
    }
    bool tdo() const { return false; }
};

// OpenOCD's reset halt with no time given to the reset line: a breakpoint on the reset vector
// set under reset, then in the same bytes the release and the breakpoint cleared again (its
// examination of the target). The core has left its reset and stopped at the vector by then, as
// on the chip, where it runs while the requests after the release are still on the cable.
TEST(JtagServer, TheCoreLeavesItsResetBeforeTheRequestsAfterTheRelease) {
    using namespace vb::jtag;
    vb::Board board;
    board.load(firmware_image(), vb::Boot::Reset);
    vb::JtagServer server(board);
    Bitbang set, clear;
    vbtest::BasicJtagDriver<Bitbang> d(set), d2(clear);
    d.reset();
    d.ice_write(WP0_ADDR, 0);
    d.ice_write(WP0_ADDR_MASK, 0x3);
    d.ice_write(WP0_DATA_MASK, 0xffffffff);
    d.ice_write(WP0_CTRL, WP_ENABLE);
    d.ice_write(WP0_CTRL_MASK, 0xf7);  // a fetch, whatever else
    d.idle();
    d2.ice_write(WP0_CTRL, 0);
    d2.idle();
    std::string replies;
    ASSERT_TRUE(server.feed(set.bytes + "s", replies));
    ASSERT_TRUE(server.feed("r" + clear.bytes, replies));
    board.core().run_until(board.now() + vb::us(100));  // the board's run before the next call
    ASSERT_TRUE(server.feed("", replies));
    EXPECT_TRUE(server.debug().tap().in_debug()) << "stopped by the breakpoint on the reset vector";
    EXPECT_EQ(board.core().reg(vb::PC), 0u);
    EXPECT_EQ(server.debug().tap().ice_read(WP0_CTRL), 0u) << "and the bytes after the release were served";
}

// ---- vboard --jtag ----

// vboard --jtag 0 ARGS...: waits for the line naming its port.
struct VboardJtag : gdbtest::VboardServing {
    explicit VboardJtag(const std::vector<std::string> &args) : VboardServing("--jtag", "remote_bitbang port ", args) {}
};

std::string exchange(int fd, const std::string &bytes, std::size_t replies_wanted) {
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    std::string got;
    while (got.size() < replies_wanted) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        char b[256];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0) break;
        got.append(b, static_cast<std::size_t>(n));
    }
    return got;
}

TEST(JtagProgram, ConnectionsThatEndBadlyLeaveTheBoardRunning) {
    VboardJtag vboard({"--until", "3", elf_path()});
    {
        int fd = gdbtest::connect_to_stub(vboard.port());
        EXPECT_EQ(word_of(exchange(fd, read_id_request(), 32)), vb::Board::JTAG_IDCODE);
        ::send(fd, "0145", 4, MSG_NOSIGNAL);  // then hangs up in the middle of a walk
        ::close(fd);
    }
    ASSERT_TRUE(vboard.child().wait_text("the debugger hung up; the board runs on", 10)) << vboard.child().text();
    {
        int fd = gdbtest::connect_to_stub(vboard.port());
        exchange(fd, "01z", 0);
        ::close(fd);
    }
    ASSERT_TRUE(vboard.child().wait_text("byte 0x7a is no remote_bitbang request", 10)) << vboard.child().text();
    {
        int fd = gdbtest::connect_to_stub(vboard.port());
        EXPECT_EQ(word_of(exchange(fd, read_id_request() + "Q", 32)), vb::Board::JTAG_IDCODE) << "served afresh";
        ::close(fd);
    }
    ASSERT_TRUE(vboard.child().wait_text("the debugger quit; the board runs on", 10)) << vboard.child().text();
    EXPECT_EQ(vboard.child().wait(60), 0) << vboard.child().text();
}

TEST(JtagProgram, JtagGoesWithThePlainRunOnly) {
    for (const char *other : {"--gdb", "--demo"}) {
        ProgramRun r = run_vboard({"--jtag", "0", other, "x", elf_path()});
        EXPECT_EQ(r.status, 1) << other;
    }
    ProgramRun r = run_vboard({"--jtag", "0", "--gdb", "0", elf_path()});
    EXPECT_NE(r.err.find("--gdb cannot go with it"), std::string::npos) << r.err;
}

// ---- OpenOCD ----

TEST(JtagOpenocd, FindsTheChipAndItsEmbeddedIce) {
    const std::string openocd = gdbtest::find_program("openocd");
    if (openocd.empty()) GTEST_SKIP() << "openocd is not installed (tools/install-deps.sh installs it)";
    VboardJtag vboard({"--until", "30", elf_path()});
    const std::string cfg = std::string(QARN_SOURCE_DIR) + "/tools/qarn-openocd.cfg";
    Child ocd(openocd, {"-c", "set ADAPTER vboard; set VBOARD_PORT " + std::to_string(vboard.port()), "-f", cfg,
                        "-c", "gdb_port disabled; telnet_port disabled; tcl_port disabled", "-c", "init; shutdown"});
    ASSERT_EQ(ocd.wait(60), 0) << ocd.text();
    EXPECT_NE(ocd.text().find("tap/device found: 0x1f0f0f0f"), std::string::npos) << ocd.text();
    EXPECT_NE(ocd.text().find("Embedded ICE version 1"), std::string::npos) << ocd.text();
    EXPECT_NE(ocd.text().find("2 breakpoint/watchpoint units"), std::string::npos) << ocd.text();
    ASSERT_TRUE(vboard.child().wait_text("the debugger quit; the board runs on", 10)) << vboard.child().text();
}

// The build directory of the vboard the tests run (its firmware/ holds qarn.elf and qarn.bin).
std::string build_dir() { return std::filesystem::path(vboard_path()).parent_path().parent_path().string(); }

// A tool of tools/ run to its end (its standard output and error in the text), or nullopt after
// `seconds`.
struct ToolRun {
    std::optional<int> status;
    std::string text;
};
ToolRun run_tool(const std::string &script, std::vector<std::string> args, double seconds) {
    const std::string out = (std::filesystem::temp_directory_path() / ("qarn_jtag_tool_" + std::to_string(::getpid()) + ".txt")).string();
    Child c("/bin/bash", [&] {
        args.insert(args.begin(), std::string(QARN_SOURCE_DIR) + "/tools/" + script);
        return args;
    }(), out);
    ToolRun r;
    r.status = c.wait(seconds);
    r.text = slurp(out) + c.text();
    std::filesystem::remove(out);
    return r;
}

TEST(JtagOpenocd, HaltsReadsLoadsIntoSdramAndResumes) {
    const std::string openocd = gdbtest::find_program("openocd");
    if (openocd.empty()) GTEST_SKIP() << "openocd is not installed (tools/install-deps.sh installs it)";
    Scratch s;
    std::string payload;
    for (int i = 0; i < 1024; ++i) payload += static_cast<char>(i * 7 + 3);
    const std::string file = s.file("payload.bin", payload);
    VboardJtag vboard({"--until", "120", elf_path()});
    const std::string cfg = std::string(QARN_SOURCE_DIR) + "/tools/qarn-openocd.cfg";
    Child ocd(openocd, {"-c", "set ADAPTER vboard; set VBOARD_PORT " + std::to_string(vboard.port()), "-f", cfg,
                        "-c", "gdb_port disabled; telnet_port disabled; tcl_port disabled",
                        "-c", "init; halt; echo \"word [read_memory 0x0 32 1]\"; "
                              "load_image " + file + " 0x0c700000 bin; verify_image " + file + " 0x0c700000 bin; "
                              "echo \"sdram [read_memory 0x0c700000 32 1]\"; resume; shutdown"});
    ASSERT_EQ(ocd.wait(60), 0) << ocd.text();
    EXPECT_NE(ocd.text().find("target halted in ARM state due to debug-request"), std::string::npos) << ocd.text();
    // The first word of the flash (the image's first branch), and the payload's first word.
    EXPECT_NE(ocd.text().find("word 0xea0000cf"), std::string::npos) << ocd.text();
    EXPECT_NE(ocd.text().find("sdram 0x18110a03"), std::string::npos) << ocd.text();
    // Resumed: the firmware runs on and goes on printing after OpenOCD is gone.
    ASSERT_TRUE(vboard.child().wait_text("the debugger quit; the board runs on", 10)) << vboard.child().text();
}

TEST(JtagOpenocd, MakeFlashVboardProgramsTheFlashAndTheBoardBootsFromIt) {
    if (gdbtest::find_program("openocd").empty()) GTEST_SKIP() << "openocd is not installed (tools/install-deps.sh installs it)";
    ToolRun r = run_tool("flash-vboard.sh", {build_dir()}, 1200);  // (minutes in a sanitized build)
    ASSERT_TRUE(r.status.has_value()) << r.text;
    EXPECT_EQ(*r.status, 0) << r.text;
    EXPECT_NE(r.text.find("** Verified OK **"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("Qarn Firmware"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("reached the main screen"), std::string::npos) << r.text;
}

TEST(JtagOpenocd, GdbThroughOpenocdStopsAtMain) {
    if (gdbtest::find_program("openocd").empty() || gdbtest::find_program("gdb-multiarch").empty())
        GTEST_SKIP() << "openocd or gdb-multiarch is not installed (tools/install-deps.sh installs them)";
    ::setenv("GDB_PORT", std::to_string(20000 + ::getpid() % 20000).c_str(), 1);
    ToolRun r = run_tool("debug-vboard.sh", {build_dir(), "-batch", "-ex", "info registers pc"}, 120);
    ASSERT_TRUE(r.status.has_value()) << r.text;
    EXPECT_EQ(*r.status, 0) << r.text;
    EXPECT_NE(r.text.find("Breakpoint 1, main ()"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("<main()>"), std::string::npos) << r.text;
}

}  // namespace
}  // namespace qarn
