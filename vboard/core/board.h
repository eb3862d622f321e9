// The virtual S3CEV40 board: the ARM7TDMI (Unicorn's TI925T model, ARMv4T), flash, SDRAM, the
// bus to the device models, the virtual clock and the run loop.
//
// Memory map.
//   0x00000000  flash, 2 MB: the program reads and executes it; never-programmed bytes read
//               0xff; a store by the program is ignored (the instruction otherwise completes:
//               base write-back, SWP's load) and reported once per address.
//   0x01c00000  the chip's registers up to 0x01ffffff, dispatched to the model mapped there;
//               an access no model owns is reported once per address and direction (reads 0).
//   0x0c000000  SDRAM, 8 MB.
//   windows     board devices mapped with Soc::map (SEGS at 0x02140000, the keypad bank...).
//   elsewhere   nothing: a data access takes a data abort, an instruction fetch a prefetch abort.
//
// Time. The processor's clock is MCLK, and an instruction costs what the ARM7TDMI's cycle
// model makes of it (core/cycles.h) with the memory controller's figures for the memory it uses
// (devices/memctl_timing.h): its code fetches from its own address (or its branch's target), its
// data transfers from SDRAM, a PC-relative load from the code's region; a register access then
// adds what the register's bank costs over SDRAM. A block's cost is worked out once, when it
// first runs (and again after the memory controller's figures change), so running it is one
// addition. What depends on run time: the multiplier's value (read at the block's start), the
// last instruction of a block whose condition failed (a branch not taken, a conditional return:
// seen where the next block starts), register accesses, and the pipeline refill of an interrupt
// or abort entry. The approximation left: a conditional instruction inside a block counts as if
// its condition held (too much by its cost less one S fetch; only loads, stores and multiplies
// differ), and data loads and stores that the bus does not see (flash and SDRAM are memory to
// the emulator) count as SDRAM ones (a word load from flash: 6 clocks short with the image's
// settings). A change of the memory controller's settings applies from the next block on.
// With BoardOptions::cycles_per_instruction set, every instruction costs that flat figure
// instead (vboard --cpi N).
// The clock stands still in idle mode and during the PLL's lock time. Device events run at
// their own time between translated blocks of code (a block is a few instructions, ending at
// every branch or CPSR write), and requests on the IRQ and FIQ lines are taken at the next
// block boundary. A register access sees the time of its own instruction (the block's start
// plus the cost of the instructions before it in the block), and device events due by then run
// before it: the board finds the instruction among the block's loads and stores from the
// accessed address and the registers (in ARM code: Thumb code gets a time somewhere inside the
// block). Idle mode (CLKCON bit 2) begins at the end of the block that set it and lasts until
// the interrupt controller requests IRQ or FIQ (taken if CPSR allows, else the program goes on).
//
// The emulated core is an ARM925T-like TI925T with a coprocessor 15, whose translation tables
// make the aborts above precise; a program that writes coprocessor 15 (which the ARM7TDMI does
// not have) halts the board.
//
// Exceptions as the ARM7TDMI takes them: reset, undefined instruction, SWI, prefetch abort, data
// abort, IRQ, FIQ, each into its mode with the banked registers, SPSR = the old CPSR, LR as the
// core sets it (SWI/undefined: next instruction; prefetch abort: faulting instruction + 4; data
// abort: + 8; IRQ/FIQ: next instruction + 4), IRQ disabled (FIQ too for FIQ and reset), and the
// vector (IRQ in vectored mode: the source's vector as the interrupt controller gives it).
//
// Everything is deterministic: the same image, options and inputs give the same run, bit for
// bit. Nothing reads the wall clock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "cycles.h"
#include "device.h"
#include "image.h"
#include "scheduler.h"
#include "soc.h"

struct uc_struct;

