// The processor as the core sees it, whichever engine runs it: the registers of every mode, and
// telling it that code changed. Two engines stand behind it (CoreOptions::cpu):
//   arm7tdmi  our own interpreter of the ARM7TDMI (core/arm7tdmi/), every instruction and bus
//             access at its own cycle;
//   unicorn   Unicorn's TI925T (core/processor.h), translated blocks costed per block (a second
//             opinion).
// Both run on the same bytes: the core owns the board's memory as host buffers (core/memory.h).
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/arm7tdmi/accesses.h"

namespace vb {

// Processor modes (CPSR bits 4:0).
enum Mode : unsigned {
    MODE_USR = 0x10, MODE_FIQ = 0x11, MODE_IRQ = 0x12, MODE_SVC = 0x13,
    MODE_ABT = 0x17, MODE_UND = 0x1b, MODE_SYS = 0x1f
};

// Registers of the current mode: R0..R15 (R13 = SP, R14 = LR, R15 = PC), CPSR, SPSR.
enum Reg : unsigned { R0 = 0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12, SP, LR, PC, CPSR, SPSR };

// Bits of the CPSR.
inline constexpr std::uint32_t CPSR_MODE = 0x1f;        // M4..M0
inline constexpr std::uint32_t CPSR_T = 1u << 5;        // Thumb state
inline constexpr std::uint32_t CPSR_F = 1u << 6;        // FIQ disabled
inline constexpr std::uint32_t CPSR_I = 1u << 7;        // IRQ disabled
inline constexpr std::uint32_t CPSR_C = 1u << 29;       // carry
// After reset: supervisor mode, IRQ and FIQ disabled, ARM state.
inline constexpr std::uint32_t CPSR_RESET = MODE_SVC | CPSR_I | CPSR_F;

// A CPSR mode field that names one of the seven modes.
bool valid_mode(std::uint32_t cpsr);

// Which engine runs the processor.
enum class CpuKind { Arm7tdmi, Unicorn };
const char *cpu_name(CpuKind k);                        // "arm7tdmi", "unicorn"
std::optional<CpuKind> cpu_from_name(const std::string &name);

// Every register of every mode, in the core's own form (the same for both engines: a state
// file or a debugger sees no difference).
struct CpuRegisters {
    // The banks of SP, LR and SPSR: user and system share one; FIQ also banks R8..R12.
    enum Bank : unsigned { USR, FIQ, IRQ, SVC, ABT, UND, BANKS };
    static Bank bank_of(unsigned mode);
    std::uint32_t r[8] = {};                  // R0..R7, shared
    std::uint32_t r8_12[2][5] = {};           // R8..R12: [0] every mode but FIQ, [1] FIQ
    std::uint32_t sp[BANKS] = {}, lr[BANKS] = {};
    std::uint32_t spsr[BANKS] = {};           // (USR: none, kept 0)
    std::uint32_t pc = 0, cpsr = CPSR_RESET;
    bool operator==(const CpuRegisters &) const = default;

    // The register `r` as a program in mode `mode` sees it (PC: the instruction's address).
    std::uint32_t get(unsigned mode, Reg r) const;
    void set(unsigned mode, Reg r, std::uint32_t v);
};

class Cpu {
public:
    virtual ~Cpu() = default;
    virtual CpuKind kind() const = 0;

    // Read and change only while the processor does not run.
    virtual std::uint32_t reg(Reg r) const = 0;
    // PC: bit 0 is ignored, the processor stays in the state its CPSR gives. CPSR: the register
    // bank follows the new mode.
    virtual void set_reg(Reg r, std::uint32_t v) = 0;
    // A register of another mode's bank: R8..R14 or SPSR (R8..R12 differ only in FIQ mode).
    virtual std::uint32_t banked(Mode m, Reg r) const = 0;
    virtual void set_banked(Mode m, Reg r, std::uint32_t v) = 0;
    // All of them at once (through banked()).
    CpuRegisters registers() const;
    void set_registers(const CpuRegisters &regs);

    // The host wrote [addr, addr + len): code decoded or translated from there is dropped.
    virtual void invalidate(std::uint32_t addr, std::uint64_t len) = 0;
};

// The processor's registers as an instruction reads them, each asked of the engine once (while
// the processor does not run).
class CpuRegisterView final : public arm7::RegisterView {
public:
    explicit CpuRegisterView(const Cpu &cpu) : cpu_(cpu) {}
    std::uint32_t reg(unsigned r) const override;
    std::uint32_t user_reg(unsigned r) const override;

private:
    const Cpu &cpu_;
    mutable std::uint32_t have_ = 0, v_[16] = {};
};

// The data accesses the instruction `d` at `pc` makes with the processor's registers and flags
// as they are now (core/arm7tdmi/accesses.h).
arm7::Accesses accesses_now(const Cpu &cpu, const arm7::Decoded &d, std::uint32_t pc);

}  // namespace vb
