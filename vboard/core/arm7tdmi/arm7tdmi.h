// The ARM7TDMI itself: an interpreter of the ARMv4T instruction set as this core executes it,
// exact per instruction and per bus access. It knows no chip: memory is what the host maps
// (map_memory), everything else is a bus access the host answers (Bus), and what an access costs
// is the memory timing's figure (core/cycles.h, MemoryTiming).
//
// Instructions. ARM and Thumb state, every mode with its banked registers and SPSRs; r15 reads
// as the pipeline gives it (+8 ARM, +4 Thumb, +12 for the PC operand of an ARM register-specified
// shift). Every encoding that is not ARMv4T (the ARMv5 and later ones, the Thumb-2 and ARMv6
// Thumb ones, every coprocessor instruction: there is no coprocessor) takes the undefined
// instruction trap. The condition 0xf ("NV", unpredictable on ARMv4, where ARMv5 puts BLX,
// PLD and the other unconditional instructions): every such word takes the undefined trap.
// Where ARMv4 leaves a result open, the ARM7TDMI's: MULS/MLAS set N and Z and keep C and V (C
// is "meaningless" on this core; the long multiplies likewise); a stored r15 (STR, STM) is the
// instruction's address + 12; an empty register list transfers r15 and moves the base by 64;
// STM of a base with write-back stores its old value when it is the list's first register, the
// written-back one otherwise; LDM of its base with write-back leaves the loaded value; LDRSH at
// an odd address loads the byte there sign-extended; SWP rotates a word read from an unaligned
// address as LDR does; MSR never changes the T bit; a mode field that is no mode is not taken.
//
// Bus. Every code fetch and data access is one access of its width, direction and kind (N or S,
// the core's nMREQ/SEQ), in the order the core makes them, and costs
// MemoryTiming::access(addr, bytes, sequential, write) MCLK periods stretched by the other bus
// masters' share (stolen_q16, counted exactly in 1/65536 cycles); internal cycles (I) cost one
// MCLK period. Unaligned accesses as the core makes them: a word load rotates the aligned word,
// a halfword load at an odd address gives the aligned halfword rotated by 8 (the data are
// unpredictable on ARMv4; this is what the core's byte rotator makes of them), stores write the
// aligned unit, LDM/STM and SWP's accesses ignore address bits 1:0. The figures are looked up
// once per 64 KB, width, S/N and direction (the timing must be uniform over each 64 KB), and
// again after generation() changes, which the interpreter looks at after every Bus access. In a
// 64 KB page the timing costs one by one (MemoryTiming::per_access: a cache, a write buffer),
// every access asks MemoryTiming::timed instead, with the time it starts at (its data accesses
// take the slow paths there), and then MemoryTiming::copy_at: where a cache's line holds the
// bytes, a read answers from the line, a write goes to the line too, and an instruction runs as
// the line holds it (compared with the decoded code each time it runs there); elsewhere the fast
// paths are as they were.
// An instruction's cycles (TRM, instruction cycle timings): the prefetch of pc + 2L first (L the
// width; S, or N after a data access not followed by an internal cycle), then its data accesses
// (the first N, the rest S), its internal cycles, and the refill when the flow changes (N at the
// new address, S after it). A failed condition: the prefetch alone. Exception entries take the
// TRM's three cycles (Texc): a prefetch (of the instruction replaced: an interrupt's, a
// prefetch abort's, the one after a data abort's instruction), then the refill at the vector;
// SWI and undefined instructions are their own first cycle.
//
// Time. cycles() counts MCLK periods since reset (set_cycles moves it). Inside a Bus callback it
// is the cycle the access starts at, so the host can first run what is due before it. run()
// checks its limit at instruction boundaries; the host may lower the limit (set_limit) or ask for
// a stop (request_stop) from inside a callback: the current instruction completes, then run()
// returns.
//
// Interrupts. The nIRQ and nFIQ inputs (set_irq/set_fiq: true = asserted) pass the core's
// synchroniser (set_sync_cycles; the asynchronous case by default) and are sampled at every
// instruction boundary; an enabled request is taken before the next instruction, FIQ first.
//
// Aborts. A Bus callback returning false aborts the access: a fetch marks the instruction (the
// prefetch abort is taken if it reaches execution), a data access makes a data abort once the
// instruction has ended. The ARM7TDMI's data abort model is "base updated" (its TRM, Data
// Abort): LDR/STR write the modified base back and the load's destination is not written; SWP
// writes neither memory (when its read aborts) nor its destination; LDM/STM complete (their
// remaining accesses go out), the base is written back, registers loaded before the abort keep
// their data, none after it (PC never), and a base in the list of an aborted LDM ends with its
// written-back value (its original one without write-back).
//
// Code cache. Code in mapped memory is decoded once per 1 KB page and run from the decoded form
// until anything writes to the page (a store of the program, a host write through invalidate())
// or its mapping changes; then it is decoded again from memory.
//
// Delay loops. A software delay counting a word of RAM down skips its middle iterations at once
// (set_fast_forward), exactly: the same registers, memory, cycles and instruction count.
// Polling loops likewise (LDR of a register the Bus answers, TST/TEQ/CMP/CMN with an immediate,
// a conditional branch back): the iterations whose reads the Bus promises would read the same
// and change nothing (Bus::steady_until) are skipped, and the Bus is told the last one's cycle.
//
// Nothing here is thread-safe: one thread drives the interpreter (request_stop included).
//
// Since this interface was first published, all source-compatible: Decoded::pc_aligned,
// Decoded::rotate, Decoded::cp_op and cp_num; State::irq_seen_frac and fiq_seen_frac (a state file should keep them: a
// request in the synchroniser is seen at a fraction of a cycle when other masters take a share);
// set_limit/run take ~0 for "no limit"; step() leaves the run's limit as it was; set_irq and
// set_fiq with the cycle the input changed at; map_memory in 4 KB; pages costed per access;
// Bus::steady_until and skipped_reads (by default no promise: nothing skipped).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "core/cycles.h"

