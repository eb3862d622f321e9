// The table of step kinds and what each does (see steps.h).
#include "app/scenario/steps.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>

#include "app/record/screenshot.h"
#include "app/scenario/figures.h"

#include "core/format.h"

namespace vb::scenario {
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Typed reads

void Ctx::fail(const YAML::Node &n, const std::string &what) const {
    // A missing value (a null node) is marked where the next token starts: use the step's.
    YAML::Mark m = n.IsDefined() && !n.IsNull() ? n.Mark() : YAML::Mark::null_mark();
    throw Error(loc.file, m.is_null() ? line : m.line + 1, kind + ": " + what + loc.from);
}

std::string Ctx::scalar(const YAML::Node &n, const std::string &what) const {
    if (!n.IsDefined() || n.IsNull()) fail(n, what + " is missing");
    if (!n.IsScalar()) fail(n, what + " must be a single value, not " + flow(n));
    return n.Scalar();
}

vtime Ctx::duration(const YAML::Node &n, const std::string &what) const {
    std::string s = scalar(n, what);
    try {
        return parse_duration(s);
    } catch (const std::invalid_argument &e) {
        fail(n, what + ": " + e.what());
    }
}

__int128 Ctx::integer(const YAML::Node &n, const std::string &what) const {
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

unsigned Ctx::in_range(const YAML::Node &n, const std::string &what, unsigned lo, unsigned hi) const {
    __int128 v = integer(n, what);
    if (v < lo || v > hi)
        fail(n, what + " " + to_string128(v) + " is out of range " + std::to_string(lo) + ".." +
                    std::to_string(hi));
    return static_cast<unsigned>(v);
}

unsigned Ctx::key(const YAML::Node &n) const {
    std::string s = scalar(n, "key");
    if (s.size() == 1) {
        char c = s[0];
        if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
        if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
        if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    }
    fail(n, "bad key name \"" + s + "\": a key is 0-9 or A-F");
}

Side Ctx::side(const YAML::Node &n, const std::string &what) const {
    std::string s = scalar(n, what);
    if (s == "left") return Side::Left;
    if (s == "right") return Side::Right;
    fail(n, what + " must be left or right, not \"" + s + "\"");
}

bool Ctx::boolean(const YAML::Node &n, const std::string &what) const {
    std::string s = scalar(n, what);
    if (s == "true") return true;
    if (s == "false") return false;
    fail(n, what + " must be true or false, not \"" + s + "\"");
}

std::string Ctx::text(const YAML::Node &n, const std::string &what) const {
    std::string s = scalar(n, what);
    if (s.empty()) fail(n, what + " is empty");
    return s;
}

const Field *StepKind::field(const std::string &n) const {
    for (const Field &f : fields)
        if (n == f.name) return &f;
    return nullptr;
}

namespace {

std::string field_list(const StepKind &k) {
    std::string s;
    for (const Field &f : k.fields) s += (s.empty() ? "" : ", ") + std::string(f.name);
    return s;
}

}  // namespace

Fields::Fields(const Ctx &c, const StepKind &k, const YAML::Node &value, bool short_form)
    : c_(c), k_(k), map_(value), short_(short_form) {
    if (short_form) {
        nodes_.emplace(k.short_field, value);
        return;
    }
    if (!value.IsMap())
        c.fail(value, "expected a map of fields {" + field_list(k) + "}, not " +
                          (!value.IsDefined() || value.IsNull() ? std::string("nothing") : flow(value)));
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (!it->first.IsScalar()) c.fail(it->first, "a field name must be a plain word");
        std::string n = it->first.Scalar();
        if (!k.field(n)) c.fail(it->first, "unknown field `" + n + "` (fields: " + field_list(k) + ")");
        if (!nodes_.emplace(n, it->second).second) c.fail(it->first, "field `" + n + "` given twice");
    }
}

bool Fields::has(const std::string &n) const { return nodes_.count(n) != 0; }

std::pair<YAML::Node, std::string> Fields::get(const std::string &n, Type t) const {
    const Field *f = k_.field(n);
    if (!f || f->type != t)
        throw std::logic_error(std::string("step kind `") + k_.name + "` reads field `" + n + "` by another type");
    std::string label = short_ && n == k_.short_field && k_.short_label ? k_.short_label : n;
    auto it = nodes_.find(n);
    if (it != nodes_.end()) return {it->second, label};
    if (!f->def) c_.fail(map_, "missing field `" + n + "`");
    return {YAML::Node(std::string(f->def)), label};
}

YAML::Node Fields::raw(const std::string &n) const {
    auto it = nodes_.find(n);
    if (it != nodes_.end()) return it->second;
    c_.fail(map_, "missing field `" + n + "`");
}

vtime Fields::duration(const std::string &n) const {
    auto [node, label] = get(n, Type::Duration);
    return c_.duration(node, label);
}

unsigned Fields::number(const std::string &n) const {
    const Field *f = k_.field(n);
    Type t = f ? f->type : Type::Times;
    auto [node, label] = get(n, t);
    switch (t) {
    case Type::Key: return c_.key(node);
    case Type::X: return c_.in_range(node, label, 0, PANEL_WIDTH - 1);
    case Type::Y: return c_.in_range(node, label, 0, PANEL_HEIGHT - 1);
    case Type::Grey: return c_.in_range(node, label, 0, 15);
    case Type::Times: return c_.in_range(node, label, 1, 1000);
    case Type::Size: return c_.in_range(node, label, 1, 2);
    default: throw std::logic_error(std::string("field `") + n + "` is not a number");
    }
}

Side Fields::side(const std::string &n) const {
    auto [node, label] = get(n, Type::Side);
    return c_.side(node, label);
}

bool Fields::boolean(const std::string &n) const {
    auto [node, label] = get(n, Type::Boolean);
    return c_.boolean(node, label);
}

std::string Fields::text(const std::string &n) const {
    const Field *f = k_.field(n);
    bool picture = f && f->type == Type::Picture;
    auto [node, label] = get(n, picture ? Type::Picture : Type::Text);
    std::string s = c_.text(node, label);
    if (picture) {
        std::string ext = fs::path(s).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char ch) {
            return static_cast<char>(std::tolower(ch));
        });
        if (ext != ".png" && ext != ".pgm") c_.fail(node, "a screenshot is a .png or .pgm file");
    }
    return s;
}

std::pair<unsigned, unsigned> Fields::point(const std::string &n) const {
    auto [p, label] = get(n, Type::Point);
    if (!p.IsSequence() || p.size() != 2) c_.fail(p, label + " is [x, y]");
    return {c_.in_range(p[0], "x", 0, PANEL_WIDTH - 1), c_.in_range(p[1], "y", 0, PANEL_HEIGHT - 1)};
}

