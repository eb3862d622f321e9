#include "app/profile.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vb {

Profiler::Profiler(Board &board) : board_(board) {
    auto add = [this](const std::string &name, std::uint32_t addr) {
        Function f;
        f.name = name;
        int status = 0;
        if (char *d = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status)) {
            if (status == 0) f.name = d;
            std::free(d);
        }
        f.addr = addr;
        fns_.push_back(std::move(f));
    };
    add("(no symbol)", 0);
    unknown_ = 0;
    add("(interrupt)", 0);
    interrupt_ = 1;
    // Functions, and the labels of assembly code (not the link script's names, which begin with
    // an underscore), each from its address to the next one's.
    std::vector<std::pair<std::uint32_t, std::size_t>> starts;
    std::map<std::uint32_t, std::size_t> by_addr;
    if (const Image *img = board.image()) {
        std::vector<const Symbol *> syms;
        for (const auto &[name, s] : img->symbols()) {
            if (!s.function && (s.size != 0 || name.empty() || name[0] == '_' || name[0] == '$')) continue;
            syms.push_back(&s);
        }
        std::sort(syms.begin(), syms.end(), [](const Symbol *a, const Symbol *b) {
            if ((a->addr & ~1u) != (b->addr & ~1u)) return (a->addr & ~1u) < (b->addr & ~1u);
            if (a->function != b->function) return a->function;
            return a->name < b->name;
        });
        for (const Symbol *s : syms) {
            std::uint32_t a = s->addr & ~1u;
            if (by_addr.count(a)) continue;  // (a function wins over a label at its address)
            by_addr[a] = fns_.size();
            add(s->name, a);
        }
    }
    for (const auto &[a, i] : by_addr) {
        starts_.push_back(a);
        start_fn_.push_back(i);
    }
    incl_.assign(fns_.size(), 0);
    active_.assign(fns_.size(), 0);
    last_ = board.cycles();
    board.set_block_observer([this](std::uint32_t addr, std::uint64_t cycles) { on_block(addr, cycles); });
    exc_id_ = board.add_exception_observer([this](const ExceptionEntry &e) {
        if (e.kind == Exception::Reset) return;
        entering_ = true;
        entry_cycles_ = board_.cycles();
        // (IRQ and FIQ go on at the instruction they came before, SWI and undefined after theirs,
        // an abort at the instruction again)
        resume_ = e.from_pc + (e.kind == Exception::Swi || e.kind == Exception::Undefined ? 4 : 0);
    });
}

Profiler::~Profiler() {
    board_.set_block_observer({});
    board_.remove_exception_observer(exc_id_);
}

std::size_t Profiler::function_at(std::uint32_t addr) {
    CacheEntry &c = cache_[(addr >> 1) % cache_.size()];
    if (c.addr == addr) return c.fn;
    // The reset code runs the flash copy of the image before it copies itself to SDRAM.
    std::uint32_t a = addr;
    if (a < Board::FLASH_SIZE) {
        if (const Symbol *s = board_.symbol("_image_start")) a += s->addr;
    }
    std::size_t fn = unknown_;
    auto it = std::upper_bound(starts_.begin(), starts_.end(), a);
    if (it != starts_.begin()) {
        std::size_t k = static_cast<std::size_t>(it - starts_.begin()) - 1;
        fn = start_fn_[k];
        if (a - starts_[k] >= 0x10000) fn = unknown_;  // (far from any symbol)
    }
    c.addr = addr;
    c.fn = fn;
    return fn;
}

// Ends the top frame at `now`: its inclusive cycles go to its caller's edge and, for its
// outermost active call, to the function's own inclusive figure.
void Profiler::pop(std::uint64_t now) {
    Frame f = stack_.back();
    stack_.pop_back();
    std::uint64_t spent = now - f.start - (irq_cycles_ - f.nested);
    if (f.boundary) irq_cycles_ += spent;
    if (!stack_.empty()) {
        fns_[stack_.back().fn].callees[f.fn].inclusive += spent;
    }
    if (--active_[f.fn] == 0) incl_[f.fn] += spent;
}

