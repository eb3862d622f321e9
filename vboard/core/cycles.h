// The ARM7TDMI's cycle model: what each instruction does on the bus, and what that costs.
//
// The core has no cache and a three-stage pipeline; every cycle of an instruction is one of
//   S  a sequential memory access (the address follows the previous one),
//   N  a non-sequential memory access (a new address),
//   I  an internal cycle (no access; one MCLK period).
// The core's instruction timing tables give each instruction as a sum of these. Counted the way
// those tables count them, an instruction's figure includes the fetch that follows it (the
// prefetch of the instruction two ahead), so an instruction that changes the flow (a branch, a
// PC load, an exception) carries the refill of the pipeline: one N fetch at the new address and
// two S fetches after it. What a memory cycle costs in MCLK periods is the memory's business
// (MemoryTiming below): the region the address falls in, the width of the access, S or N.
//
// decode_arm / decode_thumb split an instruction into its fetches (each of the instruction's
// width, at the code's address or at the branch target) and its data transfers (width, read or
// write, at an address only run time knows: see `literal`), plus its internal cycles. The one
// run-time input besides addresses is the multiplier's early termination (multiplier_cycles).
#pragma once
#include <cstdint>

namespace vb {

// MCLK cost of one memory access. The timing of a region follows the memory controller's
// registers; `generation` changes whenever any figure may have changed.
class MemoryTiming {
public:
    virtual ~MemoryTiming() = default;
    // MCLK periods of one access of `bytes` (1, 2 or 4) at `addr`: sequential or not, read or write.
    virtual unsigned access(std::uint32_t addr, unsigned bytes, bool sequential, bool write) const = 0;
    // Bus time taken by other bus masters (SDRAM refresh, the LCD's frame fetch), in 1/65536 of
    // the processor's bus time: each of its memory cycles lasts that much longer on average.
    virtual std::uint32_t stolen_q16() const { return 0; }
    virtual std::uint64_t generation() const { return 0; }
    // Regions whose cost depends on the accesses before (a cache's lines, a write buffer): every
    // access in the 64 KB from `page` (64 KB aligned) is then costed by timed(), not access().
    // Which regions are so may change only with generation().
    virtual bool per_access(std::uint32_t page) const {
        (void)page;
        return false;
    }
    virtual bool any_per_access() const { return false; }
    // The cost of one access in such a region, made `at` (in 1/65536 MCLK periods since reset),
    // in 1/65536 MCLK periods, other masters' share included; never 0. The call moves what it
    // follows (the lines and the buffer are the chip's state, kept by its models, not here).
    virtual std::uint32_t timed(std::uint32_t addr, unsigned bytes, bool sequential, bool write, std::uint64_t at) const {
        (void)at;
        return static_cast<std::uint32_t>(access(addr, bytes, sequential, write) * (65536u + stolen_q16()));
    }
    // A cache's copy of the data: after timed() for an access at `addr`, whether a line holds
    // addr's bytes, and where (`copy`: the address of mapped memory that holds them, the line's
    // memory). A read there answers from the copy, a fetch runs the copy's code, and a write goes
    // to the copy as well as to memory; the line's bytes may differ from memory's (memory changed
    // behind the cache).
    virtual bool copy_at(std::uint32_t addr, std::uint32_t &copy) const {
        (void)addr;
        (void)copy;
        return false;
    }
    // The processor wrote the register at `addr`; the chip was reset. (The timing may read its
    // registers again; changed figures show in generation().)
    virtual void register_written(std::uint32_t) {}
    virtual void reset() {}
};

struct InsnCycles {
    // Code fetches, each of the instruction's width. The plain case is one S fetch at the code's
    // address; `refill` means N + 2 S at the new flow's address instead (branch_target if known,
    // the exception vector for SWI and undefined instructions, else the code's own region).
    bool refill = false;
    bool vector = false;           // the refill is at an exception vector (SWI, undefined)
    bool has_target = false;
    std::uint32_t branch_target = 0;
    bool fetch_n = false;          // the following fetch is N (after a store, the bus left the code)
    std::uint8_t reads = 0, writes = 0;  // data transfers: the first of them N, the rest S
    std::uint8_t data_bytes = 4;
    bool literal = false;          // the data lies next to the code (a PC-relative load)
    std::uint8_t internal = 0;     // I cycles, the multiplier's m not included
    std::int8_t mul_rs = -1;       // a multiply: Rs, whose value sets m (1..4) more I cycles
    bool mul_signed = true;        // for the long multiplies: UMULL/UMLAL terminate on zeros only
    bool conditional = false;      // the condition field is not "always" (a failed one: 1 S)
    bool writes_pc = false;        // the flow changes (a branch, a PC write, an exception)
};

// The ARM7TDMI's early termination: m = 1 if bits 31..8 of the multiplier are all zero or all
// one, 2 for bits 31..16, 3 for bits 31..24, else 4 (the unsigned long multiplies: zeros only).
unsigned multiplier_cycles(std::uint32_t rs, bool signed_ones = true);

InsnCycles decode_arm(std::uint32_t insn, std::uint32_t pc);
// `insn` at `pc`; the Thumb BL's halves decode separately (the first: 1 S; the second: a refill).
InsnCycles decode_thumb(std::uint16_t insn, std::uint32_t pc);

// MCLK periods of an instruction of `width` bytes (4 ARM, 2 Thumb) at `pc`, whose data transfers
// go to `data_addr` (ignored for a literal load, which reads next to the code), with the
// multiplier's `m` (0 for an instruction that does not multiply), its condition passed.
unsigned insn_cost(const InsnCycles &c, std::uint32_t pc, unsigned width, std::uint32_t data_addr, unsigned m,
                   const MemoryTiming &t);
// Its memory cycles alone (the rest is c.internal + m), before other masters' share.
unsigned insn_bus_cycles(const InsnCycles &c, std::uint32_t pc, unsigned width, std::uint32_t data_addr,
                         const MemoryTiming &t);
// `bus` memory cycles stretched by the other masters' share, in 1/16 MCLK periods.
std::uint64_t stretched_q4(std::uint64_t bus, const MemoryTiming &t);
// Every access one MCLK period, nothing stolen: the instruction tables' own counts.
class ZeroWaitTiming : public MemoryTiming {
public:
    unsigned access(std::uint32_t, unsigned, bool, bool) const override { return 1; }
};

}  // namespace vb