std::array<unsigned, 4> Fields::region(const std::string &n) const {
    auto [p, label] = get(n, Type::Region);
    if (!p.IsSequence() || p.size() != 4) c_.fail(p, label + " is [x0, y0, x1, y1]");
    std::array<unsigned, 4> r{c_.in_range(p[0], "x0", 0, PANEL_WIDTH - 1), c_.in_range(p[1], "y0", 0, PANEL_HEIGHT - 1),
                              c_.in_range(p[2], "x1", 0, PANEL_WIDTH - 1), c_.in_range(p[3], "y1", 0, PANEL_HEIGHT - 1)};
    if (r[2] < r[0] || r[3] < r[1]) c_.fail(p, label + ": the second corner is left of or above the first");
    return r;
}

std::vector<Step> Fields::steps(const std::string &n) const {
    auto [node, label] = get(n, Type::Steps);
    if (!node.IsSequence() || node.size() == 0) c_.fail(node, label + ": a list of steps");
    if (!c_.nested) c_.fail(node, label + ": steps cannot be given here");
    return c_.nested(node);
}

__int128 Fields::integer(const std::string &n) const {
    auto [node, label] = get(n, Type::Integer);
    return c_.integer(node, label);
}

std::string Fields::value(const std::string &n) const {
    auto [node, label] = get(n, Type::Value);
    return c_.text(node, label);
}

double Fields::decimal(const std::string &n) const {
    const Field *f = k_.field(n);
    auto [node, label] = get(n, f && f->type == Type::Value ? Type::Value : Type::Number);
    std::string text = c_.scalar(node, label);
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || std::isspace(static_cast<unsigned char>(text[0])))
        c_.fail(node, label + ": \"" + text + "\" is not a number");
    return v;
}

void read_fields(const Ctx &c, const StepKind &k, const YAML::Node &value, Step &s) {
    bool nothing = !value.IsDefined() || value.IsNull();
    if (k.fields.empty()) {  // a kind without fields takes nothing, or an empty map
        if (value.IsDefined() && value.IsMap()) Fields(c, k, value, false);
        else if (!nothing) c.fail(value, "takes no value");
        k.parse(Fields(c, k, YAML::Node(YAML::NodeType::Map), false), s);
        return;
    }
    bool as_map = k.map_form && (value.IsMap() || !k.short_field);
    k.parse(Fields(c, k, value, !as_map), s);
}

// ---------------------------------------------------------------------------------------------
// Running

Outcome Runner::run_for(vtime d) {
    vtime deadline = t.now() + d;
    if (deadline <= t.now()) return Outcome::Done;
    vtime stop = std::min(deadline, o.until);
    if (stop > t.now()) t.run_until(stop, {});
    if (halted_failure("the board runs on for " + format_duration(d))) return Outcome::Failed;
    return t.now() >= deadline ? Outcome::Done : Outcome::Cut;
}

Outcome Runner::wait_for(const std::function<bool()> &cond, vtime timeout) {
    if (cond()) return Outcome::Done;
    vtime deadline = t.now() + timeout;
    vtime stop = std::min(deadline, o.until);
    bool held = stop > t.now() && t.run_until(stop, cond);
    if (held || cond()) return Outcome::Done;
    if (!t.halted().empty()) return Outcome::Failed;  // the caller fills in the messages
    if (t.now() < deadline && t.now() >= o.until) return Outcome::Cut;
    return Outcome::Failed;
}

Outcome Runner::gesture(const Step &s, const std::function<void()> &down, const std::function<void()> &up) {
    for (unsigned i = 0; i < s.times; ++i) {
        down();
        Outcome r = run_for(s.hold);
        if (r != Outcome::Done) return r;
        up();
        r = run_for(s.gap);
        if (r != Outcome::Done) return r;
    }
    return Outcome::Done;
}

bool Runner::halted_failure(const std::string &what_expected) {
    std::string why = t.halted();
    if (why.empty()) return false;
    expected = what_expected;
    seen = "the board stopped: " + why;
    return true;
}

fs::path Runner::out_path(const std::string &path, bool made) const {
    fs::path p = path;
    if (p.is_relative()) {
        if (!o.out_dir.empty()) p = o.out_dir / p;
        std::error_code ec;
        if (made && p.has_parent_path()) fs::create_directories(p.parent_path(), ec);
    }
    return p;
}

namespace {

std::string describe_value(std::uint64_t raw, unsigned size, bool sign) {
    return to_string128(as_number(raw, size, sign)) + " (" + hex(raw, size * 2) + ")";
}

std::string describe_grey(int g) {
    return g < 0 ? std::string("nothing: the panel is not driven (blank)") : "grey " + std::to_string(g);
}

std::string pixel_name(const Step &s) {
    return "pixel (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")";
}

std::string symbol_seen(const Runner &r, const Step &s) {
    auto v = r.t.symbol(s.str);
    if (!v) return "no symbol `" + s.str + "`";
    return "`" + s.str + "` = " + describe_value(v->value, v->size, s.bounds.is_signed());
}

// ---- reading the fields

// hold, gap and times of the gesture steps (key, touch, button).
void read_gesture(const Fields &f, Step &s) {
    s.hold = f.duration("hold");
    s.gap = f.duration("gap");
    s.times = f.number("times");
}

Bounds read_bounds(const Fields &f) {
    const Ctx &c = f.ctx();
    Bounds b;
    if (f.has("equals")) {
        if (f.has("min") || f.has("max")) c.fail(f.node(), "give equals, or min and/or max, not both");
        b.equals = f.integer("equals");
    } else {
        if (f.has("min")) b.min = f.integer("min");
        if (f.has("max")) b.max = f.integer("max");
        if (!b.min && !b.max) c.fail(f.node(), "missing field `equals` (or `min`/`max`)");
        if (b.min && b.max && *b.min > *b.max)
            c.fail(f.node(), "min " + to_string128(*b.min) + " is above max " + to_string128(*b.max));
    }
    return b;
}

void parse_nothing(const Fields &, Step &) {}
void parse_wait(const Fields &f, Step &s) { s.duration = f.duration("duration"); }
// The input steps: a key, a point or a side, and the gesture's fields when the kind has them.
void parse_input(const Fields &f, Step &s) {
    if (s.kind->field("key")) s.key = f.number("key");
    if (s.kind->field("x")) s.x = f.number("x"), s.y = f.number("y");
    if (s.kind->field("side")) s.side = f.side("side");
    if (s.kind->field("hold")) read_gesture(f, s);
}
void parse_wait_uart(const Fields &f, Step &s) {
    s.str = f.text("text");
    s.timeout = f.duration("timeout");
}
void parse_wait_pixel(const Fields &f, Step &s) {
    s.x = f.number("x");
    s.y = f.number("y");
    s.grey = f.number("grey");
    s.timeout = f.duration("timeout");
}
void parse_wait_symbol(const Fields &f, Step &s) {
    s.str = f.text("name");
    s.bounds = read_bounds(f);
    s.timeout = f.duration("timeout");
}
void parse_file(const Fields &f, Step &s) { s.str = f.text("file"); }
void parse_text(const Fields &f, Step &s) { s.str = f.text("text"); }
void parse_expect_symbol(const Fields &f, Step &s) {
    s.str = f.text("symbol");
    s.bounds = read_bounds(f);
}
void parse_expect_uart(const Fields &f, Step &s) { s.str = f.text("uart-contains"); }
void parse_expect_led(const Fields &f, Step &s) {
    s.side = f.side("led");
    s.lit = f.boolean("lit");
}
void parse_expect_pixel(const Fields &f, Step &s) {
    std::tie(s.x, s.y) = f.point("pixel");
    s.grey = f.number("grey");
}

