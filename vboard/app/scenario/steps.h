// The kinds of scenario step, one row each: its name, its fields with their types and defaults,
// how its value is read, what it does on the board, its line in docs/scenarios.md and its form
// in docs/scenario.schema.json (both are made from this table: reference.cpp, checked by the
// tests against the files).
//
// A new step is one row of step_kinds() (steps.cpp) and the functions it names: `parse` reads
// its fields into the Step (every field through Fields, which knows the row's types and
// defaults), `run` does it through the Runner and its Target, `check` (optional) refuses the
// scenario before the first step for what only the board can tell.
#pragma once
#include <yaml-cpp/yaml.h>

#include <array>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/scenario/panel_text.h"
#include "app/scenario/scenario.h"

namespace vb::scenario {

// What a field's value is. Each type has its reading (Fields) and its schema definition.
enum class Type {
    Duration,  // "250ms"
    Key,       // 0-9, A-F
    Side,      // left, right
    X, Y,      // panel coordinates
    Grey,      // 0..15
    Times,     // 1..1000
    Integer,   // 64-bit, decimal, 0x, 0b
    Text,      // a non-empty string
    Boolean,   // true, false
    Point,     // [x, y]
    Picture,   // a file name ending in .png or .pgm
    Size,      // of panel text: 1 normal, 2 double
    Number,    // a decimal number: 30, -1.5
    Value,     // a decimal number or a name (of a figure's state)
    Region,    // [x0, y0, x1, y1], corners included
    Steps,     // a list of steps
};

struct Field {
    const char *name;
    Type type;
    // Its default as written ("150ms"); nullptr when the field is required, "" when it may be
    // left out and has no default (min and max of a comparison).
    const char *def;
    const char *about;  // what it is, for the schema
};

enum class Group { Running, Inputs, Waiting, Checking, Printing, Files };

enum class Outcome { Done, Failed, Cut };

class Fields;
class Runner;

struct StepKind {
    const char *name;
    // Of the kinds that share a name (the forms of `expect`): the field whose presence picks it.
    const char *form;
    Group group;
    std::vector<Field> fields;
    // The short form: one value that stands for this field (nullptr: none); `short_label` names
    // that value in messages (nullptr: the field's name).
    const char *short_field;
    const char *short_label;
    bool map_form;  // a map of the fields is accepted
    bool bare;      // the step may stand alone, with no value at all
    bool input;     // it drives one of the board's inputs
    // Its line in docs/scenarios.md: the short and full forms as examples (nullptr: the form is
    // not accepted) and what it does.
    const char *short_example, *full_example, *what;
    // A definition of the schema the map form must also satisfy (nullptr: none).
    const char *also;
    void (*parse)(const Fields &, Step &);
    Outcome (*run)(Runner &, const Step &);
    // Before the first step: "" or why the board cannot run it (an unknown symbol).
    std::string (*check)(const Target &, const Step &);
    // Before the first step, what the board must start doing for it (watch its timing): "" or why
    // it cannot.
    std::string (*prepare)(Target &, const Step &) = nullptr;

    const Field *field(const std::string &n) const;
};

// Every kind, in the order of the reference; `include` is a row too (the parser resolves it).
const std::vector<StepKind> &step_kinds();
// The rows of a name (several for `expect`); empty when there is none.
std::vector<const StepKind *> kinds_named(const std::string &name);
// The names of every kind, sorted.
const std::set<std::string> &kind_names();

// The reference made from the table: the Markdown table of a group (as in docs/scenarios.md)
// and the whole JSON Schema (docs/scenario.schema.json).
std::string step_reference(Group g);
const char *group_name(Group g);  // "running", "inputs", ...
std::string schema_json();

// ---------------------------------------------------------------------------------------------
// Reading a step: its YAML node with its location.

struct Loc {
    std::string file;  // as shown in messages
    std::string from;  // " (included from X:N)" chain, or empty
};

// A node on one line, as YAML flow: {key: C, hold: 3s}.
std::string flow(const YAML::Node &n);
std::string to_string128(__int128 v);

// Typed reads of a step's nodes with located errors ("FILE:LINE: kind: problem").
struct Ctx {
    const Loc &loc;
    int line;
    std::string kind;
    std::filesystem::path dir = {};  // what the file's relative paths are taken from
    // Reads a list of steps in place (a `during:` block), as the file's own.
    std::function<std::vector<Step>(const YAML::Node &)> nested = {};