namespace vb::arm7 {

// Processor modes (CPSR bits 4:0).
enum class Mode : std::uint8_t { Usr = 0x10, Fiq = 0x11, Irq = 0x12, Svc = 0x13, Abt = 0x17, Und = 0x1b, Sys = 0x1f };

inline constexpr std::uint32_t PSR_MODE = 0x1f;
inline constexpr std::uint32_t PSR_T = 1u << 5;
inline constexpr std::uint32_t PSR_F = 1u << 6;
inline constexpr std::uint32_t PSR_I = 1u << 7;
inline constexpr std::uint32_t PSR_V = 1u << 28;
inline constexpr std::uint32_t PSR_C = 1u << 29;
inline constexpr std::uint32_t PSR_Z = 1u << 30;
inline constexpr std::uint32_t PSR_N = 1u << 31;
// After reset: supervisor mode, IRQ and FIQ disabled, ARM state.
inline constexpr std::uint32_t PSR_RESET = 0x13 | PSR_I | PSR_F;

// True for the seven mode encodings; any other value in CPSR[4:0] is not a mode.
bool valid_mode(std::uint32_t m);

// ---------------------------------------------------------------------------------------------
// The bus seen by the host
// ---------------------------------------------------------------------------------------------

struct BusAccess {
    std::uint32_t addr;   // as the core drives it (the low bits as the instruction gives them)
    std::uint8_t bytes;   // 1, 2 or 4 (MAS)
    bool write;
    bool sequential;      // S cycle (the address follows the previous access), else N
    bool fetch;           // an opcode fetch (nOPC low)
    bool privileged;      // nTRANS high (not user mode, nor LDRT/STRT)
    bool lock;            // SWP's locked pair
};

// The slow path: every access outside memory mapped for it. A read gives the value of the
// aligned unit (`bytes` wide, in the low bits; the interpreter rotates what the core rotates),
// a write the register's value in the low bits. false: the access aborts.
class Bus {
public:
    virtual ~Bus() = default;
    virtual bool read(const BusAccess &a, std::uint32_t &value) = 0;
    virtual bool write(const BusAccess &a, std::uint32_t value) = 0;
    // Polling loops (set_fast_forward). `a`, a data read the host just answered: the cycle
    // before which reading it again would give the same value and change nothing for the host
    // (0: none). Then skipped_reads: the reads before that cycle were left out, the last of them
    // at cycle `last`.
    virtual std::uint64_t steady_until(const BusAccess & /*a*/) { return 0; }
    virtual void skipped_reads(const BusAccess & /*a*/, std::uint64_t /*last*/) {}
};

// ---------------------------------------------------------------------------------------------
// The decoder (shared with the board's other readers of code)
// ---------------------------------------------------------------------------------------------

enum class Op : std::uint8_t {
    Undefined,      // takes the undefined instruction trap (any non-ARMv4T encoding)
    DataProc,       // AND..MVN, ARM and Thumb ALU forms, Thumb shifts/ADD/SUB/MOV/CMP/ADR/ADD SP
    Mrs, Msr,
    Mul, MulLong,   // MUL/MLA; UMULL/UMLAL/SMULL/SMLAL
    Swap,           // SWP/SWPB
    Load, Store,    // single transfers: LDR/STR(B/H/SB/SH/T), Thumb loads/stores
    LoadMultiple, StoreMultiple,  // LDM/STM, Thumb LDMIA/STMIA/PUSH/POP
    Branch,         // B, BL (ARM); Thumb B, Bcc
    BranchExchange, // BX
    ThumbBlHigh,    // first half of Thumb BL: LR = PC + (offset << 12)
    ThumbBlLow,     // second half: PC = LR + (offset << 1), LR = next | 1
    Swi,
};

inline constexpr std::uint8_t NO_REG = 0xff;

// The coprocessor instructions (all Op::Undefined here: no coprocessor is fitted).
enum class CoprocOp : std::uint8_t { None, LdcStc, Cdp, Mrc, Mcr };

struct Decoded {
    Op op = Op::Undefined;
    bool thumb = false;
    std::uint8_t cond = 14;         // 0..15 (Thumb: 14 except Bcc)
    std::uint8_t alu = 0;           // DataProc: the ARM opcode 0..15 (Thumb forms mapped to it; shifts as MOV)
    bool set_flags = false;         // S bit
    std::uint8_t rd = NO_REG, rn = NO_REG, rm = NO_REG, rs = NO_REG;  // (MulLong: rd = RdHi, rn = RdLo)
    bool imm_operand = false;       // the second operand / offset is an immediate
    std::uint32_t imm = 0;          // its value (ARM rotated immediate already rotated; offsets)
    std::uint8_t shift_type = 0;    // LSL LSR ASR ROR (register operand)
    std::uint8_t shift_imm = 0;     // immediate shift amount (as encoded)
    bool shift_by_reg = false;      // shift amount from rs
    std::uint16_t reg_list = 0;     // LDM/STM (Thumb PUSH/POP with LR/PC mapped in)
    std::uint8_t bytes = 0;         // transfer size (1, 2, 4) for loads, stores, swaps
    bool sign_extend = false;       // LDRSB/LDRSH
    bool pre = true, up = true, writeback = false;
    bool user = false;              // LDRT/STRT, LDM/STM with ^ (user bank, or CPSR restore with PC)
    bool spsr = false;              // MRS/MSR on the SPSR
    std::uint8_t field_mask = 0;    // MSR: c x s f bits (16..19 of the encoding, shifted down)
    bool accumulate = false, signed_mul = false;
    bool link = false;              // BL
    bool writes_pc = false;         // changes the flow (a branch, a PC write, an exception)
    bool has_target = false;        // the new flow's address is known from the instruction
    std::uint32_t target = 0;
    InsnCycles cycles;              // its cycle classes (core/cycles.h)
    bool pc_aligned = false;        // Thumb PC-relative load / ADR: r15 reads word-aligned
    std::uint8_t rotate = 0;        // ARM rotated immediate: its rotation (the shifter's carry)
    CoprocOp cp_op = CoprocOp::None;  // a coprocessor instruction, and its coprocessor's number
    std::uint8_t cp_num = 0;
};

// `insn` at `pc` (ARM: a word; Thumb: the halfword in the low bits).
Decoded decode(std::uint32_t insn, std::uint32_t pc, bool thumb);

// ---------------------------------------------------------------------------------------------
// Observation
// ---------------------------------------------------------------------------------------------

enum class Exception : std::uint8_t { Reset, Undefined, Swi, PrefetchAbort, DataAbort, Irq, Fiq };

struct ExceptionEvent {
    Exception kind;
    std::uint32_t from_pc;  // the instruction it concerns (IRQ/FIQ: the next one to have run)
    std::uint32_t vector;
    std::uint32_t lr;       // the link it set
    std::uint64_t cycle;    // cycles() when the entry began
};

enum class FlowKind : std::uint8_t { Jump, Call, Return, Exception, ExceptionReturn };

struct FlowEvent {
    FlowKind kind;
    std::uint32_t from;     // the instruction that changed the flow
    std::uint32_t to;       // where it went (bit 0 clear; thumb says the state)
    bool thumb;
    std::uint64_t cycle;    // cycles() after the instruction (the refill included)
};

struct Watchpoint {
    std::uint32_t begin, end;  // [begin, end)
    bool on_read, on_write;
};

// ---------------------------------------------------------------------------------------------
// State
// ---------------------------------------------------------------------------------------------

// Everything that makes the interpreter's future besides memory, as plain values.
struct State {
    std::uint32_t r[16] = {};       // the current mode's view
    std::uint32_t cpsr = PSR_RESET;
    std::uint32_t usr_r8_14[7] = {};  // the user/system bank of r8..r14 (when not current)
    std::uint32_t fiq_r8_14[7] = {};
    std::uint32_t irq_r13_14[2] = {}, svc_r13_14[2] = {}, abt_r13_14[2] = {}, und_r13_14[2] = {};
    std::uint32_t spsr_fiq = 0, spsr_irq = 0, spsr_svc = 0, spsr_abt = 0, spsr_und = 0;
    std::uint64_t cycles = 0;        // whole MCLK periods
    std::uint32_t cycle_frac = 0;    // and 1/65536 of one
    std::uint64_t instructions = 0;
    // The interrupt inputs and their synchroniser: the level asserted, and the cycle from which
    // the core sees it.
    bool irq_line = false, fiq_line = false;
    std::uint64_t irq_seen_at = 0, fiq_seen_at = 0;
    std::uint32_t irq_seen_frac = 0, fiq_seen_frac = 0;  // (1/65536 of a cycle beyond)
    bool next_fetch_n = true;        // the next fetch is N (after a refill, a store, a reset)
};

// ---------------------------------------------------------------------------------------------
// Instruction injection (debug state: the JTAG model)
// ---------------------------------------------------------------------------------------------

// Where the data of an injected instruction go. System speed: to the bus as usual, at their
// cost. Debug speed: to this capture instead, and no cycles counted.
class DataCapture {
public:
    virtual ~DataCapture() = default;
    // A load's data (the value the scan chain presents).
    virtual std::uint32_t load(const BusAccess &a) = 0;
    // A store's data (presented to the scan chain, not written).
    virtual void store(const BusAccess &a, std::uint32_t value) = 0;
};

struct InjectResult {
    bool aborted = false;      // a data access aborted (system speed; no exception is taken)
    bool wrote_pc = false;     // the instruction wrote r15 (the new value is in reg(15))
    std::uint64_t cycles = 0;  // what it cost
};

// ---------------------------------------------------------------------------------------------
// The interpreter
// ---------------------------------------------------------------------------------------------

enum class StopReason : std::uint8_t {
    Limit,       // cycles() reached the limit
    Requested,   // request_stop()
    Breakpoint,  // pc is at a breakpoint, the instruction there not yet run
    Watchpoint,  // a watch callback asked to stop (after the instruction that made the access)
    Step,        // step(): one instruction (or exception entry) done
};

class Arm7tdmi {
public:
    explicit Arm7tdmi(Bus &bus, const MemoryTiming *timing = nullptr);  // nullptr: every access 1 cycle
    ~Arm7tdmi();
    Arm7tdmi(const Arm7tdmi &) = delete;
    Arm7tdmi &operator=(const Arm7tdmi &) = delete;

