// What the board measures for the timing checks (see timing.h).
#include "app/scenario/timing.h"

#include <algorithm>

#include "app/record/vcd.h"
#include "devices/intc.h"
#include "machine/board.h"

namespace vb::scenario {

namespace {

// The image's interrupt slots: a word for each source's routine, ADC's at 0x0c7fff20, in the
// sources' bit order (the start-up code's dispatchers jump through them).
constexpr std::uint32_t SLOT_BASE = 0x0c7fff20;
constexpr std::uint32_t I_BIT = 0x80;

void merge(Measured &into, const Measured &m) {
    if (m.count == 0) return;
    if (into.count == 0 || m.worst > into.worst) into.worst = m.worst, into.worst_at = m.worst_at;
    into.count += m.count;
    into.sum += m.sum;
}

}  // namespace

TimingWatch::TimingWatch(Board &b) : b_(b), alive_(std::make_shared<bool>(true)) {}

TimingWatch::~TimingWatch() {
    *alive_ = false;
    if (hooked_) {
        b_.core().set_block_observer({});
        b_.core().remove_exception_observer(exc_id_);
    }
}

std::string TimingWatch::watch(Measure m, const std::string &name) {
    for (const auto &w : watched_)
        if (w->m == m && w->name == name) return {};
    auto w = std::make_unique<Watched>();
    w->m = m;
    w->name = name;
    switch (m) {
    case Measure::IrqLatency: {
        unsigned s = 0;
        while (s < SRC_COUNT && name != source_name(s)) ++s;
        if (s == SRC_COUNT) {
            std::string all;
            for (unsigned i = 0; i < SRC_COUNT; ++i) all += (i ? ", " : "") + std::string(source_name(i));
            return "no interrupt source `" + name + "` (sources: " + all + ")";
        }
        w->source = s;
        break;
    }
    case Measure::Cycles: {
        const Symbol *sym = b_.symbol(name);
        if (!sym || !sym->function) return "no routine `" + name + "` in the image";
        w->routine = sym->addr & ~1u;
        break;
    }
    case Measure::Stack: {
        auto it = std::find_if(b_.stacks().begin(), b_.stacks().end(), [&](const StackUse &u) { return u.name == name; });
        if (it == b_.stacks().end()) {
            std::string all;
            for (const auto &u : b_.stacks()) all += (all.empty() ? "" : ", ") + u.name;
            return "no mode stack `" + name + "` in the image (stacks: " + (all.empty() ? "none" : all) + ")";
        }
        break;
    }
    case Measure::IrqOff: irq_off_watched_ = true; break;
    }
    w->per_step.resize(step_ + 1);
    watched_.push_back(std::move(w));
    if (!hooked_ && m != Measure::Stack) {
        hooked_ = true;
        // The block observer is the board's one: keep a profiler's going.
        auto before = b_.core().block_observer();
        b_.core().set_block_observer([this, before](std::uint32_t addr, std::uint64_t cycles) {
            if (before) before(addr, cycles);
            on_block(addr, cycles);
        });
        exc_id_ = b_.core().add_exception_observer([this](const ExceptionEntry &e) {
            if (e.kind == Exception::Irq) on_irq(e.vector);
        });
        last_pending_ = b_.intc().pending();
        std::shared_ptr<bool> alive = alive_;
        b_.intc().on_state_change([this, alive] {
            if (*alive) on_intc();
        });
    }
    return {};
}

void TimingWatch::step_starts(std::size_t index) {
    step_ = index;
    for (auto &w : watched_)
        if (w->per_step.size() <= index) w->per_step.resize(index + 1);
}

std::uint64_t TimingWatch::to_value(Measure m, std::uint64_t cycles) const {
    return m == Measure::Cycles ? cycles : cycles_to_ps(cycles, b_.mclk_hz());
}

void TimingWatch::add(Watched &w, std::uint64_t value, std::uint64_t) {
    Measured &m = w.per_step[std::min(step_, w.per_step.size() - 1)];
    if (m.count == 0 || value > m.worst) m.worst = value, m.worst_at = b_.now();
    ++m.count;
    m.sum += static_cast<double>(value);
}

void TimingWatch::on_intc() {
    std::uint32_t pend = b_.intc().pending();
    std::uint32_t rising = pend & ~last_pending_;
    last_pending_ = pend;
    if (!rising) return;
    for (auto &w : watched_)
        if (w->m == Measure::IrqLatency && (rising >> w->source) & 1 && !w->requested) {
            w->requested = true;
            w->request = b_.core().cycles();
        }
}

void TimingWatch::on_irq(std::uint32_t vector) {
    // The source taken: the vector's in vectored mode, else the one in service of highest priority.
    std::uint32_t serv = b_.intc().in_service();
    for (auto &w : watched_) {
        if (w->m != Measure::IrqLatency || !w->requested) continue;
        bool taken = vector == Intc::vector_of(static_cast<Source>(w->source)) ||
                     (vector == 0x18 && (serv >> w->source) & 1);
        if (!taken) continue;
        std::uint32_t routine = 0;
        if (b_.core().read_memory(SLOT_BASE + 4 * w->source, &routine, 4)) {
            w->armed = true;
            w->target = routine & ~1u;
        }
    }
}

void TimingWatch::on_block(std::uint32_t addr, std::uint64_t cycles) {
    for (auto &wp : watched_) {
        Watched &w = *wp;
        if (w.m == Measure::IrqLatency) {
            if (w.armed && addr == w.target) {
                add(w, to_value(w.m, cycles - w.request), cycles);
                w.armed = w.requested = false;
            }
        } else if (w.m == Measure::Cycles) {
            if (!w.in_call && addr == w.routine) {
                w.in_call = true;
                w.call_start = cycles;
                w.ret = b_.core().reg(LR);
            } else if (w.in_call && (addr == (w.ret & ~1u) || addr == w.ret - 4)) {
                add(w, cycles - w.call_start, cycles);
                w.in_call = false;
            }
        }
    }
    if (irq_off_watched_) {
        const bool off = b_.core().reg(CPSR) & I_BIT;
        if (off && !was_off_) off_since_ = cycles;
        if (!off && was_off_ && enabled_once_)
            for (auto &w : watched_)
                if (w->m == Measure::IrqOff) add(*w, to_value(Measure::IrqOff, cycles - off_since_), cycles);
        if (!off) enabled_once_ = true;
        was_off_ = off;
    }
}

Measured TimingWatch::since(Measure m, const std::string &name, std::size_t from_step) const {
    Measured out;
    if (m == Measure::Stack) {
        for (const auto &u : b_.stacks())
            if (u.name == name) {
                out.count = 1;
                out.worst = u.peak();
                out.sum = static_cast<double>(u.peak());
                out.worst_at = b_.now();
            }
        return out;
    }
    for (const auto &w : watched_)
        if (w->m == m && w->name == name)
            for (std::size_t i = from_step; i < w->per_step.size(); ++i) merge(out, w->per_step[i]);
    return out;
}

}  // namespace vb::scenario
