#include "app/state_slots.h"

#include "core/format.h"
#include "machine/board.h"
#include "machine/snapshot.h"

namespace vb {

StateSlots::StateSlots(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::error_code ec;
    for (unsigned s = 1; s <= COUNT; ++s) {
        vtime t = 0;
        std::string error;
        if (std::filesystem::exists(path(s), ec) && state_file_time(path(s).string(), t, error)) times_[s - 1] = t;
    }
}

std::filesystem::path StateSlots::path(unsigned slot) const {
    return dir_ / ("qarn-slot" + std::to_string(slot) + ".qst");
}

std::string StateSlots::summary() const {
    std::string s = "slot " + std::to_string(current_) + " of " + std::to_string(COUNT) + " (";
    for (unsigned i = 1; i <= COUNT; ++i) {
        if (i > 1) s += ", ";
        s += std::to_string(i) + ": " + (times_[i - 1] ? seconds_text(*times_[i - 1], 3) : std::string("empty"));
    }
    return s + ")";
}

std::string StateSlots::select(int step) {
    current_ = static_cast<unsigned>((static_cast<int>(current_) - 1 + step + static_cast<int>(COUNT)) % static_cast<int>(COUNT)) + 1;
    return summary();
}

std::string StateSlots::save(Board &board) {
    std::string error;
    std::error_code ec;
    std::filesystem::create_directories(dir_, ec);
    if (!save_state_file(board, path(current_).string(), error)) return error;
    times_[current_ - 1] = board.now();
    return "saved to " + path(current_).string() + ": " + summary();
}

std::string StateSlots::load(Board &board, bool &loaded) {
    loaded = false;
    if (!times_[current_ - 1]) return "nothing saved in " + summary();
    std::string error;
    if (!load_state_file(board, path(current_).string(), error)) return error;
    loaded = true;
    return "loaded " + summary();
}

}  // namespace vb
