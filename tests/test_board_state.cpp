// The whole board saved and loaded (machine/snapshot.h). A run continued from a loaded state is
// the run that never stopped, bit for bit (every section of the state and the panel), at moments
// chosen to be awkward; every section reads back as it was written; a state file from another
// image, of another format version, cut short or damaged is refused with one line, the board
// left as it was and nothing run.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "devices/adc.h"
#include "devices/clkpow.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/pwm_timers.h"
#include "devices/touchpanel.h"
#include "app/scenario/board_target.h"
#include "app/record/screenshot.h"
#include "harness.h"
#include "machine/snapshot.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

// The firmware at its main screen (saved once per test run).
std::unique_ptr<Firmware> at_main_screen() {
    auto fw = std::make_unique<Firmware>(vb::Boot::Reset);
    fw->load_state(main_screen_state(vb::Boot::Reset));
    return fw;
}

struct Moment {
    const char *name;
    std::function<void(Firmware &)> before;  // up to the moment of the save
    std::function<void(Firmware &)> after;   // the same inputs after it
};

TEST(BoardState, ALoadedRunIsTheRunThatNeverStopped) {
    const Moment moments[] = {
        {"inside an interrupt routine",
         [](Firmware &f) {
             // stopped by a breakpoint a few instructions into the tick routine
             const std::uint32_t at = f.addr("isr_tick") + 8;
             int bp = f.core().add_breakpoint(at, [] { return true; });
             EXPECT_EQ(f.core().run_for(seconds(1)), vb::Stop::Breakpoint);
             f.core().remove_breakpoint(bp);
             EXPECT_EQ(f.core().reg(vb::PC), at);
             EXPECT_EQ(f.core().reg(vb::CPSR) & vb::CPSR_MODE, vb::MODE_IRQ);
         },
         [](Firmware &f) { f.run_for(ms(700)); }},
        {"a timer about to underflow",
         [](Firmware &f) {
             // the next event of the board is a PWM timer's underflow, less than a microsecond away
             const vb::EventTarget *timers = f.board().device<vb::PwmTimers>();
             auto due = [&] {
                 auto ev = f.board().sched().pending_events();
                 return !ev.empty() && &ev.front()->target() == timers && ev.front()->when() - f.now() < us(1);
             };
             ASSERT_TRUE(f.run_until(due, ms(50), vb::ns(500)));
         },
         [](Firmware &f) { f.run_for(ms(500)); }},
        {"a key held",
         [](Firmware &f) {
             f.board().device<vb::Keypad>()->press(1);
             f.run_for(ms(40));
         },
         [](Firmware &f) {
             f.run_for(ms(60));
             f.board().device<vb::Keypad>()->release(1);
             f.run_for(ms(400));
         }},
        {"during a conversion",
         [](Firmware &f) {
             // a slow conversion of the touched panel's input started from the host, then halfway
             f.board().device<vb::TouchPanel>()->touch_down(200, 60);
             f.core().bus_write(chip::CLKPOW + vb::ClockPower::CLKCON,
                                f.core().bus_read(chip::CLKPOW + vb::ClockPower::CLKCON) | 1u << vb::CLK_ADC);
             f.core().bus_write(chip::ADC + vb::Adc::ADCPSR, 255);
             f.core().bus_write(chip::ADC + vb::Adc::ADCCON, 1u << 2 | vb::Adc::CON_START);
             const std::uint64_t n = f.board().device<vb::Adc>()->conversions();
             f.run_for(f.board().device<vb::Adc>()->conversion_time() / 2);
             EXPECT_EQ(f.core().bus_read(chip::ADC + vb::Adc::ADCCON) & vb::Adc::CON_FLAG, 0u);
             EXPECT_EQ(f.board().device<vb::Adc>()->conversions(), n);
         },
         [](Firmware &f) {
             f.run_for(ms(1));
             EXPECT_NE(f.core().bus_read(chip::ADC + vb::Adc::ADCCON) & vb::Adc::CON_FLAG, 0u);
             f.board().device<vb::TouchPanel>()->touch_up();
             f.run_for(ms(300));
         }},
    };
    for (const Moment &m : moments) {
        SCOPED_TRACE(m.name);
        auto straight = at_main_screen();
        m.before(*straight);
        m.after(*straight);

        auto first = at_main_screen();
        m.before(*first);
        const std::vector<std::uint8_t> saved = vb::state_file_bytes(first->board());
        Firmware second(vb::Boot::Reset);
        vb::load_state_bytes(second.board(), saved);
        EXPECT_EQ(second.now(), first->now()) << "the loaded board keeps its clock";
        m.after(second);

        EXPECT_EQ(second.now(), straight->now());
        EXPECT_EQ(board_difference(straight->board(), second.board()), "");
        EXPECT_EQ(second.console(), straight->console());
    }
}