    [[noreturn]] void fail(const YAML::Node &n, const std::string &what) const;
    std::string scalar(const YAML::Node &n, const std::string &what) const;
    vtime duration(const YAML::Node &n, const std::string &what) const;
    __int128 integer(const YAML::Node &n, const std::string &what) const;
    unsigned in_range(const YAML::Node &n, const std::string &what, unsigned lo, unsigned hi) const;
    unsigned key(const YAML::Node &n) const;
    Side side(const YAML::Node &n, const std::string &what) const;
    bool boolean(const YAML::Node &n, const std::string &what) const;
    std::string text(const YAML::Node &n, const std::string &what) const;
};

// A step's fields as its row has them: from a map (only the row's fields, each once) or from
// the short form's single value; an absent field reads as its default. Each read checks the
// value against the field's type.
class Fields {
public:
    // The map form (`value` must be a map of the row's fields), or with `short_form` the single
    // value that stands for the row's short field.
    Fields(const Ctx &c, const StepKind &k, const YAML::Node &value, bool short_form);

    bool has(const std::string &n) const;  // given in the step (not defaulted)
    vtime duration(const std::string &n) const;
    unsigned number(const std::string &n) const;  // Key, X, Y, Grey, Times
    Side side(const std::string &n) const;
    bool boolean(const std::string &n) const;
    std::string text(const std::string &n) const;  // Text, Picture
    std::pair<unsigned, unsigned> point(const std::string &n) const;
    std::array<unsigned, 4> region(const std::string &n) const;
    std::vector<Step> steps(const std::string &n) const;
    __int128 integer(const std::string &n) const;
    double decimal(const std::string &n) const;     // Number, and a Value that is a number
    std::string value(const std::string &n) const;  // a Value as written
    // The node as given (a list, say), or a failure when a required field is absent.
    YAML::Node raw(const std::string &n) const;
    const Ctx &ctx() const { return c_; }
    const YAML::Node &node() const { return map_; }

private:
    // The field's node (its default when absent) and the name messages give it.
    std::pair<YAML::Node, std::string> get(const std::string &n, Type t) const;

    const Ctx &c_;
    const StepKind &k_;
    YAML::Node map_;
    std::map<std::string, YAML::Node> nodes_;
    bool short_ = false;
};

// Reads the step's value by its row: map, short form or nothing, as the row allows.
void read_fields(const Ctx &c, const StepKind &k, const YAML::Node &value, Step &s);

// ---------------------------------------------------------------------------------------------
// Running a step: the runner's state and what the rows' run functions share.

class Runner {
public:
    Runner(Target &t, const RunOptions &o) : t(t), o(o) {}

    Target &t;
    const RunOptions &o;
    std::string expected, seen;  // of the last failure
    std::size_t uart_cursor = 0;  // where the next wait-uart looks from
    PanelFont font;               // the image's, read at the first text step
    std::size_t step = 0;         // the index of the step that runs
    std::vector<vtime> started;   // when each step began (by index; the ones run so far)
    std::vector<Measurement> *measurements = nullptr;
    std::vector<std::string> *printed = nullptr;

    // Runs for `d`; Failed when the board stopped, Cut at `until`.
    Outcome run_for(vtime d);
    // Runs until `cond` or `timeout`; the caller says what was expected and seen on Failed.
    Outcome wait_for(const std::function<bool()> &cond, vtime timeout);
    // Down, `hold`, up, `gap` with the input released; `times` over.
    Outcome gesture(const Step &s, const std::function<void()> &down, const std::function<void()> &up);
    // When the board cannot run on: fills expected/seen and returns true.
    bool halted_failure(const std::string &what_expected);
    // A relative path under the output directory (its folders made when `made`).
    std::filesystem::path out_path(const std::string &p, bool made) const;
};

// The value of `size` bytes (zero-extended) as a number, signed when `sign`.
__int128 as_number(std::uint64_t raw, unsigned size, bool sign);
std::string quote(std::string_view s, std::size_t max = 160);
std::string format_time(vtime t);

}  // namespace vb::scenario
