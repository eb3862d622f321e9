// Memory and bus: the board's memories in the emulator, the device models mapped on the bus,
// and the processor's view of the address map as translation tables.
//
//   flash       the program reads and executes it; never-programmed bytes read 0xff; a store by
//               the program is ignored (the instruction otherwise completes: base write-back,
//               SWP's load) and reported once per address.
//   registers   the chip's register area, dispatched to the model mapped there; an access no
//               model owns is reported once per address and direction (reads 0).
//   RAM         plain memory.
//   internal    the chip's own memory, if it has one: RAM whose pages the machine makes present or
//               absent (set_present); an absent page is as "elsewhere".
//   windows     board devices mapped with Core::map outside the register area.
//   quiet       where the machine says nothing answers but the chip has no bus error (an empty bank,
//               unused internal addresses):
//               a read gives 0, a write goes nowhere, no abort; reported once per range and direction.
//   elsewhere   nothing: a data access takes a data abort, an instruction fetch a prefetch abort.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "core/vtime.h"

namespace vb {

class Core;
class Device;
class Memory;
class Processor;

// The bytes an access of `size` (1, 2 or 4) carries, as a mask.
inline std::uint32_t lane_mask(unsigned size) { return size >= 4 ? 0xffffffffu : (1u << (8 * size)) - 1; }

// A range where nothing answers (see above), named in its report ("bank 1").
struct QuietRange {
    std::uint32_t base, size;
    const char *name;
};

// Where the machine has its memories (each base and size a multiple of 4 KB).
struct MemoryMap {
    std::uint32_t flash_base = 0, flash_size = 0;
    std::uint32_t ram_base = 0, ram_size = 0;
    std::uint32_t regs_base = 0, regs_size = 0;
    std::uint32_t iram_base = 0, iram_size = 0;  // internal memory (size 0: none)
    // Where call() puts the stack when the supervisor stack pointer is not in RAM.
    std::uint32_t call_stack = 0;
    // Ranges where nothing answers (board windows inside one answer as themselves).
    std::vector<QuietRange> quiet;
};

struct BusAccess {
    vtime time;
    std::uint32_t addr;
    unsigned size;
    std::uint32_t value;
    bool write;
};

class Bus {
public:
    // A hidden megabyte outside every board's address map: the translation tables that make the
    // emulator take aborts where the board has nothing, and the return trap of call().
    static constexpr std::uint32_t HIDDEN_BASE = 0xf0000000, HIDDEN_SIZE = 0x00100000;
    static constexpr std::uint32_t TRAP_ADDR = HIDDEN_BASE + 0x80000;
    static constexpr std::uint32_t PAGE = 0x1000;  // the emulator's pages (the internal memory's)

    // `uc`: the Unicorn engine, whose memory and translation tables the bus builds (nullptr for
    // the interpreter, which asks the bus where an address goes).
    Bus(Core &core, Processor *uc, Memory &mem, const MemoryMap &map);
    ~Bus();

    void map(std::uint32_t base, std::uint32_t size, Device &dev);
    // After this, no window outside the register area may be mapped: the emulator's memory
    // and translation tables are built.
    void seal();
    // False once the program has written the translation registers of coprocessor 15.
    bool tables_intact() const;

    // [addr, addr + len) lies in flash, RAM or the internal memory (present or not).
    bool in_memory(std::uint32_t addr, std::size_t len) const;
    bool in_flash(std::uint32_t addr, std::size_t len) const { return inside(addr, len, m_.flash_base, m_.flash_size); }
    // [addr, addr + len) lies in [base, base + size).
    static bool inside(std::uint32_t addr, std::size_t len, std::uint32_t base, std::uint32_t size) {
        return addr >= base && addr - base <= size && len <= size - (addr - base);
    }

    // The pages of the internal memory in [base, base + size) become present or absent (an
    // access there then aborts; the contents are kept). Only between runs.
    void set_present(std::uint32_t base, std::uint32_t size, bool present);
    bool present(std::uint32_t addr) const { return in_iram(addr) && !absent_.count(addr & ~(PAGE - 1)); }

    // `addr` lies in the chip's register area or on a page of a board window: an access there
    // goes to the model mapped at it (or is reported).
    bool window(std::uint32_t addr) const;
    // `addr` lies in the chip's register area.
    bool in_regs(std::uint32_t addr) const { return addr - m_.regs_base < m_.regs_size; }
    // The model owning `addr`, or nullptr.
    Device *device_at(std::uint32_t addr) const;
    // Reports an access no model took (once per address and direction).
    void unowned(std::uint32_t addr, unsigned size, std::uint32_t value, bool write);

    int add_observer(int id, std::function<void(const BusAccess &)> fn);
    void remove_observer(int id);
    bool observed() const { return !observers_.empty(); }
    void notify(vtime t, std::uint32_t addr, unsigned size, std::uint32_t value, bool write) {
        if (!observers_.empty()) tell_observers(t, addr, size, value, write);
    }

    struct Window {
        Core *core;
        std::uint32_t base;
        Bus *bus = nullptr;
        int quiet = -1;  // a quiet range's window: its index
    };
    // The quiet range holding `addr`, or nullptr.
    const QuietRange *quiet_at(std::uint32_t addr) const {
        for (const auto &q : m_.quiet)
            if (addr - q.base < q.size) return &q;
        return nullptr;
    }
    // An access in a quiet range (reported once per range and direction).
    void quiet_access(std::uint32_t addr, unsigned size, bool write);

private:
    friend class Core;  // (its reports once in the board's state)
    struct Mapping {
        std::uint32_t base = 0, end = 0;  // [base, end)
        Device *dev = nullptr;
    };
    const Mapping *find(std::uint32_t addr) const;
    void tell_observers(vtime t, std::uint32_t addr, unsigned size, std::uint32_t value, bool write);
    void build_page_tables();
    bool in_iram(std::uint32_t addr) const { return addr - m_.iram_base < m_.iram_size; }

    Core &core_;
    Processor *uc_;
    MemoryMap m_;
    bool sealed_ = false;
    std::uint32_t sctlr_ = 0;
    std::vector<Mapping> mappings_;  // sorted by base
    std::set<std::uint32_t> absent_;  // pages of the internal memory taken away
    mutable std::array<Mapping, 4> recent_{};  // (copies: [0, 0) holds nothing)
    std::vector<std::unique_ptr<Window>> windows_;
    std::set<std::pair<std::uint32_t, bool>> reported_unowned_;
    std::set<std::pair<int, bool>> reported_quiet_;
    std::vector<std::pair<int, std::function<void(const BusAccess &)>>> observers_;
};

}  // namespace vb
