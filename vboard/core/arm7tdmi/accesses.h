// The data accesses an instruction makes, from its decoding (arm7::decode) and the registers and
// flags it will run with: what the ARM7TDMI puts on the bus when it executes it, in the order it
// does. For the readers of code that must know an access before it happens or after it went
// wrong: GDB's and EmbeddedICE's watchpoints (a stop before the instruction), the Unicorn
// engine's register-access attribution, its unaligned and flash fix-ups, a data abort's base
// update.
//
// As the interpreter executes them (core/arm7tdmi/arm7tdmi.h): a failed condition makes no
// access. LDR/STR/LDRB/STRB/LDRH/STRH/LDRSB/LDRSH (LDRT/STRT unprivileged) one access, the
// address as the core drives it (the bus takes the aligned unit); SWP/SWPB a locked read, then
// a write, at Rn; LDM/STM and Thumb PUSH/POP/LDMIA/STMIA one word per register of the list,
// lowest register at the lowest address, from the lowest address up (an empty list transfers r15
// and moves the base by 64); ARMv4T has no LDRD/STRD (they decode as undefined: no access). A
// stored r15 is the instruction's address + 12; STM with its base in the list stores the old
// base when it is the first register, the written-back one otherwise; STM^ and LDM^ without r15
// transfer the user bank. The base written back is given even where the loaded value then takes
// the register (an LDM of its base), since an abort leaves the written-back one.
#pragma once
#include <cstdint>

#include "core/arm7tdmi/arm7tdmi.h"

namespace vb::arm7 {

// The registers the instruction reads. r15 is not asked (it is the instruction's address + 8,
// + 4 in Thumb state).
class RegisterView {
public:
    virtual std::uint32_t reg(unsigned r) const = 0;  // r0..r14 of the current mode
    // r8..r14 of the user bank (asked in a privileged mode only, for STM^ and LDM^)
    virtual std::uint32_t user_reg(unsigned r) const = 0;

protected:
    ~RegisterView() = default;
};

struct DataAccess {
    std::uint32_t addr;    // as the core drives it
    std::uint8_t bytes;    // 1, 2 or 4
    bool write;
    std::uint8_t reg;      // the register loaded or stored
    std::uint32_t value;   // a write's data: the register's value in the access's width
    // The first byte of memory it touches (the bus ignores the address bits below the width).
    std::uint32_t aligned() const { return addr & ~(bytes - 1u); }
};

struct Accesses {
    bool transfer = false;    // a load, store, swap or block transfer
    bool passed = false;      // its condition passes (else: no access, no write-back)
    bool privileged = false;  // nTRANS: not user mode, nor LDRT/STRT
    std::uint8_t count = 0;
    DataAccess at[16] = {};
    std::uint8_t base = NO_REG;  // the base register written back, or NO_REG
    std::uint32_t base_value = 0;
    const DataAccess *begin() const { return at; }
    const DataAccess *end() const { return at + count; }
};

// `d` decoded at `pc`, run with `cpsr` (its flags and mode) and the registers `regs`.
Accesses data_accesses(const Decoded &d, std::uint32_t pc, std::uint32_t cpsr, const RegisterView &regs);

// Whether `d` is a load, store, swap or block transfer (one that data_accesses describes).
constexpr bool transfers_data(const Decoded &d) {
    return d.op == Op::Load || d.op == Op::Store || d.op == Op::Swap || d.op == Op::LoadMultiple ||
           d.op == Op::StoreMultiple;
}

}  // namespace vb::arm7
