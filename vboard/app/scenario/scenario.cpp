// Scenario files: parser, validation and runner (see scenario.h).
#include "app/scenario/scenario.h"
#include "app/scenario/steps.h"
#include "app/scenario/yaml_guard.h"
#include "core/files.h"
#include "core/format.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>

namespace vb::scenario {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Small helpers

Error::Error(std::string file, int line, const std::string &problem)
    : std::runtime_error(file + ":" + std::to_string(line) + ": " + problem),
      file_(std::move(file)), line_(line) {}

// The file as a whole, already one line naming it ("FILE: cannot read: reason").
Error::Error(const std::string &whole) : std::runtime_error(whole), line_(0) {}

std::string to_string128(__int128 v) {
    if (v == 0) return "0";
    bool neg = v < 0;
    unsigned __int128 m = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    std::string s;
    while (m) {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    }
    return neg ? "-" + s : s;
}

// Text as a C-like quoted string, shortened to its last `max` characters.
std::string quote(std::string_view s, std::size_t max) {
    std::string out = "\"";
    if (s.size() > max) {
        out += "...";
        s = s.substr(s.size() - max);
    }
    for (unsigned char c : s) {
        switch (c) {
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
            if (c < 0x20 || c >= 0x7f) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\x%02x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

std::string format_time(vtime t) { return seconds_text(t, 6); }

std::string format_duration(vtime t) {
    struct U { vtime ps; const char *name; };
    static constexpr U units[] = {{PS_PER_S, "s"}, {PS_PER_MS, "ms"}, {PS_PER_US, "us"},
                                  {PS_PER_NS, "ns"}, {1, "ps"}};
    for (const U &u : units)
        if (t % u.ps == 0 || u.ps == 1) return std::to_string(t / u.ps) + " " + u.name;
    return std::to_string(t) + " ps";
}

vtime parse_duration(std::string_view text) {
    std::string_view s = text;
    auto bad = [&](const std::string &why) {
        return std::invalid_argument("bad duration \"" + std::string(text) + "\": " + why);
    };
    std::size_t i = 0;
    unsigned __int128 whole = 0;
    std::size_t int_digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        whole = whole * 10 + static_cast<unsigned>(s[i] - '0');
        if (whole > (static_cast<unsigned __int128>(1) << 64)) throw bad("too long");
        ++i, ++int_digits;
    }
    unsigned __int128 frac = 0, frac_scale = 1;
    std::size_t frac_digits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            if (frac_digits < 18) {
                frac = frac * 10 + static_cast<unsigned>(s[i] - '0');
                frac_scale *= 10;
            } else if (s[i] != '0') {
                throw bad("finer than a picosecond");
            }
            ++i, ++frac_digits;
        }
        if (frac_digits == 0) throw bad("a digit must follow the point");
    }
    if (int_digits == 0) throw bad("it must start with a number, as in 250ms or 2s");
    while (i < s.size() && s[i] == ' ') ++i;
    std::string_view unit = s.substr(i);
    vtime unit_ps;
    if (unit == "s") unit_ps = PS_PER_S;
    else if (unit == "ms") unit_ps = PS_PER_MS;
    else if (unit == "us") unit_ps = PS_PER_US;
    else if (unit.empty()) throw bad("a unit is needed: us, ms or s");
    else throw bad("unknown unit \"" + std::string(unit) + "\" (us, ms or s)");
    unsigned __int128 ps = whole * unit_ps;
    unsigned __int128 frac_ps = frac * unit_ps;
    if (frac_ps % frac_scale != 0) throw bad("finer than a picosecond");
    ps += frac_ps / frac_scale;
    // Keep far from the end of the clock so that now + duration cannot wrap.
    if (ps >= (static_cast<unsigned __int128>(1) << 62)) throw bad("too long");
    return static_cast<vtime>(ps);
}

std::vector<std::uint8_t> Target::panel_greys() const {
    std::vector<std::uint8_t> g(PANEL_WIDTH * PANEL_HEIGHT);
    for (unsigned y = 0; y < PANEL_HEIGHT; ++y)
        for (unsigned x = 0; x < PANEL_WIDTH; ++x) {
            int v = panel_pixel(x, y);
            if (v < 0) return {};
            g[y * PANEL_WIDTH + x] = static_cast<std::uint8_t>(v);
        }
    return g;
}

// ---------------------------------------------------------------------------------------------
// Bounds

bool Bounds::is_signed() const {
    return (equals && *equals < 0) || (min && *min < 0) || (max && *max < 0);
}

__int128 as_number(std::uint64_t raw, unsigned size, bool sign) {
    if (!sign || size >= 16) return static_cast<__int128>(raw);
    unsigned bits = size * 8;
    if (bits < 64) {
        std::uint64_t m = (std::uint64_t{1} << bits) - 1;
        raw &= m;
        if (raw >> (bits - 1)) return static_cast<__int128>(raw) - (static_cast<__int128>(1) << bits);
        return static_cast<__int128>(raw);
    }
    return static_cast<__int128>(static_cast<std::int64_t>(raw));
}

bool Bounds::holds(std::uint64_t raw, unsigned size) const {
    __int128 v = as_number(raw, size, is_signed());
    if (equals) return v == *equals;
    if (min && v < *min) return false;
    if (max && v > *max) return false;
    return true;
}

std::string Bounds::fits(unsigned size) const {
    unsigned bits = size * 8;
    __int128 lo, hi;
    if (is_signed()) {
        lo = -(static_cast<__int128>(1) << (bits - 1));
        hi = (static_cast<__int128>(1) << (bits - 1)) - 1;
    } else {
        lo = 0;
        hi = (static_cast<__int128>(1) << bits) - 1;
    }
    std::string range = "[" + to_string128(lo) + ", " + to_string128(hi) + "]";
    std::string w = std::to_string(size) + (size == 1 ? " byte" : " bytes");
    if (equals && (*equals < lo || *equals > hi))
        return "equals " + to_string128(*equals) + " can never hold: a symbol of " + w +
               " holds " + range;
    if (min && *min > hi)
        return "min " + to_string128(*min) + " can never hold: a symbol of " + w + " holds " + range;
    if (max && *max < lo)
        return "max " + to_string128(*max) + " can never hold: a symbol of " + w + " holds " + range;
    return {};
}

std::string Bounds::describe() const {
    if (equals) return "== " + to_string128(*equals);
    if (min && max) return "in [" + to_string128(*min) + ", " + to_string128(*max) + "]";
    if (min) return ">= " + to_string128(*min);
    if (max) return "<= " + to_string128(*max);
    return "(any)";
}

static std::string decimal_text(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

std::string FigureBounds::describe() const {
    if (!state.empty()) return "== " + state;
    if (equals) return "== " + decimal_text(*equals);
    if (min && max) return "in [" + decimal_text(*min) + ", " + decimal_text(*max) + "]";
    if (min) return ">= " + decimal_text(*min);
    if (max) return "<= " + decimal_text(*max);
    return "(any)";
}

// ---------------------------------------------------------------------------------------------
// Parser

namespace {

constexpr std::size_t MAX_INCLUDE_DEPTH = 32;
// A scenario file, and everything a scenario reads through its includes (an include may be
// repeated, so depth alone does not bound the total).
constexpr std::size_t MAX_FILE_BYTES = 4 << 20;
constexpr std::size_t MAX_TOTAL_BYTES = 16 << 20;

// yaml-cpp recurses once per level of nesting and has no limit of its own; a scenario needs few.
constexpr std::size_t MAX_NESTING = 200;

// Whether the text may nest deeper than MAX_NESTING: open brackets, plus on each line its
// indentation and its sequence, key and value indicators.
bool too_deep(std::string_view text) {
    std::size_t open = 0, i = 0;
    while (i < text.size()) {
        std::size_t line = 0;
        for (; i < text.size() && text[i] == ' '; ++i) ++line;
        for (; i < text.size() && text[i] != '\n'; ++i) {
            const char c = text[i];
            if (c == '[' || c == '{') ++open;
            else if ((c == ']' || c == '}') && open) --open;
            else if ((c == '-' || c == '?' || c == ':') && (i + 1 == text.size() || text[i + 1] == ' ')) ++line;
            if (open + line > MAX_NESTING) return true;
        }
        ++i;
    }
    return false;
}

// How many documents the text holds, counted to 2: yaml-cpp's LoadAll goes on for ever on some
// malformed text (a ',' at the top level starts empty documents without end).
unsigned documents(const std::string &text) {
    struct Ignore : YAML::EventHandler {
        void OnDocumentStart(const YAML::Mark &) override {}
        void OnDocumentEnd() override {}
        void OnNull(const YAML::Mark &, YAML::anchor_t) override {}
        void OnAlias(const YAML::Mark &, YAML::anchor_t) override {}
        void OnScalar(const YAML::Mark &, const std::string &, YAML::anchor_t, const std::string &) override {}
        void OnSequenceStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
        void OnSequenceEnd() override {}
        void OnMapStart(const YAML::Mark &, const std::string &, YAML::anchor_t, YAML::EmitterStyle::value) override {}
        void OnMapEnd() override {}
    } ignore;
    std::istringstream in(text);
    YAML::Parser parser(in);
    unsigned n = 0;
    while (n < 2 && parser.HandleNextDocument(ignore)) ++n;
    return n;
}

class Parser {
public:
    // `title` gets the top file's name and description (an included file's are not kept).
    Parser(std::vector<Step> &out, Scenario *title) : out_(&out), title_(title) {}

    void parse_document(const std::string &text, const Loc &loc, const fs::path &dir,
                        std::vector<fs::path> &stack);

private:
    std::vector<Step> *out_;  // where the steps go (a `during:` block's own list while it is read)
    std::size_t included_bytes_ = 0;
    Scenario *title_;

    [[noreturn]] static void fail(const Loc &loc, int line, const std::string &what) {
        throw Error(loc.file, line, what + loc.from);
    }
    static int line_of(const YAML::Node &n, int fallback) {
        YAML::Mark m = n.Mark();
        return m.is_null() ? fallback : m.line + 1;
    }

    void parse_step(const YAML::Node &node, const Loc &loc, const fs::path &dir,
                    std::vector<fs::path> &stack);
};

}  // namespace

static void set_flow(YAML::Node n) {
    n.SetStyle(YAML::EmitterStyle::Flow);
    if (n.IsMap())
        for (auto it = n.begin(); it != n.end(); ++it) set_flow(it->second);
    else if (n.IsSequence())
        for (auto it = n.begin(); it != n.end(); ++it) set_flow(*it);
}

// A node on one line, as YAML flow: {key: C, hold: 3s}.
std::string flow(const YAML::Node &n) {
    YAML::Node copy = YAML::Clone(n);
    set_flow(copy);
    YAML::Emitter e;
    e << copy;
    return e.c_str();
}

namespace {

const StepKind *pick(const Ctx &c, const std::vector<const StepKind *> &rows, const YAML::Node &value);

void Parser::parse_document(const std::string &text, const Loc &loc, const fs::path &dir,
                            std::vector<fs::path> &stack) {
    if (too_deep(text)) fail(loc, 1, "nested deeper than " + std::to_string(MAX_NESTING) + " levels");
    YAML::Node root;
    try {
        if (documents(text) > 1) fail(loc, 1, "more than one YAML document in the file");
        if (const auto bad = alias_problem(text)) fail(loc, bad->line, bad->problem);
        root = YAML::Load(text);
    } catch (const YAML::Exception &e) {
        fail(loc, e.mark.is_null() ? 1 : e.mark.line + 1, "not valid YAML: " + e.msg);
    }
    if (root.IsNull()) fail(loc, 1, "no steps: a scenario is a list of steps (\"- wait: 1s\")");
    if (root.IsMap()) {
        // The titled form: {name: ..., description: ..., steps: [...]}.
        Ctx c{loc, line_of(root, 1), "scenario"};
        static const StepKind title{"scenario", nullptr, Group::Files,
                                    {{"name", Type::Text, "", "the scenario's title"},
                                     {"description", Type::Text, "", "what it does"},
                                     {"steps", Type::Text, nullptr, "the steps"}},
                                    nullptr, nullptr, true, false, false, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr};
        Fields f(c, title, root, false);
        if (f.has("name")) {
            std::string n = f.text("name");
            if (title_) title_->name = n;
        }
        if (f.has("description")) {
            std::string d = f.text("description");
            if (title_) title_->description = d;
        }
        root = f.raw("steps");
        if (!root.IsSequence())
            fail(loc, line_of(root, c.line), "steps: a list of steps (\"- wait: 1s\"), not " +
                                                 (root.IsNull() ? std::string("nothing") : flow(root)));
    } else if (!root.IsSequence()) {
        fail(loc, line_of(root, 1), "a scenario is a list of steps (\"- wait: 1s\"), or a map with "
                                    "`steps:` (and `name:`, `description:`), not a single value");
    }
    title_ = nullptr;  // an included file's title is its own
    for (const YAML::Node &step : root) parse_step(step, loc, dir, stack);
}

void Parser::parse_step(const YAML::Node &node, const Loc &loc, const fs::path &dir,
                        std::vector<fs::path> &stack) {
    int line = line_of(node, 1);
    std::string kind;
    YAML::Node value;
    if (node.IsScalar()) {
        kind = node.Scalar();  // a bare step name: only `touch-up` needs no value
    } else if (node.IsMap()) {
        if (node.size() != 1) {
            std::string names;
            for (auto it = node.begin(); it != node.end(); ++it)
                names += (names.empty() ? "" : ", ") + it->first.as<std::string>("?");
            fail(loc, line, "a step has one kind, this one has " + std::to_string(node.size()) +
                                " (" + names + "); fields go inside the step, as in "
                                "\"- key: {key: C, hold: 3s}\"");
        }
        auto it = node.begin();
        if (!it->first.IsScalar()) fail(loc, line, "a step kind must be a plain word");
        kind = it->first.Scalar();
        value = it->second;
    } else {
        fail(loc, line, "a step is a map such as \"- wait: 1s\", not " + flow(node));
    }
    std::vector<const StepKind *> rows = kinds_named(kind);
    if (rows.empty()) {
        std::string all;
        for (const auto &k : kind_names()) all += (all.empty() ? "" : ", ") + k;
        fail(loc, line, "unknown step `" + kind + "` (steps: " + all + ")");
    }

    Ctx c{loc, line, kind, dir};
    c.nested = [&](const YAML::Node &seq) {
        std::vector<Step> inner;
        std::vector<Step> *outer = out_;
        out_ = &inner;
        for (const YAML::Node &n : seq) parse_step(n, loc, dir, stack);
        out_ = outer;
        return inner;
    };
    Step s;
    s.file = loc.file;
    s.line = line;
    s.where = loc.file + ":" + std::to_string(line) + loc.from;
    s.text = kind + (value.IsDefined() && !value.IsNull() ? ": " + flow(value) : "");
    const StepKind &k = *pick(c, rows, value);
    s.kind = &k;

    if (k.run == nullptr) {  // include
        Step inc;
        inc.kind = &k;
        read_fields(c, k, value, inc);
        fs::path rel = inc.str;
        fs::path target = (dir / rel).lexically_normal();
        std::error_code ec;
        fs::path canon = fs::weakly_canonical(target, ec);
        if (ec) canon = target;
        if (std::find(stack.begin(), stack.end(), canon) != stack.end()) {
            std::string chain;
            for (const auto &p : stack) chain += p.filename().string() + " -> ";
            fail(loc, line, "include cycle: " + chain + canon.filename().string());
        }
        if (stack.size() >= MAX_INCLUDE_DEPTH) fail(loc, line, "includes nested too deep");
        std::string text, error;
        if (!read_file(target.string(), MAX_FILE_BYTES, text, error)) fail(loc, line, "include: " + error);
        included_bytes_ += text.size();
        if (included_bytes_ > MAX_TOTAL_BYTES)
            fail(loc, line, "include: the scenario and its includes exceed " + std::to_string(MAX_TOTAL_BYTES) +
                                " bytes");
        Loc inner{target.string(), " (included from " + loc.file + ":" + std::to_string(line) + ")" +
                                       loc.from};
        stack.push_back(canon);
        parse_document(text, inner, target.parent_path(), stack);
        stack.pop_back();
        return;
    }

    read_fields(c, k, value, s);
    out_->push_back(std::move(s));
}

// Of the kinds that share a name (the forms of `expect`), the one whose form field the step has.
const StepKind *pick(const Ctx &c, const std::vector<const StepKind *> &rows, const YAML::Node &value) {
    if (rows.size() == 1) return rows[0];
    std::string braces, plain, either;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const char *sep = i == 0 ? "" : i + 1 == rows.size() ? " or " : ", ";
        braces += sep + std::string("{") + rows[i]->form + ": ...}";
        plain += (i ? ", " : "") + std::string(rows[i]->form);
        either += sep + std::string(rows[i]->form);
    }
    if (!value.IsDefined() || !value.IsMap()) c.fail(value, "expected a map: " + braces);
    const StepKind *found = nullptr;
    int n = 0;
    for (const StepKind *k : rows)
        if (value[k->form].IsDefined()) ++n, found = k;
    if (n != 1)
        c.fail(value, n == 0 ? "expects one of " + plain : "expects one thing at a time (" + either + ")");
    return found;
}

Scenario parse(const std::string &text, const std::string &name, const fs::path &dir,
               const fs::path &self) {
    Scenario sc;
    sc.file = name;
    Parser p(sc.steps, &sc);
    std::vector<fs::path> stack;
    if (!self.empty()) stack.push_back(self);
    p.parse_document(text, Loc{name, ""}, dir, stack);
    return sc;
}

}  // namespace

Scenario parse_file(const fs::path &file) {
    std::string text, error;
    if (!read_file(file.string(), MAX_FILE_BYTES, text, error)) throw Error(error);
    std::error_code ec;
    fs::path canon = fs::weakly_canonical(file, ec);
    if (ec) canon = file;
    return parse(text, file.string(), file.parent_path(), canon);
}

Scenario parse_text(std::string_view yaml, const std::string &name, const fs::path &dir) {
    return parse(std::string(yaml), name, dir, {});
}

// ---------------------------------------------------------------------------------------------
// Runner

static void check_steps(const Target &target, const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        check_steps(target, s.during);
        if (!s.kind || !s.kind->check) continue;
        std::string why = s.kind->check(target, s);
        if (why.empty()) continue;
        std::size_t paren = s.where.find(" (included");
        throw Error(s.file, s.line, why + (paren == std::string::npos ? "" : s.where.substr(paren)));
    }
}