namespace vb {

class Intc;
class ClockPower;
class Watchdog;
class Ports;
class Uart;
class Segs;
class MemCtl;
class SysCtl;
class MemCtlTiming;

struct BoardOptions {
    // 0: each instruction costs its cycles in the ARM7TDMI's cycle model with the memory
    // controller's wait states. N: every instruction costs N MCLK cycles, whatever it does.
    unsigned cycles_per_instruction = 0;
    // The longest stretch of virtual time the processor runs before the board looks at requests
    // from outside (request_stop, run conditions). Results do not depend on it.
    vtime slice = ms(1);
    // Reports also go to standard error (they are always kept in reports()).
    bool reports_to_stderr = false;
    // Console bytes also go here as they are sent (they are always kept in console()).
    std::function<void(std::string_view)> console_sink;
};

enum class Boot { Reset, Loader };

// Why a run returned.
enum class Stop {
    Time,        // the time limit was reached
    Breakpoint,  // a breakpoint callback asked to stop (pc = its address, not yet executed)
    CallReturn,  // the routine started by call() returned
    Requested,   // request_stop()
    Halted,      // the board cannot run on: halted() says why
};

// Processor modes (CPSR bits 4:0).
enum Mode : unsigned {
    MODE_USR = 0x10, MODE_FIQ = 0x11, MODE_IRQ = 0x12, MODE_SVC = 0x13,
    MODE_ABT = 0x17, MODE_UND = 0x1b, MODE_SYS = 0x1f
};

// Registers of the current mode: R0..R15 (R13 = SP, R14 = LR, R15 = PC), CPSR, SPSR.
enum Reg : unsigned { R0 = 0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, CPSR, SPSR };

enum class Exception { Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };
const char *exception_name(Exception e);

struct ExceptionEntry {
    Exception kind;
    vtime time;
    std::uint32_t from_pc;  // the instruction it concerns (the next one for IRQ/FIQ)
    std::uint32_t vector;   // where the core continues
    std::uint32_t lr;       // the return link it set
};

struct BusAccess {
    vtime time;
    std::uint32_t addr;
    unsigned size;
    std::uint32_t value;
    bool write;
};

struct CallResult {
    bool returned = false;
    std::uint32_t r0 = 0, r1 = 0;
    vtime elapsed = 0;
    std::string error;  // why it did not return
};

struct FatalError {
    vtime time;
    std::string message;  // the routine's text, e.g. "ejecutando isr_TIMER2_dummy"
};

class Board : public Soc {
public:
    static constexpr std::uint32_t FLASH_BASE = 0x00000000, FLASH_SIZE = 0x00200000;
    static constexpr std::uint32_t SDRAM_BASE = 0x0c000000, SDRAM_SIZE = 0x00800000;
    static constexpr std::uint32_t SFR_BASE = 0x01c00000, SFR_SIZE = 0x00400000;
    // Stack tops a loader start leaves in the banked stack pointers (those of the start-up code).
    static constexpr std::uint32_t SVCSTACK = 0x0c7ff100, UNDSTACK = 0x0c7ff200, ABTSTACK = 0x0c7ff300,
                                   IRQSTACK = 0x0c7ff400, FIQSTACK = 0x0c7ff500;

    explicit Board(BoardOptions opt = {});
    ~Board() override;
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // ---- the image ----
    // Reset: the flash image in flash, the processor at 0 in supervisor mode with IRQ and FIQ
    // disabled, nothing else prepared. Loader (an ELF only): the image in flash and its segments
    // in SDRAM, the memory controller set from the image's `memconf` table, the stack pointers
    // of the five modes at the start-up code's stack tops, and the processor at `main` in
    // supervisor mode with IRQ and FIQ disabled, as the board's debugger leaves it after loading.
    // Throws ImageError (nothing is changed then) if the image does not fit.
    void load(const Image &img, Boot boot = Boot::Reset);
    const Image *image() const { return image_.get(); }
    const Symbol *symbol(const std::string &name) const { return image_ ? image_->symbol(name) : nullptr; }

    // ---- running ----
    Stop run_until(vtime t);
    Stop run_for(vtime d) { return run_until(now() + d); }
    // Runs until `cond` holds, looking at it every `poll` of virtual time and at every stop.
    // True when it held; false at `limit` or when the board halted.
    bool run_until(const std::function<bool()> &cond, vtime limit, vtime poll = us(50));
    // Ends the current run at the next slice boundary (async-signal-safe).
    void request_stop() { stop_request_.store(true, std::memory_order_relaxed); }
    // Calls the routine at `addr` in supervisor mode on the supervisor stack (below the current
    // SVC stack pointer, or from SVCSTACK if that is not in SDRAM) with `args` in r0-r3 and the
    // rest on the stack, with IRQ and FIQ enabled or not as the CPSR has them, until it returns
    // or `limit` of virtual time has passed. Interrupts and exceptions are taken as usual. The
    // registers of every mode are put back afterwards, except CPSR's I and F bits, which stay as
    // the routine left them (so a call of an init routine that enables interrupts takes effect).
    CallResult call(std::uint32_t addr, std::span<const std::uint32_t> args = {}, vtime limit = seconds(10));

    // ---- breakpoints ----
    // `hit` runs before the instruction at `addr` executes; returning true stops the run there.
    int add_breakpoint(std::uint32_t addr, std::function<bool()> hit);
    void remove_breakpoint(int id);

