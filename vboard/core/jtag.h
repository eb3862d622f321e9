// The ARM7TDMI's JTAG port and debug logic: the TAP controller, its instruction register and
// test data registers, scan chain 1 (the data bus and BREAKPT) feeding the pipeline in debug
// state, and scan chain 2 (the EmbeddedICE logic: debug control and status, the debug comms
// channel, the two watchpoint units). It is part of the processor core and knows no chip: the
// device ID the TAP reports is the machine's.
//
// The pins. Each rising edge of TCK is one call of clock(tms, tdi); tdo() is what the port drives
// on TDO in the low half of the cycle before it (the bit the next rising edge shifts out of the
// selected register). trst() is the asynchronous test reset (nTRST low).
//
// The TAP (IEEE 1149.1): Test-Logic-Reset selects IDCODE and scan chain 3; CAPTURE-IR loads 0001
// into the instruction register; a register shifts least significant bit first, from TDI towards
// TDO; UPDATE-xR makes the shifted value current. The instructions (4 bits) and what they put
// between TDI and TDO:
//   EXTEST 0000, INTEST 1100   the selected scan chain
//   SCAN_N 0010                the scan chain select register (4 bits, captures 1000)
//   SAMPLE/PRELOAD 0011        the selected scan chain
//   IDCODE 1110                the 32-bit device ID
//   RESTART 0100               the bypass register; entering RUN-TEST/IDLE the core leaves debug
//                              state (or runs the system-speed instruction in its pipeline)
//   BYPASS 1111, CLAMP 0101, HIGHZ 0111, CLAMPZ 1001, and every unused code: the bypass register
//                              (1 bit, captures 0)
//
// The scan chains: 0 (the core's own test chain, 105 cells) and 3 (the chip's boundary scan) are
// not modelled: selected, they shift like a register of their length that captures zeros, and
// the first use is reported. Scan chain 1 is 33 bits: BREAKPT nearest TDO, then D[31]..D[0]
// (D[0] nearest TDI). Scan chain 2 is 38 bits: data [31:0] (bit 0 nearest TDO), the register's
// address [36:32], and R/W [37] (1: write the data to the register at UPDATE-DR; 0: read the
// register at UPDATE-DR, its value shifting out in the data field of the next scan).
//
// The EmbeddedICE registers (chain 2 addresses):
//   00000 debug control (3 bits)   [2] INTDIS  [1] DBGRQ  [0] DBGACK (forced on the pin)
//   00001 debug status (5 bits)    [4] TBIT  [3] nMREQ (no memory request: a system-speed access
//                                  has completed)  [2] IFEN  [1] DBGRQ  [0] DBGACK (the core's:
//                                  control bit 0 forces only the pin)
//   00100 debug comms control      [31:28] version 0001 (read only)  [1] W  [0] R
//   00101 debug comms data         read: the core's last word (clears W); write: a word for the
//                                  core (sets R)
//   01000-01101 watchpoint 0       address value, address mask, data value, data mask, control
//                                  value (9 bits), control mask (8 bits)
//   10000-10101 watchpoint 1       the same
// The ARM7TDMI has no vector catch register (that is the ARM7TDMI-S's and the ARM9's); an
// address without a register reads 0, a write there is ignored, both reported.
//
// Watchpoint control bits: [8] ENABLE  [7] RANGE  [6] CHAIN  [5] EXTERN  [4] nTRANS  [3] nOPC
// (0: an instruction fetch, a breakpoint)  [2:1] MAS (0 byte, 1 halfword, 2 word)  [0] nRW (1:
// write). A unit's comparators match when, for every bit whose mask bit is 0, the address, the
// data and the control bus equal the value registers; it stops the core when they match and its
// ENABLE is set (ENABLE has no mask). Bits 7 to 5 of the control bus are inputs: unit 1's RANGE
// output (its comparators' match, ENABLE or not) is unit 0's RANGE, and unit 1's CHAIN output
// (a latch that takes unit 1's data match whenever its address and control match, cleared when
// its control value is written or by nTRST) is unit 0's CHAIN; unit 1 sees both as 0, and
// EXTERN is tied low. So unit 0 with RANGE 0 unmasked and unit 1 on one address breaks on every
// instruction but that one (a debugger's single step).
//
// Debug state. The core enters it on DBGRQ (control bit 1, through a latch that opens in
// RUN-TEST/IDLE, or the external pin), on a breakpoint (before the instruction executes) and on a
// watchpoint (after the access's instruction). In debug state the core's pipeline is clocked once
// per TCK spent in RUN-TEST/IDLE while INTEST is current with scan chain 1 selected: the word on
// the data bus (scan chain 1's data cells, as the last UPDATE-DR left them) is what the core
// fetches or loads, and the word a store drives is what CAPTURE-DR takes. Each instruction takes
// its cycles as on the real core (one fetch cycle, one per word transferred, the internal cycle
// of a load, the two refill cycles of a branch), one clock each. The value an instruction reads
// as PC follows the TRM's rule: debug entry adds 4 instructions to the address of the instruction
// to return to (3 after DBGRQ, whose instruction has completed), each instruction executed in
// debug state adds 1 and a system-speed access 3; so `B -(4 + N + 3S)` (N instructions, the
// branch included, S system-speed accesses) returns to where the program stopped (DBGRQ:
// `-(3 + N + 3S)`). An instruction clocked in with BREAKPT set makes the next one a system-speed
// instruction: it waits in the pipeline until RESTART, then runs with its accesses on the bus at
// the board's speed, and the core is back in debug state. After RESTART with no such instruction,
// the core leaves debug state where the last branch sent it.
#pragma once
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace vb::jtag {

enum class State : std::uint8_t {
    TestLogicReset, RunTestIdle,
    SelectDr, CaptureDr, ShiftDr, Exit1Dr, PauseDr, Exit2Dr, UpdateDr,
    SelectIr, CaptureIr, ShiftIr, Exit1Ir, PauseIr, Exit2Ir, UpdateIr,
};
const char *state_name(State s);
// The state after a rising edge of TCK with `tms`.
State next_state(State s, bool tms);

enum Instruction : std::uint8_t {
    EXTEST = 0x0, SCAN_N = 0x2, SAMPLE_PRELOAD = 0x3, RESTART = 0x4, CLAMP = 0x5,
    HIGHZ = 0x7, CLAMPZ = 0x9, INTEST = 0xc, IDCODE = 0xe, BYPASS = 0xf,
};

// EmbeddedICE register addresses (scan chain 2).
enum IceReg : std::uint8_t {
    DBG_CTRL = 0x00, DBG_STATUS = 0x01, DCC_CTRL = 0x04, DCC_DATA = 0x05,
    WP0_ADDR = 0x08, WP0_ADDR_MASK, WP0_DATA, WP0_DATA_MASK, WP0_CTRL, WP0_CTRL_MASK,
    WP1_ADDR = 0x10, WP1_ADDR_MASK, WP1_DATA, WP1_DATA_MASK, WP1_CTRL, WP1_CTRL_MASK,
};
inline constexpr std::uint32_t CTRL_DBGACK = 1u << 0, CTRL_DBGRQ = 1u << 1, CTRL_INTDIS = 1u << 2;
inline constexpr std::uint32_t STATUS_DBGACK = 1u << 0, STATUS_DBGRQ = 1u << 1, STATUS_IFEN = 1u << 2,
                               STATUS_NMREQ = 1u << 3, STATUS_TBIT = 1u << 4;
inline constexpr std::uint32_t DCC_VERSION = 0x1u << 28, DCC_W = 1u << 1, DCC_R = 1u << 0;
inline constexpr std::uint32_t WP_ENABLE = 1u << 8, WP_RANGE = 1u << 7, WP_CHAIN = 1u << 6,
                               WP_EXTERN = 1u << 5, WP_NTRANS = 1u << 4, WP_NOPC = 1u << 3,
                               WP_MAS_SHIFT = 1, WP_NRW = 1u << 0;

// Why the core is in debug state.
enum class DebugEntry : std::uint8_t { None, Request, Breakpoint, Watchpoint, SystemSpeed };

// One instruction word the debug logic has the processor execute.
struct Injected {
    std::uint32_t insn;
    bool thumb;
    std::uint32_t pc;          // what it reads as r15
    bool system_speed;         // its accesses go to the bus at the board's speed
    std::vector<std::uint32_t> loads;  // at debug speed: the words its loads take, in order
};
struct InjectedResult {
    std::vector<std::uint32_t> stores;  // at debug speed: the words its stores gave, in order
    bool wrote_pc = false;              // a branch, or a write of r15: the core goes on at `pc`
    std::uint32_t pc = 0;
    bool thumb = false;                 // the state after it (BX)
    bool ok = true;                     // false: an instruction the core cannot run in debug state
};

// What the debug logic needs of the processor.
class DebugCore {
public:
    virtual ~DebugCore() = default;
    // The processor's state as the debug status register shows it.
    virtual bool thumb() const = 0;
    // Runs one instruction in debug state (registers and, at system speed, the bus).
    virtual InjectedResult execute(const Injected &in) = 0;
    // The core enters (true) or leaves (false) debug state: its clock stands still while the
    // board's devices run on. Leaving, it fetches next from `pc` in the state `thumb`.
    virtual void debug_state(bool entered, std::uint32_t pc, bool thumb) = 0;
    // The debug comms channel's words for the core: R (a word waits for it) and W (its last
    // word has not been taken) changed.
    virtual void comms_changed() {}
};

// Which access a watchpoint unit looks at.
struct Access {
    std::uint32_t addr, data;
    unsigned size;   // 1, 2, 4
    bool write;
    bool fetch;      // an instruction fetch (nOPC low)
    bool user;       // nTRANS low
};

class Arm7Debug {
public:
    // `idcode`: the device ID register (bit 0 set, as IEEE 1149.1 wants it).
    explicit Arm7Debug(std::uint32_t idcode, DebugCore *core = nullptr);
    void set_core(DebugCore *core) { core_ = core; }
    // Where the logic reports what it does not model (an unmodelled scan chain, a register
    // address without a register); nothing when empty.
    void set_report(std::function<void(const std::string &)> fn) { report_ = std::move(fn); }

    // ---- the pins ----
    void clock(bool tms, bool tdi);
    bool tdo() const { return tdo_; }
    void trst();
    // The external DBGRQ pin.
    void set_dbgrq_pin(bool level) { dbgrq_pin_ = level; }

    // ---- seen from the TAP ----
    State state() const { return state_; }
    std::uint8_t instruction() const { return ir_; }
    std::uint8_t scan_chain() const { return chain_; }
    std::uint32_t idcode() const { return idcode_; }

    // ---- seen from the processor ----
    // The request the core samples at each instruction boundary (DBGRQI: the latched control
    // bit ORed with the pin).
    bool debug_request() const { return !in_debug_ && (dbgrq_latched_ || dbgrq_pin_); }
    // Interrupts are masked (IFEN low): in debug state, or with INTDIS.
    bool interrupts_masked() const { return in_debug_ || (regs_[DBG_CTRL] & CTRL_INTDIS); }
    // A watchpoint unit match for `a` (the fetch of an instruction: a breakpoint; a data access:
    // a watchpoint). Updates the chain latch.
    bool matches(const Access &a);
    // The core stopped: before the instruction at `pc` (Breakpoint), or after an instruction,
    // `pc` being the next one to run (Request, Watchpoint).
    void enter_debug(DebugEntry why, std::uint32_t pc, bool thumb);
    bool in_debug() const { return in_debug_; }
    DebugEntry entry() const { return entry_; }
    // The core's reset (nRESET): it leaves debug state; the EmbeddedICE registers keep theirs.
    void core_reset();
    // The debug comms channel from the core (MRC/MCR p14): c0 the control register, c1 data.
    std::uint32_t dcc_control() const { return DCC_VERSION | dcc_w_ << 1 | dcc_r_; }
    std::uint32_t dcc_read_from_core();   // the debugger's word; clears R
    void dcc_write_from_core(std::uint32_t v);  // for the debugger; sets W

    // The EmbeddedICE registers as chain 2 reads and writes them.
    std::uint32_t ice_read(unsigned addr);
    void ice_write(unsigned addr, std::uint32_t v);

    // ---- the pipeline in debug state ----
    // The value the next instruction executed in debug state reads as PC.
    std::uint32_t debug_pc() const { return pc_ + step(); }

private:
    struct Pipe {
        bool valid = false;
        std::uint32_t word = 0;
        bool breakpt = false;  // clocked in with BREAKPT set
    };
    struct Exec {
        bool active = false;
        Injected in;
        unsigned cycle = 0, cycles = 0;   // cycles done, of its total
        unsigned data_first = 0, data_n = 0;  // its data cycles: [first, first + n)
        bool load = false, branch = false, executed = false;
        InjectedResult out;
    };

    void capture_dr();
    void shift_dr(bool tdi);
    void update_dr();
    void update_ir();
    unsigned dr_length() const;
    void run_test_idle();
    void dclk();
    void start_exec(std::uint32_t word, bool system_speed);
    void finish_exec();
    void restart();
    void leave();
    void report_once(const std::string &line);
    std::uint32_t step() const { return thumb_ ? 2 : 4; }

    DebugCore *core_;
    std::function<void(const std::string &)> report_;
    std::uint32_t idcode_;
    State state_ = State::TestLogicReset;
    bool tdo_ = false;
    std::uint8_t ir_ = IDCODE, ir_shift_ = 0;
    std::uint8_t chain_ = 3;
    // The shift register of the selected data register (up to chain 0's 105 cells): bit 0 is the
    // cell nearest TDO.
    struct ShiftRegister {
        unsigned n = 0;
        std::uint64_t w[2] = {};
        void reset(unsigned len) { n = len, w[0] = w[1] = 0; }
        bool empty() const { return n == 0; }
        unsigned size() const { return n; }
        bool get(unsigned i) const { return w[i >> 6] >> (i & 63) & 1; }
        void set(unsigned i, bool v) {
            const std::uint64_t b = 1ULL << (i & 63);
            w[i >> 6] = v ? w[i >> 6] | b : w[i >> 6] & ~b;
        }
        void shift(bool tdi) {  // one cell towards TDO, `tdi` into the cell nearest TDI
            w[0] = w[0] >> 1 | w[1] << 63;
            w[1] >>= 1;
            set(n - 1, tdi);
        }
    } dr_;
    std::uint32_t bus_ = 0;        // chain 1's data cells: the core's data bus in debug state
    bool breakpt_ = false;         // chain 1's BREAKPT cell
    std::uint32_t ice_read_ = 0;   // the register chain 2 read at the last UPDATE-DR

    std::uint32_t regs_[32] = {};
    bool dbgrq_latched_ = false, dbgrq_pin_ = false;
    bool chain_latch_ = false;     // unit 1's CHAIN output
    std::uint32_t dcc_to_core_ = 0, dcc_from_core_ = 0;
    bool dcc_r_ = false, dcc_w_ = false;

    bool in_debug_ = false;
    DebugEntry entry_ = DebugEntry::None;
    bool thumb_ = false;
    std::uint32_t pc_ = 0;         // r15 as the last executed instruction read it
    bool entry_breakpt_ = false;   // BREAKPT's first capture after entry: 1 for a watchpoint
    bool entry_captured_ = false;
    Pipe fetched_, decoded_;
    Exec exec_;
    bool system_speed_next_ = false;   // the next instruction fetched runs at system speed
    bool system_speed_waiting_ = false;
    std::vector<std::uint32_t> out_;   // store data still to be driven, one word a cycle
    bool resume_set_ = false;          // a branch gave where the program goes on
    std::uint32_t resume_pc_ = 0;
    bool resume_thumb_ = false;
    std::set<std::string> reported_;
};

}  // namespace vb::jtag
