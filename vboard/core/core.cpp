#include "core/core.h"

#include "core/arm7tdmi/loops.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>

#include "core/format.h"
#include "core/guarded.h"

namespace vb {

namespace {

constexpr std::uint64_t UNTIL = 0xfffffffe;  // an address no block starts at

void cb_block(uc_engine *, std::uint64_t addr, std::uint32_t size, void *u) {
    auto *c = static_cast<Core *>(u);
    guarded(c, [&] { c->hook_block(addr, size); });
}
void cb_intr(uc_engine *, std::uint32_t intno, void *u) {
    auto *c = static_cast<Core *>(u);
    guarded(c, [&] { c->hook_intr(intno); });
}
bool cb_invalid(uc_engine *, void *u) {
    auto *c = static_cast<Core *>(u);
    return guarded(c, [&] { return c->hook_invalid(); });
}

// The board's memories as host buffers: flash never programmed (0xff), RAM, the internal
// memory, and the core's hidden megabyte.
Memory board_memory(const MemoryMap &m) {
    Memory mem;
    mem.add(m.flash_base, m.flash_size, 0xff);
    mem.add(m.ram_base, m.ram_size);
    if (m.iram_size) mem.add(m.iram_base, m.iram_size);
    mem.add(Bus::HIDDEN_BASE, Bus::HIDDEN_SIZE);
    return mem;
}

Cpu &engine(std::unique_ptr<Processor> &uc, std::unique_ptr<Arm7Cpu> &arm, arm7::Bus &bus, const CoreOptions &opt) {
    if (opt.cpu == CpuKind::Unicorn) {
        uc = std::make_unique<Processor>();
        return *uc;
    }
    arm = std::make_unique<Arm7Cpu>(bus);
    arm->core().set_fast_forward(opt.fast_forward_delays);
    return *arm;
}

}  // namespace

Core::Core(CoreOptions opt, const MemoryMap &map, Machine &machine)
    : opt_(std::move(opt)), map_(map), machine_(machine), mem_(board_memory(map_)),
      cpu_(engine(uc_, arm_, arm_bus_, opt_)), clock_(opt_.cycles_per_instruction, cpu_, mem_, map_.ram_base),
      access_(cpu_), bus_(*this, uc_.get(), mem_, map_), debug_(*this) {
    if (opt_.slice == 0) opt_.slice = ms(1);
    if (uc_) {
        uc_->add_hook(UC_HOOK_BLOCK, reinterpret_cast<void *>(cb_block), this, 1, 0);
        uc_->add_hook(UC_HOOK_INTR, reinterpret_cast<void *>(cb_intr), this, 1, 0);
        uc_->add_hook(UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(cb_invalid), this, 1, 0);
        watch_ram();
    } else {
        arm_setup();
    }
    cpu_.set_reg(CPSR, CPSR_RESET);
    cpu_.set_reg(PC, 0);
}

Core::~Core() = default;

void Core::connect(InterruptLines &lines, ClockSource &clock) {
    lines_ = &lines;
    clock_src_ = &clock;
    clock_.set_mclk(clock.mclk_hz());
}

void Core::set_reg(Reg r, std::uint32_t v) {
    cpu_.set_reg(r, v);
    if (r == PC) debug_.bp_stop_pc = 1;
}

// ---------------------------------------------------------------------------------------------
// The clock
// ---------------------------------------------------------------------------------------------

void Core::rebase() {
    if (in_run_ && arm_) arm_sync();
    if (in_run_ && uc_) clock_.rebase(clock_.cycles_before(access_.insn_pc()));
    else clock_.rebase();
}

void Core::clock_changed(vtime stall) {
    rebase();
    clock_.set_mclk(clock_src_->mclk_hz());
    clock_.stall(stall);
    if (in_run_) {
        deadline_cycles_ = clock_.cycles_at(deadline_);
        if (arm_) arm_set_limit();
    }
    for (auto &w : mclk_watchers_) w();
}

// The processor stops at the next block boundary (the rest of the block that entered idle mode
// still runs). Stopping the emulator inside the register access itself would leave its PC at
// the start of the block, whose instructions would then run twice (Unicorn 2.0.1).
void Core::enter_idle() {
    idle_ = true;
    if (arm_ && in_run_) arm_->core().request_stop();  // (after the instruction that wrote it)
}

void Core::update_deadline() {
    deadline_ = std::min(deadline_, sched_.next_deadline());
    deadline_cycles_ = clock_.cycles_at(deadline_);
    if (arm_) arm_set_limit();
}

// (On our ARM7TDMI an interrupt request an event raises passes the core's synchroniser from that
// event's own time, even when the processor has gone past it to the end of its instruction.)
void Core::run_events() {
    vtime t = cpu_time();
    while (sched_.next_deadline() <= t) {
        sched_.run_next(t);
        if (arm_ && lines_) arm_lines(sched_.now());
    }
    sched_.advance_to(t);
}

// A register access from the processor happens at its instruction's time; events due before
// the instruction run first.
void Core::access_clock(std::uint32_t addr, bool write) {
    if (!in_run_ || !uc_) return;
    access_.locate(addr, write, clock_.block_start(), clock_.block_code());
    clock_.access_by(access_.insn_pc());
    vtime t = clock_.time_at(clock_.cycles_before(access_.insn_pc()));
    while (sched_.next_deadline() <= t) sched_.run_next(t);
    sched_.advance_to(t);
}

// ---------------------------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------------------------

void Core::stop_cpu() {
    if (stop_pending_) return;
    stop_pending_ = true;
    if (uc_) uc_->stop();
    else arm_->core().request_stop();
}

void Core::fault(const std::string &what) {
    halt("exception in a model or callback: " + what);
    if (in_run_) stop_cpu();
}

void Core::halt(const std::string &why) {
    if (halted_.empty()) {
        halted_ = why;
        report("halted: " + why);
    }
}

// The emulated core has a coprocessor 15 (the ARM7TDMI has none, and would take an undefined
// instruction there): a program that writes its control or table registers would take away
// the board's address map. Looked at once per millisecond of virtual time.
void Core::check_cp15() {
    if (!bus_.tables_intact())
        halt("the program wrote coprocessor 15, which the ARM7TDMI does not have (near pc " + hex32(reg(PC)) + ")");
}

Stop Core::run_until(vtime limit) {
    seal();
    if (in_run_) throw std::logic_error("Core::run_until: already running");
    for (;;) {
        if (!halted_.empty()) return Stop::Halted;
        run_events();
        if (!halted_.empty()) return Stop::Halted;
        if (stop_request_.exchange(false, std::memory_order_relaxed)) return Stop::Requested;
        vtime t = cpu_time();
        if (t >= limit) return Stop::Time;
        if (held_) {  // debug state: the devices run on, the processor's clock stands still
            clock_.stall(std::min({limit, sched_.next_deadline(), t + opt_.slice}) - t);
            continue;
        }
        if (uc_ && take_interrupt()) continue;
        vtime until = std::min({limit, sched_.next_deadline(), t + opt_.slice});
        if (idle_) {
            if (lines_->any()) {
                idle_ = false;
                continue;
            }
            clock_.stall(until - t);  // the processor's clock stands still: time passes without cycles
            continue;
        }
        if (arm_) {
            arm_slice(until);
            if (reset_pending_) {
                reset();
                continue;
            }
        } else {
            std::optional<Stop> s = run_unicorn(until);
            if (s) return *s;
        }
        if (!halted_.empty()) return Stop::Halted;
        if (stop_why_ == Stop::Breakpoint || stop_why_ == Stop::CallReturn) {
            run_events();
            return stop_why_;
        }
    }
}

// One run of the Unicorn engine, to `until` at most; a stop for run_until to return at once.
std::optional<Stop> Core::run_unicorn(vtime until) {
    deadline_ = until;
    deadline_cycles_ = clock_.cycles_at(until);
    split_ = {};
    stop_pending_ = false;
    stop_why_ = Stop::Time;
    pending_ = Pending::None;
    std::uint32_t pc = reg(PC);
    debug_.skip_bp_at = pc == debug_.bp_stop_pc ? pc : 1;
    clock_.begin_run(pc);
    loop_block_.head = 1;  // (loops are measured afresh in each run: events and the host came between)
    have_resume_pc_ = false;
    in_run_ = true;
    // (bit 0 of the start address selects the Thumb state in the emulator)
    int err = uc_->start(pc | ((reg(CPSR) & CPSR_T) ? 1 : 0), UNTIL);
    in_run_ = false;
    if (ram_fix_.pending) settle_ram();
    for (const Presence &p : presence_pending_) bus_.set_present(p.base, p.size, p.present);
    presence_pending_.clear();
    if (have_resume_pc_ && pending_ == Pending::None && (stop_why_ != Stop::Breakpoint || debug_.step_state == 3))
        cpu_.set_reg(PC, resume_pc_ | ((reg(CPSR) & CPSR_T) ? 1 : 0));
    if (reset_pending_) {
        pending_ = Pending::None;
        reset();
        stop_why_ = Stop::Time;
        return std::nullopt;
    }
    if (err != 0) {
        if (const QuietRange *q = bus_.quiet_at(reg(PC))) {  // (no code can be fetched there)
            halt("the program jumped to " + hex32(reg(PC)) + " in " + q->name +
                 ", where nothing answers: the chip would run the zeros it reads there, the board cannot");
            return Stop::Halted;
        }
        halt(std::string("emulator error at pc ") + hex32(reg(PC)) + ": " + Processor::error_text(err));
        return Stop::Halted;
    }
    if (pending_ != Pending::None) handle_pending();
    if (cpu_time() >= next_cp15_check_) {
        next_cp15_check_ = cpu_time() + ms(1);
        check_cp15();
    }
    return std::nullopt;
}

bool Core::run_until(const std::function<bool()> &cond, vtime limit, vtime poll) {
    if (poll == 0) poll = us(50);
    for (;;) {
        if (cond()) return true;
        vtime t = now();
        if (t >= limit) return false;
        Stop s = run_until(std::min(limit, t + poll));
        if (s == Stop::Halted || s == Stop::Requested) return cond();
    }
}

// Every stop of the emulator other than an exception or a breakpoint is made here, at the start
// of a block, which then does not run. Its address is where the processor stands; the
// emulator's own PC is not brought up to date when blocks are chained and a code hook exists
// (Unicorn 2.0.1), so the core puts it back itself after the run.
void Core::hook_block(std::uint64_t address, std::uint32_t size) {
    std::uint32_t addr = static_cast<std::uint32_t>(address);
    if (ram_fix_.pending) settle_ram();
    if (stop_pending_) {
        if (!have_resume_pc_) {
            resume_pc_ = addr;
            have_resume_pc_ = true;
        }
        return;
    }
    auto stop_here = [&] {
        resume_pc_ = addr;
        have_resume_pc_ = true;
        stop_cpu();
    };
    if (debug_.step_state == 2) {  // the stepped instruction left its block: stop before this one
        debug_.step_state = 3;
        stop_why_ = Stop::Breakpoint;
        debug_.bp_stop_pc = addr;
        stop_here();
        return;
    }
    if (idle_ || reset_pending_ || !presence_pending_.empty()) {  // (before the return of a call: a routine may end right after the write)
        stop_here();
        return;
    }
    if (addr == Bus::TRAP_ADDR && in_call_) {
        stop_why_ = Stop::CallReturn;
        stop_here();
        return;
    }
    if (interrupt_wanted()) {
        stop_here();
        return;
    }
    if (clock_.cycles() >= deadline_cycles_ || stop_request_.load(std::memory_order_relaxed)) {
        stop_here();
        return;
    }
    if (scanned_[(addr >> 1) % SCANNED] != block_key(addr, size) && !scan_block(addr, size)) {
        stop_here();
        return;
    }
    if (addr != debug_.skip_bp_at) debug_.skip_bp_at = debug_.bp_stop_pc = 1;
    if (opt_.fast_forward_delays) fast_forward_block(addr, size);
    ++blocks_run_;
    const std::uint64_t before = clock_.charge_block(addr, size);
    access_.new_block();
    if (block_observer_) block_observer_(addr, before);
}

// Unicorn runs a software delay or a polling loop (core/arm7tdmi/loops.h) as one block per
// iteration. Where the block begins again right after itself, its last two iterations cost the
// same and nothing could tell (no observer of blocks, accesses or stores, no breakpoint, step or
// instruction check; no interrupt to take, which the hook has looked at already), the
// iterations that begin before the deadline go at once, as our ARM7TDMI runs them: the clock
// takes their cycles and instructions, a delay's counter what they leave in it; a poll's reads
// (plain RAM, or a register its model calls steady) are left out. The block then runs as usual.
void Core::fast_forward_block(std::uint32_t addr, std::uint32_t size) {
    LoopBlock &l = loop_block_;
    const std::uint64_t q = clock_.q(), gen = clock_.timing().generation();
    const bool again = addr == l.head && blocks_run_ == l.block + 1 && gen == l.generation;
    const std::uint64_t d = q - l.q;
    const bool steady = again && l.known && d == l.d && d;
    l = LoopBlock{addr, blocks_run_, q, d, gen, again, again ? l.wait : 0u};
    if (!steady) return;
    if (l.wait) {  // (refused lately: looked at again in a while, not at every iteration)
        --l.wait;
        return;
    }
    if (!skip_loop_block(addr, size, q, d)) l.wait = LoopBlock::WAIT;
}

// The iterations of the loop block at `addr`, begun at 1/16 cycle `q` and `d` each, that may go
// at once (fast_forward_block); false when none may.
bool Core::skip_loop_block(std::uint32_t addr, std::uint32_t size, std::uint64_t q, std::uint64_t d) {
    if (block_observer_ || bus_.observed() || debug_.checking() || debug_.step_state) return false;
    const std::span<const arm7::Decoded> code = clock_.code(addr, size);
    const bool delay = size == 4 * arm7::DELAY_LOOP_LENGTH && arm7::is_delay_loop(code, addr);
    if (!delay && !(size == 4 * arm7::POLL_LOOP_LENGTH && arm7::is_poll_loop(code, addr))) return false;
    for (std::uint32_t a = addr; a < addr + size; a += 4)
        if (debug_.has_breakpoint(a)) return false;
    const arm7::Decoded &ld = code[0];
    const std::uint32_t a = arm7::loop_address(ld, cpu_.reg(static_cast<Reg>(ld.rn)));
    const bool ram = bus_.in_memory(a, ld.bytes) && !bus_.in_flash(a, ld.bytes) && (!bus_.in_iram(a) || bus_.present(a));
    if ((a & (ld.bytes - 1u)) || !(ram || (!delay && steady_register(a, ld.bytes)))) return false;
    // the iterations that begin before the deadline (the one beginning now among them)
    const std::uint64_t limit = deadline_cycles_ >= (~0ULL >> 5) ? ~0ULL >> 1 : deadline_cycles_ << 4;
    if (q >= limit) return false;
    if (delay && write_watch_) return false;  // (the stores are watched)
    std::uint64_t m = (limit - q - 1) / d;
    std::uint32_t c = 0;
    if (delay) {
        mem_.read(a, &c, 4);
        m = std::min<std::uint64_t>(m, c - 1u);  // (each leaving the counter non-zero)
    }
    if (!m) return false;
    if (delay) {
        const std::uint32_t v = c - static_cast<std::uint32_t>(m);
        mem_.write(a, &v, 4);  // (the block loads it before it reads rt or the flags)
        cpu_.invalidate(a, 4);
    }
    const unsigned n = delay ? arm7::DELAY_LOOP_LENGTH : arm7::POLL_LOOP_LENGTH;
    clock_.advance(m * d, n * m);
    blocks_run_ += m;
    LoopBlock &l = loop_block_;
    l.block = blocks_run_;
    l.q = clock_.q();
    return true;
}

// The first time a block runs, its code (as the clock decoded it for its cost) is looked at for
// coprocessor 15 instructions: the emulated core carries them out, the ARM7TDMI has no
// coprocessor 15. False (the board halts, the block does not run) when the block has one. The
// blocks looked at are kept by start and size (a block seen again after its slot was taken is
// looked at again).
bool Core::scan_block(std::uint32_t addr, std::uint32_t size) {
    scanned_[(addr >> 1) % SCANNED] = block_key(addr, size);
    scanned_any_ = true;
    const std::span<const arm7::Decoded> code = clock_.code(addr, size);
    for (std::size_t i = 0; i < code.size(); ++i) {
        const arm7::Decoded &d = code[i];
        const std::uint32_t pc = addr + static_cast<std::uint32_t>((d.thumb ? 2 : 4) * i);
        if (d.cp_num != 15 || (d.cp_op != arm7::CoprocOp::Mrc && d.cp_op != arm7::CoprocOp::Mcr)) continue;
        std::string where = machine_.routine_at(pc);
        halt(std::string("the program ") + (d.cp_op == arm7::CoprocOp::Mrc ? "reads" : "writes") +
             " coprocessor 15, which the ARM7TDMI does not have (the instruction at " + hex32(pc) +
             (where.empty() ? "" : " in " + where) + ")");
        scanned_[(addr >> 1) % SCANNED] = 0;
        return false;
    }
    return true;
}

void Core::forget_scanned() {
    if (scanned_any_) std::fill_n(&scanned_[0], SCANNED, 0);
    scanned_any_ = false;
}

// ---------------------------------------------------------------------------------------------
// Memory, bus and observation
// ---------------------------------------------------------------------------------------------

void Core::set_memory_present(std::uint32_t base, std::uint32_t size, bool present) {
    if (in_run_ && uc_) {
        presence_pending_.push_back({base, size, present});  // (hook_block stops at the next block)
    } else {
        bus_.set_present(base, size, present);
        if (arm_) arm_iram(base, size);  // (at once: the interpreter asks for each access)
    }
}

bool Core::read_memory(std::uint32_t addr, void *dst, std::size_t len) {
    if (!bus_.in_memory(addr, len)) return false;
    return mem_.read(addr, dst, len);
}

bool Core::write_memory(std::uint32_t addr, const void *src, std::size_t len) {
    if (!bus_.in_memory(addr, len)) return false;
    if (!mem_.write(addr, src, len)) return false;
    cpu_.invalidate(addr, len);
    clock_.forget_code();
    forget_scanned();
    return true;
}

std::uint32_t Core::read32(std::uint32_t addr) {
    std::uint32_t v = 0;
    read_memory(addr, &v, 4);
    return v;
}
void Core::write32(std::uint32_t addr, std::uint32_t v) { write_memory(addr, &v, 4); }

std::string Core::read_cstring(std::uint32_t addr, std::size_t max) {
    std::string s;
    for (std::size_t i = 0; i < max; ++i) {
        char c;
        if (!read_memory(addr + static_cast<std::uint32_t>(i), &c, 1) || c == 0) break;
        s.push_back(c);
    }
    return s;
}

// Register accesses of an instruction whose address is not aligned. Unicorn 2.0.1 splits such a
// word or halfword access to a register window: a load into two aligned loads whose parts it
// shifts together, a store into byte stores. The ARM7TDMI ignores the low address bits at the
// bus and makes one access: a word load reads the aligned word and rotates it right by 8 bits
// per byte of misalignment, a store writes the register at the aligned address, a halfword
// access goes to the aligned halfword. The first part of a split load is that access; the
// second is answered with the same word, which makes the emulator's shifted parts the rotated
// word (a halfword comes out with its two bytes swapped, the core's rotation within 16 bits).
// The first byte of a split store writes the whole register, the rest are dropped. Told apart
// by the instruction (a second load by the same LDR or LDRH in one run of its block, a byte
// store by a word or halfword store), so ordinary accesses cost two comparisons. (LDM and STM
// with an unaligned base, and Thumb code, are left as the emulator does them.)
namespace {

// The bytes a single load or store moves (0: not one).
unsigned transfer_bytes(const arm7::Decoded &d) { return d.op == arm7::Op::Load || d.op == arm7::Op::Store ? d.bytes : 0; }

}  // namespace

std::uint64_t Core::mmio_read(std::uint32_t addr, unsigned size) {
    access_clock(addr, false);
    if (in_run_) {
        std::uint32_t pc = access_.insn_pc();
        if (pc == split_.pc && blocks_run_ == split_.block && addr == split_.addr + size &&
            transfer_bytes(access_.insn()) == size && !(cpu_.reg(CPSR) & CPSR_T)) {
            split_.pc = 1;  // the second part of a split load
            return split_.value;
        }
        std::uint32_t v = device_read(addr, size);
        split_ = {pc, blocks_run_, addr, v};
        return v;
    }
    return device_read(addr, size);
}

void Core::mmio_write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (in_run_ && size == 1 && addr > split_.store_from && addr < split_.store_end)
        return;  // the rest of a split store
    split_.store_end = 0;
    access_clock(addr, true);
    if (in_run_ && size == 1 && transfer_bytes(access_.insn()) > 1 && !(cpu_.reg(CPSR) & CPSR_T)) {
        const arm7::Accesses a = accesses_now(cpu_, access_.insn(), access_.insn_pc());
        if (a.count == 1 && a.at[0].write && addr == a.at[0].addr) {
            const arm7::DataAccess &x = a.at[0];
            split_.store_from = addr;
            split_.store_end = addr + x.bytes;
            device_write(x.aligned(), x.bytes, x.value);
            return;
        }
    }
    device_write(addr, size, value);
}