    void set_timing(const MemoryTiming *timing);  // (costs are looked up again)

    // ---- memory ----
    // [base, base + span) is served from `host` (host_size bytes, repeated over the span as the
    // chip's address decoding repeats a smaller memory). All three in 4 KB; a memory repeated
    // over its span (span > host_size): a power of two, base aligned to it (to 64 KB at most).
    // The rest of a 64 KB page a memory leaves goes on to the Bus (or another memory). Reads are served there; writes too
    // when `writable`, else they go to the Bus (flash: the chip's command interface). A later
    // mapping takes the addresses it covers. Bad arguments: std::invalid_argument, nothing mapped.
    // (Set reads slow, unmap: the same 4 KB granularity.)
    void map_memory(std::uint32_t base, std::uint32_t span, std::uint8_t *host, std::uint32_t host_size, bool writable);
    // Reads of a mapped range go to the Bus for a while (a flash chip in command mode), or back.
    void set_slow_reads(std::uint32_t base, std::uint32_t span, bool slow);
    // Back to the Bus for everything.
    void unmap(std::uint32_t base, std::uint32_t span);
    // The host wrote memory under the interpreter: decoded code there is dropped.
    void invalidate(std::uint32_t addr, std::uint32_t len);
    void invalidate_all();

    // ---- running ----
    // The core's reset: supervisor mode, IRQ and FIQ disabled, ARM state, pc 0 (registers other
    // than those keep their values; the cycle count goes on).
    void reset();
    // Runs until cycles() >= limit, a stop request, a breakpoint or a watchpoint stop.
    StopReason run(std::uint64_t cycle_limit);
    // Exactly one instruction (or, when an interrupt is due, its entry), whatever the limit.
    StopReason step();
    // Lowers (or raises) the running limit; ~0 (or anything past 2^48 cycles): none.
    void set_limit(std::uint64_t cycle_limit);
    std::uint64_t limit() const;
    void request_stop();
    std::uint64_t cycles() const;
    std::uint32_t cycle_frac_q16() const;       // the fraction beyond cycles()
    void set_cycles(std::uint64_t c);
    // A code fetch of `bytes` at `addr` the host makes the core do (an interrupt controller that
    // answers the vector's fetch with a branch): costed as the core's own fetches are, the other
    // masters' share and a timing that costs each access itself included.
    void charge_fetch(std::uint32_t addr, unsigned bytes, bool sequential);
    std::uint64_t instructions() const;

