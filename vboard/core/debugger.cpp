#include "core/debugger.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <stdexcept>

#include "core/core.h"
#include "core/guarded.h"

namespace vb {

namespace {
void cb_code(uc_engine *, std::uint64_t addr, std::uint32_t, void *u) {
    auto *d = static_cast<Debugger *>(u);
    guarded(d->core(), [&] { d->hook_code(addr); });
}
void cb_every(uc_engine *, std::uint64_t addr, std::uint32_t, void *u) {
    auto *d = static_cast<Debugger *>(u);
    guarded(d->core(), [&] { d->hook_every(addr); });
}
void cb_step(uc_engine *, std::uint64_t addr, std::uint32_t, void *u) {
    auto *d = static_cast<Debugger *>(u);
    guarded(d->core(), [&] { d->hook_step(addr); });
}
}  // namespace

int Debugger::add_breakpoint(std::uint32_t addr, std::function<bool()> hit) {
    int id = core_.new_id();
    breakpoints_.push_back({id, addr, std::move(hit)});
    if (!bp_hooks_.count(addr)) {
        if (core_.arm_) {
            core_.arm_->core().add_breakpoint(addr);
            bp_hooks_[addr] = 0;
        } else {
            bp_hooks_[addr] = core_.uc_->add_hook(UC_HOOK_CODE, reinterpret_cast<void *>(cb_code), this, addr, addr);
            core_.uc_->drop_code(addr, std::uint64_t(addr) + 4);
        }
    }
    return id;
}

void Debugger::remove_breakpoint(int id) {
    auto it = std::find_if(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint &b) { return b.id == id; });
    if (it == breakpoints_.end()) return;
    std::uint32_t addr = it->addr;
    breakpoints_.erase(it);
    bool still = std::any_of(breakpoints_.begin(), breakpoints_.end(), [&](const Breakpoint &b) { return b.addr == addr; });
    if (!still) {
        if (core_.arm_) {
            if (!(step_state == 4 && addr == step_pc)) core_.arm_->core().remove_breakpoint(addr);
        } else {
            core_.uc_->remove_hook(bp_hooks_[addr]);
            core_.uc_->drop_code(addr, std::uint64_t(addr) + 4);
        }
        bp_hooks_.erase(addr);
    }
}

void Debugger::hook_code(std::uint64_t address) {
    if (core_.stop_pending_) return;
    std::uint32_t addr = static_cast<std::uint32_t>(address);
    if (addr == skip_bp_at) {
        skip_bp_at = bp_stop_pc = 1;
        return;
    }
    if (hit(addr) && !core_.stop_pending_) stop_before(addr);
}

bool Debugger::hit(std::uint32_t addr) {
    std::vector<std::function<bool()>> hits;
    for (const auto &b : breakpoints_)
        if (b.addr == addr && b.hit) hits.push_back(b.hit);
    bool stop = false;
    for (auto &h : hits) stop = h() || stop;
    return stop;
}

bool Debugger::check_stops(std::uint32_t pc) {
    bool skip = pc == check_skip_;
    check_skip_ = 1;
    if (!insn_check_ || skip || !insn_check_(pc)) return false;
    check_skip_ = pc;
    return true;
}

// The check's hook covers every address and exists only while a check is set; translated code
// is dropped when it comes and goes, so that it calls the hook, or no longer does.
void Debugger::update_every_hook() {
    if (!core_.uc_) return;  // (our ARM7TDMI asks the check itself)
    bool want = static_cast<bool>(insn_check_);
    if (want == every_hooked_) return;
    if (want)
        every_hook_ = core_.uc_->add_hook(UC_HOOK_CODE, reinterpret_cast<void *>(cb_every), this, 1, 0);
    else
        core_.uc_->remove_hook(every_hook_);
    every_hooked_ = want;
    // Code runs from flash, RAM, the internal memory and the hidden page only (a whole flush would
    // cost a second).
    const MemoryMap &m = core_.map_;
    core_.uc_->drop_code(m.flash_base, std::uint64_t(m.flash_base) + m.flash_size);
    core_.uc_->drop_code(m.ram_base, std::uint64_t(m.ram_base) + m.ram_size);
    if (m.iram_size) core_.uc_->drop_code(m.iram_base, std::uint64_t(m.iram_base) + m.iram_size);
    core_.uc_->drop_code(Bus::HIDDEN_BASE, std::uint64_t(Bus::HIDDEN_BASE) + Bus::HIDDEN_SIZE);
}

void Debugger::set_instruction_check(std::function<bool(std::uint32_t)> check) {
    if (core_.in_run_) throw std::logic_error("Core::set_instruction_check during a run");
    insn_check_ = std::move(check);
    check_skip_ = 1;
    update_every_hook();
}

// As a breakpoint stops: the instruction at `addr` and the rest of its block have not run.
void Debugger::stop_before(std::uint32_t addr) {
    core_.clock_.take_back(addr, false);
    bp_stop_pc = addr;
    core_.stop_why_ = Stop::Breakpoint;
    core_.stop_cpu();
}

void Debugger::hook_every(std::uint64_t address) {
    if (core_.stop_pending_) return;
    std::uint32_t addr = static_cast<std::uint32_t>(address);
    if (check_stops(addr)) stop_before(addr);
}

// A step hooks only the instruction it runs and the one after it in the same block; the block
// hook stops it at the start of any other block (a branch taken, an exception's vector).
void Debugger::hook_step(std::uint64_t address) {
    if (core_.stop_pending_) return;
    if (step_state == 1) step_state = 2;
    else if (step_state == 2) stop_before(static_cast<std::uint32_t>(address));
}

bool Debugger::step(vtime limit) {
    core_.seal();
    if (core_.in_run_) throw std::logic_error("Core::step during a run");
    std::uint32_t pc = core_.reg(PC);
    if (core_.arm_) {
        step_state = 1;
        step_pc = pc;
        bp_stop_pc = pc;
        struct Done {
            Debugger &d;
            ~Done() {
                if (d.step_state == 4 && !d.has_breakpoint(d.step_pc)) d.core_.arm_->core().remove_breakpoint(d.step_pc);
                d.step_state = 0;
            }
        } done{*this};
        core_.run_until(limit);
        return step_state == 3;
    }
    std::size_t h = core_.uc_->add_hook(UC_HOOK_CODE, reinterpret_cast<void *>(cb_step), this, pc, std::uint64_t(pc) + 4);
    core_.uc_->drop_code(pc, std::uint64_t(pc) + 8);
    step_state = 1;
    step_pc = pc;
    bp_stop_pc = pc;  // no breakpoint stops the instruction where the processor stands
    auto done = [&] {
        bool ran = step_state >= 2;
        step_state = 0;
        core_.uc_->remove_hook(h);
        core_.uc_->drop_code(pc, std::uint64_t(pc) + 8);
        return ran;
    };
    try {
        core_.run_until(limit);
    } catch (...) {
        done();
        throw;
    }
    return done();
}

}  // namespace vb