std::uint32_t Core::device_read(std::uint32_t addr, unsigned size) {
    if (in_run_ && uc_) clock_.charge_access(addr, size, false);
    std::uint32_t v = 0;
    Device *d = bus_.device_at(addr);
    if (!d || !d->read(addr, size, v)) {
        v = 0;
        bus_.unowned(addr, size, 0, false);
    }
    v &= lane_mask(size);
    bus_.notify(sched_.now(), addr, size, v, false);
    if (in_run_ && sched_.next_deadline() < deadline_) update_deadline();
    return v;
}

void Core::device_write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (in_run_ && uc_) clock_.charge_access(addr, size, true);
    value &= lane_mask(size);
    bus_.notify(sched_.now(), addr, size, value, true);
    Device *d = bus_.device_at(addr);
    if (!d || !d->write(addr, size, value)) bus_.unowned(addr, size, value, true);
    if (timing_) timing_->register_written(addr);  // (new figures count from the next block on)
    if (uc_ && timing_ && !per_access_reported_ && timing_->any_per_access()) {
        per_access_reported_ = true;
        report("core: the memory timing now costs accesses one by one (the chip's cache or write buffer), which needs our "
               "ARM7TDMI (--cpu arm7tdmi): the Unicorn engine keeps the uncached costs and reads memory, not a cache's lines");
    }
    if (in_run_ && sched_.next_deadline() < deadline_) update_deadline();
}