// The scenario steps: one scenario saves the board with a key held, another loads it on a fresh
// board and goes on; together they run as the scenario of both parts (which also saves: saving
// leaves the run as it is). A refused file fails its step.
TEST(BoardState, ScenarioStepsSaveAndLoadTheBoard) {
    Scratch s;
    vb::scenario::RunOptions o;
    o.out_dir = s.dir;
    const std::string before = "- press: 3\n- wait: 80ms\n- save-state: saved/mid.qst\n";
    const std::string after = "- wait: 40ms\n- release: 3\n- key: {key: 1, times: 2, gap: 30ms}\n- wait: 200ms\n";
    auto straight = at_main_screen();
    auto r = vb::scenario::run(straight->board(), vb::scenario::parse_text(before + after, "both.yaml"), o);
    ASSERT_TRUE(r.ok) << r.message;

    auto first = at_main_screen();
    r = vb::scenario::run(first->board(), vb::scenario::parse_text(before, "before.yaml"), o);
    ASSERT_TRUE(r.ok) << r.message;
    Firmware second(vb::Boot::Reset);
    r = vb::scenario::run(second.board(), vb::scenario::parse_text("- load-state: saved/mid.qst\n" + after, "after.yaml"), o);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(second.now(), straight->now());
    EXPECT_EQ(board_difference(straight->board(), second.board()), "");

    const std::vector<std::uint8_t> was = vb::state_file_bytes(second.board());
    r = vb::scenario::run(second.board(), vb::scenario::parse_text("- load-state: none.qst\n", "bad.yaml"), o);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("none.qst: cannot read"), std::string::npos) << r.message;
    EXPECT_TRUE(vb::state_file_bytes(second.board()) == was);
}

// Save, load on a fresh board, save again: every section the same bytes (each model's included).
TEST(BoardState, EverySectionReadsBackAsItWasWritten) {
    auto fw = at_main_screen();
    fw->board().device<vb::Keypad>()->press(7);
    fw->board().device<vb::TouchPanel>()->touch_down(30, 40);
    fw->run_for(ms(35));
    const vb::StateSections once = fw->core().save_state();
    Firmware fresh(vb::Boot::Reset);
    fresh.core().load_state(once);
    const vb::StateSections twice = fresh.core().save_state();
    ASSERT_EQ(once.list.size(), twice.list.size());
    std::size_t models = 0;
    for (std::size_t i = 0; i < once.list.size(); ++i) {
        EXPECT_EQ(once.list[i].first, twice.list[i].first);
        EXPECT_TRUE(once.list[i].second == twice.list[i].second) << once.list[i].first;
        models += once.list[i].first.rfind("device ", 0) == 0;
    }
    EXPECT_EQ(models, 18u) << "a section for every model of the board on its bus";
}

// A section that does not read back (here: cut short, in a state whose file checks passed) leaves
// the board as it was.
TEST(BoardState, ASectionThatDoesNotReadBackLeavesTheBoardAsItWas) {
    auto fw = at_main_screen();
    const std::vector<std::uint8_t> before = vb::state_file_bytes(fw->board());
    vb::StateSections other = at_main_screen()->core().save_state();
    other.list.front().second = std::vector<std::uint8_t>(other.list.front().second.size(), 0xee);  // "cpu": no mode
    for (auto &[name, bytes] : other.list)
        if (name == "device uart") bytes.pop_back();
    EXPECT_THROW(fw->core().load_state(other), vb::StateError);
    EXPECT_TRUE(vb::state_file_bytes(fw->board()) == before);
    other.list.pop_back();
    try {
        fw->core().load_state(other);
        ADD_FAILURE() << "a state without its machine section was loaded";
    } catch (const vb::StateError &e) {
        EXPECT_STREQ(e.what(), "the state has no section \"machine\"");
    }
}

// The processor's registers are kept in the core's own form, whichever engine saved them; the
// interpreter's own part (its synchroniser, its fraction of a cycle) is refused by the other
// engine, which cannot take it up.
TEST(BoardState, AStateOfOneEngineIsRefusedByTheOtherInOneLine) {
    vb::BoardOptions on_unicorn;
    on_unicorn.cpu = vb::CpuKind::Unicorn;
    Firmware a(vb::Boot::Loader), b(vb::Boot::Loader, on_unicorn);
    a.run_for(ms(5));
    const vb::StateSections s = a.core().save_state();
    try {
        b.core().load_state(s);
        ADD_FAILURE() << "a state of our ARM7TDMI was loaded on Unicorn";
    } catch (const vb::StateError &e) {
        EXPECT_STREQ(e.what(), "section \"cpu\": was saved on the arm7tdmi processor, this board runs unicorn");
    }
    Firmware c(vb::Boot::Loader);
    c.core().load_state(s);
    EXPECT_TRUE(c.core().registers() == a.core().registers());
    EXPECT_EQ(c.core().cycles(), a.core().cycles());
}

