// The core of a virtual board: the processor (one of two engines behind core/cpu.h), its clock
// (Clock), the board's memories (Memory) and the bus with the device windows (Bus), the scheduler
// of device events, the debugger's breakpoints and stepping (Debugger), exception entry, and
// call(). It knows no device model and no firmware: a machine (vboard/machine/) owns a Core,
// gives it its memory map and what it asks of the machine (core/lines.h: Machine), maps its
// models on the bus, and connects the interrupt lines and the clock (Core::connect).
//
// Our ARM7TDMI (CoreOptions::cpu arm7tdmi, the default; core/engine_arm7.cpp). Every instruction
// and every bus access costs what the ARM7TDMI's rules and the machine's memory timing give, at
// its own cycle, or every instruction a flat figure. An access outside flash and RAM reaches the
// bus at the cycle it starts, after the device events due by then; a run ends exactly at the
// next event's cycle; IRQ and FIQ are sampled at every instruction boundary through the core's
// synchroniser; idle mode begins after the instruction that entered it and lasts until the
// interrupt lines request IRQ or FIQ (taken if CPSR allows, else the program goes on). Every
// encoding that is not ARMv4T, every coprocessor instruction among them (the chip has none),
// takes the undefined-instruction trap.
//
// Unicorn's TI925T (CoreOptions::cpu unicorn, a second opinion). Costs are counted per translated
// block (Clock, core/cycles.h); device events run between blocks and interrupts are taken at
// block boundaries; a register access sees the time of its own instruction within its block
// (AccessDecoder). The engine has a coprocessor 15, whose translation tables make the aborts
// precise (Bus); a program that uses coprocessor 15 halts the board. Unaligned accesses are made
// the ARM7TDMI's by watching them (core/unaligned.cpp, mmio_read/mmio_write).
//
// Exceptions as the ARM7TDMI takes them: reset, undefined instruction, SWI, prefetch abort, data
// abort, IRQ, FIQ, each into its mode with the banked registers, SPSR = the old CPSR, LR as the
// core sets it (SWI/undefined: next instruction; prefetch abort: faulting instruction + 4; data
// abort: + 8; IRQ/FIQ: next instruction + 4), IRQ disabled (FIQ too for FIQ and reset), and the
// vector (IRQ: the vector the interrupt lines give).
//
// Everything is deterministic: the same image, options and inputs give the same run, bit for
// bit. Nothing reads the wall clock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bus.h"
#include "core/clock.h"
#include "core/debugger.h"
#include "core/device.h"
#include "core/lines.h"
#include "core/cpu.h"
#include "core/memory.h"
#include "core/processor.h"
#include "core/scheduler.h"
#include "core/state.h"
#include "core/access_decoder.h"
#include "core/arm7_cpu.h"
#include "core/arm7tdmi/accesses.h"
#include "core/zeroed.h"

namespace vb {

struct CoreOptions {
    // The engine that runs the processor (core/cpu.h).
    CpuKind cpu = CpuKind::Arm7tdmi;
    // 0: each instruction costs its cycles in the ARM7TDMI's cycle model with the machine's
    // memory timing (set_memory_timing). N: every instruction costs N MCLK cycles, whatever it does.
    unsigned cycles_per_instruction = 0;
    // The longest stretch of virtual time the processor runs before the board looks at requests
    // from outside (request_stop, run conditions). Results do not depend on it.
    vtime slice = ms(1);
    // Reports also go to standard error (they are always kept in reports()).
    bool reports_to_stderr = false;
    // Unaligned word and halfword accesses to flash and RAM as the ARM7TDMI makes them
    // (core/unaligned.cpp). Every load and store of the processor there is then watched, which
    // costs about a sixth of the board's speed; off, they are the emulator's (bytes at the
    // unaligned address). Register accesses are the ARM7TDMI's either way.
    bool unaligned_as_arm7tdmi = true;
    // Both engines run the middle of a software delay loop or of a polling loop at once
    // (Arm7tdmi::set_fast_forward, Core::fast_forward_block) while nothing can tell: the same
    // results bit for bit, only faster. Off for checking that, or for debugging.
    bool fast_forward_delays = true;
};

// Why a run returned.
enum class Stop {
    Time,        // the time limit was reached
    Breakpoint,  // a breakpoint callback asked to stop (pc = its address, not yet executed)
    CallReturn,  // the routine started by call() returned
    Requested,   // request_stop()
    Halted,      // the board cannot run on: halted() says why
};

enum class Exception { Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };
const char *exception_name(Exception e);

struct ExceptionEntry {
    Exception kind;
    vtime time;
    std::uint32_t from_pc;  // the instruction it concerns (the next one for IRQ/FIQ)
    std::uint32_t vector;   // where the core continues
    std::uint32_t lr;       // the return link it set
};

struct CallResult {
    bool returned = false;
    std::uint32_t r0 = 0, r1 = 0;
    vtime elapsed = 0;
    std::string error;  // why it did not return
};

class Core {
public:
    // `machine` answers the core's questions about the board around it (names for messages, its
    // part of the state); it outlives the core.
    Core(CoreOptions opt, const MemoryMap &map, Machine &machine);
    ~Core();
    Core(const Core &) = delete;
    Core &operator=(const Core &) = delete;

