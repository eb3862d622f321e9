// The ARM7TDMI's JTAG port and debug logic (see jtag.h).
#include "core/jtag.h"
#include "core/arm7tdmi/arm7tdmi.h"
#include "core/format.h"

#include <algorithm>
#include <bit>

namespace vb::jtag {

namespace {
constexpr unsigned CHAIN0_CELLS = 105, CHAIN1_CELLS = 33, CHAIN2_CELLS = 38;
constexpr std::uint8_t IR_CAPTURE = 0x1, SCREG_CAPTURE = 0x8;

// The writable bits of each EmbeddedICE register (0: no register at that address).
std::uint32_t ice_width_mask(unsigned a) {
    switch (a) {
    case DBG_CTRL: return 0x7;
    case DBG_STATUS: return 0x1f;
    case DCC_CTRL: return 0x3;
    case DCC_DATA: return 0xffffffff;
    }
    if ((a >= WP0_ADDR && a <= WP0_CTRL_MASK) || (a >= WP1_ADDR && a <= WP1_CTRL_MASK)) {
        switch (a & 7) {
        case 4: return 0x1ff;  // control value: ENABLE and the eight others
        case 5: return 0xff;   // control mask: no ENABLE
        default: return 0xffffffff;
        }
    }
    return 0;
}

// What an instruction does with the data bus in debug state: its cycles after the fetch cycle.
struct Shape {
    unsigned words = 0;  // data words transferred
    bool load = false;
    bool branch = false;  // two refill cycles
    bool internal = false;  // one internal cycle after the data
};

// From the processor's decoder (core/arm7tdmi/).
Shape shape_of(std::uint32_t insn, std::uint32_t pc, bool thumb) {
    const arm7::Decoded d = arm7::decode(insn, pc, thumb);
    Shape s;
    switch (d.op) {
    case arm7::Op::Load:
    case arm7::Op::Swap:
        s.words = 1, s.load = s.internal = true;
        break;
    case arm7::Op::Store: s.words = 1; break;
    case arm7::Op::LoadMultiple:
    case arm7::Op::StoreMultiple:
        s.words = std::max(1, std::popcount(d.reg_list));
        s.load = s.internal = d.op == arm7::Op::LoadMultiple;
        break;
    case arm7::Op::DataProc: s.internal = d.shift_by_reg; break;
    default: break;
    }
    s.branch = d.writes_pc && d.op != arm7::Op::Swi && d.op != arm7::Op::Undefined;
    return s;
}

}  // namespace

const char *state_name(State s) {
    static const char *const names[] = {
        "Test-Logic-Reset", "Run-Test/Idle", "Select-DR-Scan", "Capture-DR", "Shift-DR", "Exit1-DR",
        "Pause-DR", "Exit2-DR", "Update-DR", "Select-IR-Scan", "Capture-IR", "Shift-IR", "Exit1-IR",
        "Pause-IR", "Exit2-IR", "Update-IR",
    };
    return names[static_cast<unsigned>(s)];
}

State next_state(State s, bool tms) {
    using S = State;
    switch (s) {
    case S::TestLogicReset: return tms ? S::TestLogicReset : S::RunTestIdle;
    case S::RunTestIdle: return tms ? S::SelectDr : S::RunTestIdle;
    case S::SelectDr: return tms ? S::SelectIr : S::CaptureDr;
    case S::CaptureDr: return tms ? S::Exit1Dr : S::ShiftDr;
    case S::ShiftDr: return tms ? S::Exit1Dr : S::ShiftDr;
    case S::Exit1Dr: return tms ? S::UpdateDr : S::PauseDr;
    case S::PauseDr: return tms ? S::Exit2Dr : S::PauseDr;
    case S::Exit2Dr: return tms ? S::UpdateDr : S::ShiftDr;
    case S::UpdateDr: return tms ? S::SelectDr : S::RunTestIdle;
    case S::SelectIr: return tms ? S::TestLogicReset : S::CaptureIr;
    case S::CaptureIr: return tms ? S::Exit1Ir : S::ShiftIr;
    case S::ShiftIr: return tms ? S::Exit1Ir : S::ShiftIr;
    case S::Exit1Ir: return tms ? S::UpdateIr : S::PauseIr;
    case S::PauseIr: return tms ? S::Exit2Ir : S::PauseIr;
    case S::Exit2Ir: return tms ? S::UpdateIr : S::ShiftIr;
    case S::UpdateIr: return tms ? S::SelectDr : S::RunTestIdle;
    }
    return S::TestLogicReset;
}

Arm7Debug::Arm7Debug(std::uint32_t idcode, DebugCore *core) : core_(core), idcode_(idcode) { trst(); }

void Arm7Debug::trst() {
    chain_latch_ = false;
    state_ = State::TestLogicReset;
    ir_ = IDCODE;
    chain_ = 3;
    tdo_ = false;
}

void Arm7Debug::report_once(const std::string &line) {
    if (reported_.insert(line).second && report_) report_(line);
}

// ---- the TAP ----

void Arm7Debug::clock(bool tms, bool tdi) {
    // What the state does on this edge, then where the edge takes the controller.
    switch (state_) {
    case State::CaptureIr: ir_shift_ = IR_CAPTURE; break;
    case State::ShiftIr: ir_shift_ = static_cast<std::uint8_t>((ir_shift_ >> 1) | (tdi ? 0x8 : 0)); break;
    case State::CaptureDr: capture_dr(); break;
    case State::ShiftDr: shift_dr(tdi); break;
    case State::RunTestIdle: run_test_idle(); break;
    default: break;
    }
    const State was = state_;
    state_ = next_state(state_, tms);
    switch (state_) {
    case State::TestLogicReset: trst(); break;
    case State::RunTestIdle:
        if (was != State::RunTestIdle && ir_ == RESTART) restart();  // on entering Run-Test/Idle
        break;
    case State::UpdateIr: update_ir(); break;
    case State::UpdateDr: update_dr(); break;
    default: break;
    }
    // TDO, driven on the falling edge: the shift register's end while shifting.
    if (state_ == State::ShiftIr) tdo_ = ir_shift_ & 1;
    else if (state_ == State::ShiftDr) tdo_ = !dr_.empty() && dr_.get(0);
}

unsigned Arm7Debug::dr_length() const {
    switch (ir_) {
    case IDCODE: return 32;
    case SCAN_N: return 4;
    case EXTEST: case INTEST: case SAMPLE_PRELOAD:
        switch (chain_) {
        case 0: return CHAIN0_CELLS;
        case 1: return CHAIN1_CELLS;
        case 2: return CHAIN2_CELLS;
        default: return 1;
        }
    default: return 1;  // the bypass register
    }
}

void Arm7Debug::capture_dr() {
    const unsigned n = dr_length();
    dr_.reset(n);
    auto put = [&](unsigned from, unsigned bits, std::uint64_t v) {
        for (unsigned i = 0; i < bits; ++i) dr_.set(from + i, (v >> i) & 1);
    };
    switch (ir_) {
    case IDCODE: put(0, 32, idcode_); return;
    case SCAN_N: put(0, 4, SCREG_CAPTURE); return;
    case EXTEST: case INTEST: case SAMPLE_PRELOAD: break;
    default: return;  // bypass: 0
    }
    switch (chain_) {
    case 1: {
        // D[0] nearest TDI: the first bit out is BREAKPT, then D[31]..D[0].
        bool bp = false;
        if (in_debug_ && !entry_captured_) {
            bp = entry_breakpt_;
            entry_captured_ = true;
        }
        dr_.set(0, bp);
        for (unsigned i = 0; i < 32; ++i) dr_.set(1 + i, (bus_ >> (31 - i)) & 1);
        return;
    }
    case 2: put(0, 32, ice_read_); return;
    case 0:
        report_once("JTAG: scan chain 0 (the core's test chain) is not modelled: it shifts 105 zero cells");
        return;
    default:
        report_once("JTAG: scan chain " + std::to_string(chain_) +
                                    " (boundary scan) is not modelled: it shifts one zero cell");
        return;
    }
}

void Arm7Debug::shift_dr(bool tdi) {
    if (dr_.empty()) capture_dr();  // shifting without a capture (reached from Pause): the last value
    dr_.shift(tdi);
}

void Arm7Debug::update_ir() {
    ir_ = ir_shift_ & 0xf;
    dr_.reset(0);
}

void Arm7Debug::update_dr() {
    if (dr_.empty()) return;
    auto get = [&](unsigned from, unsigned bits) {
        std::uint64_t v = 0;
        for (unsigned i = 0; i < bits && from + i < dr_.size(); ++i) v |= std::uint64_t(dr_.get(from + i)) << i;
        return v;
    };
    if (ir_ == SCAN_N) {
        chain_ = static_cast<std::uint8_t>(get(0, 4));
        return;
    }
    if (ir_ != INTEST && ir_ != EXTEST && ir_ != SAMPLE_PRELOAD) return;
    if (chain_ == 1) {
        breakpt_ = dr_.get(0);
        std::uint32_t d = 0;
        for (unsigned i = 0; i < 32; ++i) d |= std::uint32_t(dr_.get(1 + i)) << (31 - i);
        bus_ = d;
    } else if (chain_ == 2 && ir_ == INTEST) {
        const std::uint32_t data = static_cast<std::uint32_t>(get(0, 32));
        const unsigned addr = static_cast<unsigned>(get(32, 5));
        if (get(37, 1)) ice_write(addr, data);
        else ice_read_ = ice_read(addr);
    }
}

void Arm7Debug::run_test_idle() {
    // The request latch opens in Run-Test/Idle.
    dbgrq_latched_ = regs_[DBG_CTRL] & CTRL_DBGRQ;
    if (in_debug_ && ir_ == INTEST && chain_ == 1) dclk();
}

// ---- EmbeddedICE ----

std::uint32_t Arm7Debug::ice_read(unsigned addr) {
    switch (addr) {
    case DBG_STATUS: {
        std::uint32_t s = 0;
        // The core's own DBGACK (the control bit forces only the pin's).
        if (in_debug_ && !system_speed_waiting_) s |= STATUS_DBGACK;
        if (dbgrq_latched_ || dbgrq_pin_) s |= STATUS_DBGRQ;
        if (!interrupts_masked()) s |= STATUS_IFEN;
        if (in_debug_ && !system_speed_waiting_) s |= STATUS_NMREQ;
        if (in_debug_ ? thumb_ : (core_ && core_->thumb())) s |= STATUS_TBIT;
        return s;
    }
    case DCC_CTRL: return dcc_control();
    case DCC_DATA: {
        const std::uint32_t v = dcc_from_core_;
        if (dcc_w_) {
            dcc_w_ = false;
            if (core_) core_->comms_changed();
        }
        return v;
    }
    }
    const std::uint32_t mask = ice_width_mask(addr);
    if (!mask) {
        report_once("EmbeddedICE: no register at address " + hex(addr) + " (read as 0)");
        return 0;
    }
    return regs_[addr] & mask;
}

void Arm7Debug::ice_write(unsigned addr, std::uint32_t v) {
    const std::uint32_t mask = ice_width_mask(addr);
    switch (addr) {
    case DBG_STATUS: return;  // the status shows the core; a write changes nothing
    case DCC_CTRL:
        // Seen as read-only; a write of 0 to R frees the debugger's word (the TRM's escape).
        if (!(v & DCC_R) && dcc_r_) {
            dcc_r_ = false;
            if (core_) core_->comms_changed();
        }
        return;
    case DCC_DATA:
        dcc_to_core_ = v;
        dcc_r_ = true;
        if (core_) core_->comms_changed();
        return;
    }
    if (!mask) {
        report_once("EmbeddedICE: no register at address " + hex(addr) + " (write ignored)");
        return;
    }
    regs_[addr] = v & mask;
    if (addr == WP1_CTRL) chain_latch_ = false;  // (written: unit 1's chain output starts afresh)
}

std::uint32_t Arm7Debug::dcc_read_from_core() {
    const std::uint32_t v = dcc_to_core_;
    if (dcc_r_) {
        dcc_r_ = false;
        if (core_) core_->comms_changed();
    }
    return v;
}

void Arm7Debug::dcc_write_from_core(std::uint32_t v) {
    dcc_from_core_ = v;
    dcc_w_ = true;
    if (core_) core_->comms_changed();
}

bool Arm7Debug::matches(const Access &a) {
    const unsigned mas = a.size == 1 ? 0 : a.size == 2 ? 1 : 2;
    // The core's half of the control bus; EXTERN (bit 5) is tied low on this chip.
    const std::uint32_t core_ctrl = (a.user ? 0 : WP_NTRANS) | (a.fetch ? 0 : WP_NOPC) | mas << WP_MAS_SHIFT |
                                    (a.write ? WP_NRW : 0);
    struct Compare {
        bool addr_ctrl, data, all;
    };
    auto compare = [&](unsigned base, std::uint32_t ctrl) {
        const std::uint32_t *r = regs_ + base;
        const bool addr = ((a.addr ^ r[0]) & ~r[1]) == 0;
        const bool low = ((ctrl ^ r[4]) & ~r[5] & 0x1f) == 0;
        const bool data = ((a.data ^ r[2]) & ~r[3]) == 0 && ((ctrl ^ r[4]) & ~r[5] & 0xe0) == 0;
        return Compare{addr && low, data, addr && low && data};
    };
    // Unit 1 first: its RANGE output (its comparators' match) and its CHAIN latch feed unit 0.
    const Compare c1 = compare(WP1_ADDR, core_ctrl);
    const Compare c0 = compare(WP0_ADDR, core_ctrl | (chain_latch_ ? WP_CHAIN : 0) | (c1.all ? WP_RANGE : 0));
    if (c1.addr_ctrl) chain_latch_ = c1.data;
    return ((regs_[WP0_CTRL] & WP_ENABLE) && c0.all) || ((regs_[WP1_CTRL] & WP_ENABLE) && c1.all);
}

// ---- debug state ----

void Arm7Debug::enter_debug(DebugEntry why, std::uint32_t pc, bool thumb) {
    in_debug_ = true;
    entry_ = why;
    thumb_ = thumb;
    const std::uint32_t s = thumb ? 2 : 4;
    pc_ = pc + (why == DebugEntry::Request ? 3 : 4) * s;
    entry_breakpt_ = why == DebugEntry::Watchpoint;
    entry_captured_ = false;
    fetched_ = decoded_ = Pipe{};
    exec_ = Exec{};
    out_.clear();
    system_speed_next_ = system_speed_waiting_ = false;
    resume_set_ = false;
    resume_pc_ = pc;
    resume_thumb_ = thumb;
    if (core_) core_->debug_state(true, pc, thumb);
}

void Arm7Debug::core_reset() {
    in_debug_ = false;
    entry_ = DebugEntry::None;
    exec_ = Exec{};
    fetched_ = decoded_ = Pipe{};
    out_.clear();
    system_speed_next_ = system_speed_waiting_ = false;
    chain_latch_ = false;
}

void Arm7Debug::start_exec(std::uint32_t word, bool system_speed) {
    exec_ = Exec{};
    exec_.active = true;
    const std::uint32_t insn = thumb_ ? (word & 0xffff) : word;
    const Shape sh = shape_of(insn, pc_, thumb_);
    pc_ += step();
    exec_.in = Injected{insn, thumb_, pc_, system_speed, {}};
    exec_.load = sh.load;
    exec_.branch = sh.branch;
    exec_.data_first = 1;
    exec_.data_n = sh.words;
    exec_.cycles = 1 + sh.words + (sh.internal ? 1 : 0) + (sh.branch ? 2 : 0);
    if (system_speed) {
        system_speed_waiting_ = true;  // runs at RESTART
        return;
    }
    if (!sh.load) {
        if (core_) exec_.out = core_->execute(exec_.in);
        exec_.executed = true;
        out_ = exec_.out.stores;
        finish_exec();
    }
}

void Arm7Debug::finish_exec() {
    if (!exec_.out.ok)
        report_once("JTAG: the core cannot run the instruction " + hex32(exec_.in.insn) + " in debug state");
    if (exec_.out.wrote_pc) {
        resume_set_ = true;
        resume_pc_ = exec_.out.pc;
        resume_thumb_ = exec_.out.thumb;
        thumb_ = exec_.out.thumb;
        pc_ = exec_.out.pc + step();  // the next instruction reads the new address + 2 instructions
    }
}

void Arm7Debug::dclk() {
    if (system_speed_waiting_) return;  // the core waits for RESTART
    if (exec_.active && exec_.cycle >= exec_.cycles) exec_.active = false;
    if (!exec_.active && decoded_.valid) {
        const Pipe d = decoded_;
        decoded_.valid = false;
        start_exec(d.word, d.breakpt);  // (flagged when fetched after a word with BREAKPT)
        if (system_speed_waiting_) return;
    }
    // This cycle of the instruction in execute (a fetch when there is none).
    const unsigned c = exec_.active ? exec_.cycle : 0;
    const bool data = exec_.active && c >= 1 && c < 1 + exec_.data_n;
    const bool refill = exec_.active && exec_.branch && c + 2 >= exec_.cycles;
    if (data) {
        if (exec_.load) exec_.in.loads.push_back(bus_);
    } else if (c == 0 || refill) {
        if (refill && c + 2 == exec_.cycles) fetched_ = decoded_ = Pipe{};  // the branch empties the pipeline
        decoded_ = fetched_;
        fetched_ = Pipe{true, bus_, system_speed_next_};
        system_speed_next_ = breakpt_;
    }
    if (!exec_.active) return;
    ++exec_.cycle;
    // A store drives its word as its cycle begins: the capture after this clock takes it.
    if (!exec_.load && exec_.cycle >= 1 && exec_.cycle - 1 < exec_.data_n && exec_.cycle - 1 < out_.size())
        bus_ = out_[exec_.cycle - 1];
    if (exec_.load && !exec_.executed && exec_.in.loads.size() == exec_.data_n) {
        if (core_) exec_.out = core_->execute(exec_.in);
        exec_.executed = true;
        finish_exec();
    }
}

void Arm7Debug::restart() {
    if (!in_debug_) return;
    // A system-speed instruction in the pipeline: the core takes the board's clock, runs what is
    // ahead of it and then it, and is back in debug state.
    if (!system_speed_waiting_ && (decoded_.breakpt || fetched_.breakpt)) {
        for (Pipe *p : {&decoded_, &fetched_}) {
            if (!p->valid) continue;
            const Pipe w = *p;
            p->valid = false;
            start_exec(w.word, w.breakpt);
            if (system_speed_waiting_) break;
        }
    }
    if (system_speed_waiting_) {
        exec_.in.system_speed = true;
        exec_.out = core_ ? core_->execute(exec_.in) : InjectedResult{};
        finish_exec();
        system_speed_waiting_ = false;
        if (exec_.out.wrote_pc) {  // a branch at system speed: the program goes on from its target
            exec_ = Exec{};
            leave();
            return;
        }
        exec_ = Exec{};
        system_speed_waiting_ = false;
        fetched_ = decoded_ = Pipe{};
        system_speed_next_ = false;
        pc_ += 2 * step();  // with the instruction's own: 3 addresses
        entry_ = DebugEntry::SystemSpeed;
        entry_breakpt_ = false;
        entry_captured_ = false;
        return;
    }
    if (!resume_set_)
        report_once("JTAG: RESTART without a branch in debug state: the core goes on where it stopped");
    leave();
}

void Arm7Debug::leave() {
    fetched_ = decoded_ = Pipe{};
    in_debug_ = false;
    entry_ = DebugEntry::None;
    if (core_) core_->debug_state(false, resume_pc_, resume_thumb_);
}

}  // namespace vb::jtag
