// How the host drives and watches the interpreter: the run's limit and stops, the cycle count
// a slow-path access sees, breakpoints, watchpoints, the stack pointer's and the flow's
// observers, instruction injection and the saved state.
#include "test_arm7tdmi_host.h"

namespace arm7test {
namespace {

// A loop: ldr r0, [r1]; add r2, r2, #1; str r2, [r3]; b back (r1: a device, r3: data).
class Arm7Run : public Arm7Host {
protected:
    void SetUp() override {
        put(0x100, {0xe5910000, 0xe2822001, 0xe5832000, 0xeafffffb});
        start(0x100, 0x13);
        cpu.set_reg(1, DEV);
        cpu.set_reg(3, DATA + 0x20);
    }
};

TEST_F(Arm7Run, SlowAccessesSeeTheCycleTheyHappenAt) {
    cpu.run(100);
    ASSERT_GE(bus.log.size(), 3u);
    // The first fetch N 3, then the read. A pass: ldr 1 + 7 + 1, add 1, str 1 + 6, b (N after
    // the store) 3 + 3 + 1 = 24; the read comes one S fetch into it.
    EXPECT_EQ(bus.log[0].cycle, 3u);
    EXPECT_EQ(bus.log[1].cycle, 3u + 7 + 1 + 1 + 7 + 7 + 1);
    EXPECT_EQ(bus.log[2].cycle - bus.log[1].cycle, 24u);
}

TEST_F(Arm7Run, LimitIsCheckedAtInstructionBoundaries) {
    EXPECT_EQ(cpu.run(4), StopReason::Limit);
    EXPECT_EQ(cpu.cycles(), 3u + 7 + 1);  // the load that crossed 4 completes
    EXPECT_EQ(cpu.pc(), 0x104u);
    EXPECT_EQ(cpu.run(4), StopReason::Limit);  // already there: nothing runs
    EXPECT_EQ(cpu.pc(), 0x104u);
    cpu.set_limit(4);
    EXPECT_EQ(cpu.step(), StopReason::Step);  // one instruction whatever the limit, which stays
    EXPECT_EQ(cpu.limit(), 4u);
    cpu.add_breakpoint(0x100);
    EXPECT_EQ(cpu.run(1ull << 60), StopReason::Breakpoint);  // a limit beyond the counter: none
}

TEST_F(Arm7Run, HostLowersTheLimitOrStopsFromACallback) {
    bus.on_access = [&](const BusAccess &) { cpu.set_limit(cpu.cycles()); };
    EXPECT_EQ(cpu.run(1000), StopReason::Limit);
    EXPECT_EQ(cpu.pc(), 0x104u);  // after the instruction that made the access
    bus.on_access = [&](const BusAccess &) { cpu.request_stop(); };
    EXPECT_EQ(cpu.run(1000), StopReason::Requested);
    EXPECT_EQ(cpu.pc(), 0x104u);
    EXPECT_EQ(bus.log.size(), 2u);
}

TEST_F(Arm7Run, BreakpointStopsBeforeAndResumesPastIt) {
    cpu.add_breakpoint(0x108);
    EXPECT_EQ(cpu.run(1000), StopReason::Breakpoint);
    EXPECT_EQ(cpu.pc(), 0x108u);
    EXPECT_EQ(cpu.reg(2), 1u);
    EXPECT_EQ(cpu.run(1000), StopReason::Breakpoint);  // standing at it: it stops again at once
    EXPECT_EQ(cpu.reg(2), 1u);
    cpu.skip_breakpoint_once(0x108);                  // the host has dealt with it
    EXPECT_EQ(cpu.run(1000), StopReason::Breakpoint);  // once round the loop
    EXPECT_EQ(cpu.pc(), 0x108u);
    EXPECT_EQ(cpu.reg(2), 2u);
    cpu.remove_breakpoint(0x108);
    EXPECT_EQ(cpu.run(1000), StopReason::Limit);
    EXPECT_EQ(cpu.step(), StopReason::Step);
}

TEST_F(Arm7Run, WatchpointsStopAfterTheAccess) {
    const Watchpoint w[] = {{DATA + 0x20, DATA + 0x24, false, true}, {DEV, DEV + 4, false, false}};
    cpu.set_watchpoints(w);
    std::vector<std::uint32_t> values;
    cpu.set_watch_callback([&](const BusAccess &a, std::uint32_t v) {
        EXPECT_TRUE(a.write);
        values.push_back(v);
        return values.size() == 3;
    });
    EXPECT_EQ(cpu.run(100000), StopReason::Watchpoint);
    EXPECT_EQ(values, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(cpu.pc(), 0x10cu);
    EXPECT_EQ(word(DATA + 0x20), 3u);
}

TEST_F(Arm7Host, StackPointerObserverSeesEveryWrite) {
    put(0x100, {0xe92d4000, 0xe24dd010, 0xe8bd4000});  // push {lr}; sub sp, sp, #16; pop {lr}
    start(0x100, 0x12);
    cpu.set_reg(13, DATA + 0x100);
    std::vector<std::pair<Mode, std::uint32_t>> sp;
    cpu.set_sp_callback([&](Mode m, std::uint32_t v) { sp.emplace_back(m, v); });
    for (int i = 0; i < 3; ++i) cpu.step();
    ASSERT_EQ(sp.size(), 3u);
    EXPECT_EQ(sp[0].first, Mode::Irq);
    EXPECT_EQ(sp[0].second, DATA + 0xfc);
    EXPECT_EQ(sp[1].second, DATA + 0xec);
    EXPECT_EQ(sp[2].second, DATA + 0xf0);
}

class Capture : public DataCapture {
public:
    std::uint32_t load(const BusAccess &a) override {
        loads.push_back(a.addr);
        return 0x5a5a;
    }
    void store(const BusAccess &a, std::uint32_t v) override { stores.emplace_back(a.addr, v); }
    std::vector<std::uint32_t> loads;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> stores;
};

TEST_F(Arm7Host, InjectedInstructionsRunWithoutAFetch) {
    start(0x200);
    cpu.set_reg(0, 0x1234);
    cpu.set_reg(1, DATA);
    Capture cap;
    // debug speed: the store's data to the capture, not to memory, and no time
    InjectResult r = cpu.inject(0xe5810000, false, &cap);  // str r0, [r1]
    EXPECT_FALSE(r.aborted);
    EXPECT_EQ(r.cycles, 0u);
    EXPECT_EQ(cpu.cycles(), 0u);
    ASSERT_EQ(cap.stores.size(), 1u);
    EXPECT_EQ(cap.stores[0], std::make_pair(DATA, 0x1234u));
    EXPECT_EQ(word(DATA), 0u);
    r = cpu.inject(0x6808, true, &cap);  // Thumb ldr r0, [r1]
    EXPECT_EQ(cpu.reg(0), 0x5a5au);
    EXPECT_FALSE(cpu.thumb());
    // system speed: the bus, at its cost; a PC write moves pc
    put(DATA, {0x300});
    r = cpu.inject(0xe591f000, false, nullptr);  // ldr pc, [r1]
    EXPECT_TRUE(r.wrote_pc);
    EXPECT_EQ(cpu.pc(), 0x300u);
    EXPECT_EQ(r.cycles, 5 + 1 + 3 + 1u);
    cpu.set_reg(1, ABORTS);
    EXPECT_TRUE(cpu.inject(0xe5910000, false, nullptr).aborted);
    EXPECT_EQ(mode(), 0x13u);  // no exception taken
}

TEST_F(Arm7Run, SavedStateRunsOnTheSame) {
    cpu.set_banked(Mode::Fiq, 8, 0x88);
    cpu.set_spsr(Mode::Abt, 0x1f);
    cpu.set_irq(true);
    cpu.run(57);
    const State s = cpu.save();
    const std::vector<std::uint8_t> mem = data;
    cpu.run(400);
    const State after = cpu.save();
    std::copy(mem.begin(), mem.end(), data.begin());
    // a second interpreter from the saved state gets there too
    Arm7tdmi other(bus, &timing);
    other.map_memory(CODE, 0x10000, code.data(), 0x10000, true);
    other.map_memory(DATA, 0x10000, data.data(), 0x10000, true);
    other.load(s);
    other.run(400);
    const State again = other.save();
    auto same = [](const State &a, const State &b) {
        return std::equal(a.r, a.r + 16, b.r) && a.cpsr == b.cpsr && std::equal(a.fiq_r8_14, a.fiq_r8_14 + 7, b.fiq_r8_14) &&
               std::equal(a.usr_r8_14, a.usr_r8_14 + 7, b.usr_r8_14) && a.irq_r13_14[0] == b.irq_r13_14[0] &&
               a.irq_r13_14[1] == b.irq_r13_14[1] && a.spsr_irq == b.spsr_irq && a.cycles == b.cycles &&
               a.cycle_frac == b.cycle_frac && a.instructions == b.instructions && a.next_fetch_n == b.next_fetch_n;
    };
    EXPECT_TRUE(same(after, again));
    EXPECT_GT(after.instructions, s.instructions);
    EXPECT_EQ(other.banked(Mode::Fiq, 8), 0x88u);
    EXPECT_EQ(other.spsr(Mode::Abt), 0x1fu);
    EXPECT_EQ(other.cycles(), cpu.cycles());
}

}  // namespace
}  // namespace arm7test
