#include "core/processor.h"

#include <unicorn/unicorn.h>

#include <stdexcept>
#include <string>

namespace vb {

namespace {

constexpr int UC_REGS[] = {
    UC_ARM_REG_R0,  UC_ARM_REG_R1,  UC_ARM_REG_R2, UC_ARM_REG_R3,  UC_ARM_REG_R4,   UC_ARM_REG_R5,
    UC_ARM_REG_R6,  UC_ARM_REG_R7,  UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10,  UC_ARM_REG_R11,
    UC_ARM_REG_R12, UC_ARM_REG_SP,  UC_ARM_REG_LR, UC_ARM_REG_PC,  UC_ARM_REG_CPSR, UC_ARM_REG_SPSR,
};

void check(uc_err err, const char *what) {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
}

}  // namespace

Processor::Processor() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_ARM, &uc_), "cannot open an ARM engine");
    uc_err err = uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_TI925T);
    if (err != UC_ERR_OK) {
        uc_close(uc_);
        check(err, "no TI925T processor model");
    }
}

Processor::~Processor() {
    if (uc_) uc_close(uc_);
}

std::uint32_t Processor::raw(int ucreg) const {
    std::uint32_t v = 0;
    check(uc_reg_read(uc_, ucreg, &v), "register read");
    return v;
}
void Processor::set_raw(int ucreg, std::uint32_t v) { check(uc_reg_write(uc_, ucreg, &v), "register write"); }

std::uint32_t Processor::reg(Reg r) const { return raw(UC_REGS[r]); }
// (Writing the engine's PC also sets its state from bit 0: the state stays the CPSR's.)
void Processor::set_reg(Reg r, std::uint32_t v) {
    if (r == PC) v = (v & ~1u) | ((raw(UC_ARM_REG_CPSR) & CPSR_T) ? 1 : 0);
    set_raw(UC_REGS[r], v);
}

std::uint32_t Processor::banked(Mode m, Reg r) const {
    std::uint32_t old = raw(UC_ARM_REG_CPSR);
    auto *self = const_cast<Processor *>(this);
    self->set_raw(UC_ARM_REG_CPSR, (old & ~CPSR_MODE) | m);
    std::uint32_t v = raw(UC_REGS[r]);
    self->set_raw(UC_ARM_REG_CPSR, old);
    return v;
}

void Processor::set_banked(Mode m, Reg r, std::uint32_t v) {
    std::uint32_t old = raw(UC_ARM_REG_CPSR);
    set_raw(UC_ARM_REG_CPSR, (old & ~CPSR_MODE) | m);
    set_raw(UC_REGS[r], v);
    set_raw(UC_ARM_REG_CPSR, old);
}

bool Processor::read(std::uint32_t addr, void *dst, std::size_t len) const {
    return uc_mem_read(uc_, addr, dst, len) == UC_ERR_OK;
}
bool Processor::write(std::uint32_t addr, const void *src, std::size_t len) {
    return uc_mem_write(uc_, addr, src, len) == UC_ERR_OK;
}

void Processor::map_ram(std::uint32_t base, std::uint32_t size, void *host) {
    check(uc_mem_map_ptr(uc_, base, size, UC_PROT_ALL, host), "cannot map the board's memory");
}

void Processor::map_io(std::uint64_t base, std::uint64_t size, IoRead rd, IoWrite wr, void *user) {
    check(uc_mmio_map(uc_, base, size, rd, user, wr, user), "cannot map a register window");
}

void Processor::drop_code(std::uint64_t begin, std::uint64_t end) {
    check(uc_ctl_remove_cache(uc_, begin, end), "cannot drop translated code");
}

std::uint32_t Processor::cp15(unsigned crn) const {
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = crn;
    check(uc_reg_read(uc_, UC_ARM_REG_CP_REG, &r), "coprocessor 15 read");
    return static_cast<std::uint32_t>(r.val);
}

void Processor::set_cp15(unsigned crn, std::uint32_t v) {
    uc_arm_cp_reg r{};
    r.cp = 15;
    r.crn = crn;
    r.val = v;
    check(uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r), "coprocessor 15 write");
}

void Processor::flush_tlb() {
    uc_arm_cp_reg r{};  // c8, c7, 0: invalidate the whole TLB
    r.cp = 15;
    r.crn = 8;
    r.crm = 7;
    check(uc_reg_write(uc_, UC_ARM_REG_CP_REG, &r), "TLB invalidate");
}

std::size_t Processor::add_hook(int type, void *callback, void *user, std::uint64_t begin, std::uint64_t end) {
    uc_hook h;
    check(uc_hook_add(uc_, &h, type, callback, user, begin, end), "cannot add a hook");
    return h;
}
void Processor::remove_hook(std::size_t h) { check(uc_hook_del(uc_, h), "cannot remove a hook"); }

int Processor::start(std::uint32_t pc, std::uint64_t until) { return uc_emu_start(uc_, pc, until, 0, 0); }
void Processor::stop() { check(uc_emu_stop(uc_), "cannot stop"); }
const char *Processor::error_text(int err) { return uc_strerror(static_cast<uc_err>(err)); }

Processor::Context::Context(Processor &p) : p_(p) {
    check(uc_context_alloc(p_.uc_, &ctx_), "cannot allocate a context");
    uc_err err = uc_context_save(p_.uc_, ctx_);
    if (err != UC_ERR_OK) {
        uc_context_free(ctx_);
        check(err, "cannot save the registers");
    }
}
Processor::Context::~Context() { uc_context_free(ctx_); }
void Processor::Context::restore() { check(uc_context_restore(p_.uc_, ctx_), "cannot restore the registers"); }

}  // namespace vb
