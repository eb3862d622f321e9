// Helpers of the GDB tests: vboard started with --gdb 0 (the port it picks read from its
// standard error), a child process with a deadline, and a minimal remote-protocol client.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"

namespace qarn::gdbtest {

inline std::string find_program(const char *name) {
    const char *path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    std::size_t at = 0;
    while (at <= p.size()) {
        std::size_t end = p.find(':', at);
        if (end == std::string::npos) end = p.size();
        std::string full = p.substr(at, end - at) + "/" + name;
        if (::access(full.c_str(), X_OK) == 0) return full;
        at = end + 1;
    }
    return {};
}

// A child process; its standard output goes to `out_file` (or nowhere), standard error is read
// here (text()). Killed, if still running, when this goes.
class Child {
public:
    Child(const std::string &program, const std::vector<std::string> &args, const std::string &out_file = {}) {
        int p[2];
        if (::pipe2(p, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(p[1], 2);
            int out = ::open(out_file.empty() ? "/dev/null" : out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(out, 1);
            int in = ::open("/dev/null", O_RDONLY);
            ::dup2(in, 0);
            std::vector<char *> argv;
            argv.push_back(const_cast<char *>(program.c_str()));
            for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(program.c_str(), argv.data());
            ::_exit(127);
        }
        ::close(p[1]);
        err_ = p[0];
    }
    ~Child() {
        if (pid_ > 0 && status_ < 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0) ::close(err_);
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    const std::string &text() const { return text_; }
    pid_t pid() const { return pid_; }
    // Reads standard error until it holds `needle` (true) or `seconds` pass or it closes.
    bool wait_text(const std::string &needle, double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (text_.find(needle) == std::string::npos) {
            int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (ms <= 0 || !read_some(ms)) return text_.find(needle) != std::string::npos;
        }
        return true;
    }
    // The exit status (or 128 + signal), or nullopt if it is still running after `seconds`.
    std::optional<int> wait(double seconds) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            int st = 0;
            pid_t r = ::waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                while (read_some(0)) {
                }
                status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
                return status_;
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            read_some(20);
        }
    }

private:
    bool read_some(int timeout_ms) {
        pollfd p{err_, POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        char buf[4096];
        ssize_t n = ::read(err_, buf, sizeof buf);
        if (n <= 0) return false;
        text_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
    pid_t pid_ = -1;
    int err_ = -1;
    int status_ = -1;
    std::string text_;
};

// vboard OPTION 0 ARGS... (a server on a port it picks: --gdb, --jtag): waits for the line that
// names the port ("127.0.0.1:PORT" followed by `marker`).
class VboardServing {
public:
    VboardServing(const std::string &option, const std::string &marker, const std::vector<std::string> &args,
                  const std::string &out_file = {})
        : child_(vboard_path(), with(option, args), out_file) {
        if (!child_.wait_text(marker, 20)) throw HarnessError("vboard " + option + " 0 did not listen: " + child_.text());
        auto at = child_.text().find("127.0.0.1:");
        port_ = static_cast<unsigned>(std::stoul(child_.text().substr(at + 10)));
    }
    unsigned port() const { return port_; }
    Child &child() { return child_; }

private:
    static std::vector<std::string> with(const std::string &option, std::vector<std::string> args) {
        args.insert(args.begin(), {option, "0"});
        return args;
    }
    Child child_;
    unsigned port_ = 0;
};

// vboard --gdb 0 ARGS...: waits for its "waiting for GDB on 127.0.0.1:PORT" line.
struct VboardUnderGdb : VboardServing {
    explicit VboardUnderGdb(const std::vector<std::string> &args, const std::string &out_file = {})
        : VboardServing("--gdb", " (target remote :", args, out_file) {}
};

// A TCP connection to the stub on 127.0.0.1:`port` (`receive_buffer` bytes of socket buffer if
// not 0, set before connecting).
inline int connect_to_stub(unsigned port, int receive_buffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        ::close(fd);
        throw HarnessError("cannot connect to the stub");
    }
    return fd;
}

// The remote protocol seen from GDB's side, with acknowledgements.
class RspClient {
public:
    explicit RspClient(unsigned port) {
        fd_ = connect_to_stub(port);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);  // as GDB does
    }
    ~RspClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    RspClient(const RspClient &) = delete;
    RspClient &operator=(const RspClient &) = delete;

    void send_raw(const std::string &bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send(const std::string &data) {
        unsigned sum = 0;
        for (char c : data) sum += static_cast<unsigned char>(c);
        char tail[8];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xff);
        send_raw("$" + data + tail);
    }
    // The next packet's data (escapes undone), acknowledged; nullopt after `seconds` or a hang-up.
    std::optional<std::string> receive(double seconds = 10) {
        auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto start = buf_.find('$');
            if (start != std::string::npos) {
                auto hash = buf_.find('#', start);
                if (hash != std::string::npos && hash + 2 < buf_.size()) {
                    std::string raw = buf_.substr(start + 1, hash - start - 1), data;
                    buf_.erase(0, hash + 3);
                    for (std::size_t i = 0; i < raw.size(); ++i)
                        data.push_back(raw[i] == '}' && i + 1 < raw.size() ? static_cast<char>(raw[++i] ^ 0x20) : raw[i]);
                    send_raw("+");
                    return data;
                }
            }
            int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (ms <= 0) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, ms) <= 0) return std::nullopt;
            char b[8192];
            ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) return std::nullopt;
            buf_.append(b, static_cast<std::size_t>(n));
        }
    }
    // A command and its reply ("" when none came).
    std::string cmd(const std::string &data, double seconds = 10) {
        send(data);
        return receive(seconds).value_or("<no reply>");
    }
    // True when the stub has closed the connection within `seconds`.
    bool closed(double seconds) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(seconds * 1000)) <= 0) return false;
        char b[256];
        return ::recv(fd_, b, sizeof b, MSG_PEEK) <= 0;  // an end, or a reset (our ack unread)
    }

private:
    int fd_ = -1;
    std::string buf_;
};

// Little-endian hex of a register or word, and back.
inline std::string le_hex(std::uint32_t v) {
    char b[9];
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff, v >> 24);
    return b;
}
inline std::uint32_t from_le_hex(const std::string &s) {
    if (s.size() < 8) return 0xdeadbeef;
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint32_t>(std::stoul(s.substr(2 * i, 2), nullptr, 16));
    return v;
}

}  // namespace qarn::gdbtest
