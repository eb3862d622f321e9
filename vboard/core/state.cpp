// The core's part of the board's state (core/state.h): the processor's registers of every mode,
// the memories and the hidden pages, the clock, the scheduler's time and order, the core's own
// flags and reports, every attached device, and the machine's part (Machine::machine_state).
#include "core/state.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstring>

#include "core/core.h"
#include "core/format.h"

namespace vb {

namespace {

constexpr std::size_t PAGE = 0x1000;

}  // namespace

void io_pages(StateIO &io, std::vector<std::uint8_t> &mem) {
    std::size_t pages = io.count(mem.size() / PAGE, 0);
    if (io.loading() && pages * PAGE != mem.size())
        io.fail("holds " + std::to_string(pages) + " pages, the board has " + std::to_string(mem.size() / PAGE));
    for (std::size_t p = 0; p < pages; ++p) {
        std::uint8_t *page = mem.data() + p * PAGE;
        // kind 0: every byte `fill`; kind 1: the page's bytes
        std::uint8_t kind = 1, fill = page[0];
        // (every byte the same as the one after it: one comparison of the page with itself)
        if (!io.loading() && std::memcmp(page, page + 1, PAGE - 1) == 0) kind = 0;
        io(kind);
        if (kind == 0) {
            io(fill);
            if (io.loading()) std::fill(page, page + PAGE, fill);
        } else if (kind == 1) {
            io.raw(page, PAGE);
        } else {
            io.fail("holds a page of kind " + std::to_string(kind));
        }
    }
}

void io_field(StateIO &io, Clock &c) {
    unsigned cpi = c.cpi_;
    io(cpi);
    if (io.loading() && cpi != c.cpi_) {
        auto cost = [](unsigned n) { return n ? std::to_string(n) + " cycles an instruction (a flat figure)" : std::string("the cycle model"); };
        io.fail("was made with " + cost(cpi) + ", this board runs " + cost(c.cpi_));
    }
    io(c.mclk_, c.t_base_, c.cyc_base_, c.cycles_, c.insns_, c.frac_);
    // the block that ran last (its costs are worked out again from memory when it runs again)
    io(c.blk_start_cycles_, c.blk_start_frac_, c.blk_start_, c.blk_end_, c.blk_extra_q_, c.insn_extra_q_, c.access_pc_);
    // a failed last instruction, refunded if the next block follows it; the memo of time_at()
    io(c.refund_at_, c.refund_q_);
    io(c.memo_cycles_, c.memo_cyc_base_, c.memo_base_, c.memo_time_, c.memo_mclk_);
    if (!io.loading()) return;
    // What a clock can be in: a frequency, fractions below one cycle, bases and the last block at
    // or before the count, no refund above what was counted, a time now that a run can go on from.
    if (c.mclk_ == 0) io.fail("holds an MCLK of 0 Hz");
    if (c.frac_ > 15 || c.blk_start_frac_ > 15) io.fail("holds a fraction of a cycle above 15/16");
    if (c.cyc_base_ > c.cycles_ || c.blk_start_cycles_ > c.cycles_)
        io.fail("holds a base of " + std::to_string(std::max(c.cyc_base_, c.blk_start_cycles_)) +
                " cycles beyond its count of " + std::to_string(c.cycles_));
    if (c.refund_q_ > ((static_cast<unsigned __int128>(c.cycles_) << 4) | c.frac_))
        io.fail("holds a refund of more cycles than it counted");
    const unsigned __int128 now =
        c.t_base_ + static_cast<unsigned __int128>(c.cycles_ - c.cyc_base_) * PS_PER_S / c.mclk_;
    if (now >= NEVER) io.fail("holds a time beyond the end of time");
    c.memo_cycles_ = ~0ULL;  // (worked out again, not taken on trust)
    c.blk_ = nullptr;
    c.forget_code();
}

std::vector<std::string> Core::state_names() const {
    std::vector<std::string> names = {"cpu", "memory flash", "memory ram"};
    if (map_.iram_size) names.push_back("memory internal");
    for (const char *n : {"memory hidden", "clock", "core"}) names.push_back(n);
    for (const Device *d : resettable_) names.push_back("device " + d->name());
    names.push_back("machine");
    return names;
}

// Each section, written or read back: the one function both ways.
void Core::state_section(const std::string &name, StateIO &io) {
    if (name == "cpu") {
        // The processor in the core's own form (the same whichever engine saved it): CPSR, PC,
        // R0..R7, R8..R12 of the modes but FIQ and of FIQ, then SP, LR, SPSR of each bank.
        CpuRegisters x = cpu_.registers();
        io(x.cpsr, x.pc);
        if (io.loading() && !valid_mode(x.cpsr)) io.fail("holds a CPSR of no processor mode");
        for (auto &r : x.r) io(r);
        for (auto &bank : x.r8_12)
            for (auto &r : bank) io(r);
        for (unsigned b = 0; b < CpuRegisters::BANKS; ++b) io(x.sp[b], x.lr[b], x.spsr[b]);
        if (io.loading()) cpu_.set_registers(x);
        arm_state(io);
    } else if (name.rfind("memory ", 0) == 0) {
        std::uint32_t base = map_.flash_base, size = map_.flash_size;
        if (name == "memory ram") base = map_.ram_base, size = map_.ram_size;
        if (name == "memory internal") base = map_.iram_base, size = map_.iram_size;
        if (name == "memory hidden") base = Bus::HIDDEN_BASE, size = Bus::HIDDEN_SIZE;
        std::vector<std::uint8_t> mem(size);
        if (!io.loading() && !mem_.read(base, mem.data(), size)) throw StateError("cannot read the board's " + name);
        io_pages(io, mem);
        if (io.loading()) {
            if (!mem_.write(base, mem.data(), size)) throw StateError("cannot write the board's " + name);
            cpu_.invalidate(base, size);
            // (the translation tables: which pages of the internal memory are present; the
            // model that decides it makes the bus agree when its own section is read back)
            if (base == Bus::HIDDEN_BASE && uc_) uc_->flush_tlb();
        }
    } else if (name == "clock") {
        vtime sched_now = sched_.now();
        io(clock_, sched_now);
        if (io.loading()) {
            // The clock counts the cycles the processor counted (our ARM7TDMI keeps its own count
            // in the processor's section, read before this one).
            if (arm_ && !opt_.cycles_per_instruction && clock_.cycles() != arm_->core().cycles())
                io.fail("holds " + std::to_string(clock_.cycles()) + " cycles, the processor counted " +
                        std::to_string(arm_->core().cycles()));
            // Between runs the events have run up to the processor's time, and no further.
            if (clock_.now() != sched_now)
                io.fail("holds the processor's time " + std::to_string(clock_.now()) + " ps, not the events' " +
                        std::to_string(sched_now) + " ps");
            if (saved_at_ != NEVER && sched_now != saved_at_)
                io.fail("holds the time " + std::to_string(sched_now) + " ps, the file was saved at " +
                        std::to_string(saved_at_) + " ps");
            sched_.restore_time(sched_now);
        }
    } else if (name == "core") {
        io(idle_, resets_, halted_, next_cp15_check_, reports_, reported_flash_, reported_aborts_, bus_.reported_unowned_, bus_.reported_quiet_,
           debug_.bp_stop_pc);
        std::uint64_t seq = sched_.sequence();
        io(seq);
        if (io.loading()) sched_.restore_sequence(seq);
    } else if (name == "machine") {
        machine_.machine_state(io);
    } else {
        for (Device *d : resettable_)
            if (name == "device " + d->name()) return d->state(io);
        io.fail("is no part of this board");
    }
}

StateSections Core::save_state() {
    if (in_run_ || in_call_) throw StateError("the board's state can be saved only between runs");
    seal();
    StateSections s;
    for (const std::string &name : state_names()) {
        StateIO io(name);
        state_section(name, io);
        s.add(name, io.take());
    }
    return s;
}

void Core::apply_state(const StateSections &s) {
    sched_.drop_events();
    for (const auto &[name, bytes] : s.list) {
        StateIO io(name, bytes);
        state_section(name, io);
        io.finish();
    }
    forget_scanned();
    report_kinds_.clear();  // (their summaries were events of the run left behind)
    stop_pending_ = have_resume_pc_ = reset_pending_ = false;
    pending_ = Pending::None;
    debug_.skip_bp_at = 1;
}

void Core::load_state(const StateSections &s, vtime saved_at) {
    if (in_run_ || in_call_) throw StateError("a state can be loaded only between runs");
    seal();
    std::vector<std::string> want = state_names();
    for (std::size_t i = 0; i < std::max(want.size(), s.list.size()); ++i) {
        if (i >= s.list.size()) throw StateError("the state has no section \"" + want[i] + "\"");
        if (i >= want.size() || s.list[i].first != want[i])
            throw StateError("the state's section \"" + one_line(s.list[i].first) + "\" is not this board's " +
                             (i < want.size() ? "\"" + want[i] + "\"" : std::string("(it has no more)")));
    }
    StateSections before = save_state();
    try {
        saved_at_ = saved_at;
        apply_state(s);
        saved_at_ = NEVER;
        if (clock_src_ && clock_.mclk() != clock_src_->mclk_hz())
            throw StateError("section \"clock\": holds an MCLK of " + std::to_string(clock_.mclk()) +
                             " Hz, the clock's registers give " + std::to_string(clock_src_->mclk_hz()) + " Hz");
    } catch (const StateError &) {
        saved_at_ = NEVER;
        apply_state(before);  // never half-loaded
        throw;
    }
}

}  // namespace vb
