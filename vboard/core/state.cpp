// The core's part of the board's state (core/state.h): the processor's registers of every mode,
// the memories and the hidden pages, the clock, the scheduler's time and order, the core's own
// flags and reports, every attached device, and the machine's part (Core::machine_state).
#include "core/state.h"

#include <unicorn/unicorn.h>

#include <algorithm>

#include "core/core.h"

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
        if (!io.loading() && std::all_of(page, page + PAGE, [&](std::uint8_t b) { return b == fill; })) kind = 0;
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
        auto cost = [](unsigned n) { return n ? std::to_string(n) + " cycles an instruction (--cpi)" : std::string("the cycle model"); };
        io.fail("was made with " + cost(cpi) + ", this board runs " + cost(c.cpi_));
    }
    io(c.mclk_, c.t_base_, c.cyc_base_, c.cycles_, c.insns_, c.frac_);
    // the block that ran last (its costs are worked out again from memory when it runs again)
    io(c.blk_start_cycles_, c.blk_start_frac_, c.blk_start_, c.blk_end_, c.blk_extra_q_, c.insn_extra_q_, c.access_pc_);
    // a failed last instruction, refunded if the next block follows it; the memo of time_at()
    io(c.refund_at_, c.refund_q_);
    io(c.memo_cycles_, c.memo_cyc_base_, c.memo_base_, c.memo_time_, c.memo_mclk_);
    if (io.loading()) {
        c.blk_ = nullptr;
        c.forget_code();
    }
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
        if (io.loading()) sched_.restore_time(sched_now);
    } else if (name == "core") {
        io(idle_, resets_, halted_, next_cp15_check_, reports_, reported_flash_, reported_aborts_, bus_.reported_unowned_, bus_.reported_quiet_,
           debug_.bp_stop_pc);
        std::uint64_t seq = sched_.sequence();
        io(seq);
        if (io.loading()) sched_.restore_sequence(seq);
    } else if (name == "machine") {
        machine_state(io);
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
    access_.forget_code();
    forget_scanned();
    report_kinds_.clear();  // (their summaries were events of the run left behind)
    stop_pending_ = have_resume_pc_ = reset_pending_ = false;
    pending_ = Pending::None;
    debug_.skip_bp_at = 1;
}

void Core::load_state(const StateSections &s) {
    if (in_run_ || in_call_) throw StateError("a state can be loaded only between runs");
    seal();
    std::vector<std::string> want = state_names();
    for (std::size_t i = 0; i < std::max(want.size(), s.list.size()); ++i) {
        if (i >= s.list.size()) throw StateError("the state has no section \"" + want[i] + "\"");
        if (i >= want.size() || s.list[i].first != want[i])
            throw StateError("the state's section \"" + s.list[i].first + "\" is not this board's " +
                             (i < want.size() ? "\"" + want[i] + "\"" : std::string("(it has no more)")));
    }
    StateSections before = save_state();
    try {
        apply_state(s);
    } catch (const StateError &) {
        apply_state(before);  // never half-loaded
        throw;
    }
}

}  // namespace vb
