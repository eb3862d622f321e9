// The virtual board as a GDB remote target (GDB's remote serial protocol over TCP, loopback only).
//
//   vboard --gdb 1234 build/firmware/qarn.elf        then in GDB:  target remote :1234
//
// The board waits, at time 0, for GDB to connect; from then on it runs only when GDB continues or
// steps it, and its virtual clock stands still while the target is halted. What GDB gets:
//   registers   r0-r12, sp, lr, pc, cpsr (the core feature of the target description), then the
//               banked registers of every mode: r8_usr..lr_usr (user and system), r8_fiq..lr_fiq,
//               spsr_fiq, sp_irq, lr_irq, spsr_irq, and sp/lr/spsr of svc, abt and und
//   memory      m, M, X on flash and SDRAM; a single aligned access of 1, 2 or 4 bytes elsewhere
//               goes over the bus to the device models (as the processor's would, side effects
//               included)
//   breakpoints Z0 and Z1, both without touching memory (the board stops before the instruction)
//   watchpoints Z2 (write), Z3 (read), Z4 (access) on any range: the target stops before the
//               instruction that would make the access, with its data address in the stop reply
//               (GDB then steps over it); ARM and Thumb code, every load and store (LDM, STM,
//               PUSH and POP word by word, SWP's read and its write); an instruction whose
//               condition fails makes none; the processor runs several times slower while one is set
//   running     c, s, vCont (c, s), C and S (the signal is ignored), Ctrl-C (the 0x03 byte) while
//               running, ? for the last stop
//   ending      D detaches (the board runs on freely and a new GDB may connect), k ends the run;
//               a dropped connection counts as a detach
//   monitor     "monitor time" (virtual time and instructions), "monitor reset" (the chip's reset;
//               GDB keeps its cached registers until told to flush them: tools/vboard.gdb does so
//               after every monitor command)
//   extended    target extended-remote: `run` (vRun) resets the chip and stops there with a stop
//               reply, so GDB reads the registers afresh; a kill then waits for the next `run`
//   faults      the firmware's `fatalerror` stops the target as SIGABRT (where its report starts);
//               an emulator fault of the board as SIGILL, after which it cannot run on
// A stop at the end of the run (--until, the scenario's last step) is reported as the program's
// exit, W00.
//
// One thread does everything. The board calls service() between its runs (every slice of a run,
// every poll of a scenario step, and at every breakpoint); that is where the socket is looked at
// (about every 5 ms of wall time while running, so the engine never waits on the network) and
// where the stub serves GDB for as long as the target is halted.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/vtime.h"

namespace vb {

class Board;

namespace rsp {

// "$" data "#" checksum, with '#', '$', '}' and '*' escaped in the data.
std::string frame(std::string_view data);
// Incremental packet reader: bytes in; packets, acknowledgements and interrupts out. A packet
// still without its end after MAX_PACKET_BYTES is dropped as a bad one (the stub asks again).
class Reader {
public:
    static constexpr std::size_t MAX_PACKET_BYTES = 0x10000;  // four times the PacketSize offered
    struct Event {
        enum Kind { Packet, BadChecksum, Interrupt, Nak } kind;
        std::string data;  // a packet's data, escapes undone (run-length encoding is not expected)
    };
    void feed(std::string_view bytes);
    std::optional<Event> next();

private:
    std::string buf_;
};
std::string to_hex(const void *data, std::size_t n);
bool from_hex(std::string_view hex, std::vector<std::uint8_t> &out);

}  // namespace rsp

struct GdbOptions {
    // Asked while waiting on the network; true ends the run (vboard's own Ctrl-C).
    std::function<bool()> interrupted;
    // Where the stub says what it is doing (connections); none when empty.
    std::function<void(const std::string &)> log;
    // A client that takes none of a reply for this long (host time) is dropped, as a detach.
    unsigned send_timeout_ms = 5000;
    // The host's time in nanoseconds, which that time-out and the looks at the socket go by; the
    // steady clock when empty.
    std::function<std::int64_t()> clock;
};

class GdbStub {
public:
    GdbStub(Board &board, GdbOptions opt = {});
    ~GdbStub();
    GdbStub(const GdbStub &) = delete;
    GdbStub &operator=(const GdbStub &) = delete;

