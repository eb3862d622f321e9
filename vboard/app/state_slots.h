// The window's save slots, as emulator users know them: F5 saves the whole board to the current
// slot, F9 loads it back; F6 and F7 choose the slot before or after it (1 to COUNT). A slot is a
// state file in the window's folder (out/qarn-slot1.qst, ..., the folder made at the first save),
// so the slots outlast the window; the
// virtual time each holds is shown whenever a slot is chosen, saved or loaded.
#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/vtime.h"

namespace vb {

class Board;

class StateSlots {
public:
    static constexpr unsigned COUNT = 4;

    explicit StateSlots(std::filesystem::path dir);

    unsigned current() const { return current_; }
    std::filesystem::path path(unsigned slot) const;
    // The virtual time slot `slot` holds (nullopt: empty).
    std::optional<vtime> time(unsigned slot) const { return times_[slot - 1]; }

    // Each returns the line the window shows.
    std::string select(int step);  // -1 or +1, wrapping round
    std::string save(Board &board);
    // `loaded` tells whether the board now stands as the slot has it.
    std::string load(Board &board, bool &loaded);
    // "slot 2 of 4 (1: 22.100 s, 2: empty, 3: ..., 4: ...)"
    std::string summary() const;

private:
    std::filesystem::path dir_;
    unsigned current_ = 1;
    std::optional<vtime> times_[COUNT];
};

}  // namespace vb