// The bytes of section `name` inside a state file (its content starts after its name and length).
std::uint8_t *section_in_file(std::vector<std::uint8_t> &file, const std::string &name) {
    std::vector<std::uint8_t> key(8 + name.size());
    const std::uint64_t n = name.size();
    std::memcpy(key.data(), &n, 8);
    std::memcpy(key.data() + 8, name.data(), name.size());
    auto at = std::search(file.begin(), file.end(), key.begin(), key.end());
    if (at == file.end()) return nullptr;
    return &*at + key.size() + 8;
}

// A state whose checksum holds but whose clock or time no run can leave is refused, the board as
// it was; through the program it is one line and exit status 1, before anything runs (an MCLK of 0
// was a division by zero, a time base at the end of time a run that never reached --until).
TEST(BoardStateProgram, AnIntactStateOfATimeOrClockNoRunLeavesIsRefused) {
    Scratch s;
    auto fw = at_main_screen();
    const std::vector<std::uint8_t> good = vb::state_file_bytes(fw->board());
    // The clock section: cost model (4), MCLK (4), time base, cycle base, cycles (8 each), ...,
    // then the scheduler's time (its last 8 bytes).
    std::size_t clock_size = 0;
    for (const auto &[name, bytes] : fw->core().save_state().list)
        if (name == "clock") clock_size = bytes.size();
    ASSERT_GT(clock_size, 40u);
    std::vector<std::uint8_t> probe = good;
    const std::uint8_t *clock = section_in_file(probe, "clock");
    std::uint64_t cycles = 0, events_time = 0;
    std::memcpy(&cycles, clock + 24, 8);
    std::memcpy(&events_time, clock + clock_size - 8, 8);
    struct Patch {
        std::size_t offset;  // in the clock section; SIZE_MAX: the header's time
        std::uint64_t value;
        unsigned width;
    };
    struct Case {
        const char *name;
        std::vector<Patch> patches;
        std::string says;
    };
    const Case cases[] = {
        {"mclk0", {{4, 0, 4}}, "section \"clock\": holds an MCLK of 0 Hz"},
        // (the time now kept: counted from a base at the cycle count)
        {"mclk", {{4, 66000000, 4}, {16, cycles, 8}, {8, events_time, 8}},
         "section \"clock\": holds an MCLK of 66000000 Hz, the clock's registers give 64000000 Hz"},
        {"timebase", {{8, ~0ull, 8}}, "section \"clock\": holds a time beyond the end of time"},
        {"cyclebase", {{16, ~0ull >> 1, 8}}, "section \"clock\": holds a base of 9223372036854775807 cycles beyond its count"},
        {"cycles", {{24, cycles + 1000, 8}}, ("section \"clock\": holds " + std::to_string(cycles + 1000) + " cycles, the processor counted " + std::to_string(cycles))},
        {"behind", {{clock_size - 8, 1, 8}}, "section \"clock\": holds the processor's time "},
        {"saved", {{SIZE_MAX, 1, 8}}, "section \"clock\": holds the time "},
    };
    const std::string before_file = (s.dir / "before.qst").string();
    for (const Case &c : cases) {
        std::vector<std::uint8_t> bad = good;
        for (const Patch &p : c.patches) {
            std::uint8_t *at = p.offset == SIZE_MAX ? bad.data() + 36 : section_in_file(bad, "clock") + p.offset;
            std::memcpy(at, &p.value, p.width);
        }
        vb::seal_state_bytes(bad);
        try {
            vb::load_state_bytes(fw->board(), bad);
            ADD_FAILURE() << c.name << " loaded";
        } catch (const vb::StateError &e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.says, 0), 0u) << c.name << ": " << e.what();
        }
        EXPECT_TRUE(vb::state_file_bytes(fw->board()) == good) << c.name << ": the board as it was";
        const std::string file = (s.dir / (std::string(c.name) + ".qst")).string();
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bad.data()), static_cast<std::streamsize>(bad.size()));
        ProgramRun r = run_vboard({"--load-state", file, "--until", "2.5", elf_path()}, &s);
        EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
        EXPECT_EQ(r.err.rfind("vboard: --load-state " + file + ": state refused: " + c.says, 0), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// A state that cannot be written is said of the file asked for, not of the temporary beside it.
TEST(BoardState, AFailedSaveNamesTheFileAskedFor) {
    auto fw = at_main_screen();
    std::string error;
    EXPECT_FALSE(vb::save_state_file(fw->board(), "/nonexistent-qarn/main.qst", error));
    EXPECT_EQ(error, "/nonexistent-qarn/main.qst: cannot write: No such file or directory");
}

// Refused files: one line saying which, exit status 1, nothing run (no console).
TEST(BoardStateProgram, ForeignCutDamagedAndFutureFilesAreRefused) {
    Scratch s;
    // A small program of its own: the state of another image.
    const std::string prog = (s.dir / "prog.elf").string();
    assemble_elf("ldr r0, =0x01d30000\nmov r1, #0\nstr r1, [r0]\nloop: add r2, r2, #1\nb loop\n", prog);
    {
        Firmware f(vb::Image::load_file(prog), vb::Boot::Reset);
        f.run_for(ms(2));
        std::string error;
        ASSERT_TRUE(vb::save_state_file(f.board(), (s.dir / "prog.qst").string(), error)) << error;
    }
    std::vector<std::uint8_t> good;
    {
        std::ifstream in(s.dir / "prog.qst", std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto variant = [&](const std::string &name, std::vector<std::uint8_t> bytes) {
        const std::string p = (s.dir / name).string();
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        return p;
    };
    std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2));
    std::vector<std::uint8_t> flipped = good;
    flipped[good.size() / 2] ^= 0x10;
    std::vector<std::uint8_t> future = good, older = good;
    future[8] = 3;
    older[8] = 1;  // (version 1 kept the processor's registers in the Unicorn engine's order)
    struct Case {
        std::string file, image, says;
    };
    const Case cases[] = {
        {variant("ok.qst", good), elf_path(), "made with another image"},
        {variant("cut.qst", cut), prog, "truncated: " + std::to_string(cut.size()) + " of its " + std::to_string(good.size()) + " bytes"},
        {variant("flipped.qst", flipped), prog, "damaged: its checksum does not match its contents"},
        {variant("future.qst", future), prog, "state format version 3, this vboard reads version 2"},
        {variant("older.qst", older), prog, "state format version 1 (an older vboard's), this vboard reads version 2"},
        {variant("text.qst", {'h', 'e', 'l', 'l', 'o'}), prog, "not a vboard state file"},
        {variant("empty.qst", {}), prog, "truncated: 0 bytes, not even its header"},
    };
    for (const Case &c : cases) {
        ProgramRun r = run_vboard({"--load-state", c.file, "--until", "0.5", c.image}, &s);
        EXPECT_EQ(r.status, 1) << c.file << ": " << r.err;
        EXPECT_EQ(r.err, "vboard: --load-state " + c.file + ": state refused: " +
                             (c.says == "made with another image" ? r.err.substr(r.err.find(c.says)) : c.says + "\n"))
            << c.file;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "") << c.file;
    }
    // The program's own state loads and runs on.
    ProgramRun r = run_vboard({"--load-state", (s.dir / "ok.qst").string(), "--until", "0.01", prog}, &s);
    EXPECT_EQ(r.status, 0) << r.err;
}