// The sizes a text step reads at: the one given, else both that fit.
std::vector<unsigned> text_scales(const Step &s) {
    std::vector<unsigned> v;
    for (unsigned scale : {1u, 2u})
        if ((s.size == 0 || s.size == scale) && s.x + s.str.size() * PanelFont::WIDTH * scale <= PANEL_WIDTH &&
            s.y + PanelFont::HEIGHT * scale <= PANEL_HEIGHT)
            v.push_back(scale);
    return v;
}

void parse_text_at(const Fields &f, Step &s) {
    s.str = f.text("text");
    std::tie(s.x, s.y) = f.point("at");
    if (f.has("size")) s.size = f.number("size");
    if (s.kind->field("timeout")) s.timeout = f.duration("timeout");
    for (unsigned char ch : s.str)
        if (ch < 0x20 || ch > 0x7e)
            f.ctx().fail(f.node(), "text: the panel's text is read as printable ASCII (space to ~), not " +
                                       quote(s.str));
    if (text_scales(s).empty())
        f.ctx().fail(f.node(), "text " + quote(s.str) + " at (" + std::to_string(s.x) + ", " + std::to_string(s.y) +
                                   ") runs past the panel's edge (cells of 8x16 pixels, 16x32 in double size)");
}

void parse_figure(const Fields &f, Step &s) {
    const Ctx &c = f.ctx();
    s.str = f.text("figure");
    const Figure *fig = figure(s.str);
    if (!fig) c.fail(f.node(), "unknown figure `" + s.str + "` (figures: " + figure_names() + ")");
    FigureBounds &b = s.figure;
    if (f.has("equals") && (f.has("min") || f.has("max"))) c.fail(f.node(), "give equals, or min and/or max, not both");
    if (!fig->states.empty()) {
        std::string names;
        for (const char *st : fig->states) names += (names.empty() ? "" : ", ") + std::string(st);
        if (!f.has("equals") || f.has("min") || f.has("max"))
            c.fail(f.node(), "`" + s.str + "` is a state: give equals, one of " + names);
        b.state = f.value("equals");
        if (std::find_if(fig->states.begin(), fig->states.end(), [&](const char *st) { return b.state == st; }) ==
            fig->states.end())
            c.fail(f.node(), "`" + s.str + "` is one of " + names + ", not \"" + b.state + "\"");
        return;
    }
    if (f.has("equals")) b.equals = f.decimal("equals");
    if (f.has("min")) b.min = f.decimal("min");
    if (f.has("max")) b.max = f.decimal("max");
    if (!b.equals && !b.min && !b.max) c.fail(f.node(), "missing field `equals` (or `min`/`max`)");
    if (b.min && b.max && *b.min > *b.max) c.fail(f.node(), "min is above max");
}

// The timing checks: what is measured, of what, and its limits.
void parse_timing(const Fields &f, Step &s) {
    const char *form = s.kind->form;
    s.measure = std::string(form) == "irq-latency" ? Measure::IrqLatency
                : std::string(form) == "cycles"    ? Measure::Cycles
                : std::string(form) == "stack"     ? Measure::Stack
                                                   : Measure::IrqOff;
    if (s.measure == Measure::IrqOff) {
        s.worst = f.duration("irq-off");
        if (f.has("during")) s.during = f.steps("during");
        return;
    }
    s.str = f.text(form);
    if (f.has("during")) s.during = f.steps("during");
    bool time = s.measure == Measure::IrqLatency;
    for (const char *limit : {"max", "mean"}) {
        if (!f.has(limit)) continue;
        std::uint64_t v = 0;
        if (time) {
            v = f.duration(limit);
        } else {
            __int128 n = f.integer(limit);
            if (n < 0) f.ctx().fail(f.node(), std::string(limit) + " " + to_string128(n) + " is below 0");
            v = static_cast<std::uint64_t>(n);
        }
        (std::string(limit) == "max" ? s.worst : s.mean) = v;
    }
    if (!s.worst && !s.mean) f.ctx().fail(f.node(), std::string("missing field `max`") + (s.kind->field("mean") ? " (or `mean`)" : ""));
}

std::string prepare_timing(Target &t, const Step &s) { return t.watch(s.measure, s.str); }

void parse_print(const Fields &f, Step &s) {
    int given = f.has("value") + f.has("symbol") + f.has("pixel");
    if (given != 1) f.ctx().fail(f.node(), "prints one thing: a figure, time or text, or {symbol: NAME}, or {pixel: [x, y]}");
    if (f.has("symbol")) {
        s.what = "symbol";
        s.str = f.text("symbol");
    } else if (f.has("pixel")) {
        s.what = "pixel";
        std::tie(s.x, s.y) = f.point("pixel");
    } else {
        s.str = f.text("value");
        s.what = s.str == "time" || s.str == "text" ? s.str : "figure";
        if (s.what == "figure" && !figure(s.str))
            f.ctx().fail(f.node(), "`" + s.str + "` is no figure (figures: " + figure_names() + "), nor time or text");
    }
}

// The reference picture, relative to the scenario file, read now: the region's grey levels.
void parse_picture(const Fields &f, Step &s) {
    const Ctx &c = f.ctx();
    const std::string given = f.text("picture");
    fs::path p = given;
    if (p.is_relative()) p = (c.dir / p).lexically_normal();
    s.str = p.string();
    if (f.has("region")) {
        auto r = f.region("region");
        s.x = r[0], s.y = r[1], s.x1 = r[2], s.y1 = r[3];
    } else {
        s.x = s.y = 0, s.x1 = PANEL_WIDTH - 1, s.y1 = PANEL_HEIGHT - 1;
    }
    if (s.kind->field("timeout")) s.timeout = f.duration("timeout");
    unsigned w = 0, h = 0;
    std::vector<std::uint8_t> px;
    std::string error;
    if (!read_grey_png(s.str, w, h, px, error)) c.fail(f.node(), "picture: " + error);
    const unsigned rw = s.x1 - s.x + 1, rh = s.y1 - s.y + 1;
    bool whole = w == PANEL_WIDTH && h == PANEL_HEIGHT;
    if (!whole && (w != rw || h != rh))
        c.fail(f.node(), "picture: " + given + " is " + std::to_string(w) + "x" + std::to_string(h) +
                             ": a picture of the region (" + std::to_string(rw) + "x" + std::to_string(rh) +
                             ") or of the whole panel (320x240)");
    s.picture.resize(std::size_t(rw) * rh);
    for (unsigned y = 0; y < rh; ++y)
        for (unsigned x = 0; x < rw; ++x) {
            unsigned v = whole ? px[(s.y + y) * w + s.x + x] : px[y * w + x];
            s.picture[y * rw + x] = static_cast<std::uint8_t>((255 - v + 8) / 17);
        }
}