std::uint32_t Core::load_as_processor(std::uint32_t addr, unsigned size) {
    std::uint32_t v = 0;
    if (flash_dev_ && bus_.in_flash(addr, size) && flash_dev_->read(addr, size, v)) return v;
    if (read_memory(addr, &v, size)) return v;
    return bus_read(addr, size);
}

void Core::store_as_processor(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (bus_.in_flash(addr, size)) {
        if (flash_dev_) flash_dev_->write(addr, size, value);
        else if (reported_flash_.insert(addr).second)
            report("flash: write to " + hex32(addr) + " (" + std::to_string(size) + " bytes) from the host ignored");
        return;
    }
    if (!write_memory(addr, &value, size)) bus_write(addr, value, size);
}

std::uint32_t Core::bus_read(std::uint32_t addr, unsigned size) {
    return static_cast<std::uint32_t>(mmio_read(addr, size));
}
void Core::bus_write(std::uint32_t addr, std::uint32_t value, unsigned size) { mmio_write(addr, size, value); }

int Core::add_exception_observer(std::function<void(const ExceptionEntry &)> fn) {
    int id = new_id();
    exc_observers_.emplace_back(id, std::move(fn));
    return id;
}
void Core::remove_exception_observer(int id) {
    std::erase_if(exc_observers_, [&](const auto &p) { return p.first == id; });
}

