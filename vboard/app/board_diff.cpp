// Two builds of the firmware on one scenario (see board_diff.h).
#include "app/board_diff.h"

#include <algorithm>

#include "app/record/screenshot.h"
#include "app/record/vcd.h"
#include "app/scenario/board_target.h"
#include "app/scenario/figures.h"
#include "app/scenario/steps.h"
#include "core/format.h"
#include "devices/intc.h"
#include "devices/lcd.h"
#include "devices/segs.h"
#include "machine/board.h"

namespace vb {

namespace {

using scenario::BoardTarget;

// Board A drives the scenario; board B gets the same inputs at the same times and runs to the
// same time after each stretch of A's, when the two are compared. The first difference ends
// the run (halted() says so).
class DiffTarget : public BoardTarget {
public:
    DiffTarget(Board &a, Board &b, const DiffOptions &opt, DiffResult &out)
        : BoardTarget(a), a_(a), b_(b), tb_(b), opt_(opt), out_(out) {}

    // A runs as it would alone (its waits look at their conditions at the same polls); B is
    // brought to A's time and compared every quantum, and whenever an input is to reach both.
    bool run_until(vtime deadline, const std::function<bool()> &cond) override {
        bool held = BoardTarget::run_until(deadline, [&] {
            if (now() >= next_) {
                sync();
                next_ = now() + opt_.quantum;
            }
            return cond && cond();
        });
        sync();
        return held && !out_.differ;
    }
    void sync() {
        if (b_.now() < now()) tb_.run_until(now(), {});
        compare();
    }
    std::string halted() const override {
        if (out_.differ) return "the two builds differ: " + out_.what;
        return BoardTarget::halted();
    }

    void press_key(unsigned c) override { sync(), BoardTarget::press_key(c), tb_.press_key(c); }
    void release_key(unsigned c) override { sync(), BoardTarget::release_key(c), tb_.release_key(c); }
    void touch_down(unsigned x, unsigned y) override { sync(), BoardTarget::touch_down(x, y), tb_.touch_down(x, y); }
    void touch_up() override { sync(), BoardTarget::touch_up(), tb_.touch_up(); }
    void button(scenario::Side s, bool down) override { sync(), BoardTarget::button(s, down), tb_.button(s, down); }
    void uart_send(std::string_view t) override { sync(), BoardTarget::uart_send(t), tb_.uart_send(t); }
    std::string load_state(const std::filesystem::path &p) override {
        sync();
        std::string e = BoardTarget::load_state(p);
        return e.empty() ? tb_.load_state(p) : e;
    }

