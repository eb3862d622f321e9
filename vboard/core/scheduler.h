// Events on the virtual clock. Deterministic: events due at the same time run in the order they
// were scheduled. Devices schedule their own events (an underflow, a character sent, a frame);
// nothing ticks per clock cycle.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "vtime.h"

namespace vb {

class Scheduler {
public:
    using EventId = std::uint64_t;  // 0 is never a valid id

    vtime now() const { return now_; }

    EventId at(vtime when, std::function<void()> fn) {
        if (when < now_) when = now_;
        EventId id = ++next_id_;
        events_.emplace(Key{when, id}, std::move(fn));
        return id;
    }
    EventId after(vtime delay, std::function<void()> fn) { return at(now_ + delay, std::move(fn)); }

    // Cancelling an id that already ran (or 0) does nothing.
    void cancel(EventId id) {
        if (id == 0) return;
        for (auto it = events_.begin(); it != events_.end(); ++it)
            if (it->first.id == id) {
                events_.erase(it);
                return;
            }
    }

    vtime next_deadline() const { return events_.empty() ? NEVER : events_.begin()->first.when; }

    // Move the clock forward (never back) without running anything.
    void advance_to(vtime t) {
        if (t > now_) now_ = t;
    }

    // Run every event due at or before now, in order; an event may schedule more.
    void run_due() {
        while (!events_.empty() && events_.begin()->first.when <= now_) {
            auto node = events_.extract(events_.begin());
            node.mapped()();
        }
    }

    // Jump to the next event (if it lies at or before `limit`) and run what is due then.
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

    // The board's state (core/state.cpp): the clock and the order of what comes next.
    std::uint64_t sequence() const { return next_id_; }
    void restore_sequence(std::uint64_t s) { next_id_ = s; }
    void restore_time(vtime t) { now_ = t; }
    void drop_events() { events_.clear(); }

private:
    struct Key {
        vtime when;
        EventId id;
        bool operator<(const Key &o) const { return when != o.when ? when < o.when : id < o.id; }
    };
    vtime now_ = 0;
    EventId next_id_ = 0;
    std::map<Key, std::function<void()>> events_;
};

}  // namespace vb
