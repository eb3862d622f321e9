// The GDB remote target of the virtual board (see gdbstub.h).
#include "app/gdbstub.h"
#include "core/format.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "app/tcp.h"
#include "devices/sysctl.h"
#include "machine/board.h"
#include "machine/s3c44b0x.h"

namespace vb {

namespace chip = s3c44b0x;

// ============================================================================================
// Packets
// ============================================================================================

namespace rsp {

namespace {
const char HEX[] = "0123456789abcdef";
// Gives the digit's value 0 to 15 in either case, or -1, which callers must test before they
// combine two digits into a byte.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

// Wraps data as $data#xx, where xx is the sum of the bytes between the marks, modulo 256. "OK"
// gives 0x4f + 0x4b = 0x9a, so "$OK#9a".
std::string frame(std::string_view data) {
    std::string out = "$";
    unsigned sum = 0;
    for (char c : data) {
        // These four have a meaning of their own in the protocol. Each is sent as '}' and the
        // character xor 0x20, and both bytes count in the checksum: '#' (0x23) goes out as 0x7d
        // 0x03. An unescaped '#' in the data would end the packet early at the receiver.
        if (c == '#' || c == '$' || c == '}' || c == '*') {
            out.push_back('}');
            sum += '}';
            c = static_cast<char>(c ^ 0x20);
        }
        out.push_back(c);
        sum += static_cast<unsigned char>(c);
    }
    out.push_back('#');
    out.push_back(HEX[(sum >> 4) & 0xf]);
    out.push_back(HEX[sum & 0xf]);
    return out;
}

void Reader::feed(std::string_view bytes) { buf_.append(bytes); }

// Takes one event at a time off the front of the buffer; nullopt means the buffer is empty or its
// packet is still incomplete, and the bytes stay for the next feed(). Callers loop until nullopt,
// since one read from the socket can hold several packets.
std::optional<Reader::Event> Reader::next() {
    for (;;) {
        if (buf_.empty()) return std::nullopt;
        char c = buf_[0];
        // Ctrl-C comes as a bare byte between packets. Inside a packet the same value is data,
        // which is why it is looked for at the front of the buffer.
        if (c == 0x03) {
            buf_.erase(0, 1);
            return Event{Event::Interrupt, {}};
        }
        if (c == '-') {
            buf_.erase(0, 1);
            return Event{Event::Nak, {}};
        }
        if (c != '$') {  // acknowledgements and line noise
            buf_.erase(0, 1);
            continue;
        }
        std::size_t end = buf_.find('#');
        if (end == std::string::npos && buf_.size() > MAX_PACKET_BYTES) {
            buf_.clear();  // no end in sight: a client gone astray, not a packet
            return Event{Event::BadChecksum, {}};
        }
        // The two checksum digits must have arrived too. For "$OK#9a" end is 3 and the size 6, so
        // 5 >= 6 is false and the packet is complete; with the last digit still to come the size
        // is 5 and it waits.
        if (end == std::string::npos || end + 2 >= buf_.size()) return std::nullopt;
        unsigned sum = 0;
        std::string data;
        bool escaped = false;
        for (std::size_t i = 1; i < end; ++i) {
            char d = buf_[i];
            // The sum runs over the bytes as sent, escapes included, so it is taken before the
            // unescaping.
            sum += static_cast<unsigned char>(d);
            if (escaped) {
                data.push_back(static_cast<char>(d ^ 0x20));
                escaped = false;
            } else if (d == '}') {
                escaped = true;
            } else {
                data.push_back(d);
            }
        }
        int hi = hex_digit(buf_[end + 1]), lo = hex_digit(buf_[end + 2]);
        // The packet leaves the buffer before it is judged, so one with a bad checksum is not read
        // again; the sender has to repeat it.
        buf_.erase(0, end + 3);
        if (hi < 0 || lo < 0 || static_cast<unsigned>(hi * 16 + lo) != (sum & 0xff))
            return Event{Event::BadChecksum, {}};
        return Event{Event::Packet, std::move(data)};
    }
}

std::string to_hex(const void *data, std::size_t n) {
    std::string s;
    s.reserve(2 * n);
    auto *p = static_cast<const std::uint8_t *>(data);
    for (std::size_t i = 0; i < n; ++i) {
        s.push_back(HEX[p[i] >> 4]);
        s.push_back(HEX[p[i] & 0xf]);
    }
    return s;
}

// An odd number of digits or a character that is no hex digit fails, and out may then hold the
// bytes decoded so far. Empty text succeeds with no bytes.
bool from_hex(std::string_view hex, std::vector<std::uint8_t> &out) {
    out.clear();
    if (hex.size() % 2) return false;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return true;
}

}  // namespace rsp

// ============================================================================================
// Registers
// ============================================================================================

namespace {

// The remote numbering: r0-r15, cpsr, then the banked registers in this order.
struct Banked {
    const char *name;
    Mode mode;
    Reg reg;
};
// The order of this table is the numbering. target_xml() gives no explicit numbers, so GDB counts
// on from cpsr (16): r8_usr is 17 and spsr_und is 43. read_reg() and write_reg() index the table
// with n - CORE_REGS, so a new entry in the middle shifts the numbers of those after it on both
// sides alike.
constexpr Banked BANKED[] = {
    {"r8_usr", MODE_USR, R8},     {"r9_usr", MODE_USR, R9},     {"r10_usr", MODE_USR, R10},
    {"r11_usr", MODE_USR, R11},   {"r12_usr", MODE_USR, R12},   {"sp_usr", MODE_USR, SP},
    {"lr_usr", MODE_USR, LR},     {"r8_fiq", MODE_FIQ, R8},     {"r9_fiq", MODE_FIQ, R9},
    {"r10_fiq", MODE_FIQ, R10},   {"r11_fiq", MODE_FIQ, R11},   {"r12_fiq", MODE_FIQ, R12},
    {"sp_fiq", MODE_FIQ, SP},     {"lr_fiq", MODE_FIQ, LR},     {"spsr_fiq", MODE_FIQ, SPSR},
    {"sp_irq", MODE_IRQ, SP},     {"lr_irq", MODE_IRQ, LR},     {"spsr_irq", MODE_IRQ, SPSR},
    {"sp_svc", MODE_SVC, SP},     {"lr_svc", MODE_SVC, LR},     {"spsr_svc", MODE_SVC, SPSR},
    {"sp_abt", MODE_ABT, SP},     {"lr_abt", MODE_ABT, LR},     {"spsr_abt", MODE_ABT, SPSR},
    {"sp_und", MODE_UND, SP},     {"lr_und", MODE_UND, LR},     {"spsr_und", MODE_UND, SPSR},
};
constexpr unsigned CORE_REGS = 17;  // r0-r15, cpsr
// 17 + 27 = 44, one more than the highest valid register number.
constexpr unsigned NUM_REGS = CORE_REGS + sizeof BANKED / sizeof BANKED[0];

// Whether register `n` may be given `v`, with `pc` and `cpsr` what they would be after the
// write: a program status word names one of the processor's modes, and the PC is aligned for the
// state the T bit gives (a word in ARM state, a halfword in Thumb state). The value a register
// already holds always passes (an SPSR never written reads 0), so a "G" of what "g" read does.
bool writable(unsigned n, std::uint32_t v, std::uint32_t old, std::uint32_t pc, std::uint32_t cpsr) {
    if (v == old) return true;
    // The first bound on n matters for the index: n - CORE_REGS is unsigned and would wrap for a
    // core register.
    const bool psr = n == 16 || (n >= CORE_REGS && n < NUM_REGS && BANKED[n - CORE_REGS].reg == SPSR);
    if (psr && !valid_mode(v)) return false;
    // A change of cpsr is held against the PC as well, since it can change the state. With PC at
    // 0x8002, a cpsr with T set passes (0x8002 % 2 is 0), and one with T clear is refused (0x8002
    // % 4 is 2).
    if (n == 15 || n == 16) return pc % ((cpsr & CPSR_T) ? 2 : 4) == 0;
    return true;
}

const char *reg_type(const char *name) {
    if (std::strncmp(name, "sp", 2) == 0) return "data_ptr";
    if (std::strncmp(name, "lr", 2) == 0) return "code_ptr";
    return "uint32";
}

// The description GDB asks for through qXfer. A register's place in the text gives its number, so
// the entries must follow the order in which read_registers() sends the values.
std::string target_xml() {
    std::string x =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n<target version=\"1.0\">\n"
        "<architecture>armv4t</architecture>\n<feature name=\"org.gnu.gdb.arm.core\">\n";
    for (int i = 0; i <= 12; ++i) x += "<reg name=\"r" + std::to_string(i) + "\" bitsize=\"32\" type=\"uint32\"/>\n";
    x += "<reg name=\"sp\" bitsize=\"32\" type=\"data_ptr\"/>\n<reg name=\"lr\" bitsize=\"32\"/>\n"
         "<reg name=\"pc\" bitsize=\"32\" type=\"code_ptr\"/>\n<reg name=\"cpsr\" bitsize=\"32\"/>\n</feature>\n"
         "<feature name=\"org.qarn.arm.banked\">\n";
    for (const auto &b : BANKED)
        x += std::string("<reg name=\"") + b.name + "\" bitsize=\"32\" type=\"" + reg_type(b.name) + "\" group=\"banked\"/>\n";
    x += "</feature>\n</target>\n";
    return x;
}

// Sends the value's bytes as they lie in memory, which on a little-endian host is the order GDB
// expects of a little-endian target: 0x12345678 becomes "78563412".
std::string hex32le(std::uint32_t v) { return rsp::to_hex(&v, 4); }
std::string hex_num(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}
std::string hex2(unsigned v) {
    char b[4];
    std::snprintf(b, sizeof b, "%02x", v & 0xff);
    return b;
}

// "1f" → 0x1f; the whole text must be hex digits.
bool parse_hex(std::string_view s, std::uint32_t &v) {
    // Eight digits fill 32 bits, so the limit keeps the sum below from overflowing. On a bad digit
    // v is left partly built, and callers must not use it.
    if (s.empty() || s.size() > 8) return false;
    v = 0;
    for (char c : s) {
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        v = v * 16 + static_cast<unsigned>(d);
    }
    return true;
}

// "addr,len".
bool parse_addr_len(std::string_view s, std::uint32_t &addr, std::uint32_t &len) {
    auto comma = s.find(',');
    if (comma == std::string_view::npos) return false;
    return parse_hex(s.substr(0, comma), addr) && parse_hex(s.substr(comma + 1), len);
}

constexpr std::int64_t POLL_NS = 5'000'000;     // how often the socket is looked at while running
constexpr int WAIT_SLICE_MS = 50;               // a wait on the network looks at Ctrl-C this often
// The largest packet GDB is told it may send, given in hex by qSupported; it also bounds the reply
// to 'm'.
constexpr unsigned PACKET_SIZE = 0x4000;
// The signal numbers of the remote protocol, sent as two hex digits in a stop reply: SIGTRAP_ goes
// out as "T05".
constexpr int SIGINT_ = 2, SIGILL_ = 4, SIGTRAP_ = 5, SIGABRT_ = 6;

// A device register is reached by one bus access, so the length must be a byte, halfword or word
// and the address a multiple of it: four bytes at an address ending in 2 are refused. The length
// is checked first, so the remainder is never taken by zero.
bool in_io(std::uint32_t addr, std::uint32_t len) {
    return (len == 1 || len == 2 || len == 4) && addr % len == 0 && addr >= Board::SFR_BASE &&
           addr - Board::SFR_BASE < Board::SFR_SIZE;
}

// How many bytes from `addr` on (up to `len`) lie in flash, SDRAM or the chip's internal memory.
std::uint32_t memory_run(std::uint32_t addr, std::uint32_t len) {
    auto in = [&](std::uint32_t base, std::uint32_t size) -> std::uint32_t {
        // Written with differences, since base + size or addr + len could wrap in 32 bits. In a
        // region of 0x100 bytes, offset 0xf0 with len 0x20 gives 0x10; an address outside gives 0.
        if (addr < base || addr - base >= size) return 0;
        return std::min(len, size - (addr - base));
    };
    return std::max({in(Board::FLASH_BASE, Board::FLASH_SIZE), in(Board::SDRAM_BASE, Board::SDRAM_SIZE),
                     in(chip::IRAM, SysCtl::IRAM_SIZE)});
}

}  // namespace

// ============================================================================================
// The connection
// ============================================================================================

GdbStub::GdbStub(Board &board, GdbOptions opt) : b_(board), opt_(std::move(opt)) {}

// The time for timeouts and polling, not the board's virtual time, which stands still while GDB
// holds the target. A clock given in the options takes its place; otherwise it is the steady
// clock, which changes of the host's date do not move.
std::int64_t GdbStub::now_ns() const {
    if (opt_.clock) return opt_.clock();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

GdbStub::~GdbStub() {
    // Nothing of the debugger's stays on the board.
    for (auto &[key, id] : breakpoints_) b_.core().remove_breakpoint(id);
    if (fatal_bp_) b_.core().remove_breakpoint(fatal_bp_);
    if (!watches_.empty()) b_.core().set_instruction_check({});
    if (fd_ >= 0) ::close(fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

// The port and socket are recorded only on success; after a failure service() finds no listening
// socket and accepts nobody.
bool GdbStub::listen(unsigned port, std::string &error) {
    const int s = tcp::listen_loopback(port, error);
    if (s < 0) return false;
    port_ = port;
    listen_fd_ = s;
    return true;
}

// Blocks until a client is there, before the board has to run. An interruption counts as a kill
// and gives false. On success the target is marked halted, so the next service() serves GDB before
// it returns to the board.
bool GdbStub::wait_for_connection() {
    while (fd_ < 0) {
        if (opt_.interrupted && opt_.interrupted()) {
            killed_ = true;
            return false;
        }
        pollfd p{listen_fd_, POLLIN, 0};
        // The wait comes in short slices so that the interruption above is seen even if nobody
        // connects. An accept that yields no client leaves fd_ negative, and the loop goes on.
        if (::poll(&p, 1, WAIT_SLICE_MS) > 0) fd_ = tcp::accept_client(listen_fd_);
    }
    attached();
    return true;
}

// A new connection finds the target halted. While GDB is attached, the firmware's fatal-error
// routine stops it (as an abort), where the report starts.
void GdbStub::attached() {
    if (opt_.log) opt_.log("GDB connected");
    ++connections_;
    // Acknowledgements are agreed on per connection: a new client expects them until it sends
    // QStartNoAckMode itself.
    no_ack_ = false;
    halted_ = true;
    running_ = false;
    // What '?' is answered with before the target has stopped for a reason of its own.
    last_ = {SIGTRAP_, ""};
    // Without such a symbol in the firmware no breakpoint is set. The id is kept in fatal_bp_,
    // apart from GDB's own breakpoints, with 0 for none, so GDB can neither see nor remove it.
    if (const Symbol *f = b_.symbol("fatalerror"); f && !fatal_bp_)
        fatal_bp_ = b_.core().add_breakpoint(f->addr, [this] {
            // The first reason for a stop wins; a breakpoint of GDB's at the same address may have
            // set it already.
            if (!pending_) pending_ = StopReason{SIGABRT_, ""};
            return true;
        });
}

// Ends the connection and drops what belonged to it. Breakpoints and watchpoints stay on the
// board: detach() takes them off first when the board is to run on, and after a kill the
// destructor does.
void GdbStub::close_client() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    // A fresh reader, so that half a packet from this client is not joined to the first bytes of
    // the next one.
    reader_ = rsp::Reader();
    packets_.clear();
    running_ = halted_ = false;
    interrupt_ = false;
}

bool GdbStub::send_packet(const std::string &data) {
    if (fd_ < 0) return false;
    // Kept in framed form, for pump() to send again as it is when GDB answers with '-'.
    last_sent_ = rsp::frame(data);
    return send_all(last_sent_);
}

// Sends the whole text, waiting while the client's side is full. It may close the connection
// itself, by an interruption or a timeout, so callers that go on to use the connection must look
// at fd_ again.
bool GdbStub::send_all(std::string_view bytes) {
    const std::int64_t timeout = std::int64_t(opt_.send_timeout_ms) * 1'000'000;
    std::int64_t deadline = now_ns() + timeout;
    std::size_t off = 0;
    while (fd_ >= 0 && off < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error here; otherwise SIGPIPE
        // would by default end the process.
        const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n > 0) {
            off += static_cast<std::size_t>(n);
            // The timeout is for a lack of progress, not for the whole reply. With 1000 ms, a
            // client that takes some bytes every 900 ms keeps its connection however long the
            // reply is.
            deadline = now_ns() + timeout;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;  // gone: the next read sees it
        if (opt_.interrupted && opt_.interrupted()) {
            killed_ = true;
            close_client();
            return false;
        }
        if (now_ns() >= deadline) {
            const std::string why = "GDB took none of a reply for " + std::to_string(opt_.send_timeout_ms) +
                                    " ms: connection dropped; the board runs on";
            detach(why.c_str());
            return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        ::poll(&p, 1, WAIT_SLICE_MS);
    }
    return fd_ >= 0;
}

// Reads the socket once and sorts what came: packets into packets_, Ctrl-C into interrupt_,
// repeats and acknowledgements answered here. With wait it blocks until something comes, without
// it returns at once. False means the client is gone or the run was killed, and callers tell the
// two apart by killed_.
bool GdbStub::pump(bool wait) {
    if (fd_ < 0) return false;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        int r = ::poll(&p, 1, wait ? (idle_ ? 20 : WAIT_SLICE_MS) : 0);
        if (r == 0) {
            if (!wait) return true;
            // Asked after each wait in which nothing came. An idle_ hook that returns false ends
            // the session just as an interruption does, and with a hook set the wait is 20 ms in
            // place of 50.
            if ((opt_.interrupted && opt_.interrupted()) || (idle_ && !idle_())) {
                killed_ = true;
                return false;
            }
            continue;
        }
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        // Nothing was lost: the loop polls again, and a call without wait then returns at the
        // empty poll.
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // Zero bytes is the client's orderly close; other errors are taken the same way.
        if (n <= 0) return false;
        reader_.feed(std::string_view(buf, static_cast<std::size_t>(n)));
        while (auto ev = reader_.next()) {
            switch (ev->kind) {
            // A flag, not an entry in the queue, because packets are not handled while the board
            // runs and Ctrl-C must take effect just then.
            case rsp::Reader::Event::Interrupt: interrupt_ = true; break;
            case rsp::Reader::Event::Nak:
                if (!no_ack_ && !last_sent_.empty()) send_all(last_sent_);
                break;
            case rsp::Reader::Event::BadChecksum:
                if (!no_ack_) send_all("-");
                break;
            case rsp::Reader::Event::Packet:
                packets_.push_back(std::move(ev->data));
                if (!no_ack_) send_all("+");
                break;
            }
            // A failed answer may have detached, which replaced reader_ and emptied the queue.
            // True keeps the caller from detaching, and logging, a second time.
            if (fd_ < 0) return true;  // dropped while answering (said so)
        }
        return true;
    }
}

// Lets the board run on without GDB: what could stop it is removed, then the connection is closed
// and the reason logged. The listening socket stays open, so service() can accept another client
// later. The text in why must live until the end of the call.
void GdbStub::detach(const char *why) {
    for (auto &[key, id] : breakpoints_) b_.core().remove_breakpoint(id);
    breakpoints_.clear();
    if (fatal_bp_) b_.core().remove_breakpoint(fatal_bp_);
    fatal_bp_ = 0;
    watches_.clear();
    // With the watches gone this takes the per-instruction check off the core.
    update_check();
    pending_.reset();
    close_client();
    if (opt_.log) opt_.log(why);
}

// ============================================================================================
// Running and stopping
// ============================================================================================

void GdbStub::service() {
    // The flag stops a call made while GDB is already being served from entering again, so each
    // way out below must clear it. After a kill nothing is served any more.
    if (in_service_ || killed_) return;
    in_service_ = true;
    if (fd_ < 0) {
        std::int64_t t = now_ns();
        // Without a client the listening socket is looked at no more than once in POLL_NS, so
        // frequent calls from the run cost little more than reading the clock.
        if (listen_fd_ >= 0 && t >= next_poll_ns_) {
            next_poll_ns_ = t + POLL_NS;
            int c = tcp::accept_client(listen_fd_);
            if (c >= 0) {
                fd_ = c;
                attached();
            }
        }
    } else if (running_) {
        std::int64_t t = now_ns();
        // A pending stop does not wait for the next poll time, so a breakpoint is reported at
        // once.
        if (t >= next_poll_ns_ || pending_) {
            next_poll_ns_ = t + POLL_NS;
            if (!pump(false)) {
                if (!killed_) detach("GDB hung up; the board runs on");
                in_service_ = false;
                return;
            }
        }
        // Order decides between several reasons: a breakpoint or watchpoint already noted, then a
        // halted processor, then Ctrl-C. One that loses to an earlier reason is dropped, so it
        // does not stop the target a second time after the next continue.
        if (!b_.core().halted().empty() && !pending_) pending_ = StopReason{SIGILL_, ""};
        if (interrupt_ && !pending_) pending_ = StopReason{SIGINT_, ""};
        interrupt_ = false;
        if (pending_) {
            report_stop(*pending_);
            pending_.reset();
        }
    }
    // Reached after a stop just reported and after a new connection alike. It blocks here, and so
    // holds the board, until GDB resumes, detaches or kills.
    if (halted_) serve();
    in_service_ = false;
}

void GdbStub::report_stop(StopReason why) {
    // The state is set before the reply is sent. A send that gives up detaches and clears both
    // flags; setting them afterwards would leave the target halted with no GDB to resume it.
    last_ = std::move(why);
    running_ = false;
    halted_ = true;
    send_packet(stop_reply());
}

// The extra text follows the signal directly: a software breakpoint gives "T05swbreak:;".
std::string GdbStub::stop_reply() const { return "T" + hex2(static_cast<unsigned>(last_.signal)) + last_.extra; }

// Handles commands until one lets the board run or the client is gone. A single step runs inside
// handle() and leaves the target halted again, so the loop simply goes on after it.
void GdbStub::serve() {
    while (halted_ && fd_ >= 0) {
        if (packets_.empty() && !pump(true)) {
            if (!killed_) detach("GDB hung up; the board runs on");
            else close_client();
            return;
        }
        interrupt_ = false;  // a stray Ctrl-C while halted
        // A command that resumes ends this loop, and packets behind it stay queued until the next
        // stop.
        while (!packets_.empty() && halted_ && fd_ >= 0) {
            // Moved out and removed before it is handled: handle() may close the connection, which
            // clears packets_.
            std::string p = std::move(packets_.front());
            packets_.erase(packets_.begin());
            handle(p);
        }
    }
}

// Carries out a continue or a step. For a continue it just flips the flags, and the board runs
// once serve() and service() have returned to their caller; a step is executed here and reported
// before the return. Neither gets an immediate "OK": the later stop reply is the answer.
void GdbStub::resume(bool step) {
    pending_.reset();
    interrupt_ = false;
    if (!b_.core().halted().empty()) {  // the board cannot run on: it stops at once
        report_stop({SIGILL_, ""});
        return;
    }
    if (!step) {
        running_ = true;
        halted_ = false;
        next_poll_ns_ = now_ns() + POLL_NS;
        return;
    }
    // One instruction. While the processor sleeps it may take a while (until an interrupt):
    // the socket is looked at between slices.
    for (;;) {
        // Each try is bounded to 1 ms of virtual time, so a sleeping processor cannot keep the
        // stub from its socket.
        bool ran = b_.core().step(b_.now() + ms(1));
        if (ran || pending_ || !b_.core().halted().empty()) break;
        if (!pump(false)) {
            if (!killed_) detach("GDB hung up; the board runs on");
            // detach() has cleared halted_, so serve() ends and the board runs on.
            return;
        }
        if (interrupt_) {
            pending_ = StopReason{SIGINT_, ""};
            break;
        }
    }
    // A reason noted during the step, such as a watchpoint or Ctrl-C, goes before the plain
    // SIGTRAP of a completed step.
    StopReason why = pending_ ? *pending_ : StopReason{!b_.core().halted().empty() ? SIGILL_ : SIGTRAP_, ""};
    pending_.reset();
    report_stop(why);
}

void GdbStub::finish() {
    if (fd_ < 0) return;
    // An exit is told only while GDB waits for the answer to a continue; a halted GDB has had its
    // stop reply already. The send may itself drop the client, so fd_ is looked at again.
    if (running_) send_packet("W00");
    if (fd_ >= 0) detach("the run is over; GDB was told the program exited");
}

// Keeps a halted board open to inspection: the stop is reported if GDB still believes the target
// runs, then GDB is served until it detaches, kills or hangs up.
void GdbStub::board_halted() {
    if (fd_ < 0) return;
    if (running_) report_stop({SIGILL_, ""});
    halted_ = true;
    serve();
}

// Drives the board with service() called from the run's stop condition, then works out why the run
// ended.
GdbStub::End GdbStub::run(vtime until) {
    auto interrupted = [&] { return opt_.interrupted && opt_.interrupted(); };
    b_.core().run_until(
        [&] {
            service();
            return killed_ || interrupted();
        },
        until, us(100));
    // The order matters: an interruption while GDB is waited for also sets killed_, and would be
    // taken for GDB's kill if that were asked first.
    if (interrupted()) return End::Interrupted;  // (vboard's Ctrl-C also ends the connection)
    if (killed_) return End::Killed;
    if (!b_.core().halted().empty()) {
        board_halted();
        // GDB may kill the run while it looks at the halted board.
        return killed_ ? End::Killed : End::Halted;
    }
    if (b_.now() >= until) {
        finish();
        return End::Until;
    }
    return End::Interrupted;  // a stop requested from outside
}

// ============================================================================================
// Commands
// ============================================================================================

void GdbStub::handle(const std::string &pkt) {
    if (pkt.empty()) {
        // An empty reply tells GDB that a command is not supported, as at the end of this
        // function.
        send_packet("");
        return;
    }
    std::string_view p(pkt);
    std::string_view args = p.substr(1);
    switch (p[0]) {
    case '?': send_packet(stop_reply()); return;
    case 'g': send_packet(read_registers()); return;
    case 'G': {
        std::vector<std::uint8_t> bytes;
        if (!rsp::from_hex(args, bytes) || bytes.size() % 4) {
            send_packet("E01");
            return;
        }
        // Every value checked before any is written: a refused packet changes nothing.
        const unsigned count = std::min<std::size_t>(NUM_REGS, bytes.size() / 4);
        std::vector<std::uint32_t> values(count), old(count);
        for (unsigned i = 0; i < count; ++i) {
            std::memcpy(&values[i], &bytes[4 * i], 4);
            read_reg(i, old[i]);
        }
        // The PC and cpsr as they will be after the write, so a packet may change both together:
        // PC 0x8002 with T set is accepted although the processor is in ARM state now.
        const std::uint32_t pc = count > 15 ? values[15] : b_.core().reg(PC),
                            cpsr = count > 16 ? values[16] : b_.core().reg(CPSR);
        for (unsigned i = 0; i < count; ++i)
            if (!writable(i, values[i], old[i], pc, cpsr)) {
                send_packet("E01");
                return;
            }
        for (unsigned i = 0; i < count; ++i) write_reg(i, values[i]);
        send_packet("OK");
        return;
    }
    case 'p': {
        std::uint32_t n, v;
        if (!parse_hex(args, n) || !read_reg(n, v)) send_packet("E01");
        else send_packet(hex32le(v));
        return;
    }
    case 'P': {
        auto eq = args.find('=');
        std::uint32_t n;
        std::vector<std::uint8_t> bytes;
        if (eq == std::string_view::npos || !parse_hex(args.substr(0, eq), n) ||
            !rsp::from_hex(args.substr(eq + 1), bytes) || bytes.size() != 4) {
            send_packet("E01");
            return;
        }
        std::uint32_t v, old;
        std::memcpy(&v, bytes.data(), 4);
        // Here the other of the pair keeps its present value, so order matters to the client:
        // going from ARM state at 0x8000 to Thumb code at 0x8002, it must write cpsr first and the
        // PC second.
        const bool ok =
            read_reg(n, old) && writable(n, v, old, n == 15 ? v : b_.core().reg(PC), n == 16 ? v : b_.core().reg(CPSR));
        send_packet(ok && write_reg(n, v) ? "OK" : "E01");
        return;
    }
    case 'm': {
        std::uint32_t addr, len;
        if (!parse_addr_len(args, addr, len)) {
            send_packet("E01");
            return;
        }
        // Two hex digits a byte: (0x4000 - 8) / 2 = 8188 bytes at most, 16376 digits, which fits
        // the packet size with its frame. A longer request gets a shorter reply, and GDB asks for
        // the rest.
        send_packet(read_mem(addr, std::min(len, (PACKET_SIZE - 8) / 2)));
        return;
    }
    case 'M':
    case 'X': {
        auto colon = args.find(':');
        std::uint32_t addr, len;
        if (colon == std::string_view::npos || !parse_addr_len(args.substr(0, colon), addr, len)) {
            send_packet("E01");
            return;
        }
        std::vector<std::uint8_t> data;
        std::string_view body = args.substr(colon + 1);
        if (p[0] == 'M') {
            if (!rsp::from_hex(body, data)) {
                send_packet("E01");
                return;
            }
        } else {
            // 'X' carries the bytes themselves, and the reader has already undone their escapes.
            data.assign(body.begin(), body.end());
        }
        if (data.size() != len) {
            send_packet("E01");
            return;
        }
        // GDB sends an empty 'X' to find out whether binary writes are supported, so zero bytes
        // succeed at any address without touching memory.
        send_packet(len == 0 || write_mem(addr, data) ? "OK" : "E01");
        return;
    }
    case 'c':
    case 's':
    case 'C':
    case 'S': {
        // c [addr], C sig[;addr]: the signal means nothing to the board.
        std::string_view a = args;
        if (p[0] == 'C' || p[0] == 'S') {
            // The address, if any, comes after the semicolon: "C05;8000" leaves "8000", and "C05"
            // alone resumes where the processor stands.
            auto semi = a.find(';');
            a = semi == std::string_view::npos ? std::string_view() : a.substr(semi + 1);
        }
        std::uint32_t addr;
        if (!a.empty()) {
            if (!parse_hex(a, addr)) {
                send_packet("E01");
                return;
            }
            b_.core().set_reg(PC, addr);
        }
        resume(p[0] == 's' || p[0] == 'S');
        return;
    }
    case 'Z':
    case 'z': {
        std::uint32_t type, addr, len;
        auto c1 = args.find(',');
        if (c1 == std::string_view::npos || !parse_hex(args.substr(0, c1), type)) {
            send_packet("E01");
            return;
        }
        std::string_view rest = args.substr(c1 + 1);
        if (auto semi = rest.find(';'); semi != std::string_view::npos) rest = rest.substr(0, semi);  // conditions
        if (!parse_addr_len(rest, addr, len)) {
            send_packet("E01");
            return;
        }
        send_packet(breakpoint(p[0] == 'Z', static_cast<int>(type), addr, len));
        return;
    }
    case 'D':
        // The reply must go out before detach() closes the socket, and a failed send may have
        // detached already.
        send_packet("OK");
        if (fd_ >= 0) detach("GDB detached; the board runs on");
        return;
    case 'k':
        // In extended mode the connection and the halted state stay, so GDB can follow with vRun.
        // 'k' has no reply in either mode.
        if (extended_) {  // the program is started again with `run` (vRun)
            b_.core().reset();
            return;
        }
        killed_ = true;
        if (opt_.log) opt_.log("GDB killed the run");
        close_client();
        // Marking the stub killed does not end the run by itself; the core is asked to stop as
        // well.
        b_.core().request_stop();
        return;
    case 'H':
    // There is one thread, so choosing a thread and asking whether it is alive both succeed
    // without a look at the number.
    case 'T': send_packet("OK"); return;
    case '!':  // target extended-remote: `run` restarts the program from reset
        extended_ = true;
        send_packet("OK");
        return;
    case 'R':
        b_.core().reset();
        return;
    default: break;
    }
    if (p == "vCont?") {
        send_packet("vCont;c;C;s;S");
    } else if (p.rfind("vCont;", 0) == 0) {
        // One thread: a step for it, if any action says so, else a continue.
        bool step = false, known = false;
        std::string_view acts = p.substr(6);
        while (!acts.empty()) {
            auto semi = acts.find(';');
            std::string_view act = acts.substr(0, semi);
            if (!act.empty()) {
                // The first letter decides and a thread number after it is ignored. In
                // "vCont;s:1;c" the step is found first, and the continue after it does not take
                // it back.
                if (act[0] == 's' || act[0] == 'S') step = known = true;
                else if (act[0] == 'c' || act[0] == 'C') known = true;
            }
            if (semi == std::string_view::npos) break;
            acts = acts.substr(semi + 1);
        }
        if (!known) send_packet("E01");
        else resume(step);
    } else if (p.rfind("vRun", 0) == 0) {
        // `run`: the chip's reset, and a stop there, so GDB reads every register afresh.
        b_.core().reset();
        // The stop reply is the answer to vRun. A program name or arguments in the packet are not
        // used: the firmware on the board is what runs.
        report_stop({SIGTRAP_, ""});
    } else if (p.rfind("vKill", 0) == 0 && extended_) {
        b_.core().reset();
        send_packet("OK");
    } else if (p.rfind("vKill", 0) == 0) {
        // Unlike 'k', vKill expects an answer, which must be sent before the connection is closed.
        send_packet("OK");
        killed_ = true;
        if (opt_.log) opt_.log("GDB killed the run");
        close_client();
        b_.core().request_stop();
    } else if (p.rfind("qSupported", 0) == 0) {
        send_packet("PacketSize=" + hex_num(PACKET_SIZE) +
                    ";qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+");
    } else if (p == "QStartNoAckMode") {
        send_packet("OK");
        // The client still acknowledges this reply; the reader drops that '+' like any other byte
        // outside a packet.
        no_ack_ = true;
    } else if (p.rfind("qXfer:features:read:", 0) == 0) {
        // The prefix is 20 characters long, and what follows has the form "target.xml:0,ffb": the
        // annex, then offset and length in hex.
        std::string_view rest = p.substr(20);
        auto colon = rest.find(':');
        std::uint32_t off, len;
        if (colon == std::string_view::npos || !parse_addr_len(rest.substr(colon + 1), off, len))
            send_packet("E01");
        else
            send_packet(features(std::string(rest.substr(0, colon)), off, len));
    } else if (p == "qAttached") {
        // Says that GDB attached to something already running, so on quitting it detaches instead
        // of killing.
        send_packet("1");
    } else if (p.rfind("qSymbol", 0) == 0) {
        send_packet("OK");
    } else if (p.rfind("qRcmd,", 0) == 0) {
        std::vector<std::uint8_t> text;
        if (!rsp::from_hex(p.substr(6), text)) {
            send_packet("E01");
            return;
        }
        std::string out = monitor(std::string(text.begin(), text.end()));
        // The text goes in an 'O' packet, hex encoded, for GDB's console; the "OK" after it ends
        // the command. The command came in hex too: "74696d65" is "time".
        if (!out.empty()) send_packet("O" + rsp::to_hex(out.data(), out.size()));
        send_packet("OK");
    } else {
        send_packet("");  // not supported
    }
}

// Serves the description piece by piece. 'm' before a piece means more follows, 'l' marks the
// last; an offset at or past the end gives a bare "l".
std::string GdbStub::features(const std::string &annex, std::uint32_t off, std::uint32_t len) {
    if (annex != "target.xml") return "E00";
    static const std::string xml = target_xml();
    if (off >= xml.size()) return "l";
    std::string part = xml.substr(off, len);
    return (off + part.size() >= xml.size() ? "l" : "m") + part;
}

// The first 17 numbers are the registers as the current mode sees them; the others name a mode's
// own copy whatever the current mode is. An unknown number gives false and leaves v as it was.
bool GdbStub::read_reg(unsigned n, std::uint32_t &v) {
    if (n < 16) v = b_.core().reg(static_cast<Reg>(n));
    else if (n == 16) v = b_.core().reg(CPSR);
    else if (n < NUM_REGS) v = b_.core().banked(BANKED[n - CORE_REGS].mode, BANKED[n - CORE_REGS].reg);
    else return false;
    return true;
}

// Makes no check of the value: 'G' and 'P' ask writable() first, and a new caller must do so too.
bool GdbStub::write_reg(unsigned n, std::uint32_t v) {
    if (n < 16) b_.core().set_reg(static_cast<Reg>(n), v);
    else if (n == 16) b_.core().set_reg(CPSR, v);
    else if (n < NUM_REGS) b_.core().set_banked(BANKED[n - CORE_REGS].mode, BANKED[n - CORE_REGS].reg, v);
    else return false;
    return true;
}

// 44 registers of 8 digits each, 352 in all, in the numbering of target_xml().
std::string GdbStub::read_registers() {
    std::string s;
    for (unsigned i = 0; i < NUM_REGS; ++i) {
        std::uint32_t v = 0;
        read_reg(i, v);
        s += hex32le(v);
    }
    return s;
}

std::string GdbStub::read_mem(std::uint32_t addr, std::uint32_t len) {
    if (len == 0) return "";
    // Memory is tried before the device registers, and a request that runs over the end of a
    // region is cut there instead of refused.
    if (std::uint32_t n = memory_run(addr, len)) {
        std::vector<std::uint8_t> buf(n);
        if (!b_.core().read_memory(addr, buf.data(), n)) return "E01";
        return rsp::to_hex(buf.data(), n);  // a shorter reply when the memory ends first
    }
    if (in_io(addr, len)) {
        // One bus access of exactly the width asked for, not a row of byte reads, since to a
        // device register the width of an access can matter.
        std::uint32_t v = b_.core().bus_read(addr, len);
        return rsp::to_hex(&v, len);
    }
    return "E01";
}

bool GdbStub::write_mem(std::uint32_t addr, const std::vector<std::uint8_t> &data) {
    std::uint32_t len = static_cast<std::uint32_t>(data.size());
    // Unlike a read, a write must fit as a whole: "OK" could not tell GDB that just a part was
    // written. Empty data is answered by the caller and does not get here.
    if (memory_run(addr, len) == len) return b_.core().write_memory(addr, data.data(), len);
    if (in_io(addr, len)) {
        std::uint32_t v = 0;
        std::memcpy(&v, data.data(), len);
        b_.core().bus_write(addr, v, len);
        return true;
    }
    return false;
}

// Answers 'Z' and 'z'. Types 0 and 1 are breakpoints at an address, for which len is not used; 2,
// 3 and 4 are watchpoints for writes, reads and both.
std::string GdbStub::breakpoint(bool insert, int type, std::uint32_t addr, std::uint32_t len) {
    if (type == 0 || type == 1) {
        // The type is part of the key, so a software and a hardware breakpoint at one address are
        // set and removed independently.
        auto key = std::make_pair(type, addr);
        auto it = breakpoints_.find(key);
        // Setting one that is there, or removing one that is not, changes nothing and still gives
        // "OK": GDB may repeat a packet.
        if (insert && it == breakpoints_.end()) {
            const char *why = type == 0 ? "swbreak:;" : "hwbreak:;";
            breakpoints_[key] = b_.core().add_breakpoint(addr, [this, why] {
                if (!pending_) pending_ = StopReason{SIGTRAP_, why};
                return true;
            });
        } else if (!insert && it != breakpoints_.end()) {
            b_.core().remove_breakpoint(it->second);
            breakpoints_.erase(it);
        }
        return "OK";
    }
    if (type >= 2 && type <= 4) {
        // An empty range could never be touched, so it is refused instead of accepted in silence.
        if (len == 0) return "E01";
        auto same = [&](const Watch &w) { return w.type == type && w.addr == addr && w.len == len; };
        auto it = std::find_if(watches_.begin(), watches_.end(), same);
        if (insert && it == watches_.end()) watches_.push_back({type, addr, len});
        if (!insert && it != watches_.end()) watches_.erase(it);
        update_check();
        return "OK";
    }
    return "";  // no other kind
}

// Must be called after each change of watches_. The check costs time on every instruction, so it
// is installed only while there is something to watch; it reads watches_ afresh at each call.
void GdbStub::update_check() {
    if (watches_.empty()) b_.core().set_instruction_check({});
    else b_.core().set_instruction_check([this](std::uint32_t pc) { return check_insn(pc); });
}

// Before each instruction while a watchpoint is set: the accesses it is about to make (ARM or
// Thumb, from its decoding and the registers, none when its condition fails), in the order it
// makes them, against the watched ranges. The first that touches one stops the target before
// the instruction; the address given is the first watched byte it touches.
bool GdbStub::check_insn(std::uint32_t pc) {
    const arm7::Accesses a = b_.core().accesses_at(pc);
    for (const arm7::DataAccess &x : a) {
        // 64 bits, so that a range ending at the top of the address space has an end above its
        // start instead of wrapping to 0.
        const std::uint64_t lo = x.aligned(), hi = lo + x.bytes;
        for (const auto &w : watches_) {
            const std::uint64_t wlo = w.addr, whi = wlo + w.len;
            // Both ranges are half open. A word at 0x1000 covers 0x1000 up to 0x1004, so it
            // touches a one-byte watch at 0x1002 but not one at 0x1004.
            if (lo >= whi || wlo >= hi) continue;
            const char *kind = w.type == 4 ? "awatch" : w.type == 2 && x.write ? "watch" : w.type == 3 && !x.write ? "rwatch" : nullptr;
            // The ranges meet but the direction is wrong, such as a load from a place watched for
            // writes; another watch may still match.
            if (!kind) continue;
            // The larger of the two starts is the first byte they share: for the word at 0x1000
            // and the watch at 0x1002, a store reports "watch:1002;".
            pending_ = StopReason{SIGTRAP_, std::string(kind) + ":" + hex_num(static_cast<std::uint32_t>(std::max(lo, wlo))) + ";"};
            return true;
        }
    }
    return false;
}

// Runs the text of GDB's `monitor` command and returns what its console is to show. An unknown
// command, or an empty one, gets the list of commands.
std::string GdbStub::monitor(const std::string &cmd) {
    if (cmd == "time") {
        return "virtual time " + seconds_text(b_.now(), 12) + ", " + std::to_string(b_.core().instructions()) +
               " instructions\n";
    }
    if (cmd == "reset" || cmd == "reset halt") {  // (halted either way: the target is)
        // GDB gets no stop reply for this reset, which is why the text tells the user how to have
        // the registers read again.
        b_.core().reset();
        return "the chip is reset: the processor stands at 0 (GDB shows it once its register cache is "
               "flushed: `maintenance flush register-cache`, which tools/vboard.gdb does after every "
               "monitor command; or use `run` under target extended-remote)\n";
    }
    return "monitor commands: time (the virtual time), reset (the chip's reset)\n";
}

}  // namespace vb