// Reports of one kind (the text before the first colon: "unmodelled register", "flash",
// "watchdog"...): the first REPORTS_SHOWN of a virtual second are kept; the rest of that second
// and of every following second in which that kind goes on are counted, and one line per
// second says how many were held back. A second without one starts the kind afresh.
std::uint32_t Core::access_pc(std::uint32_t addr) {
    if (!in_run_ || arm_) return reg(PC);
    access_.locate(addr, true, clock_.block_start(), clock_.block_code());
    return access_.insn_pc() & 1 ? clock_.block_start() : access_.insn_pc();
}

void Core::report(const std::string &line) {
    std::string kind = line.substr(0, line.find(':'));
    if (kind != "halted") {
        ReportKind &k = report_kinds_[kind];
        vtime t = sched_.now();
        if (t >= k.window_end && k.held == 0) {
            k.window_end = t + seconds(1);
            k.shown = 0;
        }
        if (k.shown >= REPORTS_SHOWN) {
            if (k.held++ == 0) sched_.at(k.window_end, [this, kind] { report_held(kind); });
            return;
        }
        ++k.shown;
    }
    keep_report(line);
}

void Core::report_held(const std::string &kind) {
    ReportKind &k = report_kinds_[kind];
    keep_report(kind + ": " + std::to_string(k.held) + " more like this in the last second of virtual time, not shown");
    k.held = 0;
    k.window_end += seconds(1);  // (still flooding: nothing more is shown until a quiet second)
}

void Core::keep_report(const std::string &line) {
    reports_.push_back(line);
    if (opt_.reports_to_stderr) std::fprintf(stderr, "vboard: %s\n", line.c_str());
}

}  // namespace vb
