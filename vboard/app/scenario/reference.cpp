// The step reference of docs/scenarios.md and the schema docs/scenario.schema.json, made from the
// table of step kinds (see steps.h).
#include <string>
#include <utility>
#include <vector>

#include "app/scenario/results.h"
#include "app/scenario/steps.h"

namespace vb::scenario {

namespace {

// ---------------------------------------------------------------------------------------------
// A JSON value, enough to write the schema: members keep their order.

struct Json {
    enum class K { Str, Num, Bool, Arr, Obj } k = K::Obj;
    std::string s;
    long long n = 0;
    bool b = false;
    std::vector<Json> a;
    std::vector<std::pair<std::string, Json>> o;

    Json() = default;
    Json(const char *v) : k(K::Str), s(v) {}
    Json(std::string v) : k(K::Str), s(std::move(v)) {}
    Json(int v) : k(K::Num), n(v) {}
    Json(bool v) : k(K::Bool), b(v) {}
    static Json array(std::vector<Json> v) {
        Json j;
        j.k = K::Arr;
        j.a = std::move(v);
        return j;
    }
    static Json object(std::vector<std::pair<std::string, Json>> v) {
        Json j;
        j.o = std::move(v);
        return j;
    }
    Json &add(const std::string &key, Json v) {
        o.emplace_back(key, std::move(v));
        return *this;
    }
};

using Members = std::vector<std::pair<std::string, Json>>;
Json obj(Members m) { return Json::object(std::move(m)); }
Json arr(std::vector<Json> v) { return Json::array(std::move(v)); }
Json ref(const std::string &def) { return obj({{"$ref", "#/definitions/" + def}}); }

std::string compact(const Json &j) {
    switch (j.k) {
    case Json::K::Str: return json_string(j.s);
    case Json::K::Num: return std::to_string(j.n);
    case Json::K::Bool: return j.b ? "true" : "false";
    case Json::K::Arr: {
        std::string s = "[";
        for (std::size_t i = 0; i < j.a.size(); ++i) s += (i ? ", " : "") + compact(j.a[i]);
        return s + "]";
    }
    case Json::K::Obj: {
        if (j.o.empty()) return "{}";
        std::string s = "{ ";
        for (std::size_t i = 0; i < j.o.size(); ++i)
            s += (i ? ", " : "") + json_string(j.o[i].first) + ": " + compact(j.o[i].second);
        return s + " }";
    }
    }
    return "";
}

// On one line when it fits in the width from `column`, else a member or item a line.
std::string pretty(const Json &j, std::size_t indent, std::size_t column) {
    constexpr std::size_t WIDTH = 120;
    std::string one = compact(j);
    bool nested = (j.k == Json::K::Arr && !j.a.empty()) || (j.k == Json::K::Obj && !j.o.empty());
    if (!nested || column + one.size() <= WIDTH) return one;
    std::string pad(indent + 2, ' ');
    std::string s = j.k == Json::K::Arr ? "[\n" : "{\n";
    std::size_t count = j.k == Json::K::Arr ? j.a.size() : j.o.size();
    for (std::size_t i = 0; i < count; ++i) {
        s += pad;
        if (j.k == Json::K::Arr) {
            s += pretty(j.a[i], indent + 2, indent + 2);
        } else {
            std::string key = json_string(j.o[i].first) + ": ";
            s += key + pretty(j.o[i].second, indent + 2, indent + 2 + key.size());
        }
        s += i + 1 < count ? ",\n" : "\n";
    }
    return s + std::string(indent, ' ') + (j.k == Json::K::Arr ? "]" : "}");
}

// ---------------------------------------------------------------------------------------------
// The schema

const char *type_definition(Type t) {
    switch (t) {
    case Type::Duration: return "duration";
    case Type::Key: return "key";
    case Type::Side: return "side";
    case Type::X: return "x";
    case Type::Y: return "y";
    case Type::Grey: return "grey";
    case Type::Times: return "times";
    case Type::Integer: return "integer";
    case Type::Text: return "text";
    case Type::Picture: return "picture";
    case Type::Size: return "size";
    case Type::Number: return "number";
    case Type::Value: return "value";
    case Type::Region: return "region";
    case Type::Steps: return "steps";
    case Type::Boolean:
    case Type::Point: return nullptr;  // written in place
    }
    return nullptr;
}

// The schema of a value of the type (a reference to its definition, or the form itself).
Json type_schema(Type t) {
    if (t == Type::Boolean) return obj({{"type", "boolean"}});
    if (t == Type::Point)
        return obj({{"type", "array"}, {"items", arr({ref("x"), ref("y")})}, {"minItems", 2}, {"maxItems", 2}});
    return ref(type_definition(t));
}

Json with_description(Json j, const std::string &d) {
    j.add("description", d);
    return j;
}

Json field_schema(const Field &f) {
    std::string about = f.about;
    if (f.def && *f.def) about += std::string(" (default ") + f.def + ")";
    return with_description(type_schema(f.type), about);
}

Json map_schema(const StepKind &k) {
    Json props = obj({});
    Json required = arr({});
    for (const Field &f : k.fields) {
        props.add(f.name, field_schema(f));
        if (!f.def) required.a.push_back(f.name);
    }
    Json m = obj({{"type", "object"}, {"properties", props}});
    if (!required.a.empty()) m.add("required", required);
    m.add("additionalProperties", false);
    if (k.also) m.add("allOf", arr({ref(k.also)}));
    return m;
}

Json kind_schema(const StepKind &k) {
    if (k.fields.empty())
        return obj({{"description", k.what},
                    {"anyOf", arr({obj({{"type", "null"}}), obj({{"type", "object"}, {"maxProperties", 0}})})}});
    const Field *short_field = k.short_field ? k.field(k.short_field) : nullptr;
    if (short_field && !k.map_form) return with_description(type_schema(short_field->type), k.what);
    if (!short_field) return with_description(map_schema(k), k.what);
    return obj({{"description", k.what}, {"oneOf", arr({type_schema(short_field->type), map_schema(k)})}});
}

Json definitions() {
    Json d = obj({});
    d.add("steps", obj({{"type", "array"}, {"items", ref("step")}}));
    d.add("duration", obj({{"description", "a number and a unit, us, ms or s: 500us, 250ms, 1.5s"},
                           {"type", "string"},
                           {"pattern", "^[0-9]+(\\.[0-9]+)? *(us|ms|s)$"}}));
    d.add("text", obj({{"type", "string"}, {"minLength", 1}}));
    d.add("integer", obj({{"description", "a whole number, decimal, 0x hexadecimal or 0b binary, negative allowed"},
                          {"anyOf", arr({obj({{"type", "integer"}}),
                                         obj({{"type", "string"},
                                              {"pattern", "^[-+]?(0[xX][0-9a-fA-F]+|0[bB][01]+|[0-9]+)$"}})})}}));
    d.add("key", obj({{"description", "a keypad key by its scan code: 0-9, A-F"},
                      {"anyOf", arr({obj({{"type", "integer"}, {"minimum", 0}, {"maximum", 9}}),
                                     obj({{"type", "string"}, {"pattern", "^[0-9A-Fa-f]$"}})})}}));
    d.add("side", obj({{"description", "a push button or LED"}, {"enum", arr({"left", "right"})}}));
    d.add("x", obj({{"description", "panel column, 0 (left) to " + std::to_string(PANEL_WIDTH - 1)},
                    {"type", "integer"}, {"minimum", 0}, {"maximum", static_cast<int>(PANEL_WIDTH - 1)}}));
    d.add("y", obj({{"description", "panel row, 0 (top) to " + std::to_string(PANEL_HEIGHT - 1)},
                    {"type", "integer"}, {"minimum", 0}, {"maximum", static_cast<int>(PANEL_HEIGHT - 1)}}));
    d.add("grey", obj({{"description", "grey level, 0 (white) to 15 (black)"},
                       {"type", "integer"}, {"minimum", 0}, {"maximum", 15}}));
    d.add("times", obj({{"type", "integer"}, {"minimum", 1}, {"maximum", 1000}}));
    d.add("picture", obj({{"description", "a picture file, .png (or .pgm)"},
                          {"type", "string"},
                          {"pattern", "\\.([pP][nN][gG]|[pP][gG][mM])$"}}));
    d.add("size", obj({{"description", "text size: 1 normal (8x16 cells), 2 double (16x32)"}, {"enum", arr({1, 2})}}));
    d.add("number", obj({{"description", "a decimal number: 30, -1.5"}, {"type", "number"}}));
    d.add("value", obj({{"description", "a decimal number, or the name of a state"},
                        {"anyOf", arr({obj({{"type", "number"}}), obj({{"type", "string"}, {"minLength", 1}})})}}));
    d.add("region", obj({{"description", "[x0, y0, x1, y1]: a rectangle of the panel, its corners included"},
                         {"type", "array"},
                         {"items", arr({ref("x"), ref("y"), ref("x"), ref("y")})},
                         {"minItems", 4},
                         {"maxItems", 4}}));
    // (each subschema says its type and defines what it requires, as strict validators want)
    auto has = [](const char *name) {
        return obj({{"type", "object"}, {"properties", obj({{name, Json(true)}})}, {"required", arr({name})}});
    };
    Json equals_alone = has("equals");
    equals_alone.add("not", obj({{"type", "object"}, {"anyOf", arr({has("min"), has("max")})}}));
    d.add("bounds", obj({{"description", "equals, or min and/or max (inclusive)"},
                         {"type", "object"},
                         {"oneOf", arr({equals_alone, obj({{"type", "object"},
                                                           {"anyOf", arr({has("min"), has("max")})},
                                                           {"not", has("equals")}})})}}));

    // One step: a map with a single kind, or the name alone of a kind that may stand alone.
    Json kinds = obj({});
    Json alone = arr({});
    const auto &rows = step_kinds();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const StepKind &k = rows[i];
        if (i > 0 && std::string(rows[i - 1].name) == k.name) continue;
        if (k.bare) alone.a.push_back(obj({{"const", k.name}}));
        auto same = kinds_named(k.name);
        if (same.size() == 1) {
            kinds.add(k.name, kind_schema(k));
        } else {
            Json forms = arr({});
            for (const StepKind *f : same) forms.a.push_back(with_description(map_schema(*f), f->what));
            kinds.add(k.name, obj({{"description", "fail the run unless it holds now"}, {"oneOf", forms}}));
        }
    }
    Json one = obj({{"type", "object"},
                    {"minProperties", 1},
                    {"maxProperties", 1},
                    {"additionalProperties", false},
                    {"properties", kinds}});
    alone.a.push_back(one);
    d.add("step", obj({{"description", "one step: a map with a single kind (or a kind that takes nothing, alone)"},
                       {"oneOf", alone}}));
    return d;
}

// ---------------------------------------------------------------------------------------------
// The Markdown tables

std::string code(const char *s) { return s ? "`" + std::string(s) + "`" : std::string("—"); }

}  // namespace

