// The firmware's state as named figures (see figures.h).
#include "app/scenario/figures.h"

#include <cmath>
#include <cstdio>

namespace vb::scenario {

namespace {

// The firmware keeps distances and speeds in sixty-fourths (6 bits of fraction).
double q6(const std::vector<std::uint64_t> &r) { return static_cast<double>(r[0]) / 64.0; }
double whole(const std::vector<std::uint64_t> &r) { return static_cast<double>(r[0]); }
// Time-base ticks of 5/128 s.
double ticks(const std::vector<std::uint64_t> &r) { return static_cast<double>(r[0]) * 5.0 / 128.0; }
// Minutes, seconds and tenths.
double clock(const std::vector<std::uint64_t> &r) {
    return static_cast<double>(r[0]) * 60.0 + static_cast<double>(r[1]) + static_cast<double>(r[2]) / 10.0;
}

}  // namespace

std::string number_text(double v) {
    char b[64];
    std::snprintf(b, sizeof b, "%.3f", v);
    std::string s = b;
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
    return s;
}

const std::vector<Figure> &figures() {
    static const std::vector<Figure> rows = {
        {"trip_distance_m", "m", "the trip's distance, as the main screen shows it", {"distancia"}, "distancia / 64", q6, {}},
        {"longest_trip_m", "m", "the longest trip (the records screen)", {"distanciaMaxima"}, "distanciaMaxima / 64", q6, {}},
        {"total_distance_m", "m", "every trip's distance together (the records screen)", {"distanciaTotal"},
         "distanciaTotal / 64", q6, {}},
        {"speed_kmh", "km/h", "the speed now, as the main screen shows it (its whole part)", {"velocidadKH"},
         "velocidadKH / 64", q6, {}},
        {"speed_ms", "m/s", "the speed now", {"velocidadMS"}, "velocidadMS / 64", q6, {}},
        {"top_speed_kmh", "km/h", "the top speed (the records screen)", {"velocidadMaxima"}, "velocidadMaxima / 64", q6, {}},
        {"wheel_circumference_m", "m", "the wheel's circumference, from the radius set in its dialog", {"longitud"},
         "longitud / 64", q6, {}},
        {"time_base_s", "s", "the time base since the main screen opened (a tick is 5/128 s)", {"time"},
         "time * 5 / 128", ticks, {}},
        {"screen", "", "the screen shown", {"pantalla"}, "pantalla: 0, 1, 2", whole, {"main", "records", "stopwatch"}},
        {"stopwatch", "s", "the stopwatch's time", {"minutos_crono", "segundos_crono", "decimas_crono"},
         "minutos_crono * 60 + segundos_crono + decimas_crono / 10", clock, {}},
        {"stopwatch_state", "", "whether the stopwatch runs", {"estado"}, "estado: 0, 1", whole, {"stopped", "running"}},
        {"last_split", "s", "the stopwatch's time at the last touch (the last split row)",
         {"toma_minutos", "toma_segundos", "toma_decimas"}, "toma_minutos * 60 + toma_segundos + toma_decimas / 10",
         clock, {}},
        {"touches", "", "touches on the screen towards the hidden picture (0 to 49)", {"contador"}, "contador", whole, {}},
    };
    return rows;
}

const Figure *figure(const std::string &name) {
    for (const Figure &f : figures())
        if (name == f.name) return &f;
    return nullptr;
}

std::string figure_names() {
    std::string s;
    for (const Figure &f : figures()) s += (s.empty() ? "" : ", ") + std::string(f.name);
    return s;
}

std::optional<FigureValue> read_figure(const Figure &f,
                                       const std::function<std::optional<std::uint64_t>(const std::string &)> &read) {
    std::vector<std::uint64_t> raw;
    FigureValue v;
    for (const char *sym : f.symbols) {
        auto x = read(sym);
        if (!x) return std::nullopt;
        raw.push_back(*x);
        v.raw += (v.raw.empty() ? "" : ", ") + std::string(sym) + " = " + std::to_string(*x);
    }
    v.number = f.value(raw);
    if (!f.states.empty()) {
        auto i = static_cast<std::size_t>(v.number);
        v.state = i < f.states.size() ? f.states[i] : "unknown (" + std::to_string(i) + ")";
        v.text = v.state;
    } else {
        v.text = number_text(v.number) + (*f.unit ? std::string(" ") + f.unit : "");
    }
    return v;
}

std::string figures_reference() {
    std::string s = "| figure | unit | what | from the variables |\n|---|---|---|---|\n";
    for (const Figure &f : figures()) {
        std::string unit = *f.unit ? f.unit : "—";
        if (!f.states.empty()) {
            unit = "";
            for (const char *st : f.states) unit += (unit.empty() ? "" : ", ") + std::string("`") + st + "`";
        }
        s += "| `" + std::string(f.name) + "` | " + unit + " | " + f.meaning + " | `" + f.from + "` |\n";
    }
    return s;
}

}  // namespace vb::scenario
