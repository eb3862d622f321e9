// Software delay loops (a volatile counter counted down in memory) and polling loops (a value
// read until it changes): the interpreter may run their middle iterations at once. Each case
// runs the same program twice, skipping on and off, and the two runs must agree in everything:
// every stop, the registers of every mode, the cycles and their fraction, the instruction count,
// memory and every bus access with its cycle (but the reads of a register the bus calls steady,
// which a skipped iteration leaves out).
#include "test_arm7tdmi_host.h"

#include <string>

namespace arm7test {
namespace {

constexpr std::uint32_t LOOP = 0x100;  // the program: str r0, [sp, #4], then the delay loop
constexpr std::uint32_t COUNTER = DATA + 0x204;

// A host of its own per run (the fixture's members, reachable from the test).
struct Side : Arm7Host {
    void TestBody() override {}
    using Arm7Host::bus;
    using Arm7Host::cpu;
    using Arm7Host::data;
    using Arm7Host::put;
    using Arm7Host::start;
    using Arm7Host::timing;
    using Arm7Host::word;
    bool left = false;  // the loop's exit ran
    std::vector<std::string> seen;  // what observers were told
};

struct Delay {
    std::string name;
    std::uint32_t count = 1000;
    std::uint32_t base = DATA + 0x200;   // the counter's base register's value
    std::uint32_t ldr = 0xe59d3004;      // ldr r3, [sp, #4] (the loop's two loads)
    std::uint32_t str = 0xe58d3004;      // str r3, [sp, #4]
    std::uint32_t sub = 0xe2433001;      // sub r3, r3, #1
    std::uint32_t cmp = 0xe3530000;      // cmp r3, #0
    std::uint32_t base_reg = 13;
    std::uint32_t psr = 0x13 | PSR_I | PSR_F;
    std::uint32_t stolen = 0;
    std::uint64_t chunk = 0;             // run() limits this far apart (0: one run)
    std::function<void(Side &, std::uint64_t run)> between;  // between runs (run: its number)
    std::function<void(Side &)> setup;
    std::vector<std::uint32_t> code;     // another loop than the delay, at LOOP + 4
    std::function<bool(std::uint32_t, unsigned)> steady;  // the registers the bus calls steady
    bool skips = false;                  // a case where reads of a steady register are left out
};

struct Trace {
    std::vector<std::string> stops;  // each run's reason and the whole state after it
    std::vector<std::uint8_t> data;
    std::vector<std::string> bus, seen;
    bool left = false;
    std::size_t steady_reads = 0;
};

std::string dump(const State &s, StopReason why) {
    std::string o = "stop " + std::to_string(static_cast<int>(why));
    const auto put = [&](std::uint64_t v) { o += ' ' + std::to_string(v); };
    for (std::uint32_t v : s.r) put(v);
    put(s.cpsr);
    for (std::uint32_t v : s.usr_r8_14) put(v);
    for (std::uint32_t v : s.fiq_r8_14) put(v);
    for (const auto *b : {s.irq_r13_14, s.svc_r13_14, s.abt_r13_14, s.und_r13_14}) put(b[0]), put(b[1]);
    for (std::uint32_t v : {s.spsr_fiq, s.spsr_irq, s.spsr_svc, s.spsr_abt, s.spsr_und}) put(v);
    put(s.cycles), put(s.cycle_frac), put(s.instructions);
    put(s.irq_line), put(s.fiq_line), put(s.irq_seen_at), put(s.fiq_seen_at), put(s.irq_seen_frac),
        put(s.fiq_seen_frac), put(s.next_fetch_n);
    return o;
}

// The IRQ handler tells the device (a store to DEV + 0x10, which drops the request) and returns;
// the loop's exit stores to DEV + 0x14, which ends the run.
constexpr std::uint32_t IRQ_ACK = DEV + 0x10, LEFT = DEV + 0x14;

Trace drive(const Delay &c, bool skip) {
    Side h;
    h.cpu.set_fast_forward(skip);
    h.timing.stolen = c.stolen;
    h.put(0x18, {0xe5860000, 0xe25ef004});  // str r0, [r6]; subs pc, lr, #4
    const std::uint32_t rb = c.base_reg << 16;
    const std::uint32_t ldr = (c.ldr & ~0xf0000u) | rb, str = (c.str & ~0xf0000u) | rb;
    if (c.code.empty()) {
        h.put(LOOP, {(str & ~0xf000u) /* str r0, [rb, #off] */, ldr, c.sub, str, ldr, c.cmp, 0x1afffff9,
                     0xe5864004 /* str r4, [r6, #4] */, 0xeafffffe /* b . */});
    } else {
        h.put(LOOP, {NOP});
        std::uint32_t at = LOOP + 4;
        for (std::uint32_t w : c.code) h.put(at, {w}), at += 4;
        h.put(at, {0xe5864004 /* str r4, [r6, #4] */, 0xeafffffe /* b . */});
    }
    h.start(LOOP, c.psr);
    h.cpu.set_reg(c.base_reg, c.base);
    h.cpu.set_reg(0, c.count);
    h.cpu.set_reg(6, IRQ_ACK);
    h.bus.on_access = [&h](const BusAccess &a) {
        if (a.write && a.addr == IRQ_ACK) h.cpu.set_irq(false);
        if (a.write && a.addr == LEFT) h.left = true, h.cpu.request_stop();
    };
    h.bus.steady_at = c.steady;
    if (c.setup) c.setup(h);
    Trace t;
    // until the loop is left, or a bound on the stops
    for (std::uint64_t n = 0; !h.left && n < 20000; ++n) {
        if (c.between) c.between(h, n);
        const StopReason why = h.cpu.run(c.chunk ? h.cpu.cycles() + c.chunk : h.cpu.cycles() + (1ull << 40));
        t.stops.push_back(dump(h.cpu.save(), why));
        if (why == StopReason::Breakpoint) h.cpu.skip_breakpoint_once(h.cpu.pc());
    }
    t.data = h.data;
    t.left = h.left;
    t.seen = h.seen;
    for (const BusRecord &r : h.bus.log)
        if (!r.a.write && h.bus.steady(r.a.addr, r.a.bytes)) ++t.steady_reads;
        else t.bus.push_back(std::to_string(r.a.addr) + (r.a.write ? " w " : " r ") + std::to_string(r.value) + " @" +
                        std::to_string(r.cycle));
    return t;
}

void PrintTo(const Delay &d, std::ostream *os) { *os << d.name; }

class Arm7Delays : public ::testing::TestWithParam<Delay> {};

TEST_P(Arm7Delays, SkippingLeavesWhatRunningEveryIterationLeaves) {
    const Trace on = drive(GetParam(), true), off = drive(GetParam(), false);
    EXPECT_TRUE(off.left);
    EXPECT_EQ(on.stops, off.stops);
    EXPECT_TRUE(on.data == off.data);
    EXPECT_EQ(on.bus, off.bus);
    EXPECT_EQ(on.seen, off.seen);
    if (GetParam().skips) {
        EXPECT_LT(on.steady_reads, off.steady_reads / 10) << "the reads were left out";
    }
}

Delay with(std::string name, std::function<void(Delay &)> f) {
    Delay d;
    d.name = std::move(name);
    f(d);
    return d;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, Arm7Delays,
    ::testing::Values(
        with("OneRun", [](Delay &) {}),
        with("CountOne", [](Delay &d) { d.count = 1; }),
        with("CountTwo", [](Delay &d) { d.count = 2; }),
        with("CountThree", [](Delay &d) { d.count = 3; }),
        with("Long", [](Delay &d) { d.count = 300000; }),
        // the limit falls inside the loop again and again, at every phase of an iteration
        with("LimitsInside", [](Delay &d) { d.count = 5000, d.chunk = 997; }),
        with("LimitsOnIterations", [](Delay &d) { d.count = 5000, d.chunk = 23 * 40; }),
        // other masters' share: the fraction of a cycle carried through every iteration
        with("StolenShare", [](Delay &d) { d.count = 7777, d.stolen = 0x2345, d.chunk = 10007; }),
        with("OtherBaseNegativeOffset",
             [](Delay &d) {
                 d.base_reg = 7, d.base = COUNTER + 8, d.ldr = 0xe5173008, d.str = 0xe5073008;  // [r7, #-8]
             }),
        with("OtherCounterRegister",
             [](Delay &d) {  // r2 counts: ldr r2; sub r2, r2, #1; str r2; ldr r2; cmp r2, #0
                 d.ldr = 0xe59d2004, d.str = 0xe58d2004, d.sub = 0xe2422001, d.cmp = 0xe3520000;
             }),
        // almost the shape: each must run as it is
        with("SubtractsTwo", [](Delay &d) { d.count = 1000, d.sub = 0xe2433002; }),
        with("ComparesWithOne", [](Delay &d) { d.count = 1000, d.cmp = 0xe3530001; }),
        with("CounterInADeviceRegister", [](Delay &d) { d.count = 300, d.base = DEV + 0x200; }),
        with("CounterInTheCodePage", [](Delay &d) { d.count = 3000, d.base = LOOP + 0x200; }),
        with("BreakpointInside",
             [](Delay &d) { d.count = 400, d.setup = [](Side &h) { h.cpu.add_breakpoint(LOOP + 0x14); }; }),
        with("BreakpointOnTheHead",
             [](Delay &d) { d.count = 400, d.setup = [](Side &h) { h.cpu.add_breakpoint(LOOP + 4); }; }),
        with("WatchpointOnTheCounter",
             [](Delay &d) {
                 d.count = 400;
                 d.setup = [](Side &h) {
                     const Watchpoint w{COUNTER, COUNTER + 4, false, true};
                     h.cpu.set_watchpoints({&w, 1});
                     h.cpu.set_watch_callback([](const BusAccess &, std::uint32_t v) { return v % 3 == 0; });
                 };
             }),
        with("FlowObserved",
             [](Delay &d) {
                 d.count = 400;
                 d.setup = [](Side &h) {
                     h.cpu.set_flow_callback([&h](const FlowEvent &e) {
                         h.seen.push_back(std::to_string(e.from) + ">" + std::to_string(e.to) + " @" + std::to_string(e.cycle));
                     });
                 };
             }),
        // an interrupt asserted at cycles all through the delay, its handler storing to a device
        with("IrqDuringTheDelay",
             [](Delay &d) {
                 d.count = 20000, d.psr = 0x13 | PSR_F, d.chunk = 4099;
                 d.between = [](Side &h, std::uint64_t n) {
                     if (n % 3 == 2) h.cpu.set_irq(true);
                 };
             }),
        // one the synchroniser holds for longer than a few iterations
        with("IrqSeenLate",
             [](Delay &d) {
                 d.count = 20000, d.psr = 0x13 | PSR_F, d.chunk = 4099;
                 d.setup = [](Side &h) { h.cpu.set_sync_cycles(700); };
                 d.between = [](Side &h, std::uint64_t n) {
                     if (n % 3 == 2) h.cpu.set_irq(true);
                 };
             }),
        with("IrqMaskedDuringTheDelay",
             [](Delay &d) {
                 d.count = 20000, d.chunk = 4099;
                 d.between = [](Side &h, std::uint64_t n) {
                     if (n == 2) h.cpu.set_irq(true);
                 };
             }),
        // the timing's figures change between runs (code sequential fetches dearer)
        with("TimingChanges",
             [](Delay &d) {
                 d.count = 20000, d.chunk = 5003;
                 d.between = [](Side &h, std::uint64_t n) {
                     if (n % 4 == 3) h.timing.code_s = 1 + (n / 4) % 3, ++h.timing.gen;
                 };
             }),
        // the host rewrites the counter between runs
        with("HostWritesTheCounter",
             [](Delay &d) {
                 d.count = 20000, d.chunk = 5003;
                 d.between = [](Side &h, std::uint64_t n) {
                     if (n == 5) {
                         const std::uint32_t v = 17;
                         std::memcpy(h.data.data() + (COUNTER - DATA), &v, 4);
                     }
                 };
             })),
    [](const ::testing::TestParamInfo<Delay> &i) { return i.param.name; });

// head: ldr r3, [r5, #0x40]; tst r3, #2; bne head -- until the host clears bit 1 of the word
// at r5 + 0x40 (between two runs: a register's model changes only at the run's limit).
constexpr std::uint32_t POLLED = DEV + 0x40, FLAG = DATA + 0x340;
constexpr std::uint32_t POLL_LDR = 0xe5953040, POLL_TST = 0xe3130002, POLL_BNE = 0x1afffffc;

Delay poll(std::string name, std::function<void(Delay &)> f) {
    return with(std::move(name), [f](Delay &d) {
        d.code = {POLL_LDR, POLL_TST, POLL_BNE};
        d.chunk = 5003;
        d.steady = [](std::uint32_t a, unsigned) { return a == POLLED; };
        d.skips = true;
        d.setup = [](Side &h) {
            h.cpu.set_reg(5, DEV);
            h.cpu.set_reg(4, 2);
            h.bus.regs[POLLED] = 0xff;
        };
        d.between = [](Side &h, std::uint64_t n) {
            if (n == 6) h.bus.regs[POLLED] = 0xfd;
        };
        f(d);
    });
}
// The same on a word of RAM.
Delay poll_ram(std::string name, std::function<void(Delay &)> f) {
    return poll(std::move(name), [f](Delay &d) {
        d.skips = false;
        d.setup = [](Side &h) {
            h.cpu.set_reg(5, DATA + 0x300);
            const std::uint32_t v = 0xff;
            std::memcpy(h.data.data() + (FLAG - DATA), &v, 4);
        };
        d.between = [](Side &h, std::uint64_t n) {
            if (n == 6) {
                const std::uint32_t v = 0xfd;
                std::memcpy(h.data.data() + (FLAG - DATA), &v, 4);
            }
        };
        f(d);
    });
}

INSTANTIATE_TEST_SUITE_P(
    Polls, Arm7Delays,
    ::testing::Values(
        poll("SteadyRegister", [](Delay &) {}),
        poll("LimitsInside", [](Delay &d) { d.chunk = 997; }),
        poll("StolenShare", [](Delay &d) { d.stolen = 0x2345, d.chunk = 10007; }),
        poll("ByteCompared", [](Delay &d) { d.code = {0xe5d53040 /* ldrb */, 0xe35300ff /* cmp r3, #255 */, 0x0afffffc /* beq */}; }),
        poll("HalfwordTested", [](Delay &d) { d.code = {0xe1d534b0 /* ldrh */, 0xe33300ff /* teq r3, #255 */, 0x0afffffc}; }),
        poll("BreakpointInside",
             [](Delay &d) {
                 d.skips = false;
                 const auto setup = d.setup;
                 d.setup = [setup](Side &h) { setup(h), h.cpu.add_breakpoint(LOOP + 8); };
             }),
        poll("FlowObserved",
             [](Delay &d) {
                 d.skips = false;
                 const auto setup = d.setup;
                 d.setup = [setup](Side &h) {
                     setup(h);
                     h.cpu.set_flow_callback([&h](const FlowEvent &e) {
                         h.seen.push_back(std::to_string(e.from) + ">" + std::to_string(e.to) + " @" + std::to_string(e.cycle));
                     });
                 };
             }),
        poll("IrqDuringThePoll",
             [](Delay &d) {
                 d.psr = 0x13 | PSR_F, d.chunk = 4099;
                 d.between = [](Side &h, std::uint64_t n) {
                     if (n % 3 == 2) h.cpu.set_irq(true);
                     if (n == 20) h.bus.regs[POLLED] = 0;
                 };
             }),
        poll("TimingChanges",
             [](Delay &d) {
                 d.between = [](Side &h, std::uint64_t n) {
                     if (n % 4 == 3) h.timing.code_s = 1 + (n / 4) % 3, ++h.timing.gen;
                     if (n == 20) h.bus.regs[POLLED] = 0;
                 };
             }),
        // the bus does not call the register steady: every read goes out
        poll("RegisterNotSteady", [](Delay &d) { d.steady = nullptr, d.skips = false; }),
        // almost the shape: each runs as it is
        poll("TestedAgainstARegister", [](Delay &d) { d.code = {POLL_LDR, 0xe1130004 /* tst r3, r4 */, POLL_BNE}, d.skips = false; }),
        poll("LongerLoop", [](Delay &d) { d.code = {POLL_LDR, NOP, POLL_TST, 0x1afffffb}, d.skips = false; }),
        poll_ram("RamWord", [](Delay &) {}),
        poll_ram("RamWordWatched",
                 [](Delay &d) {
                     const auto setup = d.setup;
                     d.setup = [setup](Side &h) {
                         setup(h);
                         const Watchpoint w{FLAG, FLAG + 4, true, false};
                         h.cpu.set_watchpoints({&w, 1});
                         h.cpu.set_watch_callback([](const BusAccess &, std::uint32_t) { return false; });
                     };
                 })),
    [](const ::testing::TestParamInfo<Delay> &i) { return i.param.name; });

// step() runs one instruction, also in the middle of a delay loop.
TEST(Arm7DelaySteps, StepRunsOneInstructionOfTheLoop) {
    Side h;
    h.put(LOOP, {0xe58d0004, 0xe59d3004, 0xe2433001, 0xe58d3004, 0xe59d3004, 0xe3530000, 0x1afffff9});
    h.start(LOOP);
    h.cpu.set_reg(13, DATA + 0x200);
    h.cpu.set_reg(0, 1000);
    for (unsigned i = 0; i < 6 * 10 + 1; ++i) h.cpu.step();
    EXPECT_EQ(h.cpu.instructions(), 61u);
    EXPECT_EQ(h.word(COUNTER), 990u);
}

}  // namespace
}  // namespace arm7test
