// The virtual board against firmware gone wild: a stop request ends any run, report floods are
// summed up, unaligned accesses behave as on the ARM7TDMI, and the mode stacks are watched.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "harness.h"

namespace qarn {
namespace {

// A stop request from another thread (as the signal handler of vboard makes it) ends the run,
// whatever the firmware does: here a Thumb loop whose blocks may cost no time at all.
TEST(CpuStop, StopRequestEndsAnyLoop) {
    const char *loops[] = {
        "adr r0, 1f + 1\n bx r0\n .thumb\n 1: b 1b\n",  // Thumb
        "1: b 1b\n",                                     // ARM
    };
    for (const char *loop : loops) {
        SCOPED_TRACE(loop);
        Firmware fw = Firmware::from_source(std::string("b start\n start:\n") + loop);
        vb::Board &b = fw.board();
        std::atomic<bool> done{false};
        std::thread asker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            b.request_stop();
            // A board that never answers would hang the suite: give up loudly instead.
            for (int i = 0; i < 1000 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            if (!done.load()) {
                std::fprintf(stderr, "the board did not answer a stop request within 10 s\n");
                std::_Exit(1);
            }
        });
        vb::Stop s = b.run_until(seconds(3600));
        done = true;
        asker.join();
        EXPECT_EQ(s, vb::Stop::Requested);
        EXPECT_LT(b.now(), seconds(3600));
    }
}

// A firmware scribbling over registers no model owns: each address is reported once, and past
// the first few of a second the kind is summed up once a second.
TEST(BoardReports, FloodsAreSummedUpOncePerSecond) {
    Firmware fw = Firmware::from_source(R"(
        b start
    start:
        ldr r1, =0x01d30000
        mov r0, #0
        str r0, [r1]            @ WTCON: the watchdog off
        ldr r1, =0x01c40000
    next:
        str r0, [r1], #4
        ldr r2, =2000
    wait:
        subs r2, r2, #1
        bne wait
        b next
    )");
    vb::Board &b = fw.board();
    EXPECT_EQ(b.run_until(ms(2500)), vb::Stop::Time);
    std::vector<std::string> shown, summaries;
    for (const auto &r : b.reports()) {
        if (r.starts_with("unmodelled register: write")) shown.push_back(r);
        if (r.starts_with("unmodelled register: ") && r.find("more like this") != std::string::npos)
            summaries.push_back(r);
    }
    EXPECT_EQ(shown.size(), 8u);
    ASSERT_EQ(summaries.size(), 2u) << "one per second of the flood";
    // (thousands of writes a second, each to a new address)
    for (const auto &line : summaries) {
        unsigned long n = std::stoul(line.substr(std::string("unmodelled register: ").size()));
        EXPECT_GT(n, 1000u) << line;
    }
}

}  // namespace
}  // namespace qarn
