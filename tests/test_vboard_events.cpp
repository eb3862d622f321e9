// The virtual clock's events: device events owned by models, host actions, their common order,
// and the down-counter the timers share.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "devices/down_counter.h"

namespace {

using vb::DownCounter;
using vb::Event;
using vb::Scheduler;
using vb::vtime;

// A target that logs its events as "name:kind@time".
struct Logger : vb::EventTarget {
    Logger(Scheduler &s, std::vector<std::string> &log, std::string name) : s(s), log(log), name(std::move(name)) {}
    void on_event(unsigned kind) override {
        log.push_back(name + ":" + std::to_string(kind) + "@" + std::to_string(s.now()));
    }
    Scheduler &s;
    std::vector<std::string> &log;
    std::string name;
};

TEST(Scheduler, EventsAndHostActionsDueTogetherRunInTheOrderTheyWereScheduled) {
    Scheduler s;
    std::vector<std::string> log;
    Logger a(s, log, "a");
    Event a0(s, a, 0), a1(s, a, 1);
    a1.at(10);
    s.at(10, [&] { log.push_back("host@" + std::to_string(s.now())); });
    a0.at(10);
    a1.at(5);  // moved: the pending one at 10 is replaced, not doubled
    EXPECT_EQ(a1.when(), 5u);
    EXPECT_EQ(s.next_deadline(), 5u);
    while (s.run_next(100)) {
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a:1@5", "host@10", "a:0@10"}));
    EXPECT_FALSE(a0.pending());
    EXPECT_EQ(s.now(), 100u);
}

TEST(Scheduler, CancelledAndDestroyedEventsNeverRun) {
    Scheduler s;
    std::vector<std::string> log;
    Logger a(s, log, "a");
    Event kept(s, a, 0), cancelled(s, a, 1);
    kept.at(30);
    cancelled.at(20);
    {
        Event gone(s, a, 2);
        gone.at(10);
        EXPECT_EQ(s.pending_events().size(), 3u);
    }
    cancelled.cancel();
    cancelled.cancel();  // twice: nothing more
    auto id = s.after(15, [&] { log.push_back("host"); });
    s.cancel(id);
    s.cancel(id);
    ASSERT_EQ(s.pending_events().size(), 1u);
    EXPECT_EQ(s.pending_events()[0], &kept);
    EXPECT_EQ(s.next_deadline(), 30u);
    while (s.run_next(100)) {
    }
    EXPECT_EQ(log, (std::vector<std::string>{"a:0@30"}));
    EXPECT_EQ(kept.when(), vb::NEVER);
}

TEST(Scheduler, AnEventArmedInThePastIsDueNow) {
    Scheduler s;
    std::vector<std::string> log;
    Logger a(s, log, "a");
    Event e(s, a, 7);
    s.advance_to(50);
    e.at(20);
    EXPECT_EQ(e.when(), 50u);
    s.run_due();
    EXPECT_EQ(log, (std::vector<std::string>{"a:7@50"}));
}

// A pending event read back from a state: only what a run can leave is taken (due from now on,
// at a place in the order already given out, not another event's place); anything else fails
// the section and leaves the event idle.
TEST(Scheduler, AnEventFromAStateIsTakenOnlyWhenARunCouldHaveLeftIt) {
    Scheduler s;
    std::vector<std::string> log;
    Logger t(s, log, "t");
    Event other(s, t, 1), e(s, t, 2);
    s.advance_to(1000);
    other.at(2000);  // place 1
    s.restore_sequence(10);
    auto load = [&](vtime when, std::uint64_t seq) {
        std::vector<std::uint8_t> bytes(16);
        std::memcpy(bytes.data(), &when, 8);
        std::memcpy(bytes.data() + 8, &seq, 8);
        vb::StateIO io("device t", bytes);
        try {
            io(e);
            return std::string(e.pending() ? "pending" : "idle");
        } catch (const vb::StateError &err) {
            EXPECT_FALSE(e.pending());
            return std::string(err.what());
        }
    };
    EXPECT_EQ(load(1500, 7), "pending");
    EXPECT_EQ(load(1000, 10), "pending");
    EXPECT_EQ(load(vb::NEVER, 0), "idle");
    const struct { vtime when; std::uint64_t seq; } bad[] = {{999, 5}, {vb::NEVER, 5}, {1500, 11}, {2000, 1}, {0, ~0ull}};
    for (const auto &b : bad) {
        const std::string why = load(b.when, b.seq);
        EXPECT_EQ(why.rfind("section \"device t\": holds an event due at ", 0), 0u) << b.when << " " << b.seq << ": " << why;
    }
    s.advance_to(2000);
    s.run_due();
    EXPECT_EQ(log, std::vector<std::string>{"t:1@2000"}) << "the other event keeps its place";
}

TEST(DownCounter, ExpiresAsItsZeroPolicySays) {
    struct Case {
        const char *name;
        DownCounter::Zero zero;
        std::uint32_t count;
        std::uint64_t expiry_tick;
    };
    const Case cases[] = {
        {"underflow after 0", DownCounter::Zero::Underflow, 3, 4},
        {"underflow, count 0", DownCounter::Zero::Underflow, 0, 1},
        {"expire at 0", DownCounter::Zero::Expire, 3, 3},
        {"expire, count 0 as 1", DownCounter::Zero::Expire, 0, 1},
    };
    constexpr std::uint32_t HZ = 3;  // a tick of 1/3 s: not a whole number of picoseconds
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DownCounter d{c.zero};
        d.start(1000, 1, HZ, c.count);
        const vtime at = d.expiry();
        EXPECT_EQ(at, 1000 + (c.expiry_tick * vb::PS_PER_S + HZ - 1) / HZ) << "rounded up to the ps";
        EXPECT_FALSE(d.expired(at - 1));
        EXPECT_TRUE(d.expired(at));
        EXPECT_EQ(d.count(1000), c.count);
        EXPECT_EQ(d.count(at), 0u);
    }
}

TEST(DownCounter, ReloadKeepsThePhaseAndAHeldCounterNeverExpires) {
    DownCounter d;
    d.start_in_phase(0, vb::ms(25), 1, 100, 4);  // a 10 ms tick running since 0; loaded at tick 2
    EXPECT_EQ(d.expiry(), vb::ms(70));
    EXPECT_EQ(d.count(vb::ms(49)), 2u);
    d.reload(1);
    EXPECT_EQ(d.expiry(), vb::ms(90));
    DownCounter copy = d;
    EXPECT_EQ(copy, d) << "plain data";
    d.hold(9);
    EXPECT_EQ(d.expiry(), vb::NEVER);
    EXPECT_FALSE(d.expired(vb::seconds(100)));
    EXPECT_EQ(d.count(vb::seconds(100)), 9u);
    d.start(vb::seconds(1), 0, 100, 5);
    EXPECT_FALSE(d.running) << "no clock: it holds";
}

}  // namespace