    // ---- wiring (while the machine is built) ----
    void connect(InterruptLines &lines, ClockSource &clock);
    // What a memory access costs (kept by the machine; told of every register write and reset).
    void set_memory_timing(MemoryTiming &t) {
        timing_ = &t;
        clock_.set_timing(&t);
        if (arm_ && !opt_.cycles_per_instruction) arm_->core().set_timing(&t);
    }
    // `dev` goes back to its reset state at every reset(), in the order attached.
    void attach(Device &dev) { resettable_.push_back(&dev); }
    // From the clock source: MCLK has its new value (after `stall` of lock time); the
    // processor enters idle mode.
    void clock_changed(vtime stall);
    void enter_idle();

    // ---- running ----
    Stop run_until(vtime t);
    Stop run_for(vtime d) { return run_until(now() + d); }
    // Runs until `cond` holds, looking at it every `poll` of virtual time and at every stop.
    // True when it held; false at `limit` or when the board halted.
    bool run_until(const std::function<bool()> &cond, vtime limit, vtime poll = us(50));
    // Ends the current run at the next block of code the processor runs, or at once in idle
    // mode (async-signal-safe; from any thread).
    void request_stop() { stop_request_.store(true, std::memory_order_relaxed); }
    // Calls the routine at `addr` in supervisor mode on the supervisor stack (below the current
    // SVC stack pointer, or from the memory map's default stack if that is not in RAM) with
    // `args` in r0-r3 and the rest on the stack, with IRQ and FIQ enabled or not as the CPSR has
    // them, until it returns or `limit` of virtual time has passed. Interrupts and exceptions are
    // taken as usual. The registers of every mode are put back afterwards, except CPSR's I and F
    // bits, which stay as the routine left them (so a call of an init routine that enables
    // interrupts takes effect).
    CallResult call(std::uint32_t addr, std::span<const std::uint32_t> args = {}, vtime limit = seconds(10));

    // ---- breakpoints and debugging (Debugger) ----
    int add_breakpoint(std::uint32_t addr, std::function<bool()> hit) { return debug_.add_breakpoint(addr, std::move(hit)); }
    void remove_breakpoint(int id) { debug_.remove_breakpoint(id); }
    bool step(vtime limit) { return debug_.step(limit); }
    void set_instruction_check(std::function<bool(std::uint32_t pc)> check) { debug_.set_instruction_check(std::move(check)); }

