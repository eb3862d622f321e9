// Our own ARM7TDMI (core/arm7tdmi/arm7tdmi.h) behind the core's Cpu interface: the registers in
// the core's terms, and the board's memories mapped into it (flash and RAM served from the
// core's host buffers; everything else, the internal memory included, through the bus).
#pragma once
#include <cstdint>

#include "core/arm7tdmi/arm7tdmi.h"
#include "core/cpu.h"
#include "core/memory.h"

namespace vb {

class Arm7Cpu final : public Cpu {
public:
    explicit Arm7Cpu(arm7::Bus &bus);

    arm7::Arm7tdmi &core() { return core_; }
    const arm7::Arm7tdmi &core() const { return core_; }

    // Flash (read-only: a store goes to the bus) and RAM served from host memory.
    void map(const Memory::Region &r, bool writable);

    // ---- Cpu ----
    CpuKind kind() const override { return CpuKind::Arm7tdmi; }
    std::uint32_t reg(Reg r) const override;
    void set_reg(Reg r, std::uint32_t v) override;
    std::uint32_t banked(Mode m, Reg r) const override;
    void set_banked(Mode m, Reg r, std::uint32_t v) override;
    void invalidate(std::uint32_t addr, std::uint64_t len) override;

private:
    arm7::Arm7tdmi core_;
};

}  // namespace vb
