// The processor: Unicorn's ARM engine (its TI925T model, ARMv4T) behind a small interface. Every
// call into the engine is checked; a failure throws std::runtime_error naming what failed (the
// board's hooks turn that into a halt with the message).
#pragma once
#include <cstddef>
#include <cstdint>

struct uc_struct;
struct uc_context;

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

// Whether a program status word's mode bits name one of the seven modes (the others are
// reserved: the processor is never in them).
inline constexpr bool valid_mode(std::uint32_t psr) {
    switch (psr & CPSR_MODE) {
    case MODE_USR: case MODE_FIQ: case MODE_IRQ: case MODE_SVC: case MODE_ABT: case MODE_UND: case MODE_SYS: return true;
    default: return false;
    }
}

class Processor {
public:
    Processor();
    ~Processor();
    Processor(const Processor &) = delete;
    Processor &operator=(const Processor &) = delete;

    uc_struct *engine() const { return uc_; }

    std::uint32_t reg(Reg r) const;
    // PC: bit 0 is ignored, the processor stays in the state its CPSR gives.
    void set_reg(Reg r, std::uint32_t v);
    // A register of another mode's bank: R8..R14 or SPSR (R8..R12 differ only in FIQ mode).
    std::uint32_t banked(Mode m, Reg r) const;
    void set_banked(Mode m, Reg r, std::uint32_t v);

    // Memory as the engine holds it; false when [addr, addr + len) is not all there.
    bool read(std::uint32_t addr, void *dst, std::size_t len) const;
    bool write(std::uint32_t addr, const void *src, std::size_t len);
    void map_ram(std::uint32_t base, std::uint32_t size);
    using IoRead = std::uint64_t (*)(uc_struct *, std::uint64_t off, unsigned size, void *user);
    using IoWrite = void (*)(uc_struct *, std::uint64_t off, unsigned size, std::uint64_t value, void *user);
    void map_io(std::uint64_t base, std::uint64_t size, IoRead rd, IoWrite wr, void *user);
    // Drops the translated code of [begin, end) (the engine translates again at the next run).
    void drop_code(std::uint64_t begin, std::uint64_t end);

    // Coprocessor 15 register `crn` (opc/crm 0), which the engine's TI925T has.
    std::uint32_t cp15(unsigned crn) const;
    void set_cp15(unsigned crn, std::uint32_t v);
    // Forgets every translation the engine's MMU has cached (after a change of the tables).
    void flush_tlb();

    // Hooks of the engine (int type: UC_HOOK_*); the handle is for remove_hook.
    std::size_t add_hook(int type, void *callback, void *user, std::uint64_t begin, std::uint64_t end);
    void remove_hook(std::size_t h);

    // Runs from `pc` (bit 0: Thumb) until `until` or a stop; the engine's error code (0: none).
    int start(std::uint32_t pc, std::uint64_t until);
    void stop();
    static const char *error_text(int err);

    // All registers of every mode, saved and put back (call()).
    class Context {
    public:
        explicit Context(Processor &p);
        ~Context();
        Context(const Context &) = delete;
        Context &operator=(const Context &) = delete;
        void restore();

    private:
        Processor &p_;
        uc_context *ctx_ = nullptr;
    };

private:
    std::uint32_t raw(int ucreg) const;
    void set_raw(int ucreg, std::uint32_t v);
    uc_struct *uc_ = nullptr;
};

}  // namespace vb