void check(const Target &target, const Scenario &sc) { check_steps(target, sc.steps); }

std::string validate(Target &target, const Scenario &sc) {
    try {
        check(target, sc);
    } catch (const Error &e) {
        return e.what();
    }
    std::vector<const Step *> all;
    std::function<void(const std::vector<Step> &)> collect = [&](const std::vector<Step> &v) {
        for (const Step &s : v) all.push_back(&s), collect(s.during);
    };
    collect(sc.steps);
    for (const Step *sp : all) {
        const Step &s = *sp;
        if (!s.kind->prepare) continue;
        std::string why = s.kind->prepare(target, s);
        if (why.empty()) continue;
        std::size_t paren = s.where.find(" (included");
        return Error(s.file, s.line, why + (paren == std::string::npos ? "" : s.where.substr(paren))).what();
    }
    return {};
}

Result run(Target &target, const Scenario &sc, const RunOptions &opt) {
    Result r;
    if (std::string why = validate(target, sc); !why.empty()) {
        r.rejected = true;
        r.end = target.now();
        r.message = why;
        return r;
    }
    Runner runner(target, opt);
    runner.measurements = &r.measurements;
    runner.printed = &r.printed;
    runner.started.assign(sc.steps.size(), target.now());
    runner.uart_cursor = opt.uart_cursor;
    r.steps_done = std::min(opt.first_step, sc.steps.size());
    for (std::size_t i = r.steps_done; i < sc.steps.size(); ++i) {
        const Step &s = sc.steps[i];
        runner.step = i;
        runner.started[i] = target.now();
        target.step_starts(runner.step, runner.uart_cursor);
        if (opt.on_step) opt.on_step(s, target.now());
        Outcome o;
        if (runner.halted_failure("a board that runs")) {
            o = Outcome::Failed;
        } else {
            try {
                o = s.kind->run(runner, s);
            } catch (const std::exception &e) {  // the board cannot do what the step asks
                o = Outcome::Failed;
                runner.expected = "the board to take the step";
                runner.seen = e.what();
            }
            // A waiting step that failed because the board stopped says so.
            if (o == Outcome::Failed && !target.halted().empty() &&
                runner.seen.rfind("the board stopped", 0) != 0)
                runner.seen = "the board stopped: " + target.halted();
        }
        if (o == Outcome::Failed && !target.stopped().empty()) {  // not the step's failure
            r.end = target.now();
            r.stopped = target.stopped();
            r.message = "stopped at " + format_time(target.now()) + " during " + s.where + ": " + s.text + ": " +
                        r.stopped + " (" + std::to_string(r.steps_done) + " of " + std::to_string(sc.steps.size()) +
                        " steps done)";
            return r;
        }
        if (o == Outcome::Cut) {
            r.ok = true;
            r.cut = true;
            r.end = target.now();
            r.message = "run cut at " + format_time(target.now()) + " during " + s.where + ": " +
                        s.text + " (" + std::to_string(r.steps_done) + " of " +
                        std::to_string(sc.steps.size()) + " steps done)";
            return r;
        }
        if (o == Outcome::Failed) {
            r.end = target.now();
            r.failed = static_cast<std::size_t>(&s - sc.steps.data());
            r.expected = runner.expected;
            r.seen = runner.seen;
            r.message = s.where + ": step failed: " + s.text + "\n  expected: " + runner.expected +
                        "\n  seen:     " + runner.seen + "\n  at " + format_time(target.now()) +
                        " of virtual time";
            return r;
        }
        ++r.steps_done;
    }
    r.ok = true;
    r.end = target.now();
    r.message = "scenario " + sc.file + ": " + std::to_string(r.steps_done) +
                (r.steps_done == 1 ? " step" : " steps") + " done at " + format_time(target.now());
    return r;
}

}  // namespace vb::scenario
