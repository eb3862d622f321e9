#include "app/profile.h"

#include <cxxabi.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/shared_library.h"

namespace vb {

SourceLines::SourceLines(const std::string &path) {
    if (path.empty()) return;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = path + ": cannot read: " + std::strerror(errno);
        return;
    }
    Dwarf *dw = nullptr;
    try {
        dw = dwarf_begin(fd, DWARF_C_READ);
    } catch (const LibraryMissing &e) {  // (libdw is loaded for this)
        error_ = e.what();
        ::close(fd);
        return;
    }
    if (!dw) {
        error_ = path + ": no DWARF line tables (" + dwarf_errmsg(-1) + ")";
        ::close(fd);
        return;
    }
    std::map<std::string, std::uint32_t> file_index;
    Dwarf_Off off = 0, next = 0;
    std::size_t header = 0;
    while (dwarf_nextcu(dw, off, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die cu;
        Dwarf_Lines *lines = nullptr;
        std::size_t n = 0;
        if (dwarf_offdie(dw, off + header, &cu)) {
            // Where each function is declared (its body's first line may be an inlined header's).
            auto fn = [](Dwarf_Die *die, void *arg) -> int {
                auto &self = *static_cast<SourceLines *>(arg);
                Dwarf_Addr low = 0;
                int line = 0;
                const char *file = dwarf_decl_file(die);
                if (dwarf_lowpc(die, &low) == 0 && file && dwarf_decl_line(die, &line) == 0)
                    self.functions_[static_cast<std::uint32_t>(low)] = {std::filesystem::path(file).lexically_normal().string(),
                                                                        static_cast<unsigned>(line)};
                return DWARF_CB_OK;
            };
            dwarf_getfuncs(&cu, fn, this, 0);
        }
        if (dwarf_offdie(dw, off + header, &cu) && dwarf_getsrclines(&cu, &lines, &n) == 0) {
            for (std::size_t i = 0; i < n; ++i) {
                Dwarf_Line *l = dwarf_onesrcline(lines, i);
                Dwarf_Addr a = 0;
                int line = 0;
                bool end = false;
                if (!l || dwarf_lineaddr(l, &a) != 0 || dwarf_lineno(l, &line) != 0) continue;
                dwarf_lineendsequence(l, &end);
                const char *src = dwarf_linesrc(l, nullptr, nullptr);
                const std::string file = src ? std::filesystem::path(src).lexically_normal().string() : "???";
                auto [it, fresh] = file_index.try_emplace(file, static_cast<std::uint32_t>(files_.size()));
                if (fresh) files_.push_back(file);
                rows_.push_back({static_cast<std::uint32_t>(a), it->second, static_cast<unsigned>(line), end});
            }
        }
        off = next;
    }
    dwarf_end(dw);
    ::close(fd);
    // By address; at one address the last row says (an end of sequence gives way to a start).
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row &a, const Row &b) {
        return a.addr != b.addr ? a.addr < b.addr : a.end > b.end;
    });
    if (rows_.empty() && error_.empty()) error_ = path + ": no DWARF line tables";
}

SourceLines::Place SourceLines::at(std::uint32_t addr) const {
    auto it = std::upper_bound(rows_.begin(), rows_.end(), addr, [](std::uint32_t a, const Row &r) { return a < r.addr; });
    if (it == rows_.begin()) return {};
    const Row &r = *std::prev(it);
    if (r.end) return {};
    return {files_[r.file], r.line};
}

SourceLines::Place SourceLines::function(std::uint32_t addr) const {
    auto it = functions_.find(addr);
    return it != functions_.end() ? it->second : at(addr);
}

Profiler::Profiler(Board &board, const std::string &elf_path) : board_(board), lines_(elf_path) {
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
    last_ = board.core().cycles();
    board.core().set_block_observer([this](std::uint32_t addr, std::uint64_t cycles) { on_block(addr, cycles); });
    exc_id_ = board.core().add_exception_observer([this](const ExceptionEntry &e) {
        if (e.kind == Exception::Reset) return;
        entering_ = true;
        entry_cycles_ = board_.core().cycles();
        // (IRQ and FIQ go on at the instruction they came before, SWI and undefined after theirs,
        // an abort at the instruction again)
        resume_ = e.from_pc + (e.kind == Exception::Swi || e.kind == Exception::Undefined ? 4 : 0);
    });
}

