// Debug state on the board, driven through the JTAG port as a debugger drives it: a debug request
// and a breakpoint of a watchpoint unit stop a program at an instruction boundary, registers and
// memory are read back through instructions fed in scan chain 1 (at debug speed and at system
// speed), the devices run on while the core stands still, and RESTART sends the program on.
#include <algorithm>

#include "core/debug_port.h"
#include "harness.h"
#include "jtag_driver.h"

namespace qarn {
namespace {

using namespace vb::jtag;

// r5 counts; each turn stores it at `count` in SDRAM.
const char *PROGRAM = R"(
        .org 0
        ldr r4, =0x0c000100
        mov r5, #0
        mov r6, #0x66
loop:   add r5, r5, #1
        str r5, [r4]
turn:   b loop
        .ltorg
)";

constexpr std::uint32_t NOP = 0xe1a08008;  // MOV r8, r8

struct Debugged {
    Firmware fw;
    vb::Board &b = fw.board();
    vb::DebugPort port{b.core(), vb::Board::JTAG_IDCODE};
    vbtest::JtagDriver d{port.tap()};

    explicit Debugged(const char *source = PROGRAM) : fw(Firmware::from_source(source)) { d.reset(); }
    // The board runs `t`, the port looked at between slices as the server does.
    void run(vb::vtime t) {
        const vb::vtime end = b.now() + t;
        while (b.now() < end) {
            port.service();
            b.core().run_until(std::min(end, b.now() + vb::us(100)));
        }
        port.service();
    }
    void halt_by_request() {
        d.ice_write(DBG_CTRL, CTRL_DBGRQ);
        d.idle();  // a clock in Run-Test/Idle opens the request's latch
        port.service();
        ASSERT_TRUE(port.tap().in_debug());
        d.ice_write(DBG_CTRL, 0);
    }
    // STMIA r0, {list} with its two NOPs, then the registers as they come out.
    std::vector<std::uint32_t> store_multiple(std::uint16_t list) {
        d.select_chain(1);
        d.chain1(0xe8800000 | list);
        d.chain1(NOP);
        d.chain1(NOP);
        std::vector<std::uint32_t> out;
        for (int k = 0; k < __builtin_popcount(list); ++k) out.push_back(d.chain1(NOP));
        return out;
    }
    // A system-speed LDR r1, [r0] of `addr` (loaded into r0 first at debug speed), read back.
    std::uint32_t system_load(std::uint32_t addr) {
        d.select_chain(1);
        for (std::uint32_t w : {0xe8900001u, NOP, NOP, addr, NOP}) d.chain1(w);  // LDMIA r0, {r0}
        d.chain1(NOP, true);
        d.chain1(0xe5901000);  // LDR r1, [r0]
        d.ir(RESTART);
        d.idle();
        EXPECT_EQ(d.ice_read(DBG_STATUS) & (STATUS_DBGACK | STATUS_NMREQ), STATUS_DBGACK | STATUS_NMREQ);
        return store_multiple(0x2)[0];
    }
    // Back to the program at `pc`, as a debugger leaves debug state: LDMIA r0, {pc} with `pc`
    // (its fetch, data and internal cycles and the two refill cycles), then the branch at system
    // speed, counted from the PC write: the next instructions read pc + 8, + 12, + 16, and the
    // branch after the BREAKPT NOP reads pc + 20: B -5.
    void resume_at(std::uint32_t pc) {
        d.select_chain(1);
        for (std::uint32_t w : {0xe8908000u, NOP, NOP, pc, NOP, NOP, NOP}) d.chain1(w);
        d.chain1(NOP, true);
        d.chain1(0xeafffffb);
        d.ir(RESTART);
        d.idle();
    }
};

TEST(JtagBoard, DebugRequestStopsTheCoreWhileTheDevicesRunOn) {
    Debugged t;
    t.run(vb::ms(1));
    t.halt_by_request();
    const std::uint32_t pc = t.b.core().reg(vb::PC), r5 = t.b.core().reg(vb::R5);
    const std::uint64_t instructions = t.b.core().instructions();
    const vb::vtime was = t.b.now();
    t.run(vb::ms(5));
    EXPECT_EQ(t.b.core().instructions(), instructions) << "the core's clock stands still";
    EXPECT_EQ(t.b.core().reg(vb::PC), pc);
    EXPECT_GE(t.b.now(), was + vb::ms(5)) << "the board's time goes on";
    EXPECT_EQ(t.d.ice_read(DBG_STATUS) & (STATUS_DBGACK | STATUS_IFEN), STATUS_DBGACK) << "interrupts masked";

    // The registers through scan chain 1: r4 the pointer, r5 the count, r6 the constant.
    const std::vector<std::uint32_t> regs = t.store_multiple(0x70);
    EXPECT_EQ(regs, (std::vector<std::uint32_t>{0x0c000100, r5, 0x66}));
    // Memory at system speed: the count in SDRAM, and a chip register (the watchdog's WTCON,
    // still at its reset value).
    EXPECT_EQ(t.system_load(0x0c000100), t.b.core().read32(0x0c000100));
    EXPECT_EQ(t.system_load(0x01d30000), 0x8021u);

    t.resume_at(pc);
    EXPECT_FALSE(t.port.tap().in_debug());
    EXPECT_EQ(t.b.core().reg(vb::PC), pc) << "where it stopped";
    t.run(vb::ms(1));
    EXPECT_GT(t.b.core().reg(vb::R5), r5) << "the program runs on";
}

TEST(JtagBoard, WatchpointUnitBreaksBeforeTheInstruction) {
    Debugged t;
    t.d.ice_write(WP0_ADDR, t.fw.addr("turn"));
    t.d.ice_write(WP0_ADDR_MASK, 0x3);
    t.d.ice_write(WP0_DATA_MASK, 0xffffffff);
    t.d.ice_write(WP0_CTRL, WP_ENABLE);
    t.d.ice_write(WP0_CTRL_MASK, 0xf7);  // a fetch, whatever else
    t.run(vb::ms(1));
    ASSERT_TRUE(t.port.tap().in_debug());
    EXPECT_EQ(t.port.tap().entry(), DebugEntry::Breakpoint);
    EXPECT_EQ(t.b.core().reg(vb::PC), t.fw.addr("turn")) << "stopped before it";
    EXPECT_EQ(t.b.core().reg(vb::R5), 1u) << "the first turn's add and store ran";
    t.d.select_chain(1);
    EXPECT_FALSE((t.d.chain1(NOP), t.d.last_breakpt)) << "BREAKPT's first capture: a breakpoint";
}

TEST(JtagBoard, WatchpointOnAStoreStopsAfterItsInstruction) {
    Debugged t;
    t.d.ice_write(WP1_ADDR, 0x0c000100);
    t.d.ice_write(WP1_DATA, 3);  // the third turn's store
    t.d.ice_write(WP1_CTRL, WP_ENABLE | WP_NOPC | WP_NRW | 2u << WP_MAS_SHIFT);
    t.d.ice_write(WP1_CTRL_MASK, WP_NTRANS);
    t.run(vb::ms(1));
    ASSERT_TRUE(t.port.tap().in_debug());
    EXPECT_EQ(t.port.tap().entry(), DebugEntry::Watchpoint);
    EXPECT_EQ(t.b.core().reg(vb::PC), t.fw.addr("turn")) << "the instruction after the store";
    EXPECT_EQ(t.b.core().read32(0x0c000100), 3u) << "the store was made";
    t.d.select_chain(1);
    EXPECT_TRUE((t.d.chain1(NOP), t.d.last_breakpt)) << "BREAKPT's first capture: a watchpoint";
}

// A watchpoint unit sees each access an instruction makes as the core drives it: SWP's read and
// its write, a Thumb halfword load, a byte store's data on every lane of the bus; not a store
// whose condition fails.
TEST(JtagBoard, WatchpointUnitSeesSwapsThumbLoadsAndNoFailedStore) {
    const char *const source = R"(
        .org 0
        ldr r4, =0x0c000100
        mov r6, #0x66
        movs r0, #0
        strne r6, [r4]
after_never:
        strb r6, [r4, #5]
after_strb:
        swp r5, r6, [r4]
after_swp:
        adr r0, thumb + 1
        bx r0
        .ltorg
        .thumb
thumb:  ldrh r1, [r4, #2]
after_ldrh:
        b after_ldrh
)";
    struct Case {
        const char *what;
        std::uint32_t addr, ctrl;  // the unit's address and control values
        std::uint32_t data, data_mask;
        const char *after;         // where it stops
    };
    const Case cases[] = {
        {"a word written", 0x0c000100, WP_NOPC | WP_NRW | 2u << WP_MAS_SHIFT, 0, ~0u, "after_swp"},
        {"a word read", 0x0c000100, WP_NOPC | 2u << WP_MAS_SHIFT, 0, ~0u, "after_swp"},
        {"a halfword read", 0x0c000102, WP_NOPC | 1u << WP_MAS_SHIFT, 0, ~0u, "after_ldrh"},
        {"a byte written", 0x0c000105, WP_NOPC | WP_NRW, 0x66666666, 0, "after_strb"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Debugged t(source);
        t.d.ice_write(WP1_ADDR, c.addr);
        t.d.ice_write(WP1_DATA, c.data);
        t.d.ice_write(WP1_DATA_MASK, c.data_mask);
        t.d.ice_write(WP1_CTRL, WP_ENABLE | c.ctrl);
        t.d.ice_write(WP1_CTRL_MASK, WP_NTRANS);
        t.run(vb::ms(1));
        ASSERT_TRUE(t.port.tap().in_debug());
        EXPECT_EQ(t.port.tap().entry(), DebugEntry::Watchpoint);
        EXPECT_EQ(t.b.core().reg(vb::PC), t.fw.addr(c.after));
    }
}

// Thumb code stopped by DBGRQ: the debugger's way back to ARM state (the TRM's sequence, each
// Thumb instruction on both halves of the bus) saves r0 and the PC, and the core is in ARM state.
TEST(JtagBoard, ThumbStateIsLeftForArmStateTheDebuggersWay) {
    Firmware fw = Firmware::from_source(R"(
        .org 0
        ldr r4, =0x0c000100
        adr r2, 1f + 1
        bx r2
        .thumb
1:      add r5, #1
        str r5, [r4]
turn:   b 1b
        .arm
        .ltorg
)");
    vb::Board &b = fw.board();
    vb::DebugPort port(b.core(), vb::Board::JTAG_IDCODE);
    vbtest::JtagDriver d(port.tap());
    d.reset();
    b.core().set_reg(vb::R0, 0x5eed0001);
    b.core().run_until(vb::ms(1));
    d.ice_write(DBG_CTRL, CTRL_DBGRQ);
    d.idle();
    port.service();
    ASSERT_TRUE(port.tap().in_debug());
    EXPECT_EQ(d.ice_read(DBG_STATUS) & STATUS_TBIT, STATUS_TBIT);
    const std::uint32_t pc = b.core().reg(vb::PC), r0 = b.core().reg(vb::R0);
    d.select_chain(1);
    auto both = [](std::uint16_t h) { return std::uint32_t(h) << 16 | h; };
    std::vector<std::uint32_t> out;
    // STR r0, [r0]; MOV r0, pc; STR r0, [r0]; BX pc; MOV r8, r8; MOV r8, r8 — with a word for
    // each store's data cycle (the core fetches nothing then): the one after the second STR.
    for (std::uint16_t h : {0x6000, 0x4678, 0x6000, 0x46c0, 0x4778, 0x46c0, 0x46c0, 0x46c0, 0x46c0, 0x46c0})
        out.push_back(d.chain1(both(h)));
    // The stores drive r0, then the PC MOV read: the entry's 3 addresses (DBGRQ) and its own 2.
    const std::uint32_t pc_read = pc + 2 * (3 + 2);
    EXPECT_NE(std::find(out.begin(), out.end(), r0), out.end()) << "r0 saved";
    EXPECT_NE(std::find(out.begin(), out.end(), pc_read), out.end()) << "the PC as MOV r0, pc read it";
    EXPECT_EQ(d.ice_read(DBG_STATUS) & STATUS_TBIT, 0u) << "BX pc: ARM state";
    EXPECT_EQ(b.core().reg(vb::CPSR) & vb::CPSR_T, 0u);
}

TEST(JtagBoard, ResetLineHoldsTheChipAndDebugRequestHaltsAtTheVector) {
    Debugged t;
    t.run(vb::ms(1));
    t.port.system_reset(true);
    t.d.ice_write(DBG_CTRL, CTRL_DBGRQ);
    t.d.idle();
    const std::uint64_t instructions = t.b.core().instructions();
    t.run(vb::ms(1));
    EXPECT_EQ(t.b.core().instructions(), instructions) << "nothing runs under reset";
    t.port.system_reset(false);
    ASSERT_TRUE(t.port.tap().in_debug());
    EXPECT_EQ(t.b.core().reg(vb::PC), 0u);
    EXPECT_EQ(t.b.core().reg(vb::CPSR) & 0xff, 0xd3u);
}

}  // namespace
}  // namespace qarn
