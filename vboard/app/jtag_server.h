// The board's JTAG port on the network: a server of OpenOCD's remote_bitbang protocol on
// 127.0.0.1, so OpenOCD drives the ARM7TDMI's TAP as it would through a cable.
//
//   vboard --jtag 3335 build/firmware/qarn.elf       then:  openocd -f tools/qarn-openocd.cfg
//                                                            (with ADAPTER=vboard)
//
// The protocol is one byte per request:
//   '0'..'7'   set TCK, TMS, TDI (bits 2, 1, 0 of the digit); a rising TCK clocks the TAP
//   'R'        read TDO: answered '0' or '1'
//   'r'..'u'   set nTRST and nSRST: 'r' + (TRST asserted ? 2 : 0) + (SRST asserted ? 1 : 0); once
//              nSRST is released the core runs from its reset vector before the requests after
//              it are served, as it does while they are still on the cable
//   'B' 'b'    the adapter's LED on and off (nothing on the board)
//   'Q'        the client is done: the connection ends
// Line ends and spaces between requests are passed over; any other byte ends the connection
// with a line saying which. The board does not wait for a connection: it runs from reset as a
// powered board does, and a debugger attaches to it whenever it connects. One connection at a
// time; when it ends (Q, hang-up, a bad byte) the board runs on as it stands (in debug state, if
// the debugger left it there), and the next connection is served.
//
// One thread does everything: the board calls service() between its runs. While a client is
// connected its bytes are served at every call, and the board runs at the pace of the wall
// clock, as the real one does for OpenOCD (its timeouts, the watchdog while the core is halted):
// a call whose virtual time is ahead of the wall clock's since the connection waits, looking at
// the socket, until it is not. Without a debugger the board runs as fast as it can.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "app/gdb_target.h"
#include "core/debug_port.h"
#include "core/vtime.h"

namespace vb {

class Board;

struct JtagOptions {
    // Asked while waiting on the network; true ends the run (vboard's own Ctrl-C).
    std::function<bool()> interrupted;
    // Where the server says what it is doing (connections); none when empty.
    std::function<void(const std::string &)> log;
};

class JtagServer {
public:
    JtagServer(Board &board, JtagOptions opt = {});
    ~JtagServer();
    JtagServer(const JtagServer &) = delete;
    JtagServer &operator=(const JtagServer &) = delete;

    // Listens on 127.0.0.1:port (0: a free port the system picks). False with the reason.
    bool listen(unsigned port, std::string &error);
    unsigned port() const { return port_; }
    bool connected() const { return fd_ >= 0; }
    DebugPort &debug() { return port_model_; }

    // Between runs of the board: a new connection, the bytes that arrived, the debug logic's
    // requests to the core.
    void service();
    // Serves bytes as if they had arrived on a connection; the replies (to 'R') come back. False
    // when they end the connection (Q or a bad byte). Those after a release of the chip's reset
    // wait for the next call. For the tests.
    bool feed(const std::string &bytes, std::string &replies);

    // The plain run, served between slices of 100 µs: until `until` or `done` says so.
    void run_until(vtime until, const std::function<bool()> &done);

private:
    void close_client(const std::string &why);
    // Serves the bytes waiting, up to the end or a release of the chip's reset (the core runs
    // before the requests after it); false when they end the connection.
    bool serve(std::string &replies);

    Board &b_;
    JtagOptions opt_;
    DebugPort port_model_;
    int listen_fd_ = -1, fd_ = -1;
    unsigned port_ = 0;
    bool tck_ = false;
    bool trst_ = false, srst_ = false;
    std::string bad_;  // why the bytes ended the connection
    std::string waiting_;  // arrived, not served yet
    bool released_ = false;  // the bytes served released the chip's reset: the board runs next
    std::int64_t wall_start_ns_ = 0;  // the pace: the wall clock and virtual time at the connection
    vtime virtual_start_ = 0;
    std::int64_t next_accept_ns_ = 0;  // when an idle port looks for a connection next
};

// Scenario steps with the JTAG port served between the steps' runs (--jtag with --script), under
// the GDB stub when there is one (app/gdb_target.h); without a server, a GdbTarget.
class JtagTarget : public GdbTarget {
public:
    JtagTarget(Board &board, GdbStub *stub, JtagServer *server, scenario::BoardTargetOptions opt = {})
        : GdbTarget(board, stub, opt), server_(server) {}
    bool run_until(vtime deadline, const std::function<bool()> &cond) override;

private:
    JtagServer *server_;
};

}  // namespace vb