Profiler::~Profiler() {
    board_.core().set_block_observer({});
    board_.core().remove_exception_observer(exc_id_);
}

// The reset code runs the flash copy of the image before it copies itself to SDRAM.
std::uint32_t Profiler::image_address(std::uint32_t addr) const {
    if (addr < Board::FLASH_SIZE) {
        if (const Symbol *s = board_.symbol("_image_start")) return addr + s->addr;
    }
    return addr;
}

std::size_t Profiler::function_at(std::uint32_t addr) {
    CacheEntry &c = cache_[(addr >> 1) % cache_.size()];
    if (c.addr == addr) return c.fn;
    const std::uint32_t a = image_address(addr);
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
    step(addr, cycles);
    block_ = addr;
}

void Profiler::step(std::uint32_t addr, std::uint64_t cycles) {
    // The cycles up to `upto` are those of the function on top of the stack.
    auto charge = [&](std::uint64_t upto) {
        if (!stack_.empty()) {
            Function &top = fns_[stack_.back().fn];
            top.self += upto - last_;
            if (upto != last_) top.at[own_code(stack_.back().fn) ? block_ : NO_CODE] += upto - last_;
            total_ += upto - last_;
        }
        last_ = upto;
    };
    auto push = [&](std::size_t f, bool boundary, std::uint64_t at) {
        if (!stack_.empty()) {
            Function &caller = fns_[stack_.back().fn];
            ++caller.callees[f].calls;
            caller.call_site.try_emplace(f, block_);
        }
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
    std::uint64_t now = board_.core().cycles();
    if (!stack_.empty()) {
        fns_[stack_.back().fn].self += now - last_;
        if (now != last_) fns_[stack_.back().fn].at[own_code(stack_.back().fn) ? block_ : NO_CODE] += now - last_;
    }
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
    // Where a cost lies: its source file and line ("???", the format's unknown file, and line 0
    // where the line tables have none).
    auto place = [&](std::uint32_t addr) {
        SourceLines::Place p = addr == NO_CODE ? SourceLines::Place{} : lines_.at(image_address(addr));
        if (p.file.empty()) p = {"???", 0};
        return p;
    };
    auto cost = [&](unsigned at, std::uint64_t cycles) {
        std::snprintf(line, sizeof line, "%u %llu\n", at, static_cast<unsigned long long>(cycles));
        out += line;
    };
    for (const auto &f : fns_) {
        if (f.self == 0 && f.callees.empty() && f.calls == 0) continue;
        auto declared = [&](const Function &g) {
            SourceLines::Place p = g.addr ? lines_.function(image_address(g.addr)) : SourceLines::Place{};
            if (p.file.empty()) p = {"???", 0};
            return p;
        };
        const SourceLines::Place home = declared(f);
        out += "fl=" + home.file + "\nfn=" + f.name + "\n";
        std::string file = home.file;  // the file the lines below are in
        auto in_file = [&](const std::string &fi) {
            if (fi == file) return;
            out += "fi=" + fi + "\n";
            file = fi;
        };
        // A function's own cycles by line, in the order of its code.
        std::map<std::pair<std::string, unsigned>, std::uint64_t> by_line;
        std::vector<std::pair<std::string, unsigned>> order;
        for (const auto &[addr, cycles] : f.at) {
            const SourceLines::Place p = place(addr);
            auto key = std::pair{p.file, p.line};
            if (!by_line.count(key)) order.push_back(key);
            by_line[key] += cycles;
        }
        if (order.empty()) cost(home.line, 0);
        for (const auto &key : order) {
            in_file(key.first);
            cost(key.second, by_line[key]);
        }
        for (const auto &[callee, e] : f.callees) {
            const auto site = f.call_site.find(callee);
            const SourceLines::Place from = site != f.call_site.end() ? place(site->second) : home;
            const Function &g = fns_[callee];
            const SourceLines::Place to = declared(g);
            in_file(from.file);
            out += "cfi=" + to.file + "\ncfn=" + g.name + "\n";
            std::snprintf(line, sizeof line, "calls=%llu %u\n", static_cast<unsigned long long>(e.calls), to.line);
            out += line;
            cost(from.line, e.inclusive);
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
