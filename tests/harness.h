// The test harness: the firmware image of this build on a fresh virtual board, and what a test
// does with it. Everything runs on the board's virtual clock; a step that does not finish within
// its virtual-time limit throws HarnessError, which GoogleTest reports as a failure of the test.
//
//   class MyTest : public qarn::FirmwareTest {};          // a board with qarn.elf, loader start
//   TEST_F(MyTest, PutintZero) {
//       call("sys_init");                                 // the real ARM code, until it returns
//       std::size_t mark = console().size();
//       call("uart0_putint", {0});
//       run_until([&] { return uart_idle(); }, ms(10));   // let the FIFO drain
//       EXPECT_EQ(console().substr(mark), "0");
//       EXPECT_EQ(var("mclk"), 64000000u);                // a variable, sized by its symbol
//   }
//
// The board (board()) is a vb::Board (vboard/machine/board.h): its device models are reached with
// board().device<T>(), input lines with board().set_input_line(), interrupt sources with
// board().irq_pulse(); its core (core(), board().core()) runs the processor and has its registers,
// memory and reports, and the chip's registers from the host with core().bus_read()/bus_write().
//
// API summary (all members of qarn::Firmware, also reachable inside a FirmwareTest):
//   Symbols    sym(name), addr(name), has(name)                      (throw if unknown)
//   Calls      call(name or address, {args...}, limit) -> r0          (more than 4 args go on
//              the stack; runs in supervisor mode on the SVC stack; throws if it does not return)
//              try_call(...) -> vb::CallResult (no throw), result64 for r1:r0
//              timed_call(...) -> {r0, took}: the virtual time the call took
//   Memory     var(name) / set_var(name, v)      an object of 1, 2, 4 or 8 bytes by its symbol
//              read32/write32(addr), bytes(addr, n), put_bytes(addr, data), cstring(addr)
//              scratch(n) / put_string(s)      room in SDRAM (0x0c700000 on) for arguments
//   Registers  Writes rec(board()); ... rec.list()   the register writes (address, size, value,
//              time) made meanwhile, in order; call_recording(name, args) does both at once
//   Inputs     line(port, pin, high), raise(source)
//   Running    run_for(d), run_until(cond, limit) -> bool, run_to(symbol, limit) (stops before
//              the symbol's instruction; throws if not reached), now()
//   Console    console(), console_since(mark), uart_idle(), wait_console(text, limit)
//   Boots      Firmware(vb::Boot::Reset) boots the flash image from the reset vector;
//              Firmware(vb::Boot::Loader) (the default) loads the ELF as a debugger does and
//              stands at main, ready for calls
//   States     load_state(main_screen_state(boot)): the board at the main screen, as
//              reach_main_screen.yaml leaves it after that start, without playing it again
//              (made once per test run); after_main_screen(scenario) drops the leading include
//   Helpers    assemble(source) -> bytes, assemble_elf(source, path), Firmware::from_source:
//              ARM programs for tests of the board itself (GNU assembler, linked at address 0)
//              irq_ack(bits), irq_ack_routine(bits): assembler that acknowledges interrupt
//              sources; put_irq_ack_routine(bits) places that routine in scratch memory
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/scenario/scenario.h"
#include "machine/s3c44b0x.h"
#include "machine/board.h"
#include "machine/image.h"

namespace chip = vb::s3c44b0x;  // the chip's blocks: chip::INTC + vb::Intc::INTMSK