// ---- checks before the run

std::string check_figure(const Target &t, const Step &s) {
    const Figure *fig = figure(s.str);
    for (const char *sym : fig->symbols) {
        auto v = t.symbol(sym);
        if (!v || v->size == 0 || v->size > 8)
            return "figure `" + s.str + "` is read from the variable `" + sym + "`, which the image does not have";
    }
    return {};
}

std::string check_font(const Target &t, const Step &) {
    auto table = t.symbol_bytes(PanelFont::SYMBOL);
    if (!table)
        return std::string("no font table `") + PanelFont::SYMBOL +
               "` in the image: the panel's text is read with the firmware's own font (a raw .bin has no symbols)";
    if (table->size() != PanelFont::GLYPHS * PanelFont::GLYPH_BYTES)
        return std::string("symbol `") + PanelFont::SYMBOL + "` is " + std::to_string(table->size()) +
               " bytes long, not the 4096 of 256 glyphs of 8x16";
    return {};
}

std::string check_symbol(const Target &t, const Step &s) {
    auto sym = t.symbol(s.str);
    if (!sym) return "no symbol `" + s.str + "` in the image";
    if (sym->size != 1 && sym->size != 2 && sym->size != 4 && sym->size != 8)
        return "symbol `" + s.str + "` is " + std::to_string(sym->size) +
               " bytes long: only variables of 1, 2, 4 or 8 bytes can be compared";
    std::string why = s.bounds.fits(sym->size);
    return why.empty() ? why : "`" + s.str + "`: " + why;
}

std::string check_print(const Target &t, const Step &s) {
    if (s.what == "figure") return check_figure(t, s);
    if (s.what == "text") return check_font(t, s);
    if (s.what == "symbol" && !t.symbol(s.str)) return "no symbol `" + s.str + "` in the image";
    return {};
}

// ---- what the steps do

Outcome run_wait(Runner &r, const Step &s) { return r.run_for(s.duration); }

Outcome run_key(Runner &r, const Step &s) {
    return r.gesture(s, [&] { r.t.press_key(s.key); }, [&] { r.t.release_key(s.key); });
}
Outcome run_press(Runner &r, const Step &s) { r.t.press_key(s.key); return Outcome::Done; }
Outcome run_release(Runner &r, const Step &s) { r.t.release_key(s.key); return Outcome::Done; }
Outcome run_touch(Runner &r, const Step &s) {
    return r.gesture(s, [&] { r.t.touch_down(s.x, s.y); }, [&] { r.t.touch_up(); });
}
Outcome run_touch_down(Runner &r, const Step &s) { r.t.touch_down(s.x, s.y); return Outcome::Done; }
Outcome run_touch_up(Runner &r, const Step &) { r.t.touch_up(); return Outcome::Done; }
Outcome run_button(Runner &r, const Step &s) {
    return r.gesture(s, [&] { r.t.button(s.side, true); }, [&] { r.t.button(s.side, false); });
}
Outcome run_button_down(Runner &r, const Step &s) { r.t.button(s.side, true); return Outcome::Done; }
Outcome run_button_up(Runner &r, const Step &s) { r.t.button(s.side, false); return Outcome::Done; }
Outcome run_uart_send(Runner &r, const Step &s) { r.t.uart_send(s.str); return Outcome::Done; }
Outcome run_uart1_send(Runner &r, const Step &s) { r.t.uart1_send(s.str); return Outcome::Done; }

Outcome run_wait_uart(Runner &r, const Step &s) {
    std::size_t found = std::string::npos;
    auto cond = [&] {
        std::string all = r.t.uart_text();
        if (r.uart_cursor > all.size()) r.uart_cursor = all.size();
        found = all.find(s.str, r.uart_cursor);
        return found != std::string::npos;
    };
    vtime since = r.t.now();
    Outcome o = r.wait_for(cond, s.timeout);
    if (o == Outcome::Done) {
        r.uart_cursor = found + s.str.size();
    } else if (o == Outcome::Failed) {
        r.expected = "the console prints " + quote(s.str) + " within " + format_duration(s.timeout);
        std::string all = r.t.uart_text();
        std::string_view fresh = std::string_view(all).substr(std::min(r.uart_cursor, all.size()));
        r.seen = fresh.empty() ? "nothing printed since " + format_time(since)
                               : quote(fresh) + " printed since the previous match";
    }
    return o;
}

Outcome run_wait_pixel(Runner &r, const Step &s) {
    auto cond = [&] { return r.t.panel_pixel(s.x, s.y) == static_cast<int>(s.grey); };
    Outcome o = r.wait_for(cond, s.timeout);
    if (o == Outcome::Failed) {
        r.expected = pixel_name(s) + " shows grey " + std::to_string(s.grey) + " within " +
                     format_duration(s.timeout);
        r.seen = describe_grey(r.t.panel_pixel(s.x, s.y));
    }
    return o;
}

Outcome run_wait_symbol(Runner &r, const Step &s) {
    auto cond = [&] {
        auto v = r.t.symbol(s.str);
        return v && s.bounds.holds(v->value, v->size);
    };
    Outcome o = r.wait_for(cond, s.timeout);
    if (o == Outcome::Failed) {
        r.expected = "`" + s.str + "` " + s.bounds.describe() + " within " + format_duration(s.timeout);
        r.seen = symbol_seen(r, s);
    }
    return o;
}

// Does the panel show the step's text; `seen` gets what it shows there when not.
bool text_holds(Runner &r, const Step &s, std::string *seen) {
    if (!r.font.loaded()) {
        auto table = r.t.symbol_bytes(PanelFont::SYMBOL);
        if (!table || !r.font.load(*table)) throw std::runtime_error("the image has no font table to read the panel with");
    }
    std::vector<std::uint8_t> greys = r.t.panel_greys();
    if (greys.empty()) {
        if (seen) *seen = describe_grey(-1);
        return false;
    }
    std::string all;
    for (unsigned scale : text_scales(s)) {
        std::string text = r.font.read(greys, s.x, s.y, static_cast<unsigned>(s.str.size()), scale);
        if (text == s.str) return true;
        all += (all.empty() ? "" : ", ") + quote(text) + (scale == 1 ? " in normal size" : " in double size");
    }
    if (seen) *seen = all + " ('?': a cell that is no glyph of the font)";
    return false;
}

std::string text_expected(const Step &s) {
    return quote(s.str) + " at (" + std::to_string(s.x) + ", " + std::to_string(s.y) + ")" +
           (s.size == 1 ? " in normal size" : s.size == 2 ? " in double size" : "");
}

Outcome run_expect_text(Runner &r, const Step &s) {
    if (text_holds(r, s, &r.seen)) return Outcome::Done;
    r.expected = "the panel shows " + text_expected(s);
    return Outcome::Failed;
}