    // ---- interrupt inputs ----
    void set_irq(bool asserted);
    void set_fiq(bool asserted);
    // The input changed at cycle `at`, before cycles() (an event the host runs before an access
    // made later); the synchroniser counts from there. (`at` past cycles(): from cycles().)
    void set_irq(bool asserted, std::uint64_t at);
    void set_fiq(bool asserted, std::uint64_t at);
    // Cycles from an input's change to the core seeing it at an instruction boundary (the
    // synchroniser). The TRM's minimum latency (Interrupt latencies: Tsyncmin + Tfiq, five
    // cycles to the handler's first instruction) is this delay plus the entry's three cycles
    // (2 S + 1 N at the vector), hence 2 by default.
    void set_sync_cycles(unsigned c);

    // ---- software delay loops and polling loops ----
    // A delay loop counting a word of RAM down (LDR, SUB #1, STR, LDR, CMP #0, BNE) runs its
    // middle iterations at once where nothing could tell (on by default); the state after them
    // is what running them one by one leaves. So does a polling loop (LDR, TST #imm, Bcc) where
    // the Bus promises its reads. Off: every iteration is interpreted.
    void set_fast_forward(bool on);

    // ---- registers ----
    std::uint32_t reg(unsigned r) const;          // r0..r15 of the current mode (r15: the next instruction's address)
    void set_reg(unsigned r, std::uint32_t v);    // r15: bit 0 ignored, the state stays the CPSR's
    std::uint32_t cpsr() const;
    void set_cpsr(std::uint32_t v);               // switches banks with the mode
    std::uint32_t spsr(Mode m) const;             // (usr/sys: 0)
    void set_spsr(Mode m, std::uint32_t v);
    std::uint32_t banked(Mode m, unsigned r) const;  // r0..r14 as mode m sees them
    void set_banked(Mode m, unsigned r, std::uint32_t v);
    std::uint32_t pc() const { return reg(15); }
    bool thumb() const { return cpsr() & PSR_T; }