    // ---- the processor (read and change it only while no run is going on) ----
    std::uint32_t reg(Reg r) const { return cpu_.reg(r); }
    void set_reg(Reg r, std::uint32_t v);
    std::uint32_t banked(Mode m, Reg r) const { return cpu_.banked(m, r); }
    void set_banked(Mode m, Reg r, std::uint32_t v) { cpu_.set_banked(m, r, v); }
    // The data accesses the instruction at `pc` makes in the processor's state, with its
    // registers and flags as they are now (none when the code there cannot be read).
    arm7::Accesses accesses_at(std::uint32_t pc);
    // Every register of every mode at once (the core's own form, whichever engine runs).
    CpuRegisters registers() const { return cpu_.registers(); }
    bool idle() const { return idle_; }
    // Debug state (the JTAG port's): the processor is held where it stopped, its clock standing
    // still and interrupts waiting, while the devices run on.
    void hold(bool held) { held_ = held; }
    bool held() const { return held_; }
    std::uint64_t instructions() const { return clock_.instructions(); }
    std::uint64_t cycles() const { return clock_.cycles(); }
    // MCLK cycles that `instructions` instructions take at the flat figure (0 under the cycle model).
    std::uint64_t cycles_for(std::uint64_t instructions) const { return clock_.cycles_for(instructions); }
    // The memory timing the cycle model uses.
    const MemoryTiming &memory_timing() const { return clock_.timing(); }
    // Called at the start of every block the processor runs, with its address and the cycle count
    // before it (for a profiler; an empty function removes it).
    // (On our ARM7TDMI a "block" starts at every change of the flow: a branch taken, a call, a
    // return, an exception's vector.)
    void set_block_observer(std::function<void(std::uint32_t addr, std::uint64_t cycles)> fn);
    const std::function<void(std::uint32_t, std::uint64_t)> &block_observer() const { return block_observer_; }
    // The chip's reset (the watchdog's, or from outside): every attached device back to its
    // reset state, the processor at 0 in supervisor mode with IRQ and FIQ disabled; memory is
    // kept. Asked for while the processor runs (from a register access or a breakpoint), it
    // happens at the end of the current block.
    void reset();
    unsigned resets() const { return resets_; }
    // Why the board cannot run on (an emulator fault); empty while it can.
    const std::string &halted() const { return halted_; }

    // ---- memory and registers from the host ----
    bool read_memory(std::uint32_t addr, void *dst, std::size_t len);  // flash, RAM, internal memory
    // RAM, internal memory and flash (the host may program the flash); drops translated code there.
    bool write_memory(std::uint32_t addr, const void *src, std::size_t len);
    std::uint32_t read32(std::uint32_t addr);
    void write32(std::uint32_t addr, std::uint32_t v);
    std::string read_cstring(std::uint32_t addr, std::size_t max = 4096);
    // A data access made from the host as the processor makes it (a debugger's system-speed
    // access): memory, the flash chip's command interface (set_flash_device), the registers.
    std::uint32_t load_as_processor(std::uint32_t addr, unsigned size);
    void store_as_processor(std::uint32_t addr, unsigned size, std::uint32_t value);
    // A register access made from the host as the processor would make it (same models, side
    // effects, reports and observers).
    std::uint32_t bus_read(std::uint32_t addr, unsigned size = 4);
    void bus_write(std::uint32_t addr, std::uint32_t value, unsigned size = 4);

    // ---- the board's state (core/state.cpp) ----
    // Everything that makes the future of a run, as sections (core/state.h): the processor's
    // registers of every mode, flash, RAM, the internal memory and the hidden pages, the clock,
    // the scheduler's time and order, the core's flags and reports, every attached device's
    // section, the machine's (machine_state). Only between runs; StateError otherwise.
    StateSections save_state();
    // Puts back a state saved on a board of the same kind (the image in memory is the state's).
    // The sections must be this board's, in its order; should one not read back, the board
    // returns to the state it had and StateError says which (never half-loaded). Translated code
    // and decodings are dropped: they are made again from memory as the run goes on.
    // `saved_at`: the time the state says it was saved at, checked against its clock's.
    void load_state(const StateSections &s, vtime saved_at = NEVER);

