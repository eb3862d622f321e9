// The loader for the real board, tools/qarn-load.gdb, run by gdb-multiarch against a stand-in for
// the probe's GDB server: a remote target here that keeps the memory and the registers GDB
// writes. Then the first instructions the board would run are run on the CPU emulator from what
// was written, up to main.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/format.h"
#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/memctl.h"
#include "devices/watchdog.h"
#include "machine/s3c44b0x.h"
#include "test_wallpapers_png.h"

#ifndef QARN_ELF
#define QARN_ELF ""
#endif
#ifndef QARN_SOURCE_DIR
#define QARN_SOURCE_DIR ""
#endif

using namespace wallpaper_test;
namespace fs = std::filesystem;
namespace chip = vb::s3c44b0x;

namespace {

// A GDB remote target with memory and the registers of GDB's plain ARM layout (r0-r15, f0-f7,
// fps, cpsr). It records the order of memory writes, the monitor commands, and the registers at
// the moment GDB lets the target run.
class RemoteTarget {
public:
    RemoteTarget() {
        // Index 25 is cpsr in this layout. If the script started the target without writing cpsr,
        // run_cpsr() would still give 0x10.
        regs_[25] = 0x10;   // the halted core in user mode, from which nothing could set the stacks
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // sin_port is still zero here, so bind takes a free port chosen by the kernel, and
        // getsockname writes that port back into `a` for port(). Listening before the constructor
        // returns lets GDB connect even if the thread has not reached accept yet.
        if (bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(listener_, 1) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~RemoteTarget() {
        // On Linux, shutting down a listening socket wakes a thread blocked in accept, so join
        // also returns when GDB never connected. Once a client is connected, serve() ends with
        // that connection instead.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        thread_.join();
    }
    int port() const { return port_; }

    // A byte that was never stored reads as 0, so written() is needed to tell it from a stored
    // zero.
    uint8_t byte(uint32_t a) const {
        auto it = memory_.find(a);
        return it == memory_.end() ? 0 : it->second.value;
    }
    // Little-endian, as the target is: bytes 21 80 03 00 at ascending addresses give 0x00038021.
    uint32_t word(uint32_t a) const { return byte(a) | byte(a + 1) << 8 | byte(a + 2) << 16 | uint32_t(byte(a + 3)) << 24; }
    bool written(uint32_t a) const { return memory_.count(a) != 0; }
    // Sequence number of the write that stored the byte at `a`.
    uint64_t when(uint32_t a) const { return memory_.at(a).when; }
    // The first write into [begin, end), by sequence number.
    uint64_t first_write(uint32_t begin, uint32_t end) const {
        // UINT64_MAX comes back when nothing in the range was written, and every sequence number
        // compares below it.
        uint64_t first = UINT64_MAX;
        // The map is ordered by address and not by time, so the whole range has to be scanned for
        // the smallest number.
        for (auto it = memory_.lower_bound(begin); it != memory_.end() && it->first < end; ++it)
            first = std::min(first, it->second.when);
        return first;
    }
    // Copies every written byte in [base, base + ram.size()) into `ram`.
    void copy_into(std::vector<uint8_t> &ram, uint32_t base) const {
        // lower_bound guarantees an address of at least `base`, so the unsigned difference cannot
        // wrap. Bytes never written keep whatever `ram` already held.
        for (auto it = memory_.lower_bound(base); it != memory_.end() && it->first - base < ram.size(); ++it)
            ram[it->first - base] = it->second.value;
    }
    // No lock guards what the serving thread fills in, so these accessors are for use after GDB
    // has exited, as in the test below.
    const std::vector<std::string> &monitor() const { return monitor_; }
    bool ran() const { return ran_; }
    uint32_t run_pc() const { return run_regs_[15]; }
    uint32_t run_cpsr() const { return run_regs_[25]; }

private:
    struct Byte { uint8_t value; uint64_t when; };

    // Serves a single connection: it cuts packets out of the stream, answers each through
    // handle(), and ends on a kill, a detach or a closed connection.
    void serve() {
        const int c = accept(listener_, nullptr, nullptr);
        if (c < 0) return;
        const int one = 1;
        // The protocol is a long run of small requests and replies; without this, a short reply
        // could be held back to be merged with later data.
        setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::string in;
        char buf[65536];
        for (;;) {
            const size_t hash = in.find('#');
            const size_t dollar = in.find('$');
            // A packet is complete once '#' and its two checksum digits are in: "$g#67" has '#' at
            // 2 and needs 5 characters. The first '#' is the real end even in binary data, because
            // the protocol escapes '#' and '$' there. The received checksum is not compared.
            if (dollar != std::string::npos && hash != std::string::npos && hash > dollar && in.size() >= hash + 3) {
                const std::string packet = in.substr(dollar + 1, hash - dollar - 1);
                in.erase(0, hash + 3);
                const std::string reply = handle(packet);
                // The "+" acknowledges the request and the reply follows in the same send. An
                // empty reply goes out as "+$#00".
                std::string out = "+$" + reply + "#";
                unsigned sum = 0;
                for (char ch : reply) sum += uint8_t(ch);
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", sum & 0xff);
                out += hex;
                ::send(c, out.data(), out.size(), MSG_NOSIGNAL);
                // Tested after the send, so GDB still receives the answer to its kill or detach.
                if (packet == "k" || packet[0] == 'D') break;
                continue;
            }
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            in.append(buf, size_t(n));
            while (!in.empty() && (in[0] == '+' || in[0] == '-' || in[0] == '\x03')) in.erase(0, 1);
        }
        close(c);
    }

    // stoul stops at the first character that is no hex digit, and throws if there is none at the
    // start.
    static uint32_t hex_number(const std::string &s) { return uint32_t(std::stoul(s, nullptr, 16)); }
    // Low byte first, the order in which the protocol sends a little-endian register: 0x0c000000
    // with n = 4 gives "0000000c".
    static std::string hex_bytes(uint32_t v, int n) {
        std::string s;
        char h[3];
        for (int i = 0; i < n; ++i) {
            std::snprintf(h, sizeof h, "%02x", unsigned(v >> 8 * i) & 0xff);
            s += h;
        }
        return s;
    }
    // Registers 16 to 23 are the 12-byte f0-f7, sent as 24 zero digits; the others take 8. A full
    // "g" reply is therefore 16 * 8 + 8 * 24 + 2 * 8 = 336 digits, and GDB finds each register by
    // its position in it.
    std::string reg(int i) const { return i >= 16 && i <= 23 ? std::string(24, '0') : hex_bytes(regs_[size_t(i)], 4); }
    // Numbers start at 1 and grow with each byte, not with each packet. Storing to an address
    // again replaces both its value and its number, so when() tells of the latest write.
    void store(uint32_t a, uint8_t v) { memory_[a] = {v, ++writes_}; }

    std::string handle(const std::string &p) {
        // The size is hexadecimal, 16384 bytes. No-acknowledgement mode is not offered, which is
        // why serve() puts a "+" before each reply.
        if (p.rfind("qSupported", 0) == 0) return "PacketSize=4000";
        // Signal 5 is SIGTRAP: the target is reported as stopped.
        if (p == "?") return "S05";
        if (p == "qAttached") return "1";
        if (p == "g") {
            std::string s;
            for (int i = 0; i < 26; ++i) s += reg(i);
            return s;
        }
        if (p[0] == 'p') return reg(int(hex_number(p.substr(1))));
        if (p[0] == 'P') {
            const size_t eq = p.find('=');
            const int n = int(hex_number(p.substr(1, eq - 1)));
            // Writes to f0-f7 are acknowledged but dropped. "P19=d3000000" sets register 0x19 =
            // 25, cpsr, to 0xd3.
            if (n < 26 && (n < 16 || n > 23)) {
                uint32_t v = 0;
                for (int i = 0; i < 4; ++i) v |= hex_number(p.substr(eq + 1 + 2 * size_t(i), 2)) << 8 * i;
                regs_[size_t(n)] = v;
            }
            return "OK";
        }
        if (p[0] == 'm') {
            const size_t comma = p.find(',');
            const uint32_t a = hex_number(p.substr(1, comma - 1)), n = hex_number(p.substr(comma + 1));
            std::string s;
            for (uint32_t i = 0; i < n; ++i) s += hex_bytes(byte(a + i), 1);
            return s;
        }
        // M carries hex digits and X raw bytes. The length field is not used; the data runs to the
        // end of the packet. GDB probes for X with an empty write, which stores nothing and gets
        // the OK that tells it X is supported.
        if (p[0] == 'M' || p[0] == 'X') {
            const size_t comma = p.find(','), colon = p.find(':');
            uint32_t a = hex_number(p.substr(1, comma - 1));
            if (p[0] == 'M') {
                for (size_t i = colon + 1; i + 1 < p.size(); i += 2) store(a++, uint8_t(hex_number(p.substr(i, 2))));
            } else {
                // In binary data '}' announces an escaped byte, sent XORed with 0x20: '}' then
                // 0x03 stands for 0x23, '#'.
                for (size_t i = colon + 1; i < p.size(); ++i)
                    store(a++, p[i] == '}' ? uint8_t(p[++i] ^ 0x20) : uint8_t(p[i]));
            }
            return "OK";
        }
        if (p.rfind("qRcmd,", 0) == 0) {
            std::string cmd;
            // The command text is hex-encoded after the 6 characters of "qRcmd,": "7265736574"
            // becomes "reset".
            for (size_t i = 6; i + 1 < p.size(); i += 2) cmd += char(hex_number(p.substr(i, 2)));
            monitor_.push_back(cmd);
            return "OK";
        }
        if (p == "vCont?") return "vCont;c;s";
        if (p == "c" || p.rfind("vCont;c", 0) == 0) {
            // Nothing is executed. The registers are copied at this moment, and the immediate stop
            // reply gives GDB back control so that the script can finish.
            ran_ = true;
            run_regs_ = regs_;
            return "S05";
        }
        if (p == "k" || p[0] == 'D') return "OK";
        // An empty reply is the protocol's way of saying that a packet is not supported.
        return "";
    }

    int listener_ = -1, port_ = 0;
    std::thread thread_;
    // Ordered, because first_write() and copy_into() walk address ranges with lower_bound.
    std::map<uint32_t, Byte> memory_;
    uint64_t writes_ = 0;
    // Indices follow GDB's numbering: 0-15 are r0-r15, 16-23 f0-f7, 24 fps and 25 cpsr.
    std::array<uint32_t, 26> regs_{}, run_regs_{};
    std::vector<std::string> monitor_;
    bool ran_ = false;
};

uint32_t word_at(const std::vector<uint8_t> &b, size_t at) { return le32(b, at); }

TEST(BoardLoader, LoadsImageAndPicturesAfterSettingUpTheBoardAndStartsMain) {
    WALLPAPER_TEST_NEEDS(QARN_ELF);
    WALLPAPER_TEST_NEEDS(QARN_WALLPAPER_DIR);
    WALLPAPER_TEST_NEEDS(QARN_SOURCE_DIR);
    if (std::system("command -v gdb-multiarch >/dev/null") != 0) GTEST_SKIP() << "gdb-multiarch is not installed";

    // The script runs from the top of a tree: build/firmware/qarn.elf, build/wallpapers/*.bmp.
    const fs::path top = fs::temp_directory_path() / ("qarn-loader-" + std::to_string(getpid()));
    // A failed ASSERT leaves the test before the clean-up at its end, so a directory from an
    // earlier process with the same id may still be here.
    fs::remove_all(top);
    fs::create_directories(top / "build/firmware");
    // Links, not copies: remove_all deletes the links and leaves the built files alone.
    fs::create_symlink(QARN_ELF, top / "build/firmware/qarn.elf");
    fs::create_symlink(QARN_WALLPAPER_DIR, top / "build/wallpapers");

    RemoteTarget board;
    std::vector<uint8_t> script = read_bytes(std::string(QARN_SOURCE_DIR) + "/tools/qarn-load.gdb");
    std::string text(script.begin(), script.end());
    const size_t at = text.find("localhost:3333");
    // The script must name this address for the test's own port to take its place; replace() would
    // throw on npos.
    ASSERT_NE(at, std::string::npos);
    text.replace(at, 14, "localhost:" + std::to_string(board.port()));
    { std::ofstream(top / "load.gdb") << text; }
    // -nx keeps the user's own GDB start-up files out, and -batch makes GDB exit after the script.
    // If the 120 seconds run out, timeout's non-zero status fails the check below, with the log as
    // the message.
    const std::string cmd = "cd '" + top.string() + "' && timeout 120 gdb-multiarch -q -nx -batch -x load.gdb >gdb.log 2>&1";
    const int status = std::system(cmd.c_str());
    const std::vector<uint8_t> log = read_bytes((top / "gdb.log").string());
    const std::string gdb_log(log.begin(), log.end());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << gdb_log;
    ASSERT_TRUE(board.ran()) << gdb_log;

    // Reset and halt first, then the start-up code's clock and memory set-up before any SDRAM write.
    ASSERT_FALSE(board.monitor().empty());
    EXPECT_EQ(board.monitor().front(), "reset halt");
    struct Reg { const char *name; uint32_t addr, value; };
    const Reg regs[] = {
        {"WTCON", chip::WATCHDOG + vb::Watchdog::WTCON, 0},
        {"LOCKTIME", chip::CLKPOW + vb::ClockPower::LOCKTIME, 0xfff},
        {"PLLCON", chip::CLKPOW + vb::ClockPower::PLLCON, 0x38021},
        {"CLKSLOW", chip::CLKPOW + vb::ClockPower::CLKSLOW, 8},
        {"CLKCON", chip::CLKPOW + vb::ClockPower::CLKCON, 0x7ff8},
        {"INTMSK", chip::INTC + vb::Intc::INTMSK, 0x07ffffff},
        {"BWSCON", chip::MEMCTL + vb::MemCtl::BWSCON, 0x01000000},
        {"BANKCON0", chip::MEMCTL + vb::MemCtl::bankcon(0), 0x400},
        {"BANKCON1", chip::MEMCTL + vb::MemCtl::bankcon(1), 0x7ffc},
        {"BANKCON2", chip::MEMCTL + vb::MemCtl::bankcon(2), 0},
        {"BANKCON3", chip::MEMCTL + vb::MemCtl::bankcon(3), 0x7ffc},
        {"BANKCON4", chip::MEMCTL + vb::MemCtl::bankcon(4), 0},
        {"BANKCON5", chip::MEMCTL + vb::MemCtl::bankcon(5), 0},
        {"BANKCON6", chip::MEMCTL + vb::MemCtl::bankcon(6), 0x18000},
        {"BANKCON7", chip::MEMCTL + vb::MemCtl::bankcon(7), 0},
        {"REFRESH", chip::MEMCTL + vb::MemCtl::REFRESH, 0x0086041b},
        {"BANKSIZE", chip::MEMCTL + vb::MemCtl::BANKSIZE, 0x16},
        {"MRSRB6", chip::MEMCTL + vb::MemCtl::MRSRB6, 0x20},
        {"MRSRB7", chip::MEMCTL + vb::MemCtl::MRSRB7, 0},
    };
    const uint64_t first_sdram = board.first_write(0x0c000000, 0x0c800000);
    for (const Reg &r : regs) {
        // Must come first: word() gives 0 for an address never written, which would pass for
        // registers expected to be 0 such as WTCON, and when() throws for one.
        ASSERT_TRUE(board.written(r.addr)) << r.name;
        EXPECT_EQ(board.word(r.addr), r.value) << r.name;
        // Compares the latest write of the register's lowest byte, so setting a register again
        // after SDRAM has been written fails too.
        EXPECT_LT(board.when(r.addr), first_sdram) << r.name << " is set after SDRAM is written";
    }

    // The image: every loadable segment of the ELF at its address.
    const std::vector<uint8_t> elf = read_bytes(QARN_ELF);
    ASSERT_GT(elf.size(), 52u);
    // Offsets in the 32-bit ELF header, which is 52 bytes long: program header table at 28, entry
    // size at 42, entry count at 44.
    const uint32_t phoff = word_at(elf, 28), phentsize = le16(elf, 42), phnum = le16(elf, 44);
    int segments = 0;
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + size_t(i) * phentsize;
        if (word_at(elf, ph) != 1) continue;   // PT_LOAD
        // The physical address is compared, as that is where a segment is loaded. Only the filesz
        // bytes present in the file are checked, not a zero-filled tail.
        const uint32_t offset = word_at(elf, ph + 4), paddr = word_at(elf, ph + 12), filesz = word_at(elf, ph + 16);
        for (uint32_t k = 0; k < filesz; ++k)
            ASSERT_EQ(board.byte(paddr + k), elf[offset + k]) << "image byte at " << vb::hex(paddr + k);
        ++segments;
    }
    // Without a loadable segment the loop above would have compared nothing and passed.
    EXPECT_GT(segments, 0);

    // The five pictures, whole, at their addresses.
    const std::pair<const char *, uint32_t> pictures[] = {
        {"MENU", 0x0c210000}, {"LOGO", 0x0c220000}, {"EXTRA", 0x0c230000}, {"CRONO", 0x0c240000}, {"PREMIO", 0x0c250000}};
    for (const auto &[name, addr] : pictures) {
        const std::vector<uint8_t> bmp = read_bytes(std::string(QARN_WALLPAPER_DIR) + "/" + name + ".bmp");
        // The exact size keeps an empty or cut-off file from passing the byte loop. At 38518 bytes
        // each picture ends before the next one, 65536 bytes further on.
        ASSERT_EQ(bmp.size(), 118u + 38400u) << name;
        for (size_t k = 0; k < bmp.size(); ++k) ASSERT_EQ(board.byte(addr + uint32_t(k)), bmp[k]) << name << " byte " << k;
    }

    // From where GDB let the board run, the CPU reaches main (the ELF's entry) in supervisor mode
    // with both interrupts off, every mode's stack at its top.
    const uint32_t main_addr = word_at(elf, 24);
    uc_engine *uc = nullptr;
    ASSERT_EQ(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc), UC_ERR_OK);
    // Unicorn takes the CPU model only before the engine is initialised, so this precedes the
    // mapping and the register writes.
    ASSERT_EQ(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_TI925T), UC_ERR_OK);
    // Only SDRAM is mapped; an access to anything else on the way to main makes uc_emu_start
    // return an error.
    ASSERT_EQ(uc_mem_map(uc, 0x0c000000, 0x00800000, UC_PROT_ALL), UC_ERR_OK);
    std::vector<uint8_t> ram(0x00800000);
    board.copy_into(ram, 0x0c000000);
    ASSERT_EQ(uc_mem_write(uc, 0x0c000000, ram.data(), ram.size()), UC_ERR_OK);
    uint32_t cpsr = board.run_cpsr(), pc = board.run_pc();
    // The run has to begin in the mode GDB set: from user mode, the code's writes to the mode bits
    // would have no effect.
    uc_reg_write(uc, UC_ARM_REG_CPSR, &cpsr);
    // Stops before executing the instruction at main_addr, or after 1000 instructions. Both return
    // UC_ERR_OK, so the pc check below tells them apart.
    ASSERT_EQ(uc_emu_start(uc, pc, main_addr, 0, 1000), UC_ERR_OK);
    uc_reg_read(uc, UC_ARM_REG_PC, &pc);
    uc_reg_read(uc, UC_ARM_REG_CPSR, &cpsr);
    EXPECT_EQ(pc, main_addr);
    // 0xd3 is 0x80 (IRQ off) + 0x40 (FIQ off) + 0x13 (supervisor); bit 5 clear means ARM state.
    EXPECT_EQ(cpsr & 0xff, 0xd3u) << "supervisor mode, IRQ and FIQ disabled";
    // Mode numbers in order: supervisor, undefined, abort, IRQ and FIQ.
    const std::pair<uint32_t, uint32_t> stacks[] = {
        {0x13, 0x0c7ff100}, {0x1b, 0x0c7ff200}, {0x17, 0x0c7ff300}, {0x12, 0x0c7ff400}, {0x11, 0x0c7ff500}};
    for (const auto &[mode, top_of_stack] : stacks) {
        // Each of these modes has its own banked sp, so the mode bits are switched before reading
        // it: 0xd3 with mode 0x12 becomes 0xd2.
        uint32_t m = (cpsr & ~0x1fu) | mode, sp = 0;
        uc_reg_write(uc, UC_ARM_REG_CPSR, &m);
        uc_reg_read(uc, UC_ARM_REG_SP, &sp);
        EXPECT_EQ(sp, top_of_stack) << "mode " << vb::hex(mode);
    }
    uc_close(uc);
    fs::remove_all(top);
}

}  // namespace
