// The core on our own ARM7TDMI (core/arm7tdmi/): its bus, its runs, its exceptions and what the
// board watches on it. The interpreter counts every cycle itself: the clock follows its count
// (Clock::sync), every bus access outside flash and RAM comes here at the cycle it starts, after
// the device events due by then, and a run ends at the next event's cycle exactly.
#include <stdexcept>

#include "core/core.h"
#include "core/format.h"
#include "core/guarded.h"

namespace vb {

namespace {

constexpr std::uint32_t ARM_BRANCH_TO_SELF = 0xeafffffe;  // b .
constexpr std::uint64_t RUN_STRETCH = 1u << 18;             // cycles

Exception exception_of(arm7::Exception e) {
    switch (e) {
    case arm7::Exception::Reset: return Exception::Reset;
    case arm7::Exception::Undefined: return Exception::Undefined;
    case arm7::Exception::Swi: return Exception::Swi;
    case arm7::Exception::PrefetchAbort: return Exception::PrefetchAbort;
    case arm7::Exception::DataAbort: return Exception::DataAbort;
    case arm7::Exception::Irq: return Exception::Irq;
    case arm7::Exception::Fiq: return Exception::Fiq;
    }
    return Exception::Undefined;
}

}  // namespace

void Core::arm_setup() {
    arm7::Arm7tdmi &a = arm_->core();
    for (const Memory::Region &r : mem_.regions()) {
        if (r.base == map_.flash_base) arm_->map(r, false);  // (a store goes to the bus: flash_store)
        else if (r.base == map_.ram_base) arm_->map(r, true);
        // (the hidden megabyte is the core's own: the processor reaches nothing there)
    }
    if (map_.iram_size) arm_iram(map_.iram_base, map_.iram_size);
    a.set_exception_callback([this](const arm7::ExceptionEvent &e) { arm_exception(e); });
    a.set_timing(opt_.cycles_per_instruction ? nullptr : timing_);
}

// The pages of the internal memory in [base, base + size) served to the interpreter as they are
// present or not (an absent page goes to the bus, which aborts the access).
void Core::arm_iram(std::uint32_t base, std::uint32_t size) {
    constexpr std::uint32_t PAGE = 0x1000;
    arm7::Arm7tdmi &a = arm_->core();
    for (std::uint64_t p = base & ~(PAGE - 1); p < std::uint64_t(base) + size; p += PAGE) {
        const auto page = static_cast<std::uint32_t>(p);
        if (bus_.present(page)) a.map_memory(page, PAGE, mem_.at(page, PAGE), PAGE, true);
        else a.unmap(page, PAGE);
    }
}

// The clock takes the interpreter's count. Under a flat figure (CoreOptions::cycles_per_instruction)
// every instruction costs that many cycles whatever the interpreter counted (it runs with one
// clock an access then, and its count only bounds a run).
void Core::arm_sync() {
    const arm7::Arm7tdmi &a = arm_->core();
    const std::uint64_t insns = a.instructions(), n = insns - arm_insns_seen_;
    arm_insns_seen_ = insns;
    if (opt_.cycles_per_instruction) {
        flat_cycles_ += n * opt_.cycles_per_instruction;
        clock_.sync(flat_cycles_, n);
    } else {
        clock_.sync(a.cycles(), n);
    }
}

// The interpreter stops at the deadline's cycle (under a flat figure: after as many instructions
// as are left to it at most, each of which costs the interpreter one cycle or more).
void Core::arm_set_limit() {
    arm7::Arm7tdmi &a = arm_->core();
    if (!opt_.cycles_per_instruction) {
        a.set_limit(deadline_cycles_);
        return;
    }
    const unsigned cpi = opt_.cycles_per_instruction;
    const std::uint64_t now = flat_cycles_ + (a.instructions() - arm_insns_seen_) * cpi;
    const std::uint64_t left = deadline_cycles_ > now ? (deadline_cycles_ - now + cpi - 1) / cpi : 0;
    a.set_limit(deadline_cycles_ == ~0ULL ? ~0ULL : a.cycles() + left);
}

void Core::arm_lines() {
    const bool irq = lines_->irq(), fiq = lines_->fiq();
    if (irq == arm_irq_ && fiq == arm_fiq_) return;
    arm7::Arm7tdmi &a = arm_->core();
    arm_irq_ = irq;
    arm_fiq_ = fiq;
    a.set_irq(irq);
    a.set_fiq(fiq);
}

// The interrupt lines as an event at `since` left them, the processor's count being later: a
// request it raised is given to the synchroniser from the cycle of `since`.
void Core::arm_lines(vtime since) {
    if (opt_.cycles_per_instruction) {  // (the interpreter's count is not the clock's then)
        arm_lines();
        return;
    }
    const bool irq = lines_->irq(), fiq = lines_->fiq();
    if (irq == arm_irq_ && fiq == arm_fiq_) return;
    arm7::Arm7tdmi &a = arm_->core();
    const std::uint64_t at = clock_.cycles_at(since);
    arm_irq_ = irq;
    arm_fiq_ = fiq;
    a.set_irq(irq, at);
    a.set_fiq(fiq, at);
}

// One stretch of the interpreter's run, to `until` at most.
void Core::arm_slice(vtime until) {
    arm7::Arm7tdmi &a = arm_->core();
    if (!opt_.cycles_per_instruction && a.cycles() != clock_.cycles()) a.set_cycles(clock_.cycles());
    arm_insns_seen_ = a.instructions();
    flat_cycles_ = clock_.cycles();
    deadline_ = until;
    deadline_cycles_ = clock_.cycles_at(until);
    stop_why_ = Stop::Time;
    arm_lines();
    // A breakpoint where the processor stands stops this run too, unless it stopped the last run
    // there, its callbacks let the last run go on (skip_bp_at), or its instruction is the one
    // being stepped: a run that ends just before a breakpoint's instruction must not make the
    // next one pass it unseen.
    const std::uint32_t pc0 = reg(PC);
    const bool dealt = pc0 == debug_.bp_stop_pc || pc0 == debug_.skip_bp_at || debug_.step_state == 1;
    debug_.skip_bp_at = 1;
    if (dealt) a.skip_breakpoint_once(pc0);
    const std::uint64_t insns0 = a.instructions();
    in_run_ = true;
    arm7::StopReason why = arm7::StopReason::Limit;
    try {
        if (debug_.step_state == 1) {
            const std::uint64_t insns = a.instructions(), entries = debug_.interrupt_entries;
            arm_set_limit();
            why = a.step();
            if (a.instructions() == insns && debug_.interrupt_entries != entries) {
                // (an interrupt was due: its handler runs until it comes back to the instruction)
                debug_.step_state = 4;
                a.add_breakpoint(debug_.step_pc);
                why = arm7::StopReason::Limit;
            }
        } else if (debug_.checking()) {
            // An instruction check before every instruction: one at a time.
            bool first = true;
            while (clock_.cycles() < deadline_cycles_ && halted_.empty() && !idle_ && !reset_pending_) {
                const std::uint32_t pc = reg(PC);
                if (!(first && dealt) && debug_.has_breakpoint(pc)) {
                    why = arm7::StopReason::Breakpoint;
                    break;
                }
                if (debug_.check_stops(pc)) {
                    stop_why_ = Stop::Breakpoint;
                    debug_.bp_stop_pc = pc;
                    break;
                }
                first = false;
                arm_set_limit();
                a.step();
                arm_sync();
            }
        } else {
            // (in stretches of a few milliseconds of virtual time at most, so that a stop asked for
            // from another thread is seen)
            do {
                arm_set_limit();
                const std::uint64_t end = a.limit();
                why = a.run(std::min(end, a.cycles() + RUN_STRETCH));
                if (why == arm7::StopReason::Limit && a.cycles() < end) a.set_limit(end);
                else break;
            } while (!stop_request_.load(std::memory_order_relaxed));
        }
    } catch (const std::exception &e) {
        fault(e.what());
    } catch (...) {
        fault("unknown exception");
    }
    in_run_ = false;
    arm_sync();
    if (a.instructions() != insns0) debug_.bp_stop_pc = 1;  // (it has moved on from where a breakpoint stopped it)
    switch (why) {
    case arm7::StopReason::Breakpoint: {
        const std::uint32_t pc = reg(PC);
        if (in_call_ && pc == Bus::TRAP_ADDR) {
            stop_why_ = Stop::CallReturn;
        } else if (debug_.step_state == 4 && pc == debug_.step_pc) {
            if (!debug_.has_breakpoint(pc)) a.remove_breakpoint(pc);
            debug_.step_state = 1;  // (the instruction itself is stepped next)
        } else if (arm_breakpoint(pc)) {
            stop_why_ = Stop::Breakpoint;
            debug_.bp_stop_pc = pc;
        } else {
            debug_.skip_bp_at = pc;  // (seen: the next run executes it)
        }
        break;
    }
    case arm7::StopReason::Step:
        if (debug_.step_state == 1) {
            debug_.step_state = 3;
            stop_why_ = Stop::Breakpoint;
            debug_.bp_stop_pc = reg(PC);
        }
        break;
    default: break;
    }
}

bool Core::arm_breakpoint(std::uint32_t pc) {
    return guarded(this, [&] { return debug_.hit(pc); });
}

void Core::arm_exception(const arm7::ExceptionEvent &e) {
    arm_sync();
    const Exception kind = exception_of(e.kind);
    std::uint32_t vector = e.vector;
    if (kind == Exception::PrefetchAbort || kind == Exception::DataAbort)
        report_abort(kind == Exception::DataAbort, e.from_pc, reg(SPSR), abort_addr_, abort_write_);
    if (kind == Exception::Irq) {
        // In its vectored mode the interrupt controller answers the fetch at the IRQ vector with
        // a branch to the source's own vector: the core goes there, at a branch's cost.
        const std::uint32_t v = lines_->acknowledge_irq();
        if (v != vector) {
            cpu_.set_reg(PC, v);
            vector = v;
            if (!opt_.cycles_per_instruction) {
                // (the branch's own fetches: S after the vector, then N and S at the source's)
                arm7::Arm7tdmi &a = arm_->core();
                a.charge_fetch(e.vector + 8, 4, true);
                a.charge_fetch(v, 4, false);
                a.charge_fetch(v + 4, 4, true);
            }
        }
        ++debug_.interrupt_entries;
    } else if (kind == Exception::Fiq) {
        lines_->acknowledge_fiq();
        ++debug_.interrupt_entries;
    }
    idle_ = false;
    if (!exc_observers_.empty()) {
        // (the observers see the clock as the entry began)
        if (!opt_.cycles_per_instruction) clock_.sync(e.cycle, 0);
        ExceptionEntry x{kind, clock_.time_at(e.cycle), e.from_pc, vector, e.lr};
        auto obs = exc_observers_;
        for (auto &[id, fn] : obs) fn(x);
        arm_sync();
    }
    arm_lines();
}

// ---------------------------------------------------------------------------------------------
// The interpreter's bus: everything but flash and RAM reads (and RAM writes)
// ---------------------------------------------------------------------------------------------

bool Core::arm_read(const arm7::BusAccess &a, std::uint32_t &value) {
    return guarded(this, [&] {
        const std::uint32_t addr = a.addr & ~(std::uint32_t(a.bytes) - 1);
        if (in_run_) {
            arm_sync();
            run_events();
        }
        bool ok = true;
        if (bus_.present(addr)) {
            value = 0;
            mem_.read(addr, &value, a.bytes);
        } else if (bus_.in_flash(addr, a.bytes)) {
            value = 0;
            if (flash_dev_ && flash_reads_to_dev_) {
                if (!flash_dev_->read(addr, a.bytes, value)) bus_.unowned(addr, a.bytes, 0, false);
            } else {
                mem_.read(addr, &value, a.bytes);
            }
        } else if (!a.fetch && bus_.in_regs(addr)) {
            value = device_read(addr, a.bytes);  // (the chip's registers: no quiet range there)
        } else if (bus_.quiet_at(addr) && !bus_.window(addr)) {
            value = 0;  // (nothing drives the bus: a fetch there gets zeros, which the core runs)
            bus_.quiet_access(addr, a.bytes, false);
        } else if (a.fetch) {
            // Code runs from memory only; the return trap of call() is the core's own.
            ok = in_call_ && addr == (Bus::TRAP_ADDR & ~3u);
            value = a.bytes == 4 ? ARM_BRANCH_TO_SELF : 0xe7fe;  // (b . in either state)
        } else if (bus_.window(addr)) {
            value = device_read(addr, a.bytes);
        } else {
            ok = false;
        }
        if (!ok) {
            abort_addr_ = a.addr;
            abort_write_ = false;
        }
        if (in_run_) arm_lines();
        return ok;
    });
}

// A model's register whose reads may be left out of a polling loop's skipped iterations (either
// engine): its model calls them steady (Device::steady_read), in a run, nobody watching the bus.
bool Core::steady_register(std::uint32_t addr, unsigned bytes) const {
    if (!in_run_ || bus_.present(addr) || bus_.in_flash(addr, bytes) || !bus_.window(addr) || bus_.observed()) return false;
    const Device *d = bus_.device_at(addr);
    return d && d->steady_read(addr, bytes);
}

// A polling loop's read, as arm_read would make it again: a steady register's, which gives the
// same until the next event or host action, the first whose cycle runs it (0: no promise).
std::uint64_t Core::arm_steady_until(const arm7::BusAccess &a) {
    if (opt_.cycles_per_instruction || a.fetch || a.write) return 0;
    const std::uint32_t addr = a.addr & ~(std::uint32_t(a.bytes) - 1);
    return steady_register(addr, a.bytes) ? clock_.cycles_at(sched_.next_deadline()) : 0;
}

// The reads left out, the last at cycle `last`: the scheduler's time as that read left it (its
// events ran none).
void Core::arm_skipped_reads(std::uint64_t last) { sched_.advance_to(clock_.time_at(last)); }

bool Core::arm_write(const arm7::BusAccess &a, std::uint32_t value) {
    return guarded(this, [&] {
        const std::uint32_t addr = a.addr & ~(std::uint32_t(a.bytes) - 1);
        value &= lane_mask(a.bytes);
        if (in_run_) {
            arm_sync();
            run_events();
        }
        bool ok = true;
        if (bus_.present(addr)) {
            mem_.write(addr, &value, a.bytes);
            if (write_watch_ && addr < watch_end_ && addr + a.bytes > watch_begin_) write_watch_(addr, a.bytes);
        } else if (bus_.in_flash(addr, a.bytes)) {
            flash_store(addr, a.bytes, value, reg(PC));
        } else if (bus_.window(addr)) {
            device_write(addr, a.bytes, value);
        } else if (bus_.quiet_at(addr)) {
            bus_.quiet_access(addr, a.bytes, true);
        } else {
            ok = false;
            abort_addr_ = a.addr;
            abort_write_ = true;
        }
        if (in_run_) arm_lines();
        return ok;
    });
}

void Core::set_block_observer(std::function<void(std::uint32_t, std::uint64_t)> fn) {
    block_observer_ = std::move(fn);
    if (!arm_) return;
    if (block_observer_)
        arm_->core().set_flow_callback([this](const arm7::FlowEvent &e) {
            arm_sync();
            block_observer_(e.to, opt_.cycles_per_instruction ? clock_.cycles() : e.cycle);
        });
    else
        arm_->core().set_flow_callback({});
}

bool Core::watch_stack_pointer(std::function<void(unsigned, std::uint32_t)> fn) {
    if (!arm_) return false;
    sp_watch_ = std::move(fn);
    if (sp_watch_)
        arm_->core().set_sp_callback([this](arm7::Mode m, std::uint32_t sp) { sp_watch_(static_cast<unsigned>(m), sp); });
    else
        arm_->core().set_sp_callback({});
    return true;
}

// The interpreter's own part of the state beyond the registers: the fraction of a cycle, the
// interrupt inputs and their synchroniser, the kind of the next fetch.
void Core::arm_state(StateIO &io) {
    std::uint8_t kind = static_cast<std::uint8_t>(cpu_.kind());
    io(kind);
    if (io.loading() && kind != static_cast<std::uint8_t>(cpu_.kind()))
        io.fail(std::string("was saved on the ") + cpu_name(static_cast<CpuKind>(kind & 1)) + " processor, this board runs " +
                cpu_name(cpu_.kind()));
    if (!arm_) return;
    arm7::State st = arm_->core().save();
    io(st.cycles, st.cycle_frac, st.irq_line, st.fiq_line, st.irq_seen_at, st.fiq_seen_at, st.irq_seen_frac,
       st.fiq_seen_frac, st.next_fetch_n);
    if (io.loading()) {
        arm7::State now = arm_->core().save();  // (the registers as the section put them)
        now.cycles = st.cycles;
        now.cycle_frac = st.cycle_frac;
        now.irq_line = st.irq_line;
        now.fiq_line = st.fiq_line;
        now.irq_seen_at = st.irq_seen_at;
        now.fiq_seen_at = st.fiq_seen_at;
        now.irq_seen_frac = st.irq_seen_frac;
        now.fiq_seen_frac = st.fiq_seen_frac;
        now.next_fetch_n = st.next_fetch_n;
        arm_->core().load(now);
        arm_irq_ = st.irq_line;
        arm_fiq_ = st.fiq_line;
    }
}

}  // namespace vb
