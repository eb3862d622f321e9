// Decoding of the ARM (ARMv4) and Thumb load and store instructions, for the two cases where the board
// finishes an instruction the emulator aborted: a store into flash, which the flash ignores
// while the processor goes on as if it had been done (base write-back, SWP's load), and a data
// abort, after which the ARM7TDMI leaves the base register written back ("base updated").
#pragma once
#include <cstdint>
#include <functional>

namespace vb {

struct StoreEffect {
    bool transfer = false;       // a load or store at all
    bool multiple = false;       // LDM / STM (PUSH / POP): `value` is not set
    bool store = false;          // the instruction writes memory
    std::uint32_t addr = 0;      // lowest byte address written
    unsigned size = 0;           // bytes written (an STM: 4 per register)
    std::uint32_t value = 0;     // the value of a single store (STR, STRB, STRH, SWP)
    int writeback = -1;          // register that receives `writeback_value`, or -1
    std::uint32_t writeback_value = 0;
    int swap_dest = -1;          // SWP/SWPB: register that receives the old memory value
    bool swap_byte = false;
};

// `reg(n)` gives register n as the instruction sees it (r15: the instruction's address + 8);
// `carry` is CPSR.C (for an RRX-shifted offset). The condition is taken as passed. For a load,
// `store` is false and addr/size/writeback describe it likewise.
StoreEffect decode_store(std::uint32_t insn, const std::function<std::uint32_t(unsigned)> &reg, bool carry);

// The same for a Thumb (ARMv4T) load or store: single transfers, PUSH/POP, LDMIA/STMIA; `reg`
// gives r15 as the instruction's address + 4.
StoreEffect decode_thumb_store(std::uint16_t insn, const std::function<std::uint32_t(unsigned)> &reg);

// Whether an instruction's condition field passes with the CPSR's flags.
bool condition_passed(std::uint32_t insn, std::uint32_t cpsr);

}  // namespace vb
