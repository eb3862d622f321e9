// Scenario files: parser, validation and runner (see scenario.h).
#include "app/scenario.h"
#include "app/yaml_guard.h"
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

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Wait: return "wait";
    case Kind::Key: return "key";
    case Kind::Press: return "press";
    case Kind::Release: return "release";
    case Kind::Touch: return "touch";
    case Kind::TouchDown: return "touch-down";
    case Kind::TouchUp: return "touch-up";
    case Kind::Button: return "button";
    case Kind::ButtonDown: return "button-down";
    case Kind::ButtonUp: return "button-up";
    case Kind::WaitUart: return "wait-uart";
    case Kind::WaitPixel: return "wait-pixel";
    case Kind::WaitSymbol: return "wait-symbol";
    case Kind::Screenshot: return "screenshot";
    case Kind::ExpectSymbol:
    case Kind::ExpectUart:
    case Kind::ExpectLed:
    case Kind::ExpectPixel: return "expect";
    case Kind::UartSend: return "uart-send";
    case Kind::SaveState: return "save-state";
    case Kind::LoadState: return "load-state";
    }
    return "?";
}

static std::string to_string128(__int128 v) {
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
static std::string quote(std::string_view s, std::size_t max = 160) {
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

static std::string format_time(vtime t) { return seconds_text(t, 6); }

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

// ---------------------------------------------------------------------------------------------
// Bounds

bool Bounds::is_signed() const {
    return (equals && *equals < 0) || (min && *min < 0) || (max && *max < 0);
}

static __int128 as_number(std::uint64_t raw, unsigned size, bool sign) {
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

struct Loc {
    std::string file;  // as shown in messages
    std::string from;  // " (included from X:N)" chain, or empty
};

class Parser {
public:
    // `title` gets the top file's name and description (an included file's are not kept).
    Parser(std::vector<Step> &out, Scenario *title) : out_(out), title_(title) {}

    void parse_document(const std::string &text, const Loc &loc, const fs::path &dir,
                        std::vector<fs::path> &stack);

private:
    std::vector<Step> &out_;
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

void set_flow(YAML::Node n) {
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

// Access to one step's node with its location, for typed reads with located errors.
struct Ctx {
    const Loc &loc;
    int line;
    std::string kind;

    [[noreturn]] void fail(const YAML::Node &n, const std::string &what) const {
        // A missing value (a null node) is marked where the next token starts: use the step's.
        YAML::Mark m = n.IsDefined() && !n.IsNull() ? n.Mark() : YAML::Mark::null_mark();
        throw Error(loc.file, m.is_null() ? line : m.line + 1, kind + ": " + what + loc.from);
    }

    std::string scalar(const YAML::Node &n, const std::string &what) const {
        if (!n.IsDefined() || n.IsNull()) fail(n, what + " is missing");
        if (!n.IsScalar()) fail(n, what + " must be a single value, not " + flow(n));
        return n.Scalar();
    }

    vtime duration(const YAML::Node &n, const std::string &what) const {
        std::string s = scalar(n, what);
        try {
            return parse_duration(s);
        } catch (const std::invalid_argument &e) {
            fail(n, what + ": " + e.what());
        }
    }

    __int128 integer(const YAML::Node &n, const std::string &what) const {
        std::string s = scalar(n, what);
        std::size_t i = 0;
        bool neg = false;
        if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
        unsigned base = 10;
        if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) base = 16, i += 2;
        else if (s.size() - i > 2 && s[i] == '0' && (s[i + 1] == 'b' || s[i + 1] == 'B')) base = 2, i += 2;
        if (i == s.size()) fail(n, what + ": \"" + s + "\" is not an integer");
        unsigned __int128 m = 0;
        for (; i < s.size(); ++i) {
            char c = s[i];
            unsigned d;
            if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
            else d = 99;
            if (d >= base) fail(n, what + ": \"" + s + "\" is not an integer");
            m = m * base + d;
            if (m > (static_cast<unsigned __int128>(1) << 64))
                fail(n, what + ": " + s + " does not fit 64 bits");
        }
        __int128 v = neg ? -static_cast<__int128>(m) : static_cast<__int128>(m);
        if (v < -(static_cast<__int128>(1) << 63) || v >= (static_cast<__int128>(1) << 64))
            fail(n, what + ": " + s + " does not fit 64 bits");
        return v;
    }

    unsigned in_range(const YAML::Node &n, const std::string &what, unsigned lo, unsigned hi) const {
        __int128 v = integer(n, what);
        if (v < lo || v > hi)
            fail(n, what + " " + to_string128(v) + " is out of range " + std::to_string(lo) + ".." +
                        std::to_string(hi));
        return static_cast<unsigned>(v);
    }

    unsigned key(const YAML::Node &n) const {
        std::string s = scalar(n, "key");
        if (s.size() == 1) {
            char c = s[0];
            if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
            if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
            if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
        }
        fail(n, "bad key name \"" + s + "\": a key is 0-9 or A-F");
    }

    Side side(const YAML::Node &n, const std::string &what) const {
        std::string s = scalar(n, what);
        if (s == "left") return Side::Left;
        if (s == "right") return Side::Right;
        fail(n, what + " must be left or right, not \"" + s + "\"");
    }

    bool boolean(const YAML::Node &n, const std::string &what) const {
        std::string s = scalar(n, what);
        if (s == "true") return true;
        if (s == "false") return false;
        fail(n, what + " must be true or false, not \"" + s + "\"");
    }

    std::string text(const YAML::Node &n, const std::string &what) const {
        std::string s = scalar(n, what);
        if (s.empty()) fail(n, what + " is empty");
        return s;
    }
};

// The fields of a map-valued step: only the listed ones, each once.
class Fields {
public:
    Fields(const Ctx &c, const YAML::Node &map, std::initializer_list<const char *> allowed)
        : c_(c), map_(map) {
        if (!map.IsMap()) c.fail(map, "expected a map of fields {" + join(allowed) + "}, not " +
                                          (map.IsNull() ? std::string("nothing") : flow(map)));
        std::set<std::string> ok(allowed.begin(), allowed.end());
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!it->first.IsScalar()) c.fail(it->first, "a field name must be a plain word");
            std::string k = it->first.Scalar();
            if (!ok.count(k))
                c.fail(it->first, "unknown field `" + k + "` (fields: " + join(allowed) + ")");
            if (!seen_.insert(k).second) c.fail(it->first, "field `" + k + "` given twice");
            nodes_.emplace(k, it->second);
        }
    }
    bool has(const std::string &k) const { return seen_.count(k) != 0; }
    YAML::Node get(const std::string &k) const {
        auto it = nodes_.find(k);
        if (it == nodes_.end()) c_.fail(map_, "missing field `" + k + "`");
        return it->second;
    }

private:
    static std::string join(std::initializer_list<const char *> l) {
        std::string s;
        for (const char *x : l) s += (s.empty() ? "" : ", ") + std::string(x);
        return s;
    }
    const Ctx &c_;
    YAML::Node map_;
    std::set<std::string> seen_;
    std::map<std::string, YAML::Node> nodes_;
};

Bounds parse_bounds(const Ctx &c, const Fields &f, const YAML::Node &map) {
    Bounds b;
    if (f.has("equals")) {
        if (f.has("min") || f.has("max")) c.fail(map, "give equals, or min and/or max, not both");
        b.equals = c.integer(f.get("equals"), "equals");
    } else {
        if (f.has("min")) b.min = c.integer(f.get("min"), "min");
        if (f.has("max")) b.max = c.integer(f.get("max"), "max");
        if (!b.min && !b.max) c.fail(map, "missing field `equals` (or `min`/`max`)");
        if (b.min && b.max && *b.min > *b.max)
            c.fail(map, "min " + to_string128(*b.min) + " is above max " + to_string128(*b.max));
    }
    return b;
}

// hold, gap and times of the gesture steps (key, touch, button).
void gesture(const Ctx &c, const Fields &f, Step &s) {
    if (f.has("hold")) s.hold = c.duration(f.get("hold"), "hold");
    if (f.has("gap")) s.gap = c.duration(f.get("gap"), "gap");
    if (f.has("times")) s.times = c.in_range(f.get("times"), "times", 1, 1000);
}

const std::set<std::string> &step_kinds() {
    static const std::set<std::string> k = {
        "wait", "key", "press", "release", "touch", "touch-down", "touch-up", "button",
        "button-down", "button-up", "wait-uart", "wait-pixel", "wait-symbol", "screenshot",
        "expect", "include", "uart-send", "save-state", "load-state"};
    return k;
}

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
        Fields f(c, root, {"name", "description", "steps"});
        if (f.has("name")) {
            std::string n = c.text(f.get("name"), "name");
            if (title_) title_->name = n;
        }
        if (f.has("description")) {
            std::string d = c.text(f.get("description"), "description");
            if (title_) title_->description = d;
        }
        root = f.get("steps");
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
    if (!step_kinds().count(kind)) {
        std::string all;
        for (const auto &k : step_kinds()) all += (all.empty() ? "" : ", ") + k;
        fail(loc, line, "unknown step `" + kind + "` (steps: " + all + ")");
    }

    Ctx c{loc, line, kind};
    Step s;
    s.file = loc.file;
    s.line = line;
    s.where = loc.file + ":" + std::to_string(line) + loc.from;
    s.text = kind + (value.IsDefined() && !value.IsNull() ? ": " + flow(value) : "");
    bool is_map = value.IsDefined() && value.IsMap();

    if (kind == "include") {
        fs::path rel = c.text(value, "the file to include");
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

    if (kind == "wait") {
        s.kind = Kind::Wait;
        s.duration = c.duration(value, "the time to wait");
    } else if (kind == "key") {
        s.kind = Kind::Key;
        if (is_map) {
            Fields f(c, value, {"key", "hold", "gap", "times"});
            s.key = c.key(f.get("key"));
            gesture(c, f, s);
        } else {
            s.key = c.key(value);
        }
    } else if (kind == "press" || kind == "release") {
        s.kind = kind == "press" ? Kind::Press : Kind::Release;
        if (is_map) {
            Fields f(c, value, {"key"});
            s.key = c.key(f.get("key"));
        } else {
            s.key = c.key(value);
        }
    } else if (kind == "touch" || kind == "touch-down") {
        s.kind = kind == "touch" ? Kind::Touch : Kind::TouchDown;
        Fields f = kind == "touch" ? Fields(c, value, {"x", "y", "hold", "gap", "times"})
                                   : Fields(c, value, {"x", "y"});
        s.x = c.in_range(f.get("x"), "x", 0, PANEL_WIDTH - 1);
        s.y = c.in_range(f.get("y"), "y", 0, PANEL_HEIGHT - 1);
        gesture(c, f, s);
    } else if (kind == "touch-up") {
        s.kind = Kind::TouchUp;
        if (is_map) Fields f(c, value, {});
        else if (value.IsDefined() && !value.IsNull()) c.fail(value, "takes no value");
    } else if (kind == "button" || kind == "button-down" || kind == "button-up") {
        s.kind = kind == "button" ? Kind::Button : kind == "button-down" ? Kind::ButtonDown
                                                                         : Kind::ButtonUp;
        if (is_map) {
            Fields f = kind == "button" ? Fields(c, value, {"side", "hold", "gap", "times"})
                                        : Fields(c, value, {"side"});
            s.side = c.side(f.get("side"), "side");
            gesture(c, f, s);
        } else {
            s.side = c.side(value, "side");
        }
    } else if (kind == "wait-uart") {
        s.kind = Kind::WaitUart;
        if (is_map) {
            Fields f(c, value, {"text", "timeout"});
            s.str = c.text(f.get("text"), "text");
            if (f.has("timeout")) s.timeout = c.duration(f.get("timeout"), "timeout");
        } else {
            s.str = c.text(value, "the text to wait for");
        }
    } else if (kind == "wait-pixel") {
        s.kind = Kind::WaitPixel;
        Fields f(c, value, {"x", "y", "grey", "timeout"});
        s.x = c.in_range(f.get("x"), "x", 0, PANEL_WIDTH - 1);
        s.y = c.in_range(f.get("y"), "y", 0, PANEL_HEIGHT - 1);
        s.grey = c.in_range(f.get("grey"), "grey", 0, 15);
        if (f.has("timeout")) s.timeout = c.duration(f.get("timeout"), "timeout");
    } else if (kind == "wait-symbol") {
        s.kind = Kind::WaitSymbol;
        Fields f(c, value, {"name", "equals", "min", "max", "timeout"});
        s.str = c.text(f.get("name"), "name");
        s.bounds = parse_bounds(c, f, value);
        if (f.has("timeout")) s.timeout = c.duration(f.get("timeout"), "timeout");
    } else if (kind == "screenshot") {
        s.kind = Kind::Screenshot;
        s.str = c.text(value, "the file to write");
        std::string ext = fs::path(s.str).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) {
            return static_cast<char>(std::tolower(ch));
        });
        if (ext != ".png" && ext != ".pgm") c.fail(value, "a screenshot is a .png or .pgm file");
    } else if (kind == "expect") {
        if (!is_map) c.fail(value, "expected a map: {symbol: ...}, {uart-contains: ...}, "
                                   "{led: ...} or {pixel: ...}");
        const char *what[] = {"symbol", "uart-contains", "led", "pixel"};
        const YAML::Node &cv = value;
        int n = 0;
        std::string which;
        for (const char *w : what)
            if (cv[w].IsDefined()) ++n, which = w;
        if (n != 1)
            c.fail(value, n == 0 ? "expects one of symbol, uart-contains, led, pixel"
                                 : "expects one thing at a time (symbol, uart-contains, led or pixel)");
        if (which == "symbol") {
            s.kind = Kind::ExpectSymbol;
            Fields f(c, value, {"symbol", "equals", "min", "max"});
            s.str = c.text(f.get("symbol"), "symbol");
            s.bounds = parse_bounds(c, f, value);
        } else if (which == "uart-contains") {
            s.kind = Kind::ExpectUart;
            Fields f(c, value, {"uart-contains"});
            s.str = c.text(f.get("uart-contains"), "uart-contains");
        } else if (which == "led") {
            s.kind = Kind::ExpectLed;
            Fields f(c, value, {"led", "lit"});
            s.side = c.side(f.get("led"), "led");
            s.lit = c.boolean(f.get("lit"), "lit");
        } else {
            s.kind = Kind::ExpectPixel;
            Fields f(c, value, {"pixel", "grey"});
            YAML::Node p = f.get("pixel");
            if (!p.IsSequence() || p.size() != 2) c.fail(p, "pixel is [x, y]");
            s.x = c.in_range(p[0], "x", 0, PANEL_WIDTH - 1);
            s.y = c.in_range(p[1], "y", 0, PANEL_HEIGHT - 1);
            s.grey = c.in_range(f.get("grey"), "grey", 0, 15);
        }
    } else if (kind == "uart-send") {
        s.kind = Kind::UartSend;
        s.str = c.text(value, "the text to send");
    } else if (kind == "save-state" || kind == "load-state") {
        s.kind = kind == "save-state" ? Kind::SaveState : Kind::LoadState;
        s.str = c.text(value, "the state file");
    }
    out_.push_back(std::move(s));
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

void check(const Target &target, const Scenario &sc) {
    for (const Step &s : sc.steps) {
        if (s.kind != Kind::WaitSymbol && s.kind != Kind::ExpectSymbol) continue;
        auto fail = [&](const std::string &what) {
            std::size_t paren = s.where.find(" (included");
            throw Error(s.file, s.line,
                        what + (paren == std::string::npos ? "" : s.where.substr(paren)));
        };
        auto sym = target.symbol(s.str);
        if (!sym) fail("no symbol `" + s.str + "` in the image");
        if (sym->size != 1 && sym->size != 2 && sym->size != 4 && sym->size != 8)
            fail("symbol `" + s.str + "` is " + std::to_string(sym->size) +
                 " bytes long: only variables of 1, 2, 4 or 8 bytes can be compared");
        std::string why = s.bounds.fits(sym->size);
        if (!why.empty()) fail("`" + s.str + "`: " + why);
    }
}

namespace {

std::string describe_value(std::uint64_t raw, unsigned size, bool sign) {
    return to_string128(as_number(raw, size, sign)) + " (" + hex(raw, size * 2) + ")";
}

std::string describe_grey(int g) {
    return g < 0 ? std::string("nothing: the panel is not driven (blank)") : "grey " + std::to_string(g);
}

class Runner {
public:
    Runner(Target &t, const RunOptions &o) : t_(t), o_(o) {}

    enum class Outcome { Done, Failed, Cut };
    std::string expected, seen;  // of the last failure

    Outcome exec(const Step &s) {
        switch (s.kind) {
        case Kind::Wait: return run_for(s.duration);
        case Kind::Key:
            return gesture(s, [&] { t_.press_key(s.key); }, [&] { t_.release_key(s.key); });
        case Kind::Press: t_.press_key(s.key); return Outcome::Done;
        case Kind::Release: t_.release_key(s.key); return Outcome::Done;
        case Kind::Touch:
            return gesture(s, [&] { t_.touch_down(s.x, s.y); }, [&] { t_.touch_up(); });
        case Kind::TouchDown: t_.touch_down(s.x, s.y); return Outcome::Done;
        case Kind::TouchUp: t_.touch_up(); return Outcome::Done;
        case Kind::Button:
            return gesture(s, [&] { t_.button(s.side, true); }, [&] { t_.button(s.side, false); });
        case Kind::ButtonDown: t_.button(s.side, true); return Outcome::Done;
        case Kind::ButtonUp: t_.button(s.side, false); return Outcome::Done;
        case Kind::WaitUart: {
            std::size_t found = std::string::npos;
            auto cond = [&] {
                std::string all = t_.uart_text();
                if (uart_cursor_ > all.size()) uart_cursor_ = all.size();
                found = all.find(s.str, uart_cursor_);
                return found != std::string::npos;
            };
            vtime since = t_.now();
            Outcome o = wait_for(cond, s.timeout);
            if (o == Outcome::Done) {
                uart_cursor_ = found + s.str.size();
            } else if (o == Outcome::Failed) {
                expected = "the console prints " + quote(s.str) + " within " +
                           format_duration(s.timeout);
                std::string all = t_.uart_text();
                std::string_view fresh = std::string_view(all).substr(std::min(uart_cursor_, all.size()));
                seen = fresh.empty() ? "nothing printed since " + format_time(since)
                                     : quote(fresh) + " printed since the previous match";
            }
            return o;
        }
        case Kind::WaitPixel: {
            auto cond = [&] { return t_.panel_pixel(s.x, s.y) == static_cast<int>(s.grey); };
            Outcome o = wait_for(cond, s.timeout);
            if (o == Outcome::Failed) {
                expected = pixel_name(s) + " shows grey " + std::to_string(s.grey) + " within " +
                           format_duration(s.timeout);
                seen = describe_grey(t_.panel_pixel(s.x, s.y));
            }
            return o;
        }
        case Kind::WaitSymbol: {
            auto cond = [&] {
                auto v = t_.symbol(s.str);
                return v && s.bounds.holds(v->value, v->size);
            };
            Outcome o = wait_for(cond, s.timeout);
            if (o == Outcome::Failed) {
                expected = "`" + s.str + "` " + s.bounds.describe() + " within " +
                           format_duration(s.timeout);
                seen = symbol_seen(s);
            }
            return o;
        }
        case Kind::Screenshot:
        case Kind::SaveState:
        case Kind::LoadState: {
            // A relative path is under the output directory; one written gets its directories.
            fs::path p = s.str;
            if (p.is_relative()) {
                if (!o_.out_dir.empty()) p = o_.out_dir / p;
                std::error_code ec;
                if (s.kind != Kind::LoadState && p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
            }
            std::string err = s.kind == Kind::Screenshot  ? t_.screenshot(p)
                              : s.kind == Kind::SaveState ? t_.save_state(p)
                                                          : t_.load_state(p);
            if (err.empty()) return Outcome::Done;
            expected = s.kind == Kind::Screenshot  ? "a screenshot written to " + p.string()
                       : s.kind == Kind::SaveState ? "the board's state written to " + p.string()
                                                   : "the board's state loaded from " + p.string();
            seen = err;
            return Outcome::Failed;
        }
        case Kind::ExpectSymbol: {
            auto v = t_.symbol(s.str);
            if (v && s.bounds.holds(v->value, v->size)) return Outcome::Done;
            expected = "`" + s.str + "` " + s.bounds.describe();
            seen = symbol_seen(s);
            return Outcome::Failed;
        }
        case Kind::ExpectUart: {
            if (t_.uart_text().find(s.str) != std::string::npos) return Outcome::Done;
            expected = "the console has printed " + quote(s.str);
            std::string all = t_.uart_text();
            seen = all.empty() ? std::string("nothing printed") : quote(all) + " (its end)";
            return Outcome::Failed;
        }
        case Kind::ExpectLed: {
            bool lit = t_.led_lit(s.side);
            if (lit == s.lit) return Outcome::Done;
            std::string name = s.side == Side::Left ? "the left LED" : "the right LED";
            expected = name + (s.lit ? " lit" : " dark");
            seen = name + (lit ? " lit" : " dark");
            return Outcome::Failed;
        }
        case Kind::ExpectPixel: {
            int g = t_.panel_pixel(s.x, s.y);
            if (g == static_cast<int>(s.grey)) return Outcome::Done;
            expected = pixel_name(s) + " shows grey " + std::to_string(s.grey);
            seen = describe_grey(g);
            return Outcome::Failed;
        }
        case Kind::UartSend: t_.uart_send(s.str); return Outcome::Done;
        }
        return Outcome::Done;
    }

    bool halted_failure(const std::string &what_expected) {
        std::string why = t_.halted();
        if (why.empty()) return false;
        expected = what_expected;
        seen = "the board stopped: " + why;
        return true;
    }

private:
    Target &t_;
    const RunOptions &o_;
    std::size_t uart_cursor_ = 0;

    static std::string pixel_name(const Step &s) {
        return "pixel (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")";
    }

    std::string symbol_seen(const Step &s) const {
        auto v = t_.symbol(s.str);
        if (!v) return "no symbol `" + s.str + "`";
        return "`" + s.str + "` = " + describe_value(v->value, v->size, s.bounds.is_signed());
    }

    // Down, `hold`, up, `gap` with the input released; `times` over.
    template <class Down, class Up>
    Outcome gesture(const Step &s, Down down, Up up) {
        for (unsigned i = 0; i < s.times; ++i) {
            down();
            Outcome o = run_for(s.hold);
            if (o != Outcome::Done) return o;
            up();
            o = run_for(s.gap);
            if (o != Outcome::Done) return o;
        }
        return Outcome::Done;
    }

    Outcome run_for(vtime d) {
        vtime deadline = t_.now() + d;
        if (deadline <= t_.now()) return Outcome::Done;
        vtime stop = std::min(deadline, o_.until);
        if (stop > t_.now()) t_.run_until(stop, {});
        if (halted_failure("the board runs on for " + format_duration(d))) return Outcome::Failed;
        return t_.now() >= deadline ? Outcome::Done : Outcome::Cut;
    }

    Outcome wait_for(const std::function<bool()> &cond, vtime timeout) {
        if (cond()) return Outcome::Done;
        vtime deadline = t_.now() + timeout;
        vtime stop = std::min(deadline, o_.until);
        bool held = stop > t_.now() && t_.run_until(stop, cond);
        if (held || cond()) return Outcome::Done;
        if (!t_.halted().empty()) return Outcome::Failed;  // the caller fills in the messages
        if (t_.now() < deadline && t_.now() >= o_.until) return Outcome::Cut;
        return Outcome::Failed;
    }
};

}  // namespace

Result run(Target &target, const Scenario &sc, const RunOptions &opt) {
    Result r;
    try {
        check(target, sc);
    } catch (const Error &e) {
        r.rejected = true;
        r.end = target.now();
        r.message = e.what();
        return r;
    }
    Runner runner(target, opt);
    for (const Step &s : sc.steps) {
        if (opt.on_step) opt.on_step(s, target.now());
        Runner::Outcome o;
        if (runner.halted_failure("a board that runs")) {
            o = Runner::Outcome::Failed;
        } else {
            try {
                o = runner.exec(s);
            } catch (const std::exception &e) {  // the board cannot do what the step asks
                o = Runner::Outcome::Failed;
                runner.expected = "the board to take the step";
                runner.seen = e.what();
            }
            // A waiting step that failed because the board stopped says so.
            if (o == Runner::Outcome::Failed && !target.halted().empty() &&
                runner.seen.rfind("the board stopped", 0) != 0)
                runner.seen = "the board stopped: " + target.halted();
        }
        if (o == Runner::Outcome::Cut) {
            r.ok = true;
            r.cut = true;
            r.end = target.now();
            r.message = "run cut at " + format_time(target.now()) + " during " + s.where + ": " +
                        s.text + " (" + std::to_string(r.steps_done) + " of " +
                        std::to_string(sc.steps.size()) + " steps done)";
            return r;
        }
        if (o == Runner::Outcome::Failed) {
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