    // ---- debugging (each costs time only while in use) ----
    // Runs until one instruction has executed, stopping before the next (an exception the
    // instruction raises is entered: the processor then stands at the vector), or until `limit`.
    // An interrupt pending when it starts is taken first, as at any instruction boundary, and
    // its handler runs until the processor comes back to the instruction (or a breakpoint
    // stops it). A breakpoint where the processor stands does not stop the step; the run also
    // ends at a breakpoint or an instruction check that stops it earlier. True when the
    // instruction ran. Costs a translation of the instruction's block.
    bool step(vtime limit);
    // `check` runs before every instruction while set; returning true stops the run before that
    // instruction as a breakpoint does (Stop::Breakpoint). The next run executes it without
    // asking again. The processor runs several times slower while a check is set; an empty
    // function removes it.
    void set_instruction_check(std::function<bool(std::uint32_t pc)> check);

    // ---- the processor (read and change it only while no run is going on) ----
    std::uint32_t reg(Reg r) const;
    void set_reg(Reg r, std::uint32_t v);
    // A register of another mode's bank: R8..R14 or SPSR (R8..R12 differ only in FIQ mode).
    std::uint32_t banked(Mode m, Reg r) const;
    void set_banked(Mode m, Reg r, std::uint32_t v);
    bool idle() const { return idle_; }
    std::uint64_t instructions() const { return insns_; }
    std::uint64_t cycles() const { return cycles_; }
    // MCLK cycles that `instructions` instructions take at the flat figure (0 under the cycle model).
    std::uint64_t cycles_for(std::uint64_t instructions) const {
        return instructions * opt_.cycles_per_instruction;
    }
    // The memory timing the cycle model uses (the memory controller's figures as they stand).
    const MemoryTiming &memory_timing() const;
    // Called at the start of every block the processor runs, with its address and the cycle count
    // before it (for a profiler; an empty function removes it).
    void set_block_observer(std::function<void(std::uint32_t addr, std::uint64_t cycles)> fn) {
        block_observer_ = std::move(fn);
    }
    // The chip's reset (the watchdog's, or from outside): every device model back to its reset
    // state, the processor at 0 in supervisor mode with IRQ and FIQ disabled; memory is kept.
    // Asked for while the processor runs (from a register access or a breakpoint), it happens at
    // the end of the current block.
    void reset();
    unsigned resets() const { return resets_; }
    // Why the board cannot run on (an emulator fault); empty while it can.
    const std::string &halted() const { return halted_; }

    // ---- memory and registers from the host ----
    bool read_memory(std::uint32_t addr, void *dst, std::size_t len) override;  // flash, SDRAM
    // SDRAM and flash (the host may program the flash); drops translated code there.
    bool write_memory(std::uint32_t addr, const void *src, std::size_t len);
    std::uint32_t read32(std::uint32_t addr);
    void write32(std::uint32_t addr, std::uint32_t v);
    std::string read_cstring(std::uint32_t addr, std::size_t max = 4096);
    // A register access made from the host as the processor would make it (same models, side
    // effects, reports and observers).
    std::uint32_t bus_read(std::uint32_t addr, unsigned size = 4);
    void bus_write(std::uint32_t addr, std::uint32_t value, unsigned size = 4);

    // ---- what can be watched ----
    const std::string &console() const { return console_; }
    const std::vector<std::string> &reports() const { return reports_; }
    // Every register access (chip registers and board windows), in order.
    int add_bus_observer(std::function<void(const BusAccess &)> fn);
    void remove_bus_observer(int id);
    int add_exception_observer(std::function<void(const ExceptionEntry &)> fn);
    void remove_exception_observer(int id);
    // The first entry into the firmware's `fatalerror` (for a raw image without symbols: the
    // console's "*** ERROR FATAL: " and what follows it on the same line).
    std::optional<FatalError> fatal() const;

    // ---- device models ----
    // The model of type T on this board, or nullptr.
    template <class T>
    T *device() const {
        for (const auto &m : models_)
            if (m.type == std::type_index(typeid(T))) return static_cast<T *>(m.ptr);
        return nullptr;
    }
    Intc &intc() const { return *intc_; }
    ClockPower &clkpow() const { return *clkpow_; }
    Ports &ports() const { return *ports_; }
    Uart &uart() const { return *uart_; }
    Segs &segs() const { return *segs_; }
    bool led_lit(unsigned pin) const;  // port B pin 9 (left) or 10 (right)

