// The firmware's state as named figures with units: what a scenario checks and prints
// (`expect: {figure: speed_kmh, min: 30, max: 32}`, `print: speed_kmh`) and what summary.json
// reports, each computed from the firmware's own variables (docs/firmware-variables.md lists
// them, with the variables and their scales). One row a figure.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vb::scenario {

struct Figure {
    const char *name;     // "speed_kmh"
    const char *unit;     // "km/h"; "" for a count or a state
    const char *meaning;  // what it is, for the docs
    std::vector<const char *> symbols;  // the variables it is made of
    const char *from;     // how, in words: "velocidadKH / 64"
    // The value from the variables' raw values (in the order of `symbols`).
    double (*value)(const std::vector<std::uint64_t> &raw);
    // A state: the names of its values 0, 1, ... (empty for a number).
    std::vector<const char *> states;
};

const std::vector<Figure> &figures();
const Figure *figure(const std::string &name);
std::string figure_names();  // "trip_distance_m, speed_kmh, ..."

// A figure's value: its number, and the state's name for a state ("records").
struct FigureValue {
    double number = 0;
    std::string state;  // "" for a number
    std::string text;   // "45.3 km/h", "records", as a message shows it
    std::string raw;    // "velocidadKH = 2901", the variables as read
};
// Reads the figure through `read` (a variable's raw value, nullopt when the image has none);
// nullopt when a variable is missing.
std::optional<FigureValue> read_figure(const Figure &f,
                                       const std::function<std::optional<std::uint64_t>(const std::string &)> &read);

// A number as the messages and results write it: up to three decimals, no trailing zeros.
std::string number_text(double v);

// The Markdown table of docs/firmware-variables.md.
std::string figures_reference();

}  // namespace vb::scenario
