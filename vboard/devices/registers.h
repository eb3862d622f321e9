// The register vocabulary of the chip's models: named fields, a table per model, and one set of
// access rules for every model.
//
// A model lists its registers once, as rows of `Register` in the order of an enumeration of its own
// (offset from the block's base, access unit, direction, reset value, writable bits) and keeps
// their values in a plain array indexed the same way. `RegisterBlock` decodes an access against
// the table: which row, whether its width is the register's, and what a write leaves in it; the
// model does what a write triggers.
//
// Access width. The chip's manual gives each register an access unit (word for most, byte for
// the UART's data registers and the real-time clock) and asks for accesses of that unit at the
// register's address (in little-endian mode a byte register is the low byte of its word). The
// table's width column is that unit. An access of another width, or not at the register's own
// address, is reported once per register and direction and has no effect (a read gives 0).
#pragma once
#include <cstdint>
#include <set>
#include <span>
#include <string>

#include "core/format.h"
#include "devices/soc.h"
#include "core/state.h"
#include "devices/regs.h"

namespace vb {

// `width` bits of a register from bit `shift`.
struct Field {
    unsigned shift, width;

    constexpr std::uint32_t max() const { return width >= 32 ? ~0u : (1u << width) - 1; }
    constexpr std::uint32_t mask() const { return max() << shift; }
    constexpr std::uint32_t get(std::uint32_t reg) const { return (reg >> shift) & max(); }
    constexpr std::uint32_t put(std::uint32_t reg, std::uint32_t v) const {
        return (reg & ~mask()) | ((v & max()) << shift);
    }
    // A one-bit field: whether it is set in `reg`.
    constexpr bool in(std::uint32_t reg) const { return reg & mask(); }
};
constexpr Field bit(unsigned n) { return {n, 1}; }

enum class Access : std::uint8_t {
    RW,   // read and written
    RO,   // read only: a write is not a register access (the bus reports it)
    WO,   // write only: likewise a read
    W1C,  // read; a write clears the writable bits it has 1 in
};

struct Register {
    const char *name;
    std::uint32_t offset;    // from the block's base
    unsigned width;          // access unit in bytes: 1, 2 or 4
    Access access;
    std::uint32_t reset;     // value after a reset of the chip
    std::uint32_t writable;  // bits a write sets (or, W1C, clears); the others keep their value
};

// One report per key until the key is armed again: the "reported once" of every model.
class ReportOnce {
public:
    explicit ReportOnce(Soc &soc) : soc_(soc) {}

    // Reports `line()` unless `key` was reported since it was last armed.
    template <class F>
    void operator()(std::uint64_t key, F &&line) {
        if (keys_.insert(key).second) soc_.report(line());
    }
    // Reports `line` unless the same line was reported before (the line is its own key).
    void operator()(const std::string &line) {
        if (lines_.insert(line).second) soc_.report(line);
    }
    void rearm(std::uint64_t key) { keys_.erase(key); }
    void rearm_all() {
        keys_.clear();
        lines_.clear();
    }
    // What was reported, in the board's state.
    friend void io_field(StateIO &io, ReportOnce &r) { io(r.keys_, r.lines_); }

private:
    Soc &soc_;
    std::set<std::uint64_t> keys_;
    std::set<std::string> lines_;
};

class RegisterBlock;
// A model's registers in its state: the block's reports and the values, checked as they are read.
template <class Values>
void io_registers(StateIO &io, RegisterBlock &block, Values &values);

class RegisterBlock {
public:
    enum class Hit { None, BadWidth, Ok };

    RegisterBlock(Soc &soc, std::string model, std::uint32_t base, std::span<const Register> table)
        : model_(std::move(model)), base_(base), table_(table), reports_(soc) {}
    // Its reports of wrong widths, in the board's state (the values are the model's).
    friend void io_field(StateIO &io, RegisterBlock &b) { io(b.reports_); }