    // ---- what can be watched ----
    // What the board reported (unmodelled registers, ignored flash writes, a halt...). A kind
    // of report (the text before its colon) shows its first 8 in a second of virtual time; the
    // rest are counted in one line at the end of that second, and of each further second the
    // kind goes on, until a second without one.
    const std::vector<std::string> &reports() const { return reports_; }
    // Every register access (chip registers and board windows), in order.
    int add_bus_observer(std::function<void(const BusAccess &)> fn) { return bus_.add_observer(new_id(), std::move(fn)); }
    void remove_bus_observer(int id) { bus_.remove_observer(id); }
    int add_exception_observer(std::function<void(const ExceptionEntry &)> fn);
    void remove_exception_observer(int id);
    // `fn` runs before every store of the processor into [begin, end) of RAM, with its address
    // and size (the host's writes are not seen); one watch at a time, an empty `fn` removes it.
    // Without the watch of unaligned accesses (CoreOptions), a watch makes every store of the
    // processor cost more (Unicorn 2.0.1 checks every store against it).
    void watch_writes(std::uint32_t begin, std::uint32_t end, std::function<void(std::uint32_t, unsigned)> fn);
    // `fn` runs whenever an instruction or an exception entry writes a mode's stack pointer, with
    // the mode and the new value (our ARM7TDMI only; the Unicorn engine cannot tell: false).
    bool watch_stack_pointer(std::function<void(unsigned mode, std::uint32_t sp)> fn);
    // The engine that runs the processor.
    CpuKind cpu_kind() const { return cpu_.kind(); }

    // ---- the flash ----
    // Stores of the processor into flash go to `dev` (a model of the flash chip's command
    // interface, whose write() answers them) instead of being ignored; nullptr gives them back to
    // the core, which ignores them and reports each address once. While `reads` is set, the
    // processor's reads of flash (code fetches included) go to `dev` too (the chip in a command
    // mode), else they read the memory. Reads to the device need our ARM7TDMI; the Unicorn
    // engine reports that it cannot.
    void set_flash_device(Device *dev) { flash_dev_ = dev; }
    void set_flash_reads_to_device(bool reads);

    // ---- for the machine: what its device models ask of the board, and its own needs ----
    Scheduler &sched() { return sched_; }
    vtime now() const { return sched_.now(); }
    // MCLK as the clock source gives it (0 before connect).
    std::uint32_t mclk_hz() const { return clock_src_ ? clock_src_->mclk_hz() : 0; }
    // `fn` runs at every change of MCLK (clock_changed), in the order given.
    void on_mclk_change(std::function<void()> fn) { mclk_watchers_.push_back(std::move(fn)); }
    // A device on the bus at [base, base + size) (a register block or a board device window).
    void map(std::uint32_t base, std::uint32_t size, Device &dev) { bus_.map(base, size, dev); }
    // Pages of the internal memory there or not (an absent page aborts an access, its contents
    // are kept). During a run the change takes effect from the next access (on the Unicorn
    // engine: after the current block).
    void set_memory_present(std::uint32_t base, std::uint32_t size, bool present);
    // A one-line report to reports() (and standard error if CoreOptions says so).
    void report(const std::string &line);
    // Makes the board's memory and windows final (before the first run or load; a board window
    // mapped later is refused).
    void seal() { bus_.seal(); }
    // The time the instruction at `pc` starts (inside a breakpoint's callback).
    vtime insn_time(std::uint32_t pc) const { return arm_ ? clock_.now() : clock_.insn_time(pc); }
    // The instruction that makes the memory access to `addr` now (inside a write watch): its
    // address, or the start of its block when it cannot be told (Thumb code).
    std::uint32_t access_pc(std::uint32_t addr);
    // Sets a register without forgetting a breakpoint stop at the PC (a loader placing the
    // processor where a breakpoint is set still stops there).
    void set_reg_keep_stop(Reg r, std::uint32_t v) { cpu_.set_reg(r, v); }