    // Listens on 127.0.0.1:port (0: a free port the system picks). False with the reason.
    bool listen(unsigned port, std::string &error);
    unsigned port() const { return port_; }
    // Blocks until GDB connects (false when `interrupted` said so first).
    bool wait_for_connection();

    // Between runs of the board: looks at the socket, reports a stop, serves GDB while halted.
    void service();
    // The run is over (GDB said kill, or vboard was interrupted while waiting on GDB).
    bool killed() const { return killed_; }
    bool connected() const { return fd_ >= 0; }
    // How many times GDB has connected (one that came and went between two looks counts).
    unsigned connections() const { return connections_; }
    // GDB holds the target (it is being served, the board does not run).
    bool stopped() const { return halted_; }
    // Called about every 20 ms while GDB holds the target (the window draws and takes its
    // inputs); returning false ends the run as a kill would (the window was closed).
    void set_idle(std::function<bool()> idle) { idle_ = std::move(idle); }
    // The run has ended without GDB asking: tell it the program exited, and hang up.
    void finish();
    // The board halted (emulator fault): report it to GDB and serve it until it detaches or kills.
    void board_halted();

    // The plain run under the debugger: until `until`, a kill or a halt of the board.
    enum class End { Until, Killed, Halted, Interrupted };
    End run(vtime until);

private:
    struct Watch {
        int type;  // 2 write, 3 read, 4 access
        std::uint32_t addr, len;
    };
    struct StopReason {
        int signal;
        std::string extra;  // "swbreak:;", "watch:0c001000;"...
    };

    std::int64_t now_ns() const;
    void close_client();
    bool send_packet(const std::string &data);
    // Every byte to GDB, waiting for room in slices (vboard's Ctrl-C is looked at between them)
    // and dropping a client that takes nothing for send_timeout_ms. False when not sent.
    bool send_all(std::string_view bytes);
    // Reads what has arrived; with `wait`, blocks until something does. False on hang-up.
    bool pump(bool wait);
    void serve();  // while halted
    void handle(const std::string &pkt);
    std::string stop_reply() const;
    void report_stop(StopReason why);
    void attached();
    void detach(const char *why);
    void resume(bool step);
    std::string read_registers();
    bool read_reg(unsigned n, std::uint32_t &v);
    bool write_reg(unsigned n, std::uint32_t v);
    std::string read_mem(std::uint32_t addr, std::uint32_t len);
    bool write_mem(std::uint32_t addr, const std::vector<std::uint8_t> &data);
    std::string breakpoint(bool insert, int type, std::uint32_t addr, std::uint32_t len);
    void update_check();
    bool check_insn(std::uint32_t pc);
    std::string monitor(const std::string &cmd);
    std::string features(const std::string &annex, std::uint32_t off, std::uint32_t len);

    Board &b_;
    GdbOptions opt_;
    int listen_fd_ = -1, fd_ = -1;
    unsigned port_ = 0;
    bool no_ack_ = false;
    bool running_ = false;   // GDB waits for a stop reply
    bool halted_ = false;    // GDB is being served
    bool killed_ = false;
    unsigned connections_ = 0;
    bool extended_ = false;  // target extended-remote: a kill waits for `run`
    bool in_service_ = false;
    std::function<bool()> idle_;
    std::optional<StopReason> pending_;
    StopReason last_{5, ""};
    rsp::Reader reader_;
    std::string last_sent_;  // framed, for a retransmission
    std::vector<std::string> packets_;  // arrived while running
    bool interrupt_ = false;
    std::int64_t next_poll_ns_ = 0;
    std::map<std::pair<int, std::uint32_t>, int> breakpoints_;  // (type, addr) → board id
    std::vector<Watch> watches_;
    int fatal_bp_ = 0;  // on the firmware's `fatalerror` while GDB is attached
};

}  // namespace vb
