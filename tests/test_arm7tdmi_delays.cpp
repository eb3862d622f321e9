// Software delay loops (a volatile counter counted down in memory) and polling loops (a
// register the host answers, read until a bit changes): the interpreter may run their middle
// iterations at once. Each case runs the same program twice, skipping on and off, and the two
// runs must agree in everything: every stop, the registers of every mode, the cycles and their
// fraction, the instruction count, memory and every bus access with its cycle (but the polling
// loop's reads the host promised, of which the skipping run makes fewer).
#include "test_arm7tdmi_host.h"

#include <algorithm>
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
};

struct Trace {
    std::vector<std::string> stops;  // each run's reason and the whole state after it
    std::vector<std::uint8_t> data;
    std::vector<std::string> bus, seen;
    bool left = false;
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
    h.put(LOOP, {(str & ~0xf000u) /* str r0, [rb, #off] */, ldr, c.sub, str, ldr, c.cmp, 0x1afffff9,
                 0xe5864004 /* str r4, [r6, #4] */, 0xeafffffe /* b . */});
    h.start(LOOP, c.psr);
    h.cpu.set_reg(c.base_reg, c.base);
    h.cpu.set_reg(0, c.count);
    h.cpu.set_reg(6, IRQ_ACK);
    h.bus.on_access = [&h](const BusAccess &a) {
        if (a.write && a.addr == IRQ_ACK) h.cpu.set_irq(false);
        if (a.write && a.addr == LEFT) h.left = true, h.cpu.request_stop();
    };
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
        t.bus.push_back(std::to_string(r.a.addr) + (r.a.write ? " w " : " r ") + std::to_string(r.value) + " @" +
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

// ---- polling loops ----

constexpr std::uint32_t POLLED = DEV + 0x40;  // reads 0 until the cycle `flip`, then 1

struct Poll {
    std::string name;
    std::uint64_t flip = 100000;
    std::uint32_t ldr = 0xe5953000;  // ldr r3, [r5]
    std::uint32_t tst = 0xe3130001;  // tst r3, #1
    std::uint32_t psr = 0x13 | PSR_I | PSR_F;
    bool promise = true;             // the host promises the reads before `flip`
    std::uint64_t promise_from = 0;  // (from this cycle on; before it the host says nothing)
    std::uint64_t chunk = 0;         // run() limits this far apart (0: one run)
    std::function<void(Side &, std::uint64_t run)> between;
    std::function<void(Side &)> setup;
};

struct PollTrace {
    std::vector<std::string> stops, others, polled;  // the other accesses, the polled reads
    std::vector<std::uint64_t> skipped;
    bool left = false;
};

PollTrace drive_poll(const Poll &c, bool skip) {
    Side h;
    h.cpu.set_fast_forward(skip);
    h.put(0x18, {0xe5860000, 0xe25ef004});  // str r0, [r6]; subs pc, lr, #4
    h.put(LOOP, {c.ldr, c.tst, 0x0afffffc /* beq LOOP */, 0xe5864004 /* str r4, [r6, #4] */, 0xeafffffe});
    h.start(LOOP, c.psr);
    h.cpu.set_reg(5, POLLED);
    h.cpu.set_reg(6, IRQ_ACK);
    h.bus.on_access = [&h, &c](const BusAccess &a) {
        if (a.write && a.addr == IRQ_ACK) h.cpu.set_irq(false);
        if (a.write && a.addr == LEFT) h.left = true, h.cpu.request_stop();
    };
    h.bus.answer = [&h, &c](const BusAccess &a) -> std::uint32_t {
        return (a.addr & ~3u) == POLLED ? h.cpu.cycles() >= c.flip : h.bus.regs[a.addr & ~3u];
    };
    h.bus.steady = [&h, &c](const BusAccess &a) -> std::uint64_t {
        const std::uint64_t now = h.cpu.cycles();
        return c.promise && (a.addr & ~3u) == POLLED && now >= c.promise_from && now < c.flip ? c.flip : 0;
    };
    if (c.setup) c.setup(h);
    PollTrace t;
    for (std::uint64_t n = 0; !h.left && n < 20000; ++n) {
        if (c.between) c.between(h, n);
        const StopReason why = h.cpu.run(c.chunk ? h.cpu.cycles() + c.chunk : h.cpu.cycles() + (1ull << 40));
        t.stops.push_back(dump(h.cpu.save(), why));
        if (why == StopReason::Breakpoint) h.cpu.skip_breakpoint_once(h.cpu.pc());
    }
    t.left = h.left;
    t.skipped = h.bus.skipped;
    for (const BusRecord &r : h.bus.log)
        ((!r.a.write && (r.a.addr & ~3u) == POLLED) ? t.polled : t.others)
            .push_back(std::to_string(r.a.addr) + (r.a.write ? " w " : " r ") + std::to_string(r.value) + " @" +
                       std::to_string(r.cycle));
    return t;
}

void PrintTo(const Poll &p, std::ostream *os) { *os << p.name; }

class Arm7Polls : public ::testing::TestWithParam<Poll> {};

// The reads left out are reads the other run made, at the same cycles, before the host's
// cycle; the last one left out each time is the one the host is told of. (The value changes at
// each phase of an iteration in turn: an iteration is 15 cycles at most.)
TEST_P(Arm7Polls, SkippingLeavesWhatReadingEveryTimeLeaves) {
    for (unsigned k = 0; k < 16; ++k) {
        Poll c = GetParam();
        c.flip += k;
        SCOPED_TRACE("flip at " + std::to_string(c.flip));
        const PollTrace on = drive_poll(c, true), off = drive_poll(c, false);
        EXPECT_TRUE(off.left);
        EXPECT_EQ(on.stops, off.stops);
        EXPECT_EQ(on.others, off.others);
        EXPECT_TRUE(off.skipped.empty());
        auto it = off.polled.begin();
        for (const std::string &r : on.polled) {
            it = std::find(it, off.polled.end(), r);
            ASSERT_NE(it, off.polled.end()) << "a read the other run did not make: " << r;
        }
        for (std::uint64_t last : on.skipped) {
            const std::string r = std::to_string(POLLED) + " r 0 @" + std::to_string(last);
            EXPECT_NE(std::find(off.polled.begin(), off.polled.end(), r), off.polled.end()) << "told of " << last;
            EXPECT_EQ(std::find(on.polled.begin(), on.polled.end(), r), on.polled.end()) << "told of " << last;
            EXPECT_LT(last, c.flip);
        }
    }
}

Poll poll(std::string name, std::function<void(Poll &)> f) {
    Poll p;
    p.name = std::move(name);
    f(p);
    return p;
}

INSTANTIATE_TEST_SUITE_P(
    Loops, Arm7Polls,
    ::testing::Values(
        poll("OneRun", [](Poll &) {}),
        poll("FlipsAtOnce", [](Poll &p) { p.flip = 3; }),
        poll("FlipsSoon", [](Poll &p) { p.flip = 40; }),
        poll("NoPromise", [](Poll &p) { p.promise = false; }),
        poll("PromisedLater", [](Poll &p) { p.promise_from = 30011; }),  // (asked again after refusals)
        // the limit falls inside the loop again and again, at every phase of an iteration
        poll("LimitsInside", [](Poll &p) { p.chunk = 997; }),
        poll("ByteCompared",
             [](Poll &p) { p.ldr = 0xe5d53000, p.tst = 0xe3530000, p.flip = 77777; }),  // ldrb r3, [r5]; cmp r3, #0
        poll("Teq", [](Poll &p) { p.tst = 0xe3330000, p.flip = 55555; }),             // teq r3, #0
        poll("BreakpointInside",
             [](Poll &p) { p.setup = [](Side &h) { h.cpu.add_breakpoint(LOOP + 4); }, p.flip = 3000; }),
        poll("WatchpointOnTheRegister",
             [](Poll &p) {
                 p.setup = [](Side &h) {
                     const Watchpoint w{POLLED, POLLED + 4, true, false};
                     h.cpu.set_watchpoints({&w, 1});
                     h.cpu.set_watch_callback([](const BusAccess &, std::uint32_t) { return false; });
                 };
             }),
        // an interrupt asserted at cycles all through the wait, its handler storing to a device
        poll("IrqDuringTheWait",
             [](Poll &p) {
                 p.psr = 0x13 | PSR_F, p.chunk = 4099;
                 p.between = [](Side &h, std::uint64_t n) {
                     if (n % 3 == 2) h.cpu.set_irq(true);
                 };
             }),
        poll("IrqMaskedDuringTheWait",
             [](Poll &p) {
                 p.chunk = 4099;
                 p.between = [](Side &h, std::uint64_t n) {
                     if (n == 2) h.cpu.set_irq(true);
                 };
             }),
        // the timing's figures change between runs (code sequential fetches dearer)
        poll("TimingChanges",
             [](Poll &p) {
                 p.chunk = 5003;
                 p.between = [](Side &h, std::uint64_t n) {
                     if (n % 4 == 3) h.timing.code_s = 1 + (n / 4) % 3, ++h.timing.gen;
                 };
             })),
    [](const ::testing::TestParamInfo<Poll> &i) { return i.param.name; });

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