Outcome run_wait_text(Runner &r, const Step &s) {
    Outcome o = r.wait_for([&] { return text_holds(r, s, nullptr); }, s.timeout);
    if (o == Outcome::Failed) {
        r.expected = "the panel shows " + text_expected(s) + " within " + format_duration(s.timeout);
        text_holds(r, s, &r.seen);
    }
    return o;
}

std::optional<FigureValue> figure_now(const Target &t, const std::string &name) {
    return read_figure(*figure(name), [&](const std::string &sym) -> std::optional<std::uint64_t> {
        auto v = t.symbol(sym);
        if (!v || v->size == 0) return std::nullopt;
        return v->value;
    });
}

Outcome run_expect_figure(Runner &r, const Step &s) {
    const FigureBounds &b = s.figure;
    auto v = figure_now(r.t, s.str);
    if (v) {
        bool holds = !b.state.empty() ? v->state == b.state
                     : b.equals       ? v->number == *b.equals
                                      : (!b.min || v->number >= *b.min) && (!b.max || v->number <= *b.max);
        if (holds) return Outcome::Done;
    }
    const char *unit = figure(s.str)->unit;
    r.expected = "`" + s.str + "` " + b.describe() + (*unit && b.state.empty() ? std::string(" ") + unit : "");
    r.seen = v ? "`" + s.str + "` = " + v->text + " (" + v->raw + ")" : "the image lacks a variable of it";
    return Outcome::Failed;
}

// A measured value in its unit, and as a message says it.
double in_unit(Measure m, double v) { return m == Measure::IrqLatency || m == Measure::IrqOff ? v / PS_PER_US : v; }
std::string value_text(Measure m, double v) {
    char b[64];
    if (m == Measure::IrqLatency || m == Measure::IrqOff) std::snprintf(b, sizeof b, "%.3f us", in_unit(m, v));
    else std::snprintf(b, sizeof b, "%.0f %s", v, m == Measure::Cycles ? "cycles" : "bytes");
    return b;
}

Outcome run_timing(Runner &r, const Step &s) {
    // Since the step before this one began (the whole run for the first step); steps that took
    // no time do not count (the checks and prints in between, a wait that held at once), so
    // several checks can follow the step that did the work.
    std::size_t from = r.step == 0 ? 0 : r.step - 1;
    while (from > 0 && r.started[from] == r.started[from + 1]) --from;
    // Over its own steps: they run now, and what they do is counted as this step's.
    if (!s.during.empty()) {
        for (const Step &d : s.during) {
            Outcome o = d.kind->run(r, d);
            if (o != Outcome::Done) return o;
        }
        from = r.step;
    }
    Measured m = r.t.measured(s.measure, s.str, from);
    const char *what = s.measure == Measure::IrqLatency ? "interrupt latency of "
                       : s.measure == Measure::Cycles   ? "cycles of a call of "
                       : s.measure == Measure::Stack    ? "peak use of the mode stack "
                                                        : "longest stretch with IRQ disabled";
    std::string limits;
    if (s.worst) limits += " at most " + value_text(s.measure, static_cast<double>(*s.worst));
    if (s.mean) limits += std::string(s.worst ? ", and" : "") + " at most " + value_text(s.measure, static_cast<double>(*s.mean)) + " on average";
    std::string span = s.measure == Measure::Stack ? " since power-on"
                       : s.during.empty()          ? " since the step before"
                                                   : " during its " + std::to_string(s.during.size()) + " steps";
    r.expected = std::string("the ") + what + (s.str.empty() ? "" : "`" + s.str + "`") + limits + span;
    double mean = m.count ? m.sum / static_cast<double>(m.count) : 0;
    bool held = m.count > 0 && (!s.worst || m.worst <= *s.worst) && (!s.mean || mean <= static_cast<double>(*s.mean));
    std::string seen;
    if (m.count == 0) {
        seen = s.measure == Measure::IrqLatency ? "no " + s.str + " interrupt was taken" + span
               : s.measure == Measure::Cycles   ? "no call of `" + s.str + "` returned" + span
                                                : "no stretch with IRQ disabled ended" + span;
    } else if (s.measure == Measure::Stack) {
        seen = value_text(s.measure, static_cast<double>(m.worst)) + " used at most";
    } else {
        seen = "worst " + value_text(s.measure, static_cast<double>(m.worst)) + " (ending at " + format_time(m.worst_at) +
               "), mean " + value_text(s.measure, mean) + " over " + std::to_string(m.count) +
               (s.measure == Measure::IrqOff ? " stretches" : s.measure == Measure::Cycles ? " calls" : " interrupts");
    }
    if (r.measurements) {
        Measurement x;
        x.step = s.where;
        x.name = std::string(s.kind->form) + (s.str.empty() ? "" : " " + s.str);
        x.value = in_unit(s.measure, !s.worst && s.mean ? mean : static_cast<double>(m.worst));
        x.unit = s.measure == Measure::Cycles ? "cycles" : s.measure == Measure::Stack ? "bytes" : "us";
        x.text = seen;
        x.held = held;
        r.measurements->push_back(x);
    }
    if (held) return Outcome::Done;
    r.seen = seen;
    return Outcome::Failed;
}

Outcome run_print(Runner &r, const Step &s) {
    std::string line, below;
    if (s.what == "time") {
        line = "time = " + format_time(r.t.now());
    } else if (s.what == "figure") {
        auto v = figure_now(r.t, s.str);
        line = s.str + " = " + (v ? v->text + " (" + v->raw + ")" : std::string("unknown"));
    } else if (s.what == "symbol") {
        auto v = r.t.symbol(s.str);
        line = "`" + s.str + "` = " + (v && v->size ? describe_value(v->value, v->size, false) : std::string("unknown"));
    } else if (s.what == "pixel") {
        line = pixel_name(s) + " = " + describe_grey(r.t.panel_pixel(s.x, s.y));
    } else {
        if (!r.font.loaded()) {
            auto table = r.t.symbol_bytes(PanelFont::SYMBOL);
            if (table) r.font.load(*table);
        }
        std::vector<std::uint8_t> greys = r.t.panel_greys();
        line = "the panel's text";
        if (greys.empty()) line += ": none, the panel is not driven";
        for (const auto &l : r.font.lines(greys))
            below += "\n    at [" + std::to_string(l.x) + ", " + std::to_string(l.y) + "]" +
                    (l.scale == 2 ? " (double)" : "") + ": " + quote(l.text);
    }
    line = s.where + ": " + line + (s.what == "time" ? "" : " at " + format_time(r.t.now())) + below;
    if (r.printed) r.printed->push_back(line);
    if (r.o.on_print) r.o.on_print(line);
    return Outcome::Done;
}

