#include "app/scenario/demo.h"
#include "core/format.h"

#include <cctype>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "core/files.h"
#include "machine/board.h"
#include "app/record/screenshot.h"
#include "devices/lcd.h"
#include "app/scenario/figures.h"
#include "app/scenario/steps.h"

namespace vb {

namespace fs = std::filesystem;

namespace {

std::string slug(std::string_view text) {
    std::string s;
    for (char c : text) {
        unsigned char u = static_cast<unsigned char>(c);
        if (std::isalnum(u)) s += static_cast<char>(std::tolower(u));
        else if (!s.empty() && s.back() != '-') s += '-';
        if (s.size() >= 40) break;
    }
    while (!s.empty() && s.back() == '-') s.pop_back();
    return s;
}

// "# --- clock dialog: each value..." → "clock dialog"; not a heading → "".
std::string heading(const std::string &line) {
    std::size_t i = line.find_first_not_of(" \t");
    if (i == std::string::npos || line[i] != '#') return {};
    i = line.find_first_not_of(" \t", i + 1);
    if (i == std::string::npos || line.compare(i, 3, "---") != 0) return {};
    i = line.find_first_not_of("- \t", i);
    if (i == std::string::npos) return {};
    std::string text = line.substr(i, line.find(':', i) == std::string::npos ? std::string::npos : line.find(':', i) - i);
    std::size_t end = text.find("--");
    if (end != std::string::npos) text.erase(end);
    return slug(text);
}

std::string seconds3(vtime t) { return seconds_text(t, 3); }

// Metres in the firmware's fixed point (v / 64) as kilometres with the metres: "1.234 km".
std::string km(std::uint32_t v) {
    const std::uint32_t m = v >> 6;
    char b[32];
    std::snprintf(b, sizeof b, "%u.%03u km", m / 1000, m % 1000);
    return b;
}

std::string kmh(std::uint32_t v) { return std::to_string(v >> 6) + " km/h"; }

}  // namespace

RideFigures RideFigures::read(Board &board) {
    RideFigures f;
    auto get = [&](const char *name, std::uint32_t &out) {
        const Symbol *s = board.symbol(name);
        if (!s || s->function || s->size != 4) return false;
        out = board.core().read32(s->addr);
        return true;
    };
    f.known = get("distancia", f.distancia) && get("distanciaTotal", f.distanciaTotal) &&
              get("distanciaMaxima", f.distanciaMaxima) && get("velocidadKH", f.velocidadKH) &&
              get("velocidadMaxima", f.velocidadMaxima) && get("time", f.time);
    return f;
}

Demo::Demo(Board &board, const scenario::Scenario &sc, DemoOptions opt)
    : board_(board), sc_(sc), opt_(std::move(opt)) {
    std::error_code ec;
    fs::create_directories(opt_.out_dir, ec);
    if (ec || !fs::is_directory(opt_.out_dir))
        throw std::runtime_error(opt_.out_dir.string() + ": cannot create the output folder" +
                                 (ec ? ": " + ec.message() : std::string()));
    // Pictures of an earlier demo would mix with this one's.
    for (const auto &e : fs::directory_iterator(opt_.out_dir, ec)) {
        const std::string name = e.path().filename().string();
        if (e.is_regular_file() && name.size() > 7 && std::isdigit(static_cast<unsigned char>(name[0])) &&
            std::isdigit(static_cast<unsigned char>(name[1])) && name[2] == '-' && e.path().extension() == ".png")
            fs::remove(e.path(), ec);
    }
    gif_ = std::make_unique<PanelRecorder>(board_, (opt_.out_dir / "ride.gif").string(), opt_.gif_interval);

    // The sections: runs of steps under one heading of one file; each one's picture is taken as
    // its last input step starts, or as the next section starts (or at the end) without one.
    std::map<std::string, unsigned> seen;
    const auto &steps = sc_.steps;
    for (std::size_t i = 0; i < steps.size();) {
        const std::string name = section_of(steps[i]);
        std::size_t j = i, last_input = steps.size() + 1;
        while (j < steps.size() && steps[j].file == steps[i].file && section_of(steps[j]) == name) {
            if (steps[j].kind->input) last_input = j;
            ++j;
        }
        const unsigned n = ++seen[name];
        shots_[last_input <= steps.size() ? last_input : j].push_back(n > 1 ? name + "-" + std::to_string(n) : name);
        i = j;
    }
}

Demo::~Demo() = default;

std::string Demo::section_of(const scenario::Step &s) {
    auto it = file_headings_.find(s.file);
    if (it == file_headings_.end()) {
        // The file the scenario was parsed from, read once, its headings carried down line by line
        // (so that every step's section is found at once, however many steps); unreadable now,
        // the section is named by line.
        std::vector<std::string> above;  // above[i]: the heading in force at line i + 1
        std::string text, error, current;
        if (read_file(s.file, 4 << 20, text, error)) {
            std::istringstream in(text);
            for (std::string l; std::getline(in, l);) {
                above.push_back(current);
                if (std::string h = heading(l); !h.empty()) current = std::move(h);
            }
            above.push_back(current);
        }
        it = file_headings_.emplace(s.file, std::move(above)).first;
    }
    const auto &above = it->second;
    if (s.line >= 1 && !above.empty()) {
        const std::string &h = above[std::min<std::size_t>(static_cast<std::size_t>(s.line) - 1, above.size() - 1)];
        if (!h.empty()) return h;
    }
    return slug(fs::path(s.file).stem().string()) + "-" + std::to_string(s.line);
}

void Demo::take_picture(const std::string &name) {
    if (!board_.device<Lcd>()) return;
    char num[16];
    std::snprintf(num, sizeof num, "%02zu-", pictures_.size() + 1);
    const std::string file = num + name + ".png";
    std::string err;
    if (!save_panel(board_, (opt_.out_dir / file).string(), err)) {
        write_err(err);
        return;
    }
    pictures_.push_back(file);
}

void Demo::write_err(const std::string &what) {
    if (error_.empty()) error_ = what;
}

void Demo::clear_progress() {
    if (!progress_shown_) return;
    std::fputs("\r\033[K", opt_.progress);
    std::fflush(opt_.progress);
    progress_shown_ = false;
}

void Demo::console(std::string_view bytes) {
    if (bytes.empty()) return;
    clear_progress();
    console_at_line_start_ = bytes.back() == '\n';
}

void Demo::step(const scenario::Step &s, vtime t) {
    const std::size_t index = static_cast<std::size_t>(&s - sc_.steps.data());
    if (auto it = shots_.find(index); it != shots_.end())
        for (const auto &name : it->second) take_picture(name);
    ++steps_started_;
    std::fflush(stdout);
    const std::string where = fs::path(s.file).filename().string() + ":" + std::to_string(s.line);
    char head[64];
    std::snprintf(head, sizeof head, "[%3zu/%zu] %10s  ", steps_started_, sc_.steps.size(), seconds3(t).c_str());
    if (opt_.progress_tty) {
        if (!console_at_line_start_) return;  // the console is in the middle of a line
        std::string line = std::string(head) + where + "  " + s.text;
        if (line.size() > 100) line = line.substr(0, 97) + "...";
        std::fprintf(opt_.progress, "\r\033[K%s", line.c_str());
        progress_shown_ = true;
    } else {
        std::fprintf(opt_.progress, "demo: %s%s  %s\n", head, where.c_str(), s.text.c_str());
    }
    std::fflush(opt_.progress);
}

std::string Demo::finish(const scenario::Result &r, std::FILE *out, int exit_status) {
    std::fflush(stdout);
    clear_progress();
    // The last section's picture, when the run got to its end.
    if (r.ok && !r.cut)
        if (auto it = shots_.find(sc_.steps.size()); it != shots_.end())
            for (const auto &name : it->second) take_picture(name);
    if (gif_) {
        std::string e = gif_->finish();
        if (!e.empty()) write_err(e);
    }
    const unsigned gif_frames = gif_frames_ = gif_ ? gif_->frames() : 0;
    gif_.reset();

    auto write_file = [&](const char *name, const std::string &text) {
        const std::string e = write_text_file((opt_.out_dir / name).string(), text);
        if (!e.empty()) write_err(e);
    };
    write_file("console.log", board_.console());

    std::ostringstream s;
    const RideFigures f = figures_ = RideFigures::read(board_);
    s << "Qarn demo ride: " << sc_.file << "\n";
    s << "  outcome          " << (r.ok ? (r.cut ? "cut short" : "every step held") : "FAILED") << " ("
      << r.steps_done << " of " << sc_.steps.size() << " steps, " << seconds3(r.end) << " of virtual time)\n";
    if (!r.ok) s << "  failure          " << r.message << "\n";
    if (f.known) {
        s << "  trip distance    " << km(f.distancia) << "   (distancia, as the main screen shows it now)\n";
        s << "  longest trip     " << km(f.distanciaMaxima) << "   (distanciaMaxima)\n";
        s << "  total distance   " << km(f.distanciaTotal) << "   (distanciaTotal)\n";
        s << "  top speed        " << kmh(f.velocidadMaxima) << "   (velocidadMaxima)\n";
        s << "  speed now        " << kmh(f.velocidadKH) << "   (velocidadKH)\n";
        s << "  time base        " << seconds3(vtime(f.time) * 5 * PS_PER_S / 128) << "   (time: " << f.time
          << " ticks of 5/128 s since the main screen opened)\n";
    } else {
        s << "  ride figures     not available: the image has no symbols of the ride computer\n";
    }
    s << "  pictures         " << pictures_.size() << " in " << opt_.out_dir.string() << "/:";
    for (const auto &p : pictures_) s << " " << p;
    s << "\n  animation        " << (opt_.out_dir / "ride.gif").string() << " (" << gif_frames << " frames)\n";
    s << "  console          " << (opt_.out_dir / "console.log").string() << "\n";
    for (const auto &line : board_.stack_summary()) s << "  " << line << "\n";  // (the image's mode stacks)
    write_file("summary.txt", s.str());
    write_file("summary.json", json_report(report(r, exit_status)));
    if (out) {
        std::fputs("\n", out);
        std::fputs(s.str().c_str(), out);
        std::fflush(out);
    }
    return error_;
}

RunReport Demo::report(const scenario::Result &r, int exit_status) const {
    RunReport rep;
    rep.scenario = &sc_;
    rep.result = r;
    rep.exit_status = exit_status;
    rep.console = board_.console();
    rep.ride = &figures_;
    std::string pics;
    for (const auto &p : pictures_) pics += (pics.empty() ? "" : ", ") + json_string((opt_.out_dir / p).string());
    rep.extra_json = "\"pictures\": [" + pics + "],\n  \"animation\": " +
                     json_string((opt_.out_dir / "ride.gif").string()) + ",\n  \"animation_frames\": " +
                     std::to_string(gif_frames_) + ",\n  \"console_log\": " +
                     json_string((opt_.out_dir / "console.log").string());
    // Every named figure in its unit, as a scenario reads it (app/scenario/figures.h).
    std::string figs;
    for (const scenario::Figure &f : scenario::figures()) {
        auto v = scenario::read_figure(f, [&](const std::string &name) -> std::optional<std::uint64_t> {
            const Symbol *sym = board_.symbol(name);
            if (!sym || sym->function || sym->size == 0 || sym->size > 8) return std::nullopt;
            std::uint64_t value = 0;
            if (!board_.core().read_memory(sym->addr, &value, sym->size)) return std::nullopt;
            return value;
        });
        if (!v) continue;
        figs += std::string(figs.empty() ? "" : ", ") + json_string(f.name) + ": " +
                (f.states.empty() ? scenario::number_text(v->number) : json_string(v->state));
    }
    rep.extra_json += ",\n  \"figures\": {" + figs + "}";
    return rep;
}

}  // namespace vb