    // ---- internal: called from the emulator's hooks ----
    void fault(const std::string &what);
    void hook_block(std::uint64_t addr, std::uint32_t size);
    void fast_forward_block(std::uint32_t addr, std::uint32_t size);
    bool skip_loop_block(std::uint32_t addr, std::uint32_t size, std::uint64_t q, std::uint64_t d);
    void hook_intr(std::uint32_t intno);
    void hook_ram_read(std::uint32_t addr, unsigned size);
    void hook_ram_write(std::uint32_t addr, unsigned size, std::uint32_t value);
    bool hook_invalid();
    std::uint64_t mmio_read(std::uint32_t addr, unsigned size);
    void mmio_write(std::uint32_t addr, unsigned size, std::uint32_t value);
    // The machine, for the bus's reports.
    const Machine &machine() const { return machine_; }

private:
    friend class Debugger;
    // our ARM7TDMI's bus and run (core/engine_arm7.cpp)
    struct ArmBus final : arm7::Bus {
        Core &core;
        explicit ArmBus(Core &c) : core(c) {}
        bool read(const arm7::BusAccess &a, std::uint32_t &value) override { return core.arm_read(a, value); }
        bool write(const arm7::BusAccess &a, std::uint32_t value) override { return core.arm_write(a, value); }
        std::uint64_t steady_until(const arm7::BusAccess &a) override { return core.arm_steady_until(a); }
        void skipped_reads(const arm7::BusAccess &, std::uint64_t last) override { core.arm_skipped_reads(last); }
    };
    bool arm_read(const arm7::BusAccess &a, std::uint32_t &value);
    std::uint64_t arm_steady_until(const arm7::BusAccess &a);
    void arm_skipped_reads(std::uint64_t last);
    bool arm_write(const arm7::BusAccess &a, std::uint32_t value);
    bool steady_register(std::uint32_t addr, unsigned bytes) const;
    void arm_setup();
    void arm_iram(std::uint32_t base, std::uint32_t size);
    void arm_slice(vtime until);
    void arm_sync();
    void arm_set_limit();
    void arm_lines();
    void arm_lines(vtime since);
    bool arm_irq_ = false, arm_fiq_ = false;  // the interrupt inputs as last given to the interpreter
    void arm_exception(const arm7::ExceptionEvent &e);
    bool arm_breakpoint(std::uint32_t pc);
    void arm_state(StateIO &io);
    std::uint64_t arm_insns_seen_ = 0;  // the interpreter's instruction count the clock has seen
    std::uint64_t flat_cycles_ = 0;     // under a flat figure: the cycles at arm_insns_seen_
    std::function<void(unsigned, std::uint32_t)> sp_watch_;
    void flash_store(std::uint32_t addr, unsigned size, std::uint32_t value, std::uint32_t pc);
    Device *flash_dev_ = nullptr;
    bool flash_reads_to_dev_ = false;
    std::optional<Stop> run_unicorn(vtime until);
    int new_id() { return next_id_++; }
    void halt(const std::string &why);
    void stop_cpu();
    void check_cp15();
    vtime cpu_time() const { return clock_.now(); }
    void rebase();
    void update_deadline();
    void run_events();
    void access_clock(std::uint32_t addr, bool write);
    std::uint32_t device_read(std::uint32_t addr, unsigned size);
    void device_write(std::uint32_t addr, unsigned size, std::uint32_t value);
    std::uint64_t blocks_run_ = 0;
    // The Unicorn engine's last block that began again right after itself (fast_forward_block).
    struct LoopBlock {
        std::uint32_t head = 1;         // (odd: none)
        std::uint64_t block = 0, q = 0, d = 0, generation = 0;  // its number, start, cost
        bool known = false;             // d is one whole iteration's cost
        unsigned wait = 0;              // iterations before a refused loop is looked at again
        static constexpr unsigned WAIT = 64;
    } loop_block_;
    struct Split {
        std::uint32_t pc = 1;      // the last register load: its instruction (odd: none),
        std::uint64_t block = 0;   // in which run of a block,
        std::uint32_t addr = 0, value = 0;  // where and what
        std::uint32_t store_from = 0, store_end = 0;  // a split store's bytes (store_from, store_end)
    } split_;
    static std::uint64_t block_key(std::uint32_t addr, std::uint32_t size) { return std::uint64_t(size) << 32 | addr; }
    bool scan_block(std::uint32_t addr, std::uint32_t size);
    void forget_scanned();
    std::vector<std::string> state_names() const;
    void state_section(const std::string &name, StateIO &io);
    void apply_state(const StateSections &s);
    vtime saved_at_ = NEVER;  // while a state loads: the time it was saved at (NEVER: unchecked)