// How the panel's region differs from the step's picture; `seen` says so, and the seen and
// difference pictures are written, when `report`.
bool picture_holds(Runner &r, const Step &s, std::string *seen) {
    std::vector<std::uint8_t> greys = r.t.panel_greys();
    if (greys.empty()) {
        if (seen) *seen = describe_grey(-1);
        return false;
    }
    const unsigned rw = s.x1 - s.x + 1, rh = s.y1 - s.y + 1;
    std::size_t differ = 0;
    unsigned bx0 = PANEL_WIDTH, by0 = PANEL_HEIGHT, bx1 = 0, by1 = 0, fx = 0, fy = 0;
    for (unsigned y = 0; y < rh; ++y)
        for (unsigned x = 0; x < rw; ++x)
            if (greys[(s.y + y) * PANEL_WIDTH + s.x + x] != s.picture[y * rw + x]) {
                if (differ++ == 0) fx = s.x + x, fy = s.y + y;
                bx0 = std::min(bx0, s.x + x), by0 = std::min(by0, s.y + y);
                bx1 = std::max(bx1, s.x + x), by1 = std::max(by1, s.y + y);
            }
    if (differ == 0) return true;
    if (!seen) return false;
    // The region as seen, and the differences: black where they differ, the seen picture faded
    // elsewhere.
    std::vector<std::uint8_t> shown(std::size_t(rw) * rh), diff(std::size_t(rw) * rh);
    for (unsigned y = 0; y < rh; ++y)
        for (unsigned x = 0; x < rw; ++x) {
            unsigned g = greys[(s.y + y) * PANEL_WIDTH + s.x + x];
            shown[y * rw + x] = static_cast<std::uint8_t>(255 - 17 * g);
            diff[y * rw + x] = g == s.picture[y * rw + x] ? static_cast<std::uint8_t>(255 - 4 * g) : 0;
        }
    const std::string stem = fs::path(s.str).stem().string();
    const fs::path seen_png = r.out_path(stem + "-seen.png", true), diff_png = r.out_path(stem + "-diff.png", true);
    std::string error, files;
    if (write_grey_image(seen_png.string(), rw, rh, shown, error) && write_grey_image(diff_png.string(), rw, rh, diff, error))
        files = "; seen: " + seen_png.string() + ", differences: " + diff_png.string();
    else
        files = "; " + error;
    auto pt = [](unsigned x, unsigned y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; };
    *seen = std::to_string(differ) + " of " + std::to_string(std::size_t(rw) * rh) + " pixels differ, within [" +
            std::to_string(bx0) + ", " + std::to_string(by0) + ", " + std::to_string(bx1) + ", " + std::to_string(by1) +
            "], the first at " + pt(fx, fy) + ": grey " + std::to_string(greys[fy * PANEL_WIDTH + fx]) +
            ", the picture's " + std::to_string(s.picture[(fy - s.y) * rw + fx - s.x]) + files;
    return false;
}

std::string picture_expected(const Step &s) {
    return "the panel's region [" + std::to_string(s.x) + ", " + std::to_string(s.y) + ", " + std::to_string(s.x1) +
           ", " + std::to_string(s.y1) + "] as " + s.str + " shows it";
}

Outcome run_expect_picture(Runner &r, const Step &s) {
    if (picture_holds(r, s, &r.seen)) return Outcome::Done;
    r.expected = picture_expected(s);
    return Outcome::Failed;
}

Outcome run_wait_picture(Runner &r, const Step &s) {
    Outcome o = r.wait_for([&] { return picture_holds(r, s, nullptr); }, s.timeout);
    if (o == Outcome::Failed) {
        r.expected = picture_expected(s) + " within " + format_duration(s.timeout);
        picture_holds(r, s, &r.seen);
    }
    return o;
}

// A file step: the target's call, "" or why it failed, and what was expected of it.
Outcome file_step(Runner &r, const fs::path &p, const std::string &err, const std::string &expected) {
    if (err.empty()) return Outcome::Done;
    r.expected = expected + p.string();
    r.seen = err;
    return Outcome::Failed;
}
Outcome run_screenshot(Runner &r, const Step &s) {
    fs::path p = r.out_path(s.str, true);
    return file_step(r, p, r.t.screenshot(p), "a screenshot written to ");
}
Outcome run_save_state(Runner &r, const Step &s) {
    fs::path p = r.out_path(s.str, true);
    return file_step(r, p, r.t.save_state(p), "the board's state written to ");
}
Outcome run_load_state(Runner &r, const Step &s) {
    fs::path p = r.out_path(s.str, false);
    return file_step(r, p, r.t.load_state(p), "the board's state loaded from ");
}

Outcome run_expect_symbol(Runner &r, const Step &s) {
    auto v = r.t.symbol(s.str);
    if (v && s.bounds.holds(v->value, v->size)) return Outcome::Done;
    r.expected = "`" + s.str + "` " + s.bounds.describe();
    r.seen = symbol_seen(r, s);
    return Outcome::Failed;
}

Outcome run_expect_uart(Runner &r, const Step &s) {
    if (r.t.uart_text().find(s.str) != std::string::npos) return Outcome::Done;
    r.expected = "the console has printed " + quote(s.str);
    std::string all = r.t.uart_text();
    r.seen = all.empty() ? std::string("nothing printed") : quote(all) + " (its end)";
    return Outcome::Failed;
}

Outcome run_expect_led(Runner &r, const Step &s) {
    bool lit = r.t.led_lit(s.side);
    if (lit == s.lit) return Outcome::Done;
    std::string name = s.side == Side::Left ? "the left LED" : "the right LED";
    r.expected = name + (s.lit ? " lit" : " dark");
    r.seen = name + (lit ? " lit" : " dark");
    return Outcome::Failed;
}

Outcome run_expect_pixel(Runner &r, const Step &s) {
    int g = r.t.panel_pixel(s.x, s.y);
    if (g == static_cast<int>(s.grey)) return Outcome::Done;
    r.expected = pixel_name(s) + " shows grey " + std::to_string(s.grey);
    r.seen = describe_grey(g);
    return Outcome::Failed;
}

// ---- the fields most kinds share

const Field HOLD{"hold", Type::Duration, "150ms", "how long the input is held"};
const Field GAP{"gap", Type::Duration, "150ms", "how long it is released before the next step"};
const Field TIMES{"times", Type::Times, "1", "how many times over"};
const Field TIMEOUT{"timeout", Type::Duration, "10s", "expiry fails the run"};
const Field KEY{"key", Type::Key, nullptr, "a keypad key"};
const Field SIDE{"side", Type::Side, nullptr, "a push button"};
const Field X{"x", Type::X, nullptr, "panel column"};
const Field Y{"y", Type::Y, nullptr, "panel row"};
const Field GREY{"grey", Type::Grey, nullptr, "grey level"};
const Field TEXT_AT{"at", Type::Point, nullptr, "the top-left pixel [x, y] of the text's first cell"};
const Field TEXT_SIZE{"size", Type::Size, "", "1: normal cells of 8x16 pixels, 2: double, 16x32 (default: either)"};
const Field DURING{"during", Type::Steps, "", "steps to run and measure over (instead of the step before)"};
const Field EQUALS{"equals", Type::Integer, "", "the value"};
const Field MIN{"min", Type::Integer, "", "the least value (inclusive)"};
const Field MAX{"max", Type::Integer, "", "the greatest value (inclusive)"};

}  // namespace

