// A profile of the firmware in the board's cycles: per function of the image's symbols, the cycles
// spent in it (exclusive), in it and what it called (inclusive), and the calls between functions.
//
// Fed by the board at the start of every block: the cycles since the previous block go to the
// function that block lay in. A block that starts at a function's first instruction is a call of
// it from the function before; a block in a function further down the stack of calls is a return
// to it; anything else that leaves the function (a tail call, code without a symbol) replaces it
// on the stack. An interrupt or exception entry opens a separate stack under "(interrupt)", so a
// handler's cycles are its own and never part of the code it interrupted (that code's inclusive
// cycles leave them out too); the return to where the code was interrupted closes it.
//
// Written out in the callgrind format (callgrind_annotate, KCachegrind and QCachegrind read it),
// with the event Cycles (MCLK cycles of the cycle model), or as a summary of the top functions.
// With the ELF's DWARF line tables (read with elfutils' libdw) each function is filed under its
// source file and its costs under source lines: a block's cycles go to the line of the block's
// first instruction (the profile sees the PC at the start of each block, not within it), and a
// call to the line of the block that made it. Without them (a raw image, no debug information)
// everything is filed under "???", line 0.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/board.h"

namespace vb {

// Source lines of the code addresses of an ELF, from its DWARF line tables.
class SourceLines {
public:
    struct Place {
        std::string file;  // "" when the address has no line
        unsigned line = 0;
    };
    // Reads the tables of the ELF at `path`; with none (not an ELF, no debug information) every
    // address is without a line, and `error` says why.
    explicit SourceLines(const std::string &path);
    Place at(std::uint32_t addr) const;
    // Where the function starting at `addr` is declared (else the line of its first instruction).
    Place function(std::uint32_t addr) const;
    bool empty() const { return rows_.empty(); }
    const std::string &error() const { return error_; }

private:
    struct Row {
        std::uint32_t addr;
        std::uint32_t file;  // index into files_
        unsigned line;
        bool end;  // the end of a sequence: no line from here on
    };
    std::vector<Row> rows_;  // by address
    std::vector<std::string> files_;
    std::map<std::uint32_t, Place> functions_;  // by entry address
    std::string error_;
};

class Profiler {
public:
    // `elf_path`: the ELF whose line tables name the source of the costs ("" for none).
    explicit Profiler(Board &board, const std::string &elf_path = "");
    ~Profiler();
    Profiler(const Profiler &) = delete;
    Profiler &operator=(const Profiler &) = delete;

    // Closes the stacks at the board's cycle count now (call before reading the figures).
    void finish();

    struct Function {
        std::string name;
        std::uint32_t addr = 0;
        std::uint64_t self = 0;   // exclusive cycles
        std::uint64_t calls = 0;  // times entered by a call
        struct Edge {
            std::uint64_t calls = 0, inclusive = 0;
        };
        std::map<std::size_t, Edge> callees;  // by function index
        std::map<std::uint32_t, std::uint64_t> at;  // exclusive cycles by block address
        std::map<std::size_t, std::uint32_t> call_site;  // by callee: the block of its first call
    };
    const std::vector<Function> &functions() const { return fns_; }
    // A function by name (nullptr if none).
    const Function *function(const std::string &name) const;
    // Inclusive cycles: its own and those of what it called, each call counted once however deep
    // the recursion goes.
    std::uint64_t inclusive(const std::string &name) const;
    std::uint64_t total() const { return total_; }

    // The profile in the callgrind format.
    std::string callgrind(const std::string &image_name) const;
    // The top `n` functions by exclusive cycles: cycles, share, calls, name.
    std::string summary(std::size_t n = 20) const;

private:
    struct Frame {
        std::size_t fn;
        std::uint64_t start;     // cycle count at entry
        std::uint64_t nested;    // interrupt cycles before entry (left out of its inclusive figure)
        bool boundary;           // the base of an interrupt's stack
        std::uint32_t resume;    // (boundary) where the interrupted code goes on
    };
    void on_block(std::uint32_t addr, std::uint64_t cycles);
    void step(std::uint32_t addr, std::uint64_t cycles);  // the stacks, at a block's start
    std::size_t function_at(std::uint32_t addr);
    void pop(std::uint64_t now);

    std::uint32_t image_address(std::uint32_t addr) const;
    // The costs of "(no symbol)" and "(interrupt)" (the entry into a handler) have no line.
    static constexpr std::uint32_t NO_CODE = 0xffffffff;
    bool own_code(std::size_t fn) const { return fn != unknown_ && fn != interrupt_; }

    Board &board_;
    SourceLines lines_;
    std::uint32_t block_ = 0;  // the address of the block running now
    int exc_id_ = 0;
    std::vector<Function> fns_;
    std::vector<std::uint32_t> starts_;      // sorted symbol addresses
    std::vector<std::size_t> start_fn_;      // their function indices
    std::vector<std::uint64_t> incl_;        // per function: inclusive cycles of outermost calls
    std::vector<unsigned> active_;           // per function: frames of it on the stacks now
    struct CacheEntry {
        std::uint32_t addr = 1;
        std::size_t fn = 0;
    };
    std::vector<CacheEntry> cache_ = std::vector<CacheEntry>(4096);
    std::vector<Frame> stack_;
    std::uint64_t last_ = 0, total_ = 0, irq_cycles_ = 0;
    bool entering_ = false;
    std::uint32_t resume_ = 0;
    std::uint64_t entry_cycles_ = 0;  // the cycle count when the core took the exception
    std::size_t unknown_ = 0, interrupt_ = 0;
};

}  // namespace vb