    // exceptions (core/exceptions.cpp)
    enum class Pending { None, Swi, Undefined, PrefetchAbort, DataAbort };
    void enter(Exception e, std::uint32_t from_pc, std::uint32_t vector, std::uint32_t lr);
    bool take_interrupt();
    bool interrupt_wanted() const;
    void handle_pending();
    bool ignore_flash_store(std::uint32_t pc);
    void report_abort(bool data, std::uint32_t pc, std::uint32_t cpsr, std::uint32_t addr, bool write);
    std::uint32_t abort_addr_ = 0;  // the interpreter's last access nothing took
    bool abort_write_ = false;
    void base_updated(std::uint32_t pc);
    // The size of an instruction in the processor's state (ARM 4, Thumb 2).
    std::uint32_t insn_size() const { return (cpu_.reg(CPSR) & CPSR_T) ? 2 : 4; }

    CoreOptions opt_;
    MemoryMap map_;
    Machine &machine_;
    Memory mem_;                      // the board's memories, whichever engine runs
    ArmBus arm_bus_{*this};
    std::unique_ptr<Processor> uc_;   // the Unicorn engine (CpuKind::Unicorn)
    std::unique_ptr<Arm7Cpu> arm_;    // our ARM7TDMI (CpuKind::Arm7tdmi)
    Cpu &cpu_;                        // the engine that runs
    Clock clock_;
    AccessDecoder access_;
    Scheduler sched_;
    Bus bus_;
    Debugger debug_;
    InterruptLines *lines_ = nullptr;
    MemoryTiming *timing_ = nullptr;
    bool per_access_reported_ = false;  // (the Unicorn engine told that it cannot)
    std::function<void(std::uint32_t, std::uint64_t)> block_observer_;
    ClockSource *clock_src_ = nullptr;
    std::vector<Device *> resettable_;
    std::vector<std::function<void()>> mclk_watchers_;

    // the run: the processor stops at `deadline_` (in cycles: `deadline_cycles_`)
    std::uint64_t deadline_cycles_ = ~0ULL;
    vtime deadline_ = NEVER;
    bool in_run_ = false;
    bool stop_pending_ = false;
    bool have_resume_pc_ = false;
    bool reset_pending_ = false;
    struct Presence {
        std::uint32_t base, size;
        bool present;
    };
    std::vector<Presence> presence_pending_;  // made at the end of the block
    vtime next_cp15_check_ = 0;
    std::uint32_t resume_pc_ = 0;
    Stop stop_why_ = Stop::Time;
    Pending pending_ = Pending::None;
    std::uint32_t pending_pc_ = 0;
    bool idle_ = false;
    bool held_ = false;
    std::atomic<bool> stop_request_{false};
    std::string halted_;
    unsigned resets_ = 0;
    bool in_call_ = false;
    int next_id_ = 1;

    // flash and RAM watched (core/unaligned.cpp)
    void watch_ram();
    void settle_ram();
    bool multiple_transfer(std::uint32_t addr, bool write);
    std::function<void(std::uint32_t, unsigned)> write_watch_;
    std::uint32_t watch_begin_ = 0, watch_end_ = 0;
    std::size_t ram_write_hook_ = 0;
    bool ram_write_hooked_ = false;
    struct RamFix {
        bool pending = false, load = false, crossing = false;  // (crossing: over a page boundary)
        std::uint32_t addr = 0;  // the unaligned access
        unsigned size = 0;
        std::uint32_t at = 0;    // what memory gets when it is put right: `n` bytes at `at`
        unsigned n = 0;
        std::uint8_t bytes[8];
    } ram_fix_;

    // blocks whose code has been looked at (scan_block)
    static constexpr std::size_t SCANNED = 16384;
    ZeroedTable<std::uint64_t> scanned_{SCANNED};  // (the Unicorn engine's: untouched on ours)
    bool scanned_any_ = false;

    // observation
    void report_held(const std::string &kind);
    void keep_report(const std::string &line);
    static constexpr unsigned REPORTS_SHOWN = 8;  // of a kind per second of virtual time
    struct ReportKind {
        vtime window_end = 0;
        unsigned shown = 0;
        std::uint64_t held = 0;
    };
    std::map<std::string, ReportKind> report_kinds_;
    std::vector<std::string> reports_;
    std::set<std::uint32_t> reported_flash_;
    std::set<std::uint64_t> reported_aborts_;  // (pc << 1 | data)
    std::vector<std::pair<int, std::function<void(const ExceptionEntry &)>>> exc_observers_;
};

}  // namespace vb
