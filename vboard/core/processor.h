// The Unicorn engine behind the Cpu interface (core/cpu.h): Unicorn's ARM engine (its TI925T model, ARMv4T) behind a small interface. Every
// call into the engine is checked; a failure throws std::runtime_error naming what failed (the
// board's hooks turn that into a halt with the message). Unicorn's library is loaded when the
// first engine is made: without it, that throws LibraryMissing (core/shared_library.h).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/cpu.h"

struct uc_struct;
struct uc_context;

namespace vb {

class Processor final : public Cpu {
public:
    Processor();
    ~Processor();
    Processor(const Processor &) = delete;
    Processor &operator=(const Processor &) = delete;

    uc_struct *engine() const { return uc_; }

    // ---- Cpu ----
    CpuKind kind() const override { return CpuKind::Unicorn; }
    std::uint32_t reg(Reg r) const override;
    void set_reg(Reg r, std::uint32_t v) override;
    std::uint32_t banked(Mode m, Reg r) const override;
    void set_banked(Mode m, Reg r, std::uint32_t v) override;
    void invalidate(std::uint32_t addr, std::uint64_t len) override { drop_code(addr, std::uint64_t(addr) + len); }

    // Memory as the engine holds it; false when [addr, addr + len) is not all there.
    bool read(std::uint32_t addr, void *dst, std::size_t len) const;
    bool write(std::uint32_t addr, const void *src, std::size_t len);
    // The engine's memory at [base, base + size) is the host's `host` (a multiple of 4 KB).
    void map_ram(std::uint32_t base, std::uint32_t size, void *host);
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
