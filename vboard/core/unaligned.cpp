// Unaligned accesses to memory as the ARM7TDMI makes them (see core/core.h).
//
// The emulator (Unicorn 2.0.1) takes the address of a word or halfword access as it is: a word
// load from base + 1 gives bytes 1 to 4 and a word store writes them, and its processor's
// alignment check (the A bit of coprocessor 15) is not honoured, so there is no fault to take.
// The ARM7TDMI's bus ignores the low address bits: a word load reads the aligned word and
// rotates it right by 8 bits per byte of misalignment (LDM does not rotate), a halfword load
// reads the aligned halfword, a store writes the aligned word or halfword. The board watches
// every load and store of the processor in flash and RAM: before an unaligned load the bytes it
// will read are given the ARM7TDMI's value, before an unaligned store the bytes it will leave
// are noted; either is put right before the processor's next memory access or block, or at the
// end of the run.
#include <unicorn/unicorn.h>

#include <bit>
#include <cstring>

#include "core/core.h"
#include "core/guarded.h"

namespace vb {

namespace {

constexpr std::uint32_t PAGE = 0x1000;

void cb_ram_read(uc_engine *, uc_mem_type, std::uint64_t addr, int size, std::int64_t, void *u) {
    auto *c = static_cast<Core *>(u);
    guarded(c, [&] { c->hook_ram_read(static_cast<std::uint32_t>(addr), static_cast<unsigned>(size)); });
}
void cb_ram_write(uc_engine *, uc_mem_type, std::uint64_t addr, int size, std::int64_t value, void *u) {
    auto *c = static_cast<Core *>(u);
    guarded(c, [&] {
        c->hook_ram_write(static_cast<std::uint32_t>(addr), static_cast<unsigned>(size),
                          static_cast<std::uint32_t>(value));
    });
}

}  // namespace

void Core::watch_ram() {
    if (opt_.unaligned_as_arm7tdmi) {
        uc_->add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void *>(cb_ram_read), this, map_.flash_base,
                      std::uint64_t(map_.flash_base) + map_.flash_size - 1);
        uc_->add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void *>(cb_ram_read), this, map_.ram_base,
                      std::uint64_t(map_.ram_base) + map_.ram_size - 1);
    }
    if (opt_.unaligned_as_arm7tdmi && map_.iram_size) {
        // the internal memory: no stack lives there, so its write hook serves unaligned stores only
        uc_->add_hook(UC_HOOK_MEM_READ, reinterpret_cast<void *>(cb_ram_read), this, map_.iram_base,
                      std::uint64_t(map_.iram_base) + map_.iram_size - 1);
        uc_->add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(cb_ram_write), this, map_.iram_base,
                      std::uint64_t(map_.iram_base) + map_.iram_size - 1);
    }
    if (opt_.unaligned_as_arm7tdmi || write_watch_) {
        ram_write_hook_ = uc_->add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(cb_ram_write), this, map_.ram_base,
                                        std::uint64_t(map_.ram_base) + map_.ram_size - 1);
        ram_write_hooked_ = true;
    }
}

void Core::watch_writes(std::uint32_t begin, std::uint32_t end, std::function<void(std::uint32_t, unsigned)> fn) {
    if (in_run_) throw std::logic_error("Core::watch_writes: inside a run");
    write_watch_ = end > begin ? std::move(fn) : nullptr;
    watch_begin_ = begin;
    watch_end_ = end;
    if (arm_) {  // (the interpreter compares each store with the range)
        arm7::Arm7tdmi &a = arm_->core();
        if (write_watch_) {
            const arm7::Watchpoint w{begin, end, false, true};
            a.set_watchpoints({&w, 1});
            a.set_watch_callback([this](const arm7::BusAccess &x, std::uint32_t) {
                write_watch_(x.addr, x.bytes);
                return false;
            });
        } else {
            a.set_watchpoints({});
            a.set_watch_callback({});
        }
        return;
    }
    if (write_watch_ && !ram_write_hooked_) {
        ram_write_hook_ = uc_->add_hook(UC_HOOK_MEM_WRITE, reinterpret_cast<void *>(cb_ram_write), this, map_.ram_base,
                                        std::uint64_t(map_.ram_base) + map_.ram_size - 1);
        ram_write_hooked_ = true;
    } else if (!write_watch_ && ram_write_hooked_ && !opt_.unaligned_as_arm7tdmi) {
        uc_->remove_hook(ram_write_hook_);
        ram_write_hooked_ = false;
    }
}

void Core::hook_ram_read(std::uint32_t addr, unsigned size) {
    if (ram_fix_.pending) {
        // (an access across a page is made again in aligned parts: those belong to it)
        if (ram_fix_.crossing && ram_fix_.load && (addr & (size - 1)) == 0 && addr < ram_fix_.addr + ram_fix_.size &&
            addr + size > ram_fix_.addr)
            return;
        settle_ram();
    }
    if (!opt_.unaligned_as_arm7tdmi || size < 2 || !(addr & (size - 1))) return;
    const std::uint32_t a0 = addr & ~(size - 1);
    std::uint32_t v = 0, before = 0;
    if (!mem_.read(a0, &v, size) || !mem_.read(addr, &before, size)) return;
    if (size == 4 && !multiple_transfer(addr, false)) v = std::rotr(v, static_cast<int>(8 * (addr & 3)));
    ram_fix_ = RamFix{true, true, (addr & (PAGE - 1)) + size > PAGE, addr, size, addr, size, {}};
    std::memcpy(ram_fix_.bytes, &before, size);
    mem_.write(addr, &v, size);
}

void Core::hook_ram_write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    if (ram_fix_.pending) {
        bool part = ram_fix_.crossing && !ram_fix_.load && size == 1 && addr >= ram_fix_.addr &&
                    addr < ram_fix_.addr + ram_fix_.size;
        if (!part) settle_ram();
    }
    if (write_watch_ && addr >= watch_begin_ && addr < watch_end_) write_watch_(addr, size);
    if (!opt_.unaligned_as_arm7tdmi || size < 2 || !(addr & (size - 1)) || ram_fix_.pending) return;
    // After the store: the value at the aligned address, the bytes past it as they were.
    const std::uint32_t a0 = addr & ~(size - 1);
    const unsigned n = (addr - a0) + size;
    ram_fix_ = RamFix{true, false, (addr & (PAGE - 1)) + size > PAGE, addr, size, a0, n, {}};
    std::memcpy(ram_fix_.bytes, &value, size);
    if (!mem_.read(a0 + size, ram_fix_.bytes + size, n - size)) ram_fix_.pending = false;
}

void Core::settle_ram() {
    ram_fix_.pending = false;
    mem_.write(ram_fix_.at, ram_fix_.bytes, ram_fix_.n);
}

// LDM or STM (their addresses ignore bits 1:0, without rotation) rather than LDR or STR.
bool Core::multiple_transfer(std::uint32_t addr, bool write) {
    if (!in_run_ || (cpu_.reg(CPSR) & CPSR_T)) return false;
    access_.locate(addr, write, clock_.block_start(), clock_.block_code());
    const arm7::Op op = access_.insn().op;
    return op == arm7::Op::LoadMultiple || op == arm7::Op::StoreMultiple;
}

}  // namespace vb