    // ---- Soc ----
    Scheduler &sched() override { return sched_; }
    std::uint32_t mclk_hz() const override;
    bool clock_enabled(ClockGate gate) const override;
    void on_mclk_change(std::function<void()> fn) override { mclk_watchers_.push_back(std::move(fn)); }
    void irq_pulse(Source s) override;
    void irq_level(Source s, bool active) override;
    void set_input_line(Port p, unsigned pin, bool high) override;
    std::uint32_t port_pins(Port p) const override;
    void map(std::uint32_t base, std::uint32_t size, Device &dev) override;
    void report(const std::string &line) override;

    // ---- internal: called from the emulator's hooks ----
    struct Window;
    void fault(const std::string &what);
    void hook_block(std::uint64_t addr, std::uint32_t size);
    void hook_code(std::uint64_t addr);
    void hook_every(std::uint64_t addr);
    void hook_step(std::uint64_t addr);
    void hook_intr(std::uint32_t intno);
    bool hook_invalid();
    std::uint64_t mmio_read(std::uint32_t addr, unsigned size);
    void mmio_write(std::uint32_t addr, unsigned size, std::uint32_t value);

private:
    template <class T, class... A>
    T &add(A &&...args) {
        auto p = std::make_shared<T>(static_cast<Soc &>(*this), std::forward<A>(args)...);
        models_.push_back({std::type_index(typeid(T)), p.get(), p});
        if constexpr (std::is_base_of_v<Device, T>) resettable_.push_back(p.get());
        return *p;
    }
    void add_models();
    void seal();
    void build_page_tables();
    void check_cp15();
    void halt(const std::string &why);
    void stop_cpu();
    std::uint32_t cpu_reg(int ucreg) const;
    void cpu_set(int ucreg, std::uint32_t v);

    // clock
    vtime cpu_time() const;
    vtime time_at(std::uint64_t cycles) const;
    std::uint64_t cycles_at(vtime t) const;  // first cycle count whose time is >= t
    void rebase();
    void mclk_changed(vtime stall);
    void enter_idle();
    void update_deadline();
    void run_events();
    std::uint64_t insn_cycles() const;
    void find_access_insn(std::uint32_t addr);
    void access_clock(std::uint32_t addr);
    void take_back(std::uint32_t pc, bool executed);

    // exceptions
    enum class Pending { None, Swi, Undefined, PrefetchAbort, DataAbort };
    void enter(Exception e, std::uint32_t from_pc, std::uint32_t vector, std::uint32_t lr);
    bool take_interrupt();
    void handle_pending();
    bool ignore_flash_store(std::uint32_t pc);
    void base_updated(std::uint32_t pc);
    void record_fatal_from_console();

    struct Mapping {
        std::uint32_t base, end;  // [base, end)
        Device *dev;
    };
    const Mapping *find_mapping(std::uint32_t addr) const;
    void unowned(std::uint32_t addr, unsigned size, std::uint32_t value, bool write);
    void notify_bus(std::uint32_t addr, unsigned size, std::uint32_t value, bool write);
    void console_byte(std::uint8_t c);

    BoardOptions opt_;
    uc_struct *uc_ = nullptr;
    Scheduler sched_;
    bool sealed_ = false;

    // models
    struct Model {
        std::type_index type;
        void *ptr;
        std::shared_ptr<void> owner;
    };
    std::vector<Model> models_;
    std::vector<Device *> resettable_;
    Intc *intc_ = nullptr;
    ClockPower *clkpow_ = nullptr;
    Watchdog *watchdog_ = nullptr;
    Ports *ports_ = nullptr;
    Uart *uart_ = nullptr;
    Segs *segs_ = nullptr;
    std::vector<Mapping> mappings_;  // sorted by base
    mutable std::size_t last_mapping_ = ~std::size_t(0);
    std::vector<std::unique_ptr<Window>> windows_;
    std::vector<std::function<void()>> mclk_watchers_;

