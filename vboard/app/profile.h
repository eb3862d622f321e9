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
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "machine/board.h"

namespace vb {

class Profiler {
public:
    explicit Profiler(Board &board);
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
    std::size_t function_at(std::uint32_t addr);
    void pop(std::uint64_t now);

    Board &board_;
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
