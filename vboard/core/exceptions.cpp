// Exception entry as the ARM7TDMI makes it, and the chip's reset (see core/core.h).
#include <unicorn/unicorn.h>

#include <algorithm>
#include <bit>

#include "core/core.h"
#include "core/format.h"

namespace vb {

namespace {
// Unicorn's exception numbers (QEMU's EXCP_*).
constexpr std::uint32_t EXCP_SWI = 2, EXCP_PREFETCH_ABORT = 3, EXCP_DATA_ABORT = 4;
}  // namespace

const char *exception_name(Exception e) {
    switch (e) {
    case Exception::Reset: return "reset";
    case Exception::Undefined: return "undefined instruction";
    case Exception::Swi: return "SWI";
    case Exception::PrefetchAbort: return "prefetch abort";
    case Exception::DataAbort: return "data abort";
    case Exception::Irq: return "IRQ";
    case Exception::Fiq: return "FIQ";
    }
    return "?";
}

// A request on a line the CPSR lets through.
bool Core::interrupt_wanted() const {
    if (!lines_->any()) return false;
    std::uint32_t c = cpu_.reg(CPSR);
    return (lines_->fiq() && !(c & CPSR_F)) || (lines_->irq() && !(c & CPSR_I));
}

bool Core::take_interrupt() {
    if (!lines_->any()) return false;
    std::uint32_t c = reg(CPSR);
    std::uint32_t pc = reg(PC);
    if (lines_->fiq() && !(c & CPSR_F)) {
        lines_->acknowledge_fiq();
        enter(Exception::Fiq, pc, 0x1c, pc + 4);
        return true;
    }
    if (lines_->irq() && !(c & CPSR_I)) {
        std::uint32_t v = lines_->acknowledge_irq();
        enter(Exception::Irq, pc, v, pc + 4);
        return true;
    }
    return false;
}

void Core::hook_intr(std::uint32_t intno) {
    std::uint32_t pc = cpu_.reg(PC);
    switch (intno) {
    case EXCP_SWI:
        pending_ = Pending::Swi;
        pending_pc_ = pc - insn_size();  // the emulator stands after the SWI
        break;
    case EXCP_PREFETCH_ABORT:
        pending_ = Pending::PrefetchAbort;
        pending_pc_ = pc;
        clock_.take_back(pc, false);
        break;
    case EXCP_DATA_ABORT:
        pending_ = Pending::DataAbort;
        pending_pc_ = pc;
        clock_.take_back(pc, true);
        break;
    default: halt("the emulator raised its exception " + std::to_string(intno) + " at pc " + hex32(pc)); break;
    }
    stop_pending_ = false;  // a stop requested earlier in this block must not hide the exception
    stop_cpu();
}

// (Thumb too: the emulator stops at the instruction with the processor still in Thumb state.)
bool Core::hook_invalid() {
    std::uint32_t pc = cpu_.reg(PC);
    pending_ = Pending::Undefined;
    pending_pc_ = pc;
    if (debug_.step_state == 1 && pc == debug_.step_pc) debug_.step_state = 2;  // (no code hook runs for it)
    clock_.take_back(pc, true);
    // Unicorn 2.0.1 stops by itself after this hook; 2.1 runs on (and spins here) unless asked.
    stop_pending_ = true;
    uc_->stop();
    return true;
}

void Core::handle_pending() {
    Pending p = pending_;
    pending_ = Pending::None;
    std::uint32_t pc = pending_pc_;
    // SWI and undefined instruction link to the next instruction (2 bytes on in Thumb state);
    // the aborts link alike in both states.
    switch (p) {
    case Pending::Swi: enter(Exception::Swi, pc, 0x08, pc + insn_size()); break;
    case Pending::Undefined: enter(Exception::Undefined, pc, 0x04, pc + insn_size()); break;
    case Pending::PrefetchAbort:
        report_abort(false, pc, reg(CPSR), pc, false);
        enter(Exception::PrefetchAbort, pc, 0x0c, pc + 4);
        break;
    case Pending::DataAbort:
        if (ignore_flash_store(pc)) break;
        {
            const arm7::Accesses a = accesses_at(pc);  // (which of them aborted is not known: the first)
            report_abort(true, pc, reg(CPSR), a.count ? a.at[0].addr : 0, a.count && a.at[0].write);
        }
        base_updated(pc);
        enter(Exception::DataAbort, pc, 0x10, pc + 8);
        break;
    case Pending::None: break;
    }
}

// A store into flash aborted in the emulator (flash is read-only to it); on the board the flash
// chip takes the write as a command (set_flash_device), or without one ignores it, and the
// instruction completes. Do the rest of it here: SWP's load, each word of a store multiple, the
// base write-back, the pc on.
bool Core::ignore_flash_store(std::uint32_t pc) {
    const arm7::Accesses a = accesses_at(pc);
    const arm7::DataAccess *first = std::find_if(a.begin(), a.end(), [](const arm7::DataAccess &x) { return x.write; });
    if (first == a.end() || !bus_.in_flash(first->aligned(), first->bytes)) return false;
    for (const arm7::DataAccess &x : a)
        if (!x.write && x.reg == 15) return false;  // (SWP into r15)
    for (const arm7::DataAccess &x : a) {
        if (x.write) {  // (a store multiple's words outside flash again: the emulator may have done them)
            if (bus_.in_flash(x.aligned(), x.bytes)) flash_store(x.aligned(), x.bytes, x.value, pc);
            else store_as_processor(x.aligned(), x.bytes, x.value);
            continue;
        }
        std::uint32_t old = 0;  // SWP's read (ARM state only: the rotated word, as LDR)
        read_memory(x.aligned(), &old, x.bytes);
        if (x.bytes == 4) old = std::rotr(old, static_cast<int>(8 * (x.addr & 3)));
        set_reg(static_cast<Reg>(x.reg), old);
    }
    if (a.base != arm7::NO_REG) set_reg(static_cast<Reg>(a.base), a.base_value);
    set_reg(PC, pc + insn_size());
    return true;
}

// An abort is reported once per instruction and kind: where, by which instruction, in which mode
// (`cpsr`: the processor's before the entry).
void Core::report_abort(bool data, std::uint32_t pc, std::uint32_t cpsr, std::uint32_t addr, bool write) {
    if (!reported_aborts_.insert(std::uint64_t{pc} << 1 | data).second) return;
    static constexpr std::pair<unsigned, const char *> MODES[] = {
        {MODE_USR, "user"}, {MODE_FIQ, "FIQ"}, {MODE_IRQ, "IRQ"}, {MODE_SVC, "supervisor"},
        {MODE_ABT, "abort"}, {MODE_UND, "undefined"}, {MODE_SYS, "system"}};
    const char *mode = "an unknown";
    for (const auto &[m, name] : MODES)
        if ((cpsr & CPSR_MODE) == m) mode = name;
    if (!data) {
        report("abort: prefetch abort fetching " + hex32(pc) + ", " + mode + " mode");
        return;
    }
    const bool thumb = cpsr & CPSR_T;
    std::uint32_t insn = 0;
    std::string by = read_memory(pc, &insn, thumb ? 2 : 4) ? "the instruction " + hex(insn, thumb ? 4 : 8) + " at " + hex32(pc)
                                                             : hex32(pc);
    const std::string routine = machine_.routine_at(pc);
    if (!routine.empty()) by += " in " + routine;
    report("abort: data abort on " + std::string(write ? "a write to " : "a read of ") + hex32(addr) + " by " + by + ", " +
           mode + " mode");
}

// A store of the processor into flash: the flash device's when the machine gave one; else the
// flash ignores it (the instruction otherwise completes), reported once per address.
void Core::flash_store(std::uint32_t addr, unsigned size, std::uint32_t value, std::uint32_t pc) {
    if (flash_dev_) {
        if (!flash_dev_->write(addr, size, value)) bus_.unowned(addr, size, value, true);
        return;
    }
    if (reported_flash_.insert(addr).second)
        report("flash: write to " + hex32(addr) + " (" + std::to_string(size) + " bytes) by the instruction at " +
               hex32(pc) + " ignored");
}

// (The Unicorn engine reads flash as its memory: it cannot hand reads to a device.)
void Core::set_flash_reads_to_device(bool reads) {
    flash_reads_to_dev_ = reads;
    if (arm_) arm_->core().set_slow_reads(map_.flash_base, map_.flash_size, reads);
    else if (reads) report("flash: reads from the flash device need our ARM7TDMI; the Unicorn engine reads the memory");
}

// The ARM7TDMI's data abort leaves the base register of the aborted transfer written back
// (the emulator restores it, as later cores do); the abort handler is the one to undo it.
void Core::base_updated(std::uint32_t pc) {
    const arm7::Accesses a = accesses_at(pc);
    if (a.base != arm7::NO_REG) set_reg(static_cast<Reg>(a.base), a.base_value);
}

arm7::Accesses Core::accesses_at(std::uint32_t pc) {
    const bool thumb = cpu_.reg(CPSR) & CPSR_T;
    std::uint32_t insn = 0;
    if (!read_memory(pc, &insn, thumb ? 2 : 4)) return {};
    return accesses_now(cpu_, arm7::decode(insn, pc, thumb), pc);
}

void Core::enter(Exception e, std::uint32_t from_pc, std::uint32_t vector, std::uint32_t lr) {
    std::uint32_t old = reg(CPSR);
    unsigned mode = MODE_SVC;
    bool fiq_off = false;
    switch (e) {
    case Exception::Reset: fiq_off = true; break;
    case Exception::Undefined: mode = MODE_UND; break;
    case Exception::Swi: break;
    case Exception::PrefetchAbort:
    case Exception::DataAbort: mode = MODE_ABT; break;
    case Exception::Irq: mode = MODE_IRQ; break;
    case Exception::Fiq:
        mode = MODE_FIQ;
        fiq_off = true;
        break;
    }
    // The CPSR write switches the register bank; SPSR and LR then land in the new mode's.
    cpu_.set_reg(CPSR, (old & ~(CPSR_MODE | CPSR_T)) | mode | CPSR_I | (fiq_off ? CPSR_F : 0));
    if (e != Exception::Reset) {
        cpu_.set_reg(SPSR, old);
        cpu_.set_reg(LR, lr);
    }
    cpu_.set_reg(PC, vector);
    debug_.bp_stop_pc = 1;
    idle_ = false;
    if (e == Exception::Irq || e == Exception::Fiq) clock_.interrupted_at(from_pc);
    if (!exc_observers_.empty()) {
        ExceptionEntry x{e, cpu_time(), from_pc, vector, lr};
        auto obs = exc_observers_;
        for (auto &[id, fn] : obs) fn(x);
    }
    // The entry's pipeline refill at the vector (SWI and undefined instructions count it among
    // their own cycles).
    if (e == Exception::Irq || e == Exception::Fiq || e == Exception::PrefetchAbort || e == Exception::DataAbort)
        clock_.charge_entry(vector);
}

void Core::reset() {
    if (in_run_) {  // from inside the processor's run (a register access, a breakpoint): at its end
        reset_pending_ = true;
        if (arm_) arm_->core().request_stop();
        return;
    }
    reset_pending_ = false;
    for (Device *d : resettable_) d->reset();
    if (timing_) timing_->reset();
    rebase();
    std::uint32_t before = clock_.mclk();
    clock_.set_mclk(clock_src_->mclk_hz());
    if (clock_.mclk() != before)
        for (auto &w : mclk_watchers_) w();
    idle_ = false;
    ++resets_;
    std::uint32_t pc = reg(PC);
    cpu_.set_reg(CPSR, CPSR_RESET);
    enter(Exception::Reset, pc, 0, 0);
    cpu_.set_reg(CPSR, CPSR_RESET);
}

}  // namespace vb
