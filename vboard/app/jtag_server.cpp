// The board's JTAG port on the network (see jtag_server.h).
#include "app/jtag_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "app/tcp.h"
#include "machine/board.h"

namespace vb {

namespace {
std::int64_t wall_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
constexpr std::int64_t SERVE_NS = 2'000'000;  // the longest the board waits while bytes keep coming
constexpr int PACE_WAIT_MS = 5;               // the longest a call waits for the wall clock
constexpr std::int64_t ACCEPT_EVERY_NS = 1'000'000;  // how often an idle port looks for a debugger
}  // namespace

JtagServer::JtagServer(Board &board, JtagOptions opt)
    : b_(board), opt_(std::move(opt)), port_model_(board.core(), Board::JTAG_IDCODE) {}

JtagServer::~JtagServer() {
    if (fd_ >= 0) ::close(fd_);
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool JtagServer::listen(unsigned port, std::string &error) {
    const int s = tcp::listen_loopback(port, error);
    if (s < 0) return false;
    port_ = port;
    listen_fd_ = s;
    return true;
}

void JtagServer::close_client(const std::string &why) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    tck_ = false;
    waiting_.clear();
    released_ = false;
    if (opt_.log) opt_.log(why);
}

bool JtagServer::serve(std::string &replies) {
    jtag::Arm7Debug &tap = port_model_.tap();
    std::size_t i = 0;
    const auto done = [&](bool on) {
        waiting_.erase(0, i);
        return on;
    };
    while (i < waiting_.size()) {
        const char c = waiting_[i++];
        if (c >= '0' && c <= '7') {
            const unsigned v = static_cast<unsigned>(c - '0');
            const bool tck = v & 4;
            if (tck && !tck_) tap.clock(v & 2, v & 1);
            tck_ = tck;
        } else if (c == 'R') {
            replies.push_back(tap.tdo() ? '1' : '0');
        } else if (c >= 'r' && c <= 'u') {
            const unsigned v = static_cast<unsigned>(c - 'r');
            const bool trst = v & 2, srst = v & 1;
            if (trst) tap.trst();
            trst_ = trst;
            released_ = srst_ && !srst;
            if (srst != srst_) port_model_.system_reset(srst);
            srst_ = srst;
            // The core runs from its reset vector at once, while the next request is still on
            // the cable: what follows waits for the board's next run.
            if (released_) break;
        } else if (c == 'B' || c == 'b' || c == '\n' || c == '\r' || c == ' ') {
        } else if (c == 'Q') {
            bad_.clear();
            return done(false);
        } else {
            char b[96];
            std::snprintf(b, sizeof b, "JTAG: byte 0x%02x is no remote_bitbang request: connection dropped",
                          static_cast<unsigned char>(c));
            bad_ = b;
            return done(false);
        }
    }
    return done(true);
}

bool JtagServer::feed(const std::string &bytes, std::string &replies) {
    waiting_ += bytes;
    const bool on = serve(replies);
    released_ = false;
    if (!on) waiting_.clear();
    port_model_.service();
    return on;
}

void JtagServer::service() {
    // Ahead of the wall clock since the debugger connected: wait (serving what arrives) until it
    // catches up.
    const auto lead_ms = [&] {
        const std::int64_t ahead = static_cast<std::int64_t>((b_.now() - virtual_start_) / PS_PER_NS) -
                                   (wall_ns() - wall_start_ns_);
        return static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(ahead, 0) / 1'000'000, PACE_WAIT_MS));
    };
    if (fd_ < 0) {
        // (the board runs many slices a millisecond: a debugger that connects is taken up within
        // one of the wall clock, without a system call at every slice)
        bool look = false;
        if (listen_fd_ >= 0) {
            const std::int64_t wall = wall_ns();
            look = wall >= next_accept_ns_;
            if (look) next_accept_ns_ = wall + ACCEPT_EVERY_NS;
        }
        if (look && (fd_ = tcp::accept_client(listen_fd_)) >= 0) {
            wall_start_ns_ = wall_ns();
            virtual_start_ = b_.now();
            if (opt_.log) opt_.log("JTAG: a debugger connected");
        }
        port_model_.service();
        return;
    }
    const std::int64_t until = wall_ns() + SERVE_NS;
    std::string replies;
    bool waited = false;
    for (;;) {
        if (waiting_.empty()) {
            pollfd p{fd_, POLLIN, 0};
            int r = ::poll(&p, 1, waited ? 0 : lead_ms());
            waited = true;
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            char buf[4096];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) break;
            if (n <= 0) {
                close_client("JTAG: the debugger hung up; the board runs on");
                break;
            }
            waiting_.assign(buf, static_cast<std::size_t>(n));
        }
        waited = true;
        replies.clear();
        const bool on = serve(replies);
        // The replies go before anything else (the client waits for them).
        std::size_t off = 0;
        while (off < replies.size()) {
            const ssize_t w = ::send(fd_, replies.data() + off, replies.size() - off, MSG_NOSIGNAL);
            if (w > 0) {
                off += static_cast<std::size_t>(w);
                continue;
            }
            if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
                pollfd q{fd_, POLLOUT, 0};
                ::poll(&q, 1, 10);
                if (opt_.interrupted && opt_.interrupted()) break;
                continue;
            }
            break;
        }
        if (off < replies.size()) {
            close_client("JTAG: the debugger took none of a reply; connection dropped, the board runs on");
            break;
        }
        if (!on) {
            close_client(bad_.empty() ? "JTAG: the debugger quit; the board runs on" : bad_ + "; the board runs on");
            break;
        }
        if (released_) {  // the core runs first
            released_ = false;
            break;
        }
        if (wall_ns() >= until) break;
        // A system-speed access or a debug request waits for the core: let it happen first.
        port_model_.service();
    }
    port_model_.service();
}

void JtagServer::run_until(vtime until, const std::function<bool()> &done) {
    b_.core().run_until(
        [&] {
            service();
            return done();
        },
        until, us(100));
}

bool JtagTarget::run_until(vtime deadline, const std::function<bool()> &cond) {
    if (!server_) return GdbTarget::run_until(deadline, cond);
    return GdbTarget::run_until(deadline, [&] {
        server_->service();
        return cond && cond();
    });
}

}  // namespace vb