    State save() const;
    void load(const State &s);                    // (decoded code stays valid: memory is the host's)

    // ---- debug and observation (each free when unused) ----
    void add_breakpoint(std::uint32_t addr);
    void remove_breakpoint(std::uint32_t addr);
    void clear_breakpoints();
    // Every breakpoint stops a run before its instruction, also one at the pc the run starts at,
    // unless the host said it has dealt with that one: skip_breakpoint_once(pc) lets the first
    // instruction of the next run() or step() at `pc` go (a breakpoint that stopped there, or
    // whose callback let it go on).
    void skip_breakpoint_once(std::uint32_t addr);
    // Watchpoints on data accesses (a write watch for a stack guard, GDB's watchpoints): one
    // compare per access against their bounds; the callback returns true to stop after the
    // instruction.
    void set_watchpoints(std::span<const Watchpoint> w);
    void set_watch_callback(std::function<bool(const BusAccess &, std::uint32_t value)> fn);
    // r13 written by an instruction (in the bank of the mode it ran in, `mode`).
    void set_sp_callback(std::function<void(Mode mode, std::uint32_t sp)> fn);
    void set_flow_callback(std::function<void(const FlowEvent &)> fn);
    void set_exception_callback(std::function<void(const ExceptionEvent &)> fn);

    // Executes `insn` in ARM (thumb false) or Thumb state without fetching it: r15 reads as for
    // an instruction at pc(); its data accesses go to the bus (capture nullptr: system speed) or
    // to `capture` (debug speed). Exceptions are not taken; pc() moves only if it writes r15.
    InjectResult inject(std::uint32_t insn, bool thumb, DataCapture *capture);

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace vb::arm7