    // Compares the two boards now; the first difference is kept. What is cheap to compare is
    // compared first (raw values), and described only when it differs.
    void compare() {
        if (out_.differ) return;
        auto found = [&](const std::string &what, const std::string &detail) {
            out_.differ = true;
            out_.at = now();
            out_.what = what;
            out_.detail = detail;
        };
        // The panel, as each board shows it at this instant (the intensities, grey levels only
        // when they differ).
        Lcd &lcd_a = *a_.device<Lcd>(), &lcd_b = *b_.device<Lcd>();
        const bool on_a = lcd_a.scanning() && lcd_a.panel_driven(), on_b = lcd_b.scanning() && lcd_b.panel_driven();
        if (on_a != on_b || (on_a && lcd_a.panel() != lcd_b.panel())) {
            auto greys = [](Lcd &l, bool on) {
                std::vector<std::uint8_t> g;
                if (!on) return g;
                for (std::uint8_t v : l.panel()) g.push_back(static_cast<std::uint8_t>((255 - v + 8) / 17));
                return g;
            };
            std::vector<std::uint8_t> pa = greys(lcd_a, on_a), pb = greys(lcd_b, on_b);
            if (pa != pb) {
                if (pa.empty() || pb.empty()) {
                    found("the panel", std::string("A's panel ") + (pa.empty() ? "shows nothing" : "is driven") +
                                           ", B's " + (pb.empty() ? "shows nothing" : "is driven"));
                    return;
                }
                std::size_t n = 0, first = 0;
                for (std::size_t i = 0; i < pa.size(); ++i)
                    if (pa[i] != pb[i] && n++ == 0) first = i;
                found("the panel", std::to_string(n) + " pixels differ, the first at (" +
                                       std::to_string(first % scenario::PANEL_WIDTH) + ", " +
                                       std::to_string(first / scenario::PANEL_WIDTH) + "): grey " +
                                       std::to_string(pa[first]) + " in A, " + std::to_string(pb[first]) + " in B");
                return;
            }
        }
        // The figures both images have: their variables, then the figure that reads them.
        for (const scenario::Figure &f : scenario::figures()) {
            bool same = true;
            for (const char *sym : f.symbols) {
                auto va = symbol(sym), vb = tb_.symbol(sym);
                if (va && vb && va->value != vb->value) same = false;
            }
            if (same) continue;
            auto read = [](const BoardTarget &t) {
                return [&t](const std::string &sym) -> std::optional<std::uint64_t> {
                    auto v = t.symbol(sym);
                    if (!v || v->size == 0) return std::nullopt;
                    return v->value;
                };
            };
            auto va = scenario::read_figure(f, read(*this)), vb = scenario::read_figure(f, read(tb_));
            if (va && vb && va->raw != vb->raw) {
                found(std::string("figure ") + f.name, va->text + " (" + va->raw + ") in A, " + vb->text + " (" + vb->raw + ") in B");
                return;
            }
        }
        // The console, from where the last look left it.
        const std::string &ca = a_.console(), &cb = b_.console();
        std::size_t i = std::min(console_alike_, std::min(ca.size(), cb.size()));
        while (i < ca.size() && i < cb.size() && ca[i] == cb[i]) ++i;
        console_alike_ = i;
        if (i < ca.size() || i < cb.size()) {
            // (a side that is only behind may catch up: wait for a byte that differs, or the end)
            if (i < ca.size() && i < cb.size()) {
                auto tail = [&](const std::string &c) { return scenario::quote(c.substr(i, 40)); };
                found("the console", "after " + std::to_string(i) + " bytes alike, A printed " + tail(ca) + ", B " + tail(cb));
                return;
            }
        }
        // The lines, as the value-change dump has them.
        const Intc &ia = a_.intc(), &ib = b_.intc();
        if (ia.pending() != ib.pending() || ia.in_service() != ib.in_service() ||
            ia.fiq_in_service() != ib.fiq_in_service() || a_.port_pins(Port::G) != b_.port_pins(Port::G) ||
            a_.port_pins(Port::B) != b_.port_pins(Port::B) || a_.segs().value() != b_.segs().value()) {
            auto la = line_values(a_), lb = line_values(b_);
            for (std::size_t k = 0; k < la.size() && k < lb.size(); ++k)
                if (la[k].second != lb[k].second) {
                    found("line " + la[k].first, std::to_string(la[k].second) + " in A, " + std::to_string(lb[k].second) + " in B");
                    return;
                }
        }
    }

private:
    Board &a_, &b_;
    BoardTarget tb_;
    const DiffOptions &opt_;
    DiffResult &out_;
    vtime next_ = 0;
    std::size_t console_alike_ = 0;
};

}  // namespace

DiffResult diff_run(Board &a, Board &b, const scenario::Scenario &sc, const DiffOptions &opt) {
    DiffResult out;
    DiffTarget t(a, b, opt, out);
    t.compare();
    out.run = scenario::run(t, sc);
    if (!out.differ) {
        out.message = "no difference: " + (out.run.ok ? out.run.message : "the run on A ended: " + out.run.message);
        return out;
    }
    std::error_code ec;
    std::filesystem::create_directories(opt.out_dir, ec);
    out.picture_a = (opt.out_dir / "a.png").string();
    out.picture_b = (opt.out_dir / "b.png").string();
    std::string error, pictures;
    if (save_panel(a, out.picture_a, error) && save_panel(b, out.picture_b, error))
        pictures = "\n  the panels then: " + out.picture_a + " (A), " + out.picture_b + " (B)";
    else
        pictures = "\n  " + error;
    std::size_t step = out.run.failed ? *out.run.failed : out.run.steps_done;
    std::string during = step < sc.steps.size() ? " during " + sc.steps[step].where + ": " + sc.steps[step].text : "";
    out.message = "the builds first differ at " + seconds_text(out.at, 6) + " (compared every " +
                  scenario::format_duration(opt.quantum) + ")" + during + "\n  " + out.what + ": " + out.detail + pictures;
    return out;
}

}  // namespace vb