const std::vector<StepKind> &step_kinds() {
    using G = Group;
    // name, form, group, fields, short field, its label, map form, bare, input,
    // short example, full example, what, schema also, parse, run, check
    static const std::vector<StepKind> rows = {
        {"wait", nullptr, G::Running, {{"duration", Type::Duration, nullptr, "how long"}},
         "duration", "the time to wait", false, false, false,
         "- wait: 2s", nullptr, "let the board run for the duration", nullptr,
         parse_wait, run_wait, nullptr},

        {"key", nullptr, G::Inputs, {KEY, HOLD, GAP, TIMES}, "key", nullptr, true, false, true,
         "- key: F", "- key: {key: C, hold: 3500ms, gap: 150ms, times: 1}", "press and release a keypad key",
         nullptr, parse_input, run_key, nullptr},
        {"press", nullptr, G::Inputs, {KEY}, "key", nullptr, true, false, true,
         "- press: 5", "- press: {key: 5}", "hold a key down", nullptr, parse_input, run_press, nullptr},
        {"release", nullptr, G::Inputs, {KEY}, "key", nullptr, true, false, false,
         "- release: 5", "- release: {key: 5}", "let it go", nullptr, parse_input, run_release, nullptr},
        {"touch", nullptr, G::Inputs, {X, Y, HOLD, GAP, TIMES}, nullptr, nullptr, true, false, true,
         nullptr, "- touch: {x: 160, y: 120, hold: 150ms, gap: 150ms, times: 1}", "touch a point and lift",
         nullptr, parse_input, run_touch, nullptr},
        {"touch-down", nullptr, G::Inputs, {X, Y}, nullptr, nullptr, true, false, true,
         nullptr, "- touch-down: {x: 10, y: 20}", "put the finger down (again: move it)", nullptr,
         parse_input, run_touch_down, nullptr},
        {"touch-up", nullptr, G::Inputs, {}, nullptr, nullptr, true, true, false,
         "- touch-up", "- touch-up: {}", "lift the finger", nullptr, parse_nothing, run_touch_up, nullptr},
        {"button", nullptr, G::Inputs, {SIDE, HOLD, GAP, TIMES}, "side", nullptr, true, false, true,
         "- button: right", "- button: {side: left, hold: 2s, gap: 150ms, times: 1}",
         "press and release a push button", nullptr, parse_input, run_button, nullptr},
        {"button-down", nullptr, G::Inputs, {SIDE}, "side", nullptr, true, false, true,
         "- button-down: left", "- button-down: {side: left}", "hold a push button", nullptr,
         parse_input, run_button_down, nullptr},
        {"button-up", nullptr, G::Inputs, {SIDE}, "side", nullptr, true, false, false,
         "- button-up: left", "- button-up: {side: left}", "let it go", nullptr, parse_input,
         run_button_up, nullptr},
        {"uart-send", nullptr, G::Inputs, {{"text", Type::Text, nullptr, "the characters"}}, "text",
         "the text to send", false, false, true, "- uart-send: \"text\"", nullptr,
         "characters into the console's receive side (115200 baud)", nullptr, parse_text, run_uart_send,
         nullptr},
        {"uart1-send", nullptr, G::Inputs, {{"text", Type::Text, nullptr, "the characters"}}, "text",
         "the text to send", false, false, true, "- uart1-send: \"text\"", nullptr,
         "characters into UART1's receive side, at the line rate its registers set", nullptr, parse_text,
         run_uart1_send, nullptr},

        {"wait-uart", nullptr, G::Waiting, {{"text", Type::Text, nullptr, "the text"}, TIMEOUT}, "text",
         "the text to wait for", true, false, false, "- wait-uart: \"text\"",
         "- wait-uart: {text: \"text\", timeout: 10s}",
         "the console prints the text, after what the previous `wait-uart` matched", nullptr,
         parse_wait_uart, run_wait_uart, nullptr},
        {"wait-pixel", nullptr, G::Waiting, {X, Y, GREY, TIMEOUT}, nullptr, nullptr, true, false, false,
         nullptr, "- wait-pixel: {x: 10, y: 20, grey: 15, timeout: 10s}",
         "the panel shows the grey level at the point", nullptr, parse_wait_pixel, run_wait_pixel, nullptr},
        {"wait-text", nullptr, G::Waiting,
         {{"text", Type::Text, nullptr, "the characters"}, TEXT_AT, TEXT_SIZE, TIMEOUT}, nullptr, nullptr,
         true, false, false, nullptr, "- wait-text: {text: \"46\", at: [210, 122], size: 2, timeout: 10s}",
         "the panel shows the text, read with the firmware's font, its first cell at the point", nullptr,
         parse_text_at, run_wait_text, check_font},
        {"wait-picture", nullptr, G::Waiting,
         {{"picture", Type::Text, nullptr, "a PNG picture, relative to the scenario file"},
          {"region", Type::Region, "", "[x0, y0, x1, y1] of the panel (default: all of it)"}, TIMEOUT},
         nullptr, nullptr, true, false, false, nullptr,
         "- wait-picture: {picture: screens/menu.png, region: [0, 0, 159, 239], timeout: 10s}",
         "the panel's region shows the picture, pixel for pixel", nullptr, parse_picture, run_wait_picture, nullptr},
        {"wait-symbol", nullptr, G::Waiting,
         {{"name", Type::Text, nullptr, "a variable of the firmware"}, EQUALS, MIN, MAX, TIMEOUT},
         nullptr, nullptr, true, false, false, nullptr,
         "- wait-symbol: {name: contador, equals: 1, timeout: 10s}",
         "a variable of the firmware holds the value (`equals`, or `min` and/or `max`, inclusive)",
         "bounds", parse_wait_symbol, run_wait_symbol, check_symbol},

        {"expect", "symbol", G::Checking,
         {{"symbol", Type::Text, nullptr, "a variable of the firmware"}, EQUALS, MIN, MAX}, nullptr,
         nullptr, true, false, false, nullptr, "- expect: {symbol: pantalla, equals: 1}",
         "the variable holds the value (or `min: A`, `max: B`, both inclusive)", "bounds",
         parse_expect_symbol, run_expect_symbol, check_symbol},
        {"expect", "uart-contains", G::Checking,
         {{"uart-contains", Type::Text, nullptr, "the text"}}, nullptr, nullptr, true, false, false,
         nullptr, "- expect: {uart-contains: \"text\"}",
         "the console has printed the text, at any time since power-on", nullptr, parse_expect_uart,
         run_expect_uart, nullptr},
        {"expect", "led", G::Checking,
         {{"led", Type::Side, nullptr, "an LED"}, {"lit", Type::Boolean, nullptr, "lit or dark"}},
         nullptr, nullptr, true, false, false, nullptr, "- expect: {led: left, lit: true}",
         "the LED is lit (`true`) or dark (`false`)", nullptr, parse_expect_led, run_expect_led, nullptr},
        {"expect", "text", G::Checking,
         {{"text", Type::Text, nullptr, "the characters"}, TEXT_AT, TEXT_SIZE}, nullptr, nullptr, true,
         false, false, nullptr, "- expect: {text: \"Km/h\", at: [250, 134]}",
         "the panel shows the text (read with the firmware's own font, normal or double size: `size: 1` or "
         "`2`) with its first cell's top-left pixel at the point", nullptr, parse_text_at, run_expect_text,
         check_font},
        {"expect", "figure", G::Checking,
         {{"figure", Type::Text, nullptr, "a figure of docs/firmware-variables.md"},
          {"equals", Type::Value, "", "the value (a state's name for a state)"},
          {"min", Type::Number, "", "the least value (inclusive)"},
          {"max", Type::Number, "", "the greatest value (inclusive)"}},
         nullptr, nullptr, true, false, false, nullptr, "- expect: {figure: speed_kmh, min: 30, max: 32}",
         "a named figure of the firmware's state, in its unit (docs/firmware-variables.md), holds the value "
         "(`equals`, or `min` and/or `max`; a state such as `screen` by name: `equals: records`)",
         nullptr, parse_figure, run_expect_figure, check_figure},
        {"expect", "irq-latency", G::Checking,
         {{"irq-latency", Type::Text, nullptr, "an interrupt source: TIMER1, EINT0, TICK..."},
          {"max", Type::Duration, "", "the longest it may be"}, {"mean", Type::Duration, "", "the most it may be on average"},
          DURING},
         nullptr, nullptr, true, false, false, nullptr, "- expect: {irq-latency: TIMER1, max: 10us}",
         "from each request of the source to its routine's first instruction, since the step before (or over "
         "the steps of `during:`): the longest at most `max` (and the mean at most `mean`)", nullptr, parse_timing, run_timing, nullptr,
         prepare_timing},
        {"expect", "cycles", G::Checking,
         {{"cycles", Type::Text, nullptr, "a routine of the image"},
          {"max", Type::Integer, "", "the most cycles a call may take"}, {"mean", Type::Integer, "", "the most on average"},
          DURING},
         nullptr, nullptr, true, false, false, nullptr, "- expect: {cycles: wheelTickHandler, max: 400}",
         "each call of the routine since the step before, from its first instruction to its return, takes at "
         "most `max` MCLK cycles (or `mean` on average)", nullptr, parse_timing, run_timing, nullptr, prepare_timing},
        {"expect", "stack", G::Checking,
         {{"stack", Type::Text, nullptr, "a mode stack: svc, irq, fiq, abt, und, touch"},
          {"max", Type::Integer, nullptr, "the most bytes it may use"}},
         nullptr, nullptr, true, false, false, nullptr, "- expect: {stack: irq, max: 200}",
         "the mode's stack has used at most `max` bytes since power-on", nullptr, parse_timing, run_timing, nullptr,
         prepare_timing},
        {"expect", "irq-off", G::Checking, {{"irq-off", Type::Duration, nullptr, "the longest stretch allowed"}, DURING},
         nullptr, nullptr, true, false, false, nullptr, "- expect: {irq-off: 10us}",
         "since the step before, the processor never had IRQ disabled (the CPSR's I bit) for longer than this",
         nullptr, parse_timing, run_timing, nullptr, prepare_timing},
        {"expect", "picture", G::Checking,
         {{"picture", Type::Text, nullptr, "a PNG picture, relative to the scenario file"},
          {"region", Type::Region, "", "[x0, y0, x1, y1] of the panel (default: all of it)"}},
         nullptr, nullptr, true, false, false, nullptr, "- expect: {picture: screens/menu.png, region: [0, 0, 159, 239]}",
         "the panel's region shows the picture (of the region's size, or of the whole panel) in the same grey "
         "levels; a failure says how many pixels differ and where, and writes the region as seen and the "
         "differences next to the screenshots (`NAME-seen.png`, `NAME-diff.png`)",
         nullptr, parse_picture, run_expect_picture, nullptr},
        {"expect", "pixel", G::Checking,
         {{"pixel", Type::Point, nullptr, "the point [x, y]"}, GREY}, nullptr, nullptr, true, false,
         false, nullptr, "- expect: {pixel: [10, 20], grey: 15}",
         "the panel shows the grey level at the point (a panel that shows nothing fails)", nullptr,
         parse_expect_pixel, run_expect_pixel, nullptr},

        {"print", nullptr, G::Printing,
         {{"value", Type::Text, "", "a figure (docs/firmware-variables.md), `time` or `text`"},
          {"symbol", Type::Text, "", "a variable of the firmware"}, {"pixel", Type::Point, "", "a point [x, y]"}},
         "value", "what to print", true, false, false, "- print: speed_kmh", "- print: {symbol: distancia}",
         "print a figure with its unit, the virtual time (`time`), the panel's text lines with their "
         "positions (`text`), a variable (`{symbol: NAME}`) or a pixel's grey (`{pixel: [x, y]}`), to standard "
         "error and the results",
         nullptr, parse_print, run_print, check_print},
        {"screenshot", nullptr, G::Files, {{"file", Type::Picture, nullptr, "the picture to write"}},
         "file", "the file to write", false, false, false, "- screenshot: out/menu.png", nullptr,
         "what the panel shows now, as PNG (or PGM for `*.pgm`); the folders are made", nullptr,
         parse_file, run_screenshot, nullptr},
        {"include", nullptr, G::Files, {{"file", Type::Text, nullptr, "the scenario file"}}, "file",
         "the file to include", false, false, false, "- include: reach_main_screen.yaml", nullptr,
         "the steps of another scenario file, in place", nullptr, parse_file, nullptr, nullptr},
        {"save-state", nullptr, G::Files, {{"file", Type::Text, nullptr, "the state file"}}, "file",
         "the state file", false, false, false, "- save-state: out/main.qst", nullptr,
         "the whole board's state to a file (as `vboard --save-state`); the folders are made", nullptr,
         parse_file, run_save_state, nullptr},
        {"load-state", nullptr, G::Files, {{"file", Type::Text, nullptr, "the state file"}}, "file",
         "the state file", false, false, false, "- load-state: out/main.qst", nullptr,
         "the board as the file has it, its clock included; a file of another image, another version, "
         "cut short or damaged fails the step and leaves the board as it was",
         nullptr, parse_file, run_load_state, nullptr},
    };
    return rows;
}

std::vector<const StepKind *> kinds_named(const std::string &name) {
    std::vector<const StepKind *> out;
    for (const StepKind &k : step_kinds())
        if (name == k.name) out.push_back(&k);
    return out;
}

const std::set<std::string> &kind_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> n;
        for (const StepKind &k : step_kinds()) n.insert(k.name);
        return n;
    }();
    return names;
}

const char *kind_name(const StepKind *k) { return k ? k->name : "?"; }

}  // namespace vb::scenario
