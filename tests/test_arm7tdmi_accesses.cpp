// The data accesses predicted for an instruction before it runs (core/arm7tdmi/accesses.h), held
// against what the interpreter then does on the bus: every load and store form of ARM and
// Thumb code, block transfers with their odd cases, SWP, a failed condition, and the base
// written back.
#include <string>
#include <vector>

#include "core/arm7tdmi/accesses.h"
#include "test_arm7tdmi_host.h"

namespace arm7test {
namespace {

constexpr std::uint32_t PC = 0x100;
constexpr std::uint32_t BASE = DATA + 0x800;

class CpuRegisters final : public RegisterView {
public:
    explicit CpuRegisters(const Arm7tdmi &cpu) : cpu_(cpu) {}
    std::uint32_t reg(unsigned r) const override { return cpu_.reg(r); }
    std::uint32_t user_reg(unsigned r) const override { return cpu_.banked(Mode::Usr, r); }

private:
    const Arm7tdmi &cpu_;
};

struct Case {
    const char *what;
    std::uint32_t insn;
    bool thumb;
    std::uint32_t psr;   // mode and flags it runs with
    unsigned count;      // the accesses it makes
};

constexpr std::uint32_t SVC = 0x13, FIQ = 0x11, USR = 0x10, Z = PSR_Z, C = PSR_C;

const Case CASES[] = {
    {"str r0, [r1, #4]!", 0xe5a10004, false, SVC, 1},
    {"ldr r0, [r1], -r2, lsl #2", 0xe6110102, false, SVC, 1},
    {"strb r3, [r1, #1]", 0xe5c13001, false, SVC, 1},
    {"strh r3, [r1, #-2]", 0xe14130b2, false, SVC, 1},
    {"ldrsh r0, [r1, r2]", 0xe19100f2, false, SVC, 1},
    {"ldrh r0, [r1, #1] (odd)", 0xe1d100b1, false, SVC, 1},
    {"ldrsb r0, [r1, #-3]!", 0xe17100d3, false, SVC, 1},
    {"str pc, [r1]", 0xe581f000, false, SVC, 1},
    {"ldr r0, [r1, r2, rrx] (C set)", 0xe7910062, false, SVC | C, 1},
    {"ldr r0, [r1, r2, rrx] (C clear)", 0xe7910062, false, SVC, 1},
    {"ldrt r0, [r1], #4", 0xe4b10004, false, SVC, 1},
    {"strt r0, [r1], #-4", 0xe4210004, false, SVC, 1},
    {"str r0, [r1, #1] (unaligned)", 0xe5810001, false, SVC, 1},
    {"ldr r0, [pc, #-4]", 0xe51f0004, false, SVC, 1},
    {"strh r0, [r1, r2]!", 0xe1a100b2, false, SVC, 1},
    {"ldrh r0, [r1], #6", 0xe0d100b6, false, SVC, 1},
    {"str r0, [r1] in user mode", 0xe5810000, false, USR, 1},
    {"push {r0-r3, lr}", 0xe92d400f, false, SVC, 5},
    {"ldmia r1!, {r1, r2} (base loaded)", 0xe8b10006, false, SVC, 2},
    {"stmia r1!, {r0, r1} (base not first)", 0xe8a10003, false, SVC, 2},
    {"stmia r1!, {r1, r2} (base first)", 0xe8a10006, false, SVC, 2},
    {"stmib r1, {r0, r2, pc}", 0xe9818005, false, SVC, 3},
    {"ldmda r1!, {r0, r3}", 0xe8310009, false, SVC, 2},
    {"stmia r1, {} (empty: r15)", 0xe8810000, false, SVC, 1},
    {"stmdb r1!, {} (empty: r15, base by 64)", 0xe9210000, false, SVC, 1},
    {"stmia r1, {r8, r9, lr}^ in FIQ mode", 0xe8c14300, false, FIQ, 3},
    {"ldmia r1, {r8, r9}^ in FIQ mode", 0xe8d10300, false, FIQ, 2},
    {"stmia r1, {r8, lr} in FIQ mode", 0xe8814100, false, FIQ, 2},
    {"swp r0, r2, [r1]", 0xe1010092, false, SVC, 2},
    {"swpb r0, r2, [r1]", 0xe1410092, false, SVC, 2},
    {"strne r0, [r1] (Z set: fails)", 0x15810000, false, SVC | Z, 0},
    {"strne r0, [r1] (Z clear)", 0x15810000, false, SVC, 1},
    {"ldmeqia r1, {r0} (Z clear: fails)", 0x08910001, false, SVC, 0},
    {"ldrd (ARMv5: undefined)", 0xe1c100d0, false, SVC, 0},
    {"cmp r0, r1 (no access)", 0xe1500001, false, SVC, 0},
    {"thumb str r0, [r1, #4]", 0x6048, true, SVC, 1},
    {"thumb strb r0, [r1, r2]", 0x5488, true, SVC, 1},
    {"thumb strh r3, [r1, #6]", 0x80cb, true, SVC, 1},
    {"thumb ldrh r0, [r1, #2]", 0x8848, true, SVC, 1},
    {"thumb ldrsb r0, [r1, r2]", 0x5688, true, SVC, 1},
    {"thumb ldr r0, [pc, #8]", 0x4802, true, SVC, 1},
    {"thumb ldr r0, [sp, #8]", 0x9802, true, SVC, 1},
    {"thumb str r1, [sp, #4]", 0x9101, true, SVC, 1},
    {"thumb push {r0, r4, lr}", 0xb511, true, SVC, 3},
    {"thumb pop {r0, pc}", 0xbd01, true, SVC, 2},
    {"thumb ldmia r1!, {r1, r2}", 0xc906, true, SVC, 2},
    {"thumb stmia r2!, {r0, r1}", 0xc203, true, SVC, 2},
    {"thumb beq (no access)", 0xd0fe, true, SVC, 0},
};

// The accesses as the interpreter made them: every data access, seen by a watchpoint over the
// whole address space.
struct Seen {
    BusAccess a;
    std::uint32_t value;
};

class Arm7Accesses : public Arm7Host {
protected:
    Arm7Accesses() {
        static const Watchpoint all[] = {{0, 0xffffffffu, true, true}};
        cpu.set_watchpoints(all);
        cpu.set_watch_callback([this](const BusAccess &a, std::uint32_t v) {
            seen.push_back({a, v});
            return false;
        });
    }
    // Registers that tell every operand apart; bases and offsets into the data memory.
    void set_registers(std::uint32_t psr) {
        start(PC, psr | PSR_I | PSR_F);
        const std::uint32_t values[15] = {0x11223344, BASE, 0x10, 0xa5a5c3c3, BASE - 0x100, 5, 6, 7,
                                          0x80808080, 0x90909090, 10, 11, 12, BASE + 0x40, 0xe1e1e1e1};
        for (unsigned r = 0; r < 15; ++r) cpu.set_reg(r, values[r]);
        if ((psr & PSR_MODE) != USR) {  // (the user bank's r8..r14 differ from the mode's)
            for (unsigned r = 8; r < 15; ++r) cpu.set_banked(Mode::Usr, r, 0x0b000000 + r);
            cpu.set_banked(Mode::Usr, 13, BASE + 0x200);
        }
    }
    std::vector<Seen> seen;
};

TEST_F(Arm7Accesses, PredictedAsTheInterpreterMakesThem) {
    for (std::uint32_t w = 0; w < 0x1000; w += 4) put(DATA + 0x600 + w, {DATA + 0x700 + w});  // data that are data addresses
    for (const Case &c : CASES) {
        SCOPED_TRACE(c.what);
        if (c.thumb) put16(PC, {static_cast<std::uint16_t>(c.insn), 0x46c0});
        else put(PC, {c.insn, NOP});
        set_registers(c.psr | (c.thumb ? PSR_T : 0));
        const Decoded d = decode(c.insn, PC, c.thumb);
        const Accesses p = data_accesses(d, PC, cpu.cpsr(), CpuRegisters(cpu));
        const std::uint32_t mode = cpu.cpsr() & PSR_MODE;
        std::uint32_t before[15];
        for (unsigned r = 0; r < 15; ++r) before[r] = cpu.reg(r);
        seen.clear();
        cpu.step();
        if ((cpu.cpsr() & PSR_MODE) != mode) {
            ASSERT_EQ(cpu.pc(), 0x04u) << "only the undefined trap leaves the mode";
        }
        ASSERT_EQ(p.count, c.count);
        ASSERT_EQ(seen.size(), p.count);
        EXPECT_EQ(p.transfer, transfers_data(d));
        for (unsigned i = 0; i < p.count; ++i) {
            SCOPED_TRACE("access " + std::to_string(i));
            const DataAccess &x = p.at[i];
            EXPECT_EQ(x.addr, seen[i].a.addr);
            EXPECT_EQ(x.bytes, seen[i].a.bytes);
            EXPECT_EQ(x.write, seen[i].a.write);
            EXPECT_EQ(p.privileged, seen[i].a.privileged);
            if (x.write) {
                EXPECT_EQ(x.value, seen[i].value);
            }
        }
        // The base written back (unless a load then took the register); no other register changed
        // but those loaded.
        if ((cpu.cpsr() & PSR_MODE) != mode) continue;
        std::uint32_t loaded = 0;
        for (const DataAccess &x : p)
            if (!x.write) loaded |= 1u << x.reg;
        for (unsigned r = 0; r < 15; ++r) {
            if (loaded >> r & 1) continue;
            if (r == p.base) EXPECT_EQ(cpu.reg(r), p.base_value) << "the base r" << r;
            else EXPECT_EQ(cpu.reg(r), before[r]) << "r" << r;
        }
    }
}

// A data abort leaves the base written back, also where the list loads it.
TEST_F(Arm7Accesses, BaseWrittenBackWhereAnAbortLeavesIt) {
    put(PC, {0xe8b10006, NOP});  // ldmia r1!, {r1, r2}
    set_registers(SVC);
    cpu.set_reg(1, ABORTS);
    const Accesses p = data_accesses(decode(0xe8b10006, PC, false), PC, cpu.cpsr(), CpuRegisters(cpu));
    cpu.step();  // (the abort's entry: the registers of abort mode's view are the same r1)
    ASSERT_EQ(p.base, 1);
    EXPECT_EQ(p.base_value, ABORTS + 8);
    EXPECT_EQ(cpu.reg(1), p.base_value);
}

}  // namespace
}  // namespace arm7test