const char *group_name(Group g) {
    switch (g) {
    case Group::Running: return "running";
    case Group::Inputs: return "inputs";
    case Group::Waiting: return "waiting";
    case Group::Checking: return "checking";
    case Group::Printing: return "printing";
    case Group::Files: return "files";
    }
    return "?";
}

std::string step_reference(Group g) {
    std::string s = g == Group::Checking ? "| form | holds when |\n|---|---|\n"
                                         : "| step | short form | full form | what |\n|---|---|---|---|\n";
    for (const StepKind &k : step_kinds()) {
        if (k.group != g) continue;
        if (g == Group::Checking)
            s += "| " + code(k.full_example) + " | " + k.what + " |\n";
        else
            s += "| " + code(k.name) + " | " + code(k.short_example) + " | " + code(k.full_example) + " | " +
                 k.what + " |\n";
    }
    return s;
}

std::string schema_json() {
    Json top = obj({
        {"$schema", "http://json-schema.org/draft-07/schema#"},
        {"$id", "https://qarn.invalid/docs/scenario.schema.json"},
        {"title", "Qarn scenario"},
        {"description",
         "A scenario of the Qarn virtual board: steps run in order on the virtual clock (docs/scenarios.md). A "
         "list of steps, or a map with steps and an optional name and description. Made from the table of "
         "step kinds (vboard/app/scenario/steps.cpp)."},
        {"oneOf",
         arr({ref("steps"),
              obj({{"type", "object"},
                   {"properties", obj({{"name", with_description(ref("text"), "the scenario's title")},
                                       {"description", with_description(ref("text"), "what it does, in a sentence or two")},
                                       {"steps", ref("steps")}})},
                   {"required", arr({"steps"})},
                   {"additionalProperties", false}})})},
        {"definitions", definitions()},
    });
    return pretty(top, 0, 0) + "\n";
}

}  // namespace vb::scenario
