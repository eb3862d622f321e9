// Events on the virtual clock. Deterministic: whatever is due at the same time runs in the order
// it was scheduled. Nothing ticks per clock cycle.
//
// Two kinds of entries share one clock and one order:
// - Device events. A model owns an `Event` per thing it waits for (an underflow, a character
//   sent); the pending one is plain data in the queue (which event, when, its sequence number),
//   and when it is due the scheduler calls the target's `on_event(kind)`. Arming an Event again
//   replaces its pending occurrence; destroying it cancels it. They are part of the board's state.
// - Host actions: closures of the program around the board (a test pressing a key at a given
//   time, the GIF recorder's sampling). They belong to the host, not to the board's state.
#pragma once
#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/state.h"
#include "core/vtime.h"

namespace vb {

// What a device event calls when it is due.
class EventTarget {
public:
    virtual void on_event(unsigned kind) = 0;

protected:
    ~EventTarget() = default;
};

class Scheduler;

// One thing a model waits for: at most one pending occurrence at a time.
class Event {
public:
    Event(Scheduler &sched, EventTarget &target, unsigned kind) : sched_(&sched), target_(&target), kind_(kind) {}
    ~Event() { cancel(); }
    Event(const Event &) = delete;
    Event &operator=(const Event &) = delete;

    // Due at `when` (never before now), replacing a pending occurrence.
    void at(vtime when);
    void after(vtime delay);
    void cancel();

    bool pending() const { return seq_ != 0; }
    vtime when() const { return pending() ? when_ : NEVER; }
    unsigned kind() const { return kind_; }
    EventTarget &target() const { return *target_; }

private:
    friend class Scheduler;
    friend void io_field(StateIO &, Event &);
    Scheduler *sched_;
    EventTarget *target_;
    unsigned kind_;
    vtime when_ = NEVER;
    std::uint64_t seq_ = 0;  // 0 while nothing is pending
};

class Scheduler {
public:
    using ActionId = std::uint64_t;  // 0 is never a valid id

    Scheduler() = default;
    Scheduler(const Scheduler &) = delete;
    Scheduler &operator=(const Scheduler &) = delete;

    vtime now() const { return now_; }

    // Host actions.
    ActionId at(vtime when, std::function<void()> fn) {
        if (when < now_) when = now_;
        ActionId id = ++seq_;
        actions_.emplace(Key{when, id}, std::move(fn));
        action_times_.emplace(id, when);
        return id;
    }
    ActionId after(vtime delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }
    // Cancelling an id that already ran (or 0) does nothing.
    void cancel(ActionId id) {
        auto it = action_times_.find(id);
        if (it == action_times_.end()) return;
        actions_.erase(Key{it->second, id});
        action_times_.erase(it);
    }

    vtime next_deadline() const {
        vtime e = events_.empty() ? NEVER : events_.begin()->when;
        vtime a = actions_.empty() ? NEVER : actions_.begin()->first.when;
        return e < a ? e : a;
    }

    // Move the clock forward (never back) without running anything.
    void advance_to(vtime t) {
        if (t > now_) now_ = t;
    }

    // Run everything due at or before now, in order; what runs may schedule more.
    void run_due() {
        for (;;) {
            bool ev = !events_.empty() && events_.begin()->when <= now_;
            bool act = !actions_.empty() && actions_.begin()->first.when <= now_;
            if (ev && act) {
                const Slot &s = *events_.begin();
                ev = Key{s.when, s.seq} < actions_.begin()->first;
                act = !ev;
            }
            if (ev) {
                Event *e = events_.begin()->event;
                events_.erase(events_.begin());
                e->seq_ = 0;
                e->target_->on_event(e->kind_);
            } else if (act) {
                auto node = actions_.extract(actions_.begin());
                action_times_.erase(node.key().seq);
                node.mapped()();
            } else {
                return;
            }
        }
    }

    // Jump to the next entry (if it lies at or before `limit`) and run what is due then.
    // Returns false when there is nothing before the limit (the clock then stands at `limit`).
    bool run_next(vtime limit) {
        vtime t = next_deadline();
        if (t == NEVER || t > limit) {
            advance_to(limit);
            return false;
        }
        advance_to(t);
        run_due();
        return true;
    }

    // The pending device events in the order they will run (the board's timing state).
    std::vector<const Event *> pending_events() const {
        std::vector<const Event *> v;
        v.reserve(events_.size());
        for (const Slot &s : events_) v.push_back(s.event);
        return v;
    }

    // The board's state (core/state.cpp): the clock and the order of what comes next. The
    // sequence goes on from the saved one (above any host action still waiting).
    std::uint64_t sequence() const { return seq_; }
    void restore_sequence(std::uint64_t s) {
        seq_ = s;
        for (const auto &a : actions_) seq_ = std::max(seq_, a.first.seq);
    }
    void restore_time(vtime t) { now_ = t; }
    // Every pending device event forgotten (their models put theirs back: Event's io_field).
    void drop_events() {
        for (const Slot &s : events_) s.event->seq_ = 0;
        events_.clear();
    }
    // `e` pending at `when` with its place `seq` in the order (0: not pending). False (and `e`
    // not pending) when no run could have left it so: due before now or never, a place beyond
    // the order's or another event's.
    bool restore(Event &e, vtime when, std::uint64_t seq) {
        disarm(e);
        if (!seq) return true;
        if (when < now_ || when == NEVER || seq > seq_) return false;
        if (!events_.insert(Slot{when, seq, &e}).second) return false;
        e.when_ = when;
        e.seq_ = seq;
        return true;
    }

private:
    friend class Event;
    struct Key {
        vtime when;
        std::uint64_t seq;
        bool operator<(const Key &o) const { return when != o.when ? when < o.when : seq < o.seq; }
    };
    struct Slot {
        vtime when;
        std::uint64_t seq;
        Event *event;
        bool operator<(const Slot &o) const { return when != o.when ? when < o.when : seq < o.seq; }
    };

    void arm(Event &e, vtime when) {
        disarm(e);
        if (when < now_) when = now_;
        e.when_ = when;
        e.seq_ = ++seq_;
        events_.insert(Slot{when, e.seq_, &e});
    }
    void disarm(Event &e) {
        if (!e.seq_) return;
        events_.erase(Slot{e.when_, e.seq_, nullptr});
        e.seq_ = 0;
    }

    vtime now_ = 0;
    std::uint64_t seq_ = 0;  // one order for events and actions
    std::set<Slot> events_;
    std::map<Key, std::function<void()>> actions_;
    std::unordered_map<ActionId, vtime> action_times_;
};

// An event in the board's state: when it is due and its place in the order (0: not pending).
inline void io_field(StateIO &io, Event &e) {
    vtime when = e.when();  // (NEVER while not pending)
    std::uint64_t seq = e.seq_;
    io(when, seq);
    if (io.loading() && !e.sched_->restore(e, when, seq))
        io.fail("holds an event due at " + std::to_string(when) + " ps (place " + std::to_string(seq) +
                "), which the clock at " + std::to_string(e.sched_->now()) + " ps (place " +
                std::to_string(e.sched_->sequence()) + ") cannot have pending");
}

inline void Event::at(vtime when) { sched_->arm(*this, when); }
inline void Event::after(vtime delay) { sched_->arm(*this, sched_->now() + delay); }
inline void Event::cancel() { sched_->disarm(*this); }

}  // namespace vb