    // The row an access at `addr` of `size` bytes meets. None: no register takes an access in
    // that direction there. BadWidth: the register's, but of another width (reported once).
    Hit decode(std::uint32_t addr, unsigned size, bool write, unsigned &row) {
        const Hit h = find(addr, size, write, row);
        if (h == Hit::BadWidth) [[unlikely]] bad_width(addr, size, write, row);
        return h;
    }
    // A register takes a read of `size` at `addr` (nothing reported).
    bool readable(std::uint32_t addr, unsigned size) const {
        unsigned row = 0;
        return find(addr, size, false, row) == Hit::Ok;
    }
    // What decode() meets there, nothing reported.
    Hit find(std::uint32_t addr, unsigned size, bool write, unsigned &row) const {
        std::uint32_t word = addr & ~3u;
        unsigned dense = (word - base_) / 4;  // most tables have a row every word from the base
        unsigned first = dense < table_.size() && table_[dense].offset == word - base_ ? dense : 0;
        for (unsigned i = first; i < table_.size(); ++i) {
            const Register &r = table_[i];
            if (base_ + r.offset != word) continue;
            if ((write && r.access == Access::RO) || (!write && r.access == Access::WO)) return Hit::None;
            row = i;
            return size == r.width && addr == base_ + r.offset ? Hit::Ok : Hit::BadWidth;
        }
        return Hit::None;
    }

    // A model's read() and write() on the table: false when no register takes the access, true
    // (nothing done, a read giving 0) for one of a wrong width, else `get(row)` gives the value
    // read, or `put(row, v)` takes the value `v` the write leaves in the row (from `values`).
    template <class Get>
    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value, Get &&get) {
        unsigned row = 0;
        Hit h = decode(addr, size, false, row);
        value = h == Hit::Ok ? get(row) : 0;
        return h != Hit::None;
    }
    template <class Values, class Put>
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value, const Values &values, Put &&put) {
        unsigned row = 0;
        Hit h = decode(addr, size, true, row);
        if (h == Hit::Ok) put(row, written(row, values[row], value));
        return h != Hit::None;
    }

    // What a write of `value` leaves in row `row` holding `old`.
    std::uint32_t written(unsigned row, std::uint32_t old, std::uint32_t value) const {
        const Register &r = table_[row];
        if (r.access == Access::W1C) return old & ~(value & r.writable);
        return (old & ~r.writable) | (value & r.writable);
    }

    const Register &operator[](unsigned row) const { return table_[row]; }
    std::uint32_t addr(unsigned row) const { return base_ + table_[row].offset; }
    std::uint32_t base() const { return base_; }

    // Read back from a state: every value fits its register (a byte register holds no more
    // than a byte).
    template <class Values>
    void check(StateIO &io, const Values &values) const {
        for (unsigned i = 0; i < table_.size(); ++i)
            if (table_[i].width < 4 && values[i] >> (8 * table_[i].width))
                io.fail("holds " + hex32(values[i]) + " in " + table_[i].name + ", a " + std::to_string(table_[i].width) +
                        "-byte register");
    }

    // Every value back to the table's reset value.
    template <class Values>
    void reset(Values &values) const {
        for (unsigned i = 0; i < table_.size(); ++i) values[i] = table_[i].reset;
    }

private:
    [[gnu::noinline]] void bad_width(std::uint32_t addr, unsigned size, bool write, unsigned row) {
        const Register &r = table_[row];
        reports_(std::uint64_t{row} << 1 | write, [&] {
            return model_ + ": " + std::to_string(size) + "-byte " + (write ? "write to " : "read of ") + r.name + " (" +
                   hex32(addr) + ") " + (write ? "ignored" : "gives 0") + ": the register takes " +
                   std::to_string(r.width) + "-byte accesses at " + hex32(base_ + r.offset);
        });
    }

    std::string model_;
    std::uint32_t base_;
    std::span<const Register> table_;
    ReportOnce reports_;
};

template <class Values>
void io_registers(StateIO &io, RegisterBlock &block, Values &values) {
    io(block, values);
    if (io.loading()) block.check(io, values);
}

}  // namespace vb