void Profiler::on_block(std::uint32_t addr, std::uint64_t cycles) {
    // The cycles up to `upto` are those of the function on top of the stack.
    auto charge = [&](std::uint64_t upto) {
        if (!stack_.empty()) {
            fns_[stack_.back().fn].self += upto - last_;
            total_ += upto - last_;
        }
        last_ = upto;
    };
    auto push = [&](std::size_t f, bool boundary, std::uint64_t at) {
        if (!stack_.empty()) ++fns_[stack_.back().fn].callees[f].calls;
        ++fns_[f].calls;
        ++active_[f];
        stack_.push_back({f, at, irq_cycles_, boundary, boundary ? resume_ : 0});
    };
    const std::size_t fn = function_at(addr);
    if (entering_) {  // the interrupted code's cycles end at the entry; its refill is the interrupt's
        entering_ = false;
        charge(entry_cycles_);
        push(interrupt_, true, entry_cycles_);
        charge(cycles);
        push(fn, false, cycles);
        return;
    }
    charge(cycles);
    // Back where an interrupt came: its stack ends (and the block goes on as any other below).
    for (std::size_t k = stack_.size(); k-- > 0;) {
        if (!stack_[k].boundary) continue;
        if (stack_[k].resume == addr) {
            while (stack_.size() > k) pop(cycles);
        }
        break;
    }
    if (stack_.empty()) {
        push(fn, false, cycles);
        return;
    }
    if (stack_.back().fn == fn) return;  // (a loop back to a function's start is not a call)
    if (fn != unknown_ && addr == fns_[fn].addr) {
        push(fn, false, cycles);
        return;
    }
    // A return to a frame of this stack (an interrupt's stack ends at its base).
    for (std::size_t k = stack_.size(); k-- > 0;) {
        if (stack_[k].boundary) break;
        if (stack_[k].fn == fn) {
            while (stack_.size() > k + 1) pop(cycles);
            return;
        }
    }
    // Elsewhere (a tail call, a jump into code of another name): it takes the top frame's place.
    pop(cycles);
    push(fn, false, cycles);
}

void Profiler::finish() {
    std::uint64_t now = board_.cycles();
    if (!stack_.empty()) fns_[stack_.back().fn].self += now - last_;
    total_ += now - last_;
    last_ = now;
    while (!stack_.empty()) pop(now);
}

const Profiler::Function *Profiler::function(const std::string &name) const {
    for (const auto &f : fns_)
        if (f.name == name) return &f;
    return nullptr;
}

std::uint64_t Profiler::inclusive(const std::string &name) const {
    for (std::size_t i = 0; i < fns_.size(); ++i)
        if (fns_[i].name == name) return incl_[i];
    return 0;
}

std::string Profiler::callgrind(const std::string &image_name) const {
    std::string out;
    char line[96];
    out += "# callgrind format\nversion: 1\ncreator: vboard (MCLK cycles of the board's cycle model)\n";
    out += "cmd: " + image_name + "\npositions: line\nevents: Cycles\n";
    std::snprintf(line, sizeof line, "summary: %llu\n\n", static_cast<unsigned long long>(total_));
    out += line;
    // The functions' costs have no source lines: "???" is the format's unknown file, which
    // callgrind_annotate leaves out of its source annotation.
    out += "fl=???\n";
    for (const auto &f : fns_) {
        if (f.self == 0 && f.callees.empty() && f.calls == 0) continue;
        out += "fn=" + f.name + "\n";
        std::snprintf(line, sizeof line, "0 %llu\n", static_cast<unsigned long long>(f.self));
        out += line;
        for (const auto &[callee, e] : f.callees) {
            out += "cfn=" + fns_[callee].name + "\n";
            std::snprintf(line, sizeof line, "calls=%llu 0\n0 %llu\n", static_cast<unsigned long long>(e.calls),
                          static_cast<unsigned long long>(e.inclusive));
            out += line;
        }
        out += "\n";
    }
    return out;
}

std::string Profiler::summary(std::size_t n) const {
    std::vector<const Function *> order;
    for (const auto &f : fns_)
        if (f.self) order.push_back(&f);
    std::sort(order.begin(), order.end(), [](const Function *a, const Function *b) {
        return a->self != b->self ? a->self > b->self : a->name < b->name;
    });
    if (order.size() > n) order.resize(n);
    std::string out;
    char line[160];
    std::snprintf(line, sizeof line, "%14s %7s %10s  %s\n", "cycles", "share", "calls", "function (exclusive cycles)");
    out += line;
    for (const Function *f : order) {
        double share = total_ ? 100.0 * static_cast<double>(f->self) / static_cast<double>(total_) : 0;
        std::snprintf(line, sizeof line, "%14llu %6.2f%% %10llu  %s\n", static_cast<unsigned long long>(f->self), share,
                      static_cast<unsigned long long>(f->calls), f->name.c_str());
        out += line;
    }
    std::snprintf(line, sizeof line, "%14llu cycles in all\n", static_cast<unsigned long long>(total_));
    out += line;
    return out;
}

}  // namespace vb