namespace qarn {

using vb::ms;
using vb::seconds;
using vb::us;
using vb::vtime;

// Outputs of this build.
std::string elf_path();       // build/firmware/qarn.elf
std::string bin_path();       // build/firmware/qarn.bin
std::string vboard_path();    // build/vboard/vboard
std::string tests_dir();      // the source directory of the tests
std::string wallpaper_dir();  // the built wallpaper bitmaps

// The image of this build, read once per test program.
const vb::Image &firmware_image();

// Something a test step needed did not happen (a call that does not return in time, an unknown
// symbol, a place not reached).
class HarnessError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ARM (ARMv4T) machine code for a source in GNU assembler syntax, placed from address 0 (use
// .org for fixed offsets). assemble_elf writes a linked ELF (sections from address 0, symbols
// kept) to `path`. Both throw HarnessError with the assembler's messages. The toolchain runs once
// a test run for each source: later test processes take what it made (beside the saved states).
std::vector<std::uint8_t> assemble(const std::string &source);
void assemble_elf(const std::string &source, const std::string &path);

// Interrupt routines in assembler. irq_ack: the lines that acknowledge the sources `bits` in
// I_ISPC, with r0 and r1 (the routine saves them; a literal pool must follow: .ltorg).
// irq_ack_routine: a whole routine that only acknowledges `bits` and returns to the interrupted
// instruction, r0 and r1 kept.
std::string irq_ack(std::uint32_t bits);
std::string irq_ack_routine(std::uint32_t bits);

// The memory controller set as the firmware sets it (its memconf), from the host: flash on bank 0,
// 16 bits, Tacc 6 (BANKCON0 `bankcon0`); SDRAM on bank 6, 16 bits, Trcd 2, CAS latency 2; refresh
// off, so that nothing is stolen.
void set_memconf(vb::Board &b, std::uint32_t bankcon0 = 0x400);

// A board state file of the firmware at its main screen: tests/scenarios/reach_main_screen.yaml
// played from a `boot` start on a fresh board with the five pictures in place. The first test that
// asks for it makes it (others wait for it under a lock) in the build directory; a CTest fixture
// clears the directory as a ctest run starts, and a rebuilt test program or image makes new ones.
// Loading it is the same as playing the scenario, bit for bit.
std::string main_screen_state(vb::Boot boot);

// Where two boards differ: the first section of their states that does, the panel, or their
// state files; empty when they agree.
std::string board_difference(vb::Board &a, vb::Board &b);
// Drops the steps of a leading `- include: reach_main_screen.yaml` (for a board loaded with
// main_screen_state); false, and nothing dropped, when the scenario does not start with it.
bool after_main_screen(vb::scenario::Scenario &sc);

// The register writes made on the board while it lives, in order.
class Writes {
public:
    explicit Writes(vb::Board &board);
    ~Writes();
    Writes(const Writes &) = delete;
    Writes &operator=(const Writes &) = delete;

    const std::vector<vb::BusAccess> &list() const { return list_; }
    // Only those to one register (or to [lo, hi]).
    std::vector<vb::BusAccess> to(std::uint32_t addr) const { return between(addr, addr); }
    std::vector<vb::BusAccess> between(std::uint32_t lo, std::uint32_t hi) const;
    void clear() { list_.clear(); }

private:
    vb::Board &board_;
    int id_;
    std::vector<vb::BusAccess> list_;
};

class Firmware {
public:
    explicit Firmware(vb::Boot boot = vb::Boot::Loader, vb::BoardOptions opt = {});
    // Any other image (a test program).
    Firmware(const vb::Image &image, vb::Boot boot, vb::BoardOptions opt = {});
    // A test program from assembler source (see assemble_elf), its labels as symbols.
    static Firmware from_source(const std::string &source, vb::Boot boot = vb::Boot::Reset, vb::BoardOptions opt = {});
    Firmware(Firmware &&) = default;

    vb::Board &board() { return *board_; }
    vb::Core &core() { return board_->core(); }
    // The board as a state file has it (throws HarnessError when refused).
    void load_state(const std::string &path);

    // ---- symbols ----
    bool has(const std::string &name) const;
    const vb::Symbol &sym(const std::string &name) const;
    std::uint32_t addr(const std::string &name) const { return sym(name).addr; }

    // ---- calls ----
    std::uint32_t call(const std::string &fn, std::initializer_list<std::uint32_t> args = {},
                       vtime limit = seconds(5));
    std::uint32_t call(std::uint32_t addr, std::initializer_list<std::uint32_t> args = {}, vtime limit = seconds(5));
    std::uint64_t call64(const std::string &fn, std::initializer_list<std::uint32_t> args = {},
                         vtime limit = seconds(5));
    vb::CallResult try_call(const std::string &fn, std::initializer_list<std::uint32_t> args = {},
                            vtime limit = seconds(5));
    struct Recorded {
        std::uint32_t r0;
        std::vector<vb::BusAccess> writes;
    };
    Recorded call_recording(const std::string &fn, std::initializer_list<std::uint32_t> args = {},
                            vtime limit = seconds(5));
    struct Timed {
        std::uint32_t r0;
        vtime took;  // the virtual time the call took
    };
    Timed timed_call(const std::string &fn, std::initializer_list<std::uint32_t> args = {}, vtime limit = seconds(5));

    // ---- memory ----
    std::uint64_t var(const std::string &name);
    void set_var(const std::string &name, std::uint64_t value);
    std::uint32_t read32(std::uint32_t a);
    void write32(std::uint32_t a, std::uint32_t v);
    std::vector<std::uint8_t> bytes(std::uint32_t a, std::size_t n);
    void put_bytes(std::uint32_t a, const std::vector<std::uint8_t> &data);
    std::string cstring(std::uint32_t a, std::size_t max = 4096);
    std::uint32_t scratch(std::size_t n);               // 8-byte aligned, never reused
    std::uint32_t put_string(const std::string &s);     // with its NUL
    // irq_ack_routine(bits) placed in scratch memory; its address.
    std::uint32_t put_irq_ack_routine(std::uint32_t bits);

    // ---- inputs ----
    void line(vb::Port p, unsigned pin, bool high) { board_->set_input_line(p, pin, high); }
    void raise(vb::Source s) { board_->irq_pulse(s); }

    // ---- running ----
    vtime now() { return board_->now(); }
    void run_for(vtime d);
    bool run_until(const std::function<bool()> &cond, vtime limit_from_now, vtime poll = us(20));
    void run_to(const std::string &symbol, vtime limit_from_now = seconds(5));
    void run_to(std::uint32_t addr, vtime limit_from_now = seconds(5));

    // ---- console ----
    const std::string &console() const { return board_->console(); }
    std::string console_since(std::size_t mark) const { return console().substr(mark); }
    bool uart_idle() const;
    // Runs until the console holds `text` (from `from` on) and the UART has sent everything.
    void wait_console(const std::string &text, vtime limit_from_now = seconds(1), std::size_t from = 0);

private:
    std::unique_ptr<vb::Board> board_;
    std::uint32_t scratch_next_ = 0x0c700000;
};

// ---- files ----
// The whole file, or "" when it cannot be read.
std::string slurp(const std::filesystem::path &p);

// A fresh temporary directory, removed with everything in it when the object goes.
struct Scratch {
    std::filesystem::path dir;
    Scratch();
    ~Scratch();
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    // Writes `content` to `name` inside the directory and returns its path.
    std::string file(const std::string &name, const std::string &content) const;
};

// ---- the vboard program ----
struct ProgramRun {
    int status = -1;  // the exit status, or 128 + the signal that ended it
    std::string out, err;
};
// Runs build/vboard/vboard with `args` and no display in `dir` (a scratch directory of its own
// when none is given; relative paths are taken from there), standard output and error kept in
// files in it.
ProgramRun run_vboard(const std::vector<std::string> &args, const Scratch *dir = nullptr);

// A board with qarn.elf after a loader start, for most tests.
class FirmwareTest : public ::testing::Test, public Firmware {
public:
    FirmwareTest() : Firmware(vb::Boot::Loader) {}
};

}  // namespace qarn
