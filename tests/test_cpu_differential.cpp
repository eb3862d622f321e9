// Our ARM7TDMI against Unicorn's TI925T: seeded random streams of the ARMv4T instructions on which
// both cores agree (data processing with every shifter operand, multiplies, loads and stores in
// RAM, LDM/STM, forward branches within the stream, MRS/MSR of the flags; the Thumb formats of
// the same), run on a board of each from the same registers and memory. Every register, the
// flags and the memory written must come out the same. And the demo ride on both reaches the
// same screens and the same final variables (times differ: the engines cost code differently).
#include <random>
#include <thread>

#include "app/scenario/board_target.h"
#include "core/format.h"
#include "harness.h"
#include "machine/wallpaper.h"

namespace qarn {
namespace {

constexpr std::uint32_t CODE = 0x0c100000;  // the stream, then `b .`
constexpr std::uint32_t DATA = 0x0c200000;  // what it loads and stores
constexpr std::uint32_t DATA_SIZE = 0x1000;

// The stream's instructions: ARM words or Thumb halfwords (in the low bits).
struct Stream {
    bool thumb = false;
    std::vector<std::uint32_t> code;
};

std::uint32_t pick(std::mt19937 &g, std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(g); }

// ARM state. r12 holds DATA + 0x800 and is never written; the other registers r0..r11 are free.
std::uint32_t arm_insn(std::mt19937 &g, unsigned left) {
    const std::uint32_t cond = pick(g, 4) == 0 ? pick(g, 14) : 14;
    const auto reg = [&] { return pick(g, 12); };
    const std::uint32_t base = 12;
    switch (pick(g, 12)) {
    case 0: case 1: case 2: case 3: {  // data processing
        const std::uint32_t op = pick(g, 16);
        const std::uint32_t s = (op >= 8 && op <= 11) ? 1 : pick(g, 2);
        std::uint32_t operand;
        switch (pick(g, 3)) {
        case 0: operand = 1u << 25 | pick(g, 16) << 8 | pick(g, 256); break;      // rotated immediate
        case 1: operand = pick(g, 32) << 7 | pick(g, 4) << 5 | reg(); break;       // shifted by an immediate
        default: operand = reg() << 8 | pick(g, 4) << 5 | 1u << 4 | reg(); break;  // shifted by a register
        }
        // (the fields the encodings want zero are zero: Rd of a comparison, Rn of MOV and MVN)
        const std::uint32_t rn = (op == 13 || op == 15) ? 0 : reg(), rd = (op >= 8 && op <= 11) ? 0 : reg();
        return cond << 28 | op << 21 | s << 20 | rn << 16 | rd << 12 | operand;
    }
    case 4: {  // MUL, MLA; UMULL, UMLAL, SMULL, SMLAL (no flags: the ARMv4 C is unpredictable)
        const std::uint32_t rm = reg(), rs = reg();
        std::uint32_t rd = reg();
        while (rd == rm) rd = reg();
        if (pick(g, 2)) {
            const std::uint32_t a = pick(g, 2);
            return cond << 28 | a << 21 | rd << 16 | (a ? reg() : 0) << 12 | rs << 8 | 0x90 | rm;
        }
        std::uint32_t lo = reg();
        while (lo == rd || lo == rm) lo = reg();
        return cond << 28 | 1u << 23 | pick(g, 4) << 21 | rd << 16 | lo << 12 | rs << 8 | 0x90 | rm;
    }
    case 5: {  // LDR, STR, LDRB, STRB at [r12, #±offset] (words aligned)
        const std::uint32_t b = pick(g, 2), l = pick(g, 2);
        const std::uint32_t off = b ? pick(g, 256) : 4 * pick(g, 64);
        return cond << 28 | 1u << 26 | 1u << 24 | pick(g, 2) << 23 | b << 22 | l << 20 | base << 16 | reg() << 12 | off;
    }
    case 6: {  // STRH, LDRH, LDRSB, LDRSH at [r12, #±offset] (halfwords aligned)
        static constexpr std::uint32_t kinds[][2] = {{0, 1}, {1, 1}, {1, 2}, {1, 3}};  // L, SH
        const auto &k = kinds[pick(g, 4)];
        const std::uint32_t off = k[1] == 2 ? pick(g, 256) : 2 * pick(g, 128);
        return cond << 28 | 1u << 24 | pick(g, 2) << 23 | 1u << 22 | k[0] << 20 | base << 16 | reg() << 12 |
               (off >> 4) << 8 | 1u << 7 | k[1] << 5 | 1u << 4 | (off & 15);
    }
    case 7: {  // LDM, STM in every mode, from r12, no write-back
        const std::uint32_t list = 1 + pick(g, 0xfff);
        return cond << 28 | 1u << 27 | pick(g, 4) << 23 | pick(g, 2) << 20 | base << 16 | list;
    }
    case 8: {  // a branch forward within the stream (B or BL; the last instruction: none)
        if (left == 0) return cond << 28 | 0x010f0000;
        const std::uint32_t skip = 1 + pick(g, std::min(left, 6u));
        return cond << 28 | 5u << 25 | pick(g, 2) << 24 | (skip - 1);
    }
    case 9:  // MRS of the CPSR
        return cond << 28 | 0x010f0000 | reg() << 12;
    case 10:  // MSR of the flags, from an immediate or a register
        if (pick(g, 2)) return cond << 28 | 0x0328f000 | 4u << 8 | pick(g, 16) << 4;  // (the flags: imm ROR 8)
        return cond << 28 | 0x0128f000 | reg();
    default: {  // SWP, SWPB at the word r12 points at
        return cond << 28 | 0x01000090 | pick(g, 2) << 22 | base << 16 | reg() << 12 | reg();
    }
    }
}

// Thumb state. r7 holds DATA (LDMIA/STMIA move it on, within the buffer); r0..r6 are free.
std::uint32_t thumb_insn(std::mt19937 &g, unsigned left) {
    const auto reg = [&] { return pick(g, 7); };
    switch (pick(g, 9)) {
    case 0: return pick(g, 3) << 11 | pick(g, 32) << 6 | reg() << 3 | reg();                  // LSL LSR ASR #imm
    case 1: return 0x1800 | pick(g, 4) << 9 | reg() << 6 | reg() << 3 | reg();                // ADD SUB reg/imm3
    case 2: return 0x2000 | pick(g, 4) << 11 | reg() << 8 | pick(g, 256);                     // MOV CMP ADD SUB #imm8
    case 3: {                                                                                  // the ALU operations
        std::uint32_t op = pick(g, 16);
        if (op == 13) op = 12;  // (MUL: its C is unpredictable on ARMv4)
        return 0x4000 | op << 6 | reg() << 3 | reg();
    }
    case 4: return 0x6000 | pick(g, 4) << 11 | pick(g, 32) << 6 | 7u << 3 | reg();            // STR LDR STRB LDRB [r7, #imm]
    case 5: return 0x8000 | pick(g, 2) << 11 | pick(g, 32) << 6 | 7u << 3 | reg();            // STRH LDRH [r7, #imm]
    case 6: return 0xc000 | pick(g, 2) << 11 | 7u << 8 | (1 + pick(g, 0x7f));                 // STMIA LDMIA r7!
    case 7: {                                                                                  // B<cond> forward
        if (left == 0) return 0x1c00;                                                          // (last: ADD r0, r0, #0)
        const std::uint32_t skip = 1 + pick(g, std::min(left, 6u));
        return 0xd000 | pick(g, 14) << 8 | (skip - 1);
    }
    default: {                                                                                 // B forward
        if (left == 0) return 0x1c00;
        const std::uint32_t skip = 1 + pick(g, std::min(left, 6u));
        return 0xe000 | (skip - 1);
    }
    }
}

Stream make_stream(std::uint32_t seed, bool thumb, unsigned n) {
    std::mt19937 g(seed);
    Stream s;
    s.thumb = thumb;
    for (unsigned i = 0; i < n; ++i) s.code.push_back(thumb ? thumb_insn(g, n - i - 1) : arm_insn(g, n - i - 1));
    return s;
}

std::string listing(const Stream &s) {
    std::string out;
    for (std::size_t i = 0; i < s.code.size(); ++i)
        out += vb::hex32(CODE + static_cast<std::uint32_t>(i * (s.thumb ? 2 : 4))) + ": " + vb::hex32(s.code[i]) + "\n";
    return out;
}

struct Outcome {
    vb::CpuRegisters regs;
    std::vector<std::uint8_t> data;
    std::string halted;
};

// A board of `cpu` to run streams on (nothing but a `b .` in flash).
std::unique_ptr<vb::Board> stream_board(vb::CpuKind cpu) {
    vb::BoardOptions opt;
    opt.cpu = cpu;
    opt.watch_stacks = false;
    auto b = std::make_unique<vb::Board>(opt);
    b->load(vb::Image::from_bin({0xfe, 0xff, 0xff, 0xea}, "loop.bin"), vb::Boot::Reset);
    return b;
}

// The stream on `b`, from registers and memory made from `seed`.
Outcome run_stream(vb::Board &b, const Stream &s, std::uint32_t seed) {
    const vb::CpuKind cpu = b.core().cpu_kind();
    std::mt19937 g(seed ^ 0x9e3779b9u);
    std::vector<std::uint8_t> data(DATA_SIZE);
    for (auto &byte : data) byte = static_cast<std::uint8_t>(g());
    b.core().write_memory(DATA, data.data(), data.size());
    std::vector<std::uint8_t> code;
    const unsigned w = s.thumb ? 2 : 4;
    for (std::uint32_t insn : s.code)
        for (unsigned i = 0; i < w; ++i) code.push_back(static_cast<std::uint8_t>(insn >> (8 * i)));
    const std::uint32_t end = CODE + static_cast<std::uint32_t>(code.size());
    for (unsigned i = 0; i < w; ++i) code.push_back(static_cast<std::uint8_t>((s.thumb ? 0xe7feu : 0xeafffffeu) >> (8 * i)));
    b.core().write_memory(CODE, code.data(), code.size());
    // Supervisor mode with interrupts off, random flags and registers.
    b.core().set_reg(vb::CPSR,
                     (g() & 0xf0000000u) | vb::MODE_SVC | vb::CPSR_I | vb::CPSR_F | (s.thumb ? vb::CPSR_T : 0));
    for (unsigned r = 0; r <= 14; ++r) b.core().set_reg(static_cast<vb::Reg>(r), g());
    b.core().set_reg(s.thumb ? vb::R7 : vb::R12, s.thumb ? DATA : DATA + 0x800);
    b.core().set_reg(vb::PC, CODE);
    std::string exception;
    const int obs = b.core().add_exception_observer([&](const vb::ExceptionEntry &e) {
        if (exception.empty()) exception = std::string(vb::exception_name(e.kind)) + " at " + vb::hex32(e.from_pc);
    });
    int bp = b.core().add_breakpoint(end, [] { return true; });
    b.core().run_until(b.now() + vb::ms(1));
    b.core().remove_breakpoint(bp);
    b.core().remove_exception_observer(obs);
    Outcome o;
    o.regs = b.core().registers();
    o.data.resize(DATA_SIZE);
    b.core().read_memory(DATA, o.data.data(), o.data.size());
    o.halted = b.core().halted();
    EXPECT_EQ(exception, "") << vb::cpu_name(cpu) << "\n" << listing(s);
    EXPECT_EQ(b.core().reg(vb::PC), end) << vb::cpu_name(cpu) << " did not reach the end of the stream";
    return o;
}

TEST(CpuDifferential, RandomStreamsEndTheSameOnBothEngines) {
    const auto arm7 = stream_board(vb::CpuKind::Arm7tdmi), unicorn = stream_board(vb::CpuKind::Unicorn);
    for (bool thumb : {false, true})
        for (std::uint32_t seed = 1; seed <= 200; ++seed) {
            const Stream s = make_stream(seed, thumb, 64);
            SCOPED_TRACE(std::string(thumb ? "Thumb" : "ARM") + " seed " + std::to_string(seed));
            const Outcome ours = run_stream(*arm7, s, seed), theirs = run_stream(*unicorn, s, seed);
            EXPECT_EQ(ours.halted, "") << listing(s);
            EXPECT_EQ(theirs.halted, "");
            for (unsigned r = 0; r <= 15; ++r)
                EXPECT_EQ(vb::hex32(ours.regs.get(vb::MODE_SVC, static_cast<vb::Reg>(r))),
                          vb::hex32(theirs.regs.get(vb::MODE_SVC, static_cast<vb::Reg>(r))))
                    << "r" << r << "\n" << listing(s);
            EXPECT_EQ(vb::hex32(ours.regs.cpsr), vb::hex32(theirs.regs.cpsr)) << listing(s);
            EXPECT_TRUE(ours.data == theirs.data) << "the memory written differs\n" << listing(s);
            if (::testing::Test::HasFailure()) return;  // (one stream's listing is enough)
        }
}

// The demo ride on each engine: the scenario's checks of every screen pass on both, and the
// firmware's variables end the same. (The two rides run side by side, one thread each: on a
// machine of many cores the longest test of the suite then lasts as long as the slower engine.)
TEST(CpuDifferentialRide, TheDemoRideEndsTheSameOnBothEngines) {
    const char *vars[] = {"pantalla", "instante", "distancia", "distanciaTotal", "velocidadKH", "velocidadMaxima"};
    const vb::CpuKind engines[] = {vb::CpuKind::Arm7tdmi, vb::CpuKind::Unicorn};
    std::vector<std::uint32_t> ends[2];
    auto ride = [&](vb::CpuKind cpu, std::vector<std::uint32_t> &v) {
        SCOPED_TRACE(vb::cpu_name(cpu));
        vb::BoardOptions opt;
        opt.cpu = cpu;
        opt.watch_stacks = false;  // (the ride's variables do not depend on it; Unicorn runs faster)
        Firmware fw(vb::Boot::Reset, opt);
        vb::WallpaperPlacement placed = vb::place_wallpapers(fw.board(), wallpaper_dir(), {});
        ASSERT_TRUE(placed.ok) << placed.error;
        const vb::scenario::Result r = vb::scenario::run_file(fw.board(), tests_dir() + "/scenarios/demo_ride.yaml");
        EXPECT_TRUE(r.ok) << r.message;
        for (const char *name : vars) {
            const vb::Symbol *sym = fw.board().symbol(name);
            ASSERT_NE(sym, nullptr) << name;
            std::uint32_t x = 0;
            fw.core().read_memory(sym->addr, &x, std::min<std::uint32_t>(sym->size ? sym->size : 4, 4));
            v.push_back(x);
        }
    };
    std::thread other(ride, engines[1], std::ref(ends[1]));
    ride(engines[0], ends[0]);
    other.join();
    ASSERT_EQ(ends[0].size(), std::size(vars));
    ASSERT_EQ(ends[1].size(), std::size(vars));
    for (std::size_t i = 0; i < std::size(vars); ++i) EXPECT_EQ(ends[0][i], ends[1][i]) << vars[i];
}

}  // namespace
}  // namespace qarn