    // clock state: time = t_base_ + (cycles_ - cyc_base_) MCLK periods
    std::uint32_t mclk_ = 0;
    vtime t_base_ = 0;
    std::uint64_t cyc_base_ = 0, cycles_ = 0, insns_ = 0;
    std::uint64_t blk_start_cycles_ = 0;
    std::uint32_t blk_start_ = 0, blk_end_ = 0;
    // the instruction of the block's latest register access (odd: none yet) and its address
    std::uint32_t insn_pc_ = 1, last_access_ = 0;
    struct BlockCode {
        std::uint32_t start = 0, end = 0;
        std::vector<std::pair<std::uint32_t, std::uint32_t>> transfers;  // address, instruction
    };
    std::vector<BlockCode> code_cache_ = std::vector<BlockCode>(4096);
    std::vector<std::uint32_t> code_buf_;
    const BlockCode &block_code();
    // cycle model: each block's cost, worked out when it first runs
    struct BlockCost {
        std::uint32_t start = 1, size = 0;
        bool thumb = false;
        std::uint64_t generation = 0;
        std::uint32_t n = 0;                 // instructions
        std::vector<std::uint32_t> cum;      // cost before instruction i, 1/16 MCLK (n + 1 entries)
        std::uint32_t refund_q = 0;          // the last instruction's cost less its failed cost
        struct Mul {
            std::uint32_t index;
            std::uint8_t rs;
            bool signed_ones, known;         // known: Rs is not written before it in the block
        };
        std::vector<Mul> muls;
    };
    std::vector<BlockCost> costs_ = std::vector<BlockCost>(8192);
    const BlockCost *blk_ = nullptr;
    std::uint64_t frac_ = 0, blk_start_frac_ = 0;  // 1/16 MCLK beyond cycles_
    std::int64_t blk_extra_q_ = 0;   // run-time additions of the block's instructions before insn_pc_
    std::int64_t insn_extra_q_ = 0;  // ... and of insn_pc_ itself (later instructions see them)
    std::uint64_t blk_mul_q_ = 0;
    std::uint32_t refund_at_ = 1, refund_q_ = 0;   // the next block's address if the last insn failed
    std::unique_ptr<MemCtlTiming> timing_;
    std::function<void(std::uint32_t, std::uint64_t)> block_observer_;
    const BlockCost &block_cost(std::uint32_t addr, std::uint32_t size);
    void add_q(std::uint64_t q);
    void sub_q(std::uint64_t q);
    std::uint64_t cycles_at_insn(std::uint32_t pc) const;
    void bus_cost(std::uint32_t addr, unsigned size, bool write);
    std::uint64_t deadline_cycles_ = ~0ULL;
    mutable std::uint64_t memo_cycles_ = ~0ULL, memo_cyc_base_ = 0;  // the last time_at()
    mutable vtime memo_base_ = 0, memo_time_ = 0;
    mutable std::uint32_t memo_mclk_ = 0;
    vtime deadline_ = NEVER;

    // run state
    bool in_run_ = false;
    bool stop_pending_ = false;
    bool have_resume_pc_ = false;
    bool reset_pending_ = false;
    std::uint32_t sctlr_ = 0;
    vtime next_cp15_check_ = 0;
    std::uint32_t resume_pc_ = 0;
    Stop stop_why_ = Stop::Time;
    Pending pending_ = Pending::None;
    std::uint32_t pending_pc_ = 0;
    bool idle_ = false;
    bool wants_interrupt_ = false;
    std::atomic<bool> stop_request_{false};
    std::string halted_;
    unsigned resets_ = 0;
    bool in_call_ = false;
    std::uint32_t skip_bp_at_ = 1;  // odd: none
    std::uint32_t bp_stop_pc_ = 1;

    // breakpoints
    struct Breakpoint {
        int id;
        std::uint32_t addr;
        std::function<bool()> hit;
    };
    std::vector<Breakpoint> breakpoints_;
    std::map<std::uint32_t, std::size_t> bp_hooks_;  // address → unicorn hook handle
    int next_id_ = 1;

    // stepping (a code hook on the stepped instruction) and the instruction check (one over all
    // addresses while set)
    void update_every_hook();
    void stop_before(std::uint32_t addr);
    std::function<bool(std::uint32_t)> insn_check_;
    bool every_hooked_ = false;
    std::size_t every_hook_ = 0;
    int step_state_ = 0;             // 0: no step, 1: before its instruction, 2: it ran, 3: stopped after it
    std::uint32_t step_pc_ = 0;
    std::uint32_t check_skip_ = 1;   // odd: none

    // observation
    std::unique_ptr<Image> image_;
    std::string console_;
    std::vector<std::string> reports_;
    std::set<std::pair<std::uint32_t, bool>> reported_unowned_;
    std::set<std::uint32_t> reported_flash_;
    std::vector<std::pair<int, std::function<void(const BusAccess &)>>> bus_observers_;
    std::vector<std::pair<int, std::function<void(const ExceptionEntry &)>>> exc_observers_;
    std::optional<FatalError> fatal_;
    std::size_t fatal_console_pos_ = std::string::npos;
    int fatal_bp_ = 0;
};

}  // namespace vb
