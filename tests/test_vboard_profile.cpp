// The firmware profiler: cycles per function from the image's symbols, calls, interrupt handlers
// apart from the code they interrupt, and the callgrind file.

#include <cctype>
#include <sstream>

#include "app/profile.h"
#include "devices/intc.h"
#include "devices/memctl.h"
#include "harness.h"

namespace qarn {
namespace {

// Code in flash with the image's memory settings: a word fetch costs 12 clocks, so `leaf` (two
// data processing, one BX with its refill) costs 2 x 12 + 3 x 12 = 60 clocks a call.
const char *const PROGRAM = R"(
    b start
    .org 0x18
vector:
    b handler
start:
    mov r4, #5
    b loop
loop:
    bl leaf
    subs r4, r4, #1
    bne loop
done:
    b done
leaf:
    mov r0, #1
    mov r0, #2
    bx lr
handler:
    ldr r0, =0x01e00024
    mov r1, #0x2000
    str r1, [r0]
    subs pc, lr, #4
    .ltorg
)";


TEST(Profiler, ARoutineCalledNTimesHasNCallsAndTheModelsCycles) {
    for (bool with_interrupt : {false, true}) {
        SCOPED_TRACE(with_interrupt);
        Firmware fw = Firmware::from_source(PROGRAM);
        vb::Board &b = fw.board();
        set_memconf(b);
        vb::Profiler prof(b);
        if (with_interrupt) {  // taken in the loop, between two calls of leaf
            fw.run_to("loop", ms(1));
            fw.run_to("loop", ms(1));
            b.core().set_reg(vb::CPSR, b.core().reg(vb::CPSR) & ~0x80u);
            b.core().bus_write(chip::INTC + vb::Intc::INTCON, 0x5);
            b.core().bus_write(chip::INTC + vb::Intc::INTMSK,
                               ~((1u << vb::SRC_TIMER0) | vb::Intc::GLOBAL) & 0x07ffffff);
            b.irq_pulse(vb::SRC_TIMER0);
        }
        fw.run_to("done", ms(1));
        prof.finish();
        const vb::Profiler::Function *leaf = prof.function("leaf");
        ASSERT_NE(leaf, nullptr);
        EXPECT_EQ(leaf->calls, 5u);
        EXPECT_EQ(leaf->self, 5 * 60u);
        EXPECT_EQ(prof.inclusive("leaf"), 5 * 60u);
        // The loop's own code, with leaf's cycles as its callee's, the handler's left out.
        const vb::Profiler::Function *loop = prof.function("loop");
        ASSERT_NE(loop, nullptr);
        ASSERT_TRUE(loop->callees.count(static_cast<std::size_t>(leaf - prof.functions().data())));
        EXPECT_EQ(prof.inclusive("loop"), loop->self + 5 * 60u);
        const vb::Profiler::Function *handler = prof.function("handler");
        ASSERT_NE(handler, nullptr);
        EXPECT_EQ(handler->calls, with_interrupt ? 1u : 0u);
        if (with_interrupt) {
            // A literal load (a word from flash, I, a fetch), a MOV, the store to I_ISPC (3, then an
            // N fetch), the return's refill; the vector's branch; the entry's refill at the vector.
            EXPECT_EQ(handler->self, (12u + 1 + 12) + 12 + (3 + 12) + 36);
            EXPECT_EQ(prof.function("vector")->self, 36u);
            EXPECT_EQ(prof.inclusive("(interrupt)"), 36u + 36 + handler->self);
        }
        std::uint64_t sum = 0;
        for (const auto &f : prof.functions()) sum += f.self;
        EXPECT_EQ(sum, prof.total());

        const std::string cg = prof.callgrind("prog.elf");
        EXPECT_NE(cg.find("events: Cycles\n"), std::string::npos);
        EXPECT_NE(cg.find("fn=leaf\n0 300\n"), std::string::npos) << cg;
        EXPECT_NE(cg.find("cfn=leaf\ncalls=5 0\n0 300\n"), std::string::npos) << cg;
        EXPECT_NE(prof.summary(3).find(" leaf\n"), std::string::npos) << prof.summary(3);
    }
}

// The source lines of a file, numbered from 1.
std::vector<std::string> source_lines(const std::string &path) {
    std::vector<std::string> lines{""};
    std::istringstream in(slurp(path));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// With the ELF's line tables a function is filed under the file it is declared in, and its own
// cycles under the lines its blocks start at: the busy loop of the start-up's delay calibration
// takes most of the first 300 ms, on the line that counts down.
TEST(Profiler, TheElfsLineTablesNameTheSourceOfTheCosts) {
    Firmware fw(vb::Boot::Reset);
    vb::Profiler prof(fw.board(), elf_path());
    fw.run_for(ms(300));
    prof.finish();
    const std::string cg = prof.callgrind("qarn.elf");
    const std::string timers = std::string(QARN_SOURCE_DIR) + "/firmware/BSP/src/timers.cpp";
    const std::string head = "fl=" + timers + "\nfn=(anonymous namespace)::delay_loop(unsigned int)\n";
    const auto at = cg.find(head);
    ASSERT_NE(at, std::string::npos) << cg.substr(0, 3000);
    // Its cost lines up to the next function: the costliest one is in the loop.
    std::istringstream body(cg.substr(at + head.size(), cg.find("\n\n", at) - at - head.size()));
    unsigned top_line = 0;
    std::uint64_t top = 0, sum = 0;
    for (std::string l; std::getline(body, l) && !l.empty() && std::isdigit(static_cast<unsigned char>(l[0]));) {
        const unsigned line = static_cast<unsigned>(std::stoul(l));
        const std::uint64_t cycles = std::stoull(l.substr(l.find(' ') + 1));
        sum += cycles;
        if (cycles > top) top = cycles, top_line = line;
    }
    EXPECT_EQ(sum, prof.function("(anonymous namespace)::delay_loop(unsigned int)")->self);
    const auto text = source_lines(timers);
    ASSERT_LT(top_line, text.size());
    EXPECT_NE(text[top_line].find("counter"), std::string::npos) << "line " << top_line << ": " << text[top_line];
    // A call is filed at its caller's line, the callee under its own file.
    EXPECT_NE(cg.find("cfi=" + timers + "\ncfn=(anonymous namespace)::delay_loop(unsigned int)\n"), std::string::npos);

    // Without line tables (the ELF not given) everything is under "???", line 0, as before.
    Firmware plain(vb::Boot::Reset);
    vb::Profiler none(plain.board());
    plain.run_for(ms(1));
    none.finish();
    EXPECT_EQ(none.callgrind("qarn.elf").find("fl=/"), std::string::npos);
}

}  // namespace
}  // namespace qarn