// What the options promise: `--script reach_main_screen.yaml --save-state` writes the state the
// tests share, and `--load-state` then `--until T` shows what the board shows at T.
TEST(BoardStateProgram, SavedAtTheMainScreenAndContinuedToALaterTime) {
    Scratch s;
    const std::string st = (s.dir / "main.qst").string();
    ProgramRun made = run_vboard({"--script", tests_dir() + "/scenarios/reach_main_screen.yaml", "--save-state", st, elf_path()}, &s);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(slurp(st), slurp(main_screen_state(vb::Boot::Reset))) << "the program's state is the harness's";

    auto fw = at_main_screen();
    const vtime t = fw->now() + seconds(3);
    char until[64];
    std::snprintf(until, sizeof until, "%llu.%012llu", static_cast<unsigned long long>(t / vb::PS_PER_S),
                  static_cast<unsigned long long>(t % vb::PS_PER_S));
    const std::string png = (s.dir / "s.png").string();
    ProgramRun cont = run_vboard({"--load-state", st, "--until", until, "--screenshot", png, elf_path()}, &s);
    ASSERT_EQ(cont.status, 0) << cont.err;
    fw->run_for(t - fw->now());
    const std::string want = (s.dir / "want.png").string();
    std::string error;
    ASSERT_TRUE(vb::save_panel(fw->board(), want, error)) << error;
    EXPECT_EQ(slurp(png), slurp(want));
}

}  // namespace
}  // namespace qarn
