// vboard: runs a firmware image on the virtual S3CEV40 board.
//
//   vboard [OPTION...] IMAGE        (vboard --help lists the options)
//
//   --boot reset|loader  --until TIME  --uart FILE  --uart1 FILE  --record FILE.gif  --vcd FILE.vcd
//   --out DIR  --wallpaper NAME=FILE  --screenshot FILE  --script FILE  --gdb PORT  --jtag PORT
//   --gdb-send-timeout TIME  --rtc "YYYY-MM-DD HH:MM:SS"  --touch-noise LEVEL[,SEED]
//   --touch-panel XL,XR,YB,YT
//   --window  --headless  --fast  --scale N  --record-scenario FILE.yaml  --close-at-end
//   --junit FILE.xml  --json FILE.json  --demo FILE  --check FILE  --cpi N  --cpu NAME
//   --profile FILE  --profile-summary  --save-state FILE  --load-state FILE  --eeprom FILE
//   --flash-writable  --help  --version
//
// IMAGE is the ELF file (qarn.elf) or the raw flash image (qarn.bin). The console (UART0) goes to
// standard output, or to FILE with --uart; the board's reports (unmodelled registers, odd
// programming) go to standard error. --until ends the run at that virtual time (seconds,
// fractions allowed, or a duration with its unit: 250ms); without it the board runs until
// interrupted (Ctrl-C). An output file's name must say its format (x.gif for --record); an
// unknown option is answered with the ones it is near.
//
// Before the program starts the five wallpaper pictures are placed in SDRAM at their addresses,
// as a loader would: those the build made ($QARN_WALLPAPER_DIR, by default build/wallpapers;
// one that is absent is named in a warning and its memory left as it is), each replaced by
// --wallpaper NAME=FILE. --screenshot FILE writes what the LCD panel shows when the run ends.
//
// With a display ($DISPLAY or $WAYLAND_DISPLAY) an open-ended run shows the board in a window
// (app/window.h) paced to real time (--fast: as fast as it can); --window and --headless decide
// it either way. Under --gdb the window stays live while GDB holds the board;
// --record-scenario writes the window's inputs as a scenario when it closes. --jtag PORT offers
// the chip's JTAG port to OpenOCD (its remote_bitbang adapter, app/jtag_server.h) while the board
// runs headless from reset (at the wall clock's pace while OpenOCD is connected), plainly or
// through a scenario's steps.
//
// Without a window, --demo FILE plays that scenario (the demo ride) headless: the console as it
// goes, a progress line on standard error, then pictures of its screens, ride.gif, console.log,
// summary.txt and summary.json in --out DIR (default out; app/scenario/demo.h). --script and --demo write
// their outcome for machines with --junit and --json (app/scenario/results.h). On any run --record FILE.gif records
// the panel (app/record/gif.h) and --vcd FILE.vcd the board's lines and interrupt states (app/record/vcd.h).
//
// Virtual time follows the ARM7TDMI's cycle model with the memory controller's wait states;
// --cpi N makes every instruction cost N MCLK cycles instead. --cpu names the engine that runs
// the processor (core/cpu.h). --profile FILE writes the cycles
// of each firmware function at the end of the run in the callgrind format, --profile-summary
// prints the top 20 (app/profile.h).
//
// Exit status:
//   0    the run reached --until
//   1    bad command line, bad image or wallpaper, an output that could not be written (a
//        screenshot, a closed standard output; one line on standard error), or a malformed scenario
//   2    a scenario step failed (--script): standard error says which, expected and seen (and
//        OUT/failure holds the moment of failure)
//   3    the firmware entered its fatal-error report; standard error names the routine
//   4    the virtual board halted (an emulator fault), or an internal error
//   5    a scenario was cut short by --until before its last step ended (not passed)
//   130  interrupted (Ctrl-C; a scenario in the window stopped or the window closed); 143: ended
//        by SIGTERM, every output finished as for Ctrl-C
//
// Options are tables by topic below (board_options(), outputs_options(), ...): a new option is one
// entry of its topic's table.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <tuple>
#include <cctype>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <unicorn/unicorn.h>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/format.h"
#include "core/shared_library.h"
#include "machine/board.h"
#include "machine/board_files.h"
#include "machine/image.h"
#include "machine/snapshot.h"
#include "app/record/screenshot.h"
#include "machine/wallpaper.h"
#include "devices/rtc.h"
#include "devices/touchpanel.h"
#include "devices/uart.h"
#include "app/profile.h"
#include "app/scenario/board_target.h"
#include "app/scenario/demo.h"
#include "app/record/gif.h"
#include "app/record/vcd.h"
#include "app/gdbstub.h"
#include "app/gdb_target.h"
#include "app/jtag_server.h"
#include "app/scenario/failure.h"
#include "app/scenario/results.h"
#include "app/window.h"

#ifndef QARN_VERSION
#define QARN_VERSION "unknown"
#endif
#ifndef QARN_GIT_COMMIT
#define QARN_GIT_COMMIT "unknown"
#endif

namespace {

// One line on standard error: "vboard: " and the text, a newline or another control character
// in it (a file's name, an option's value) written as an escape.
[[gnu::format(printf, 1, 2)]] void say(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    std::string text = small;
    if (n >= static_cast<int>(sizeof small)) {
        text.assign(static_cast<std::size_t>(n) + 1, '\0');
        va_start(ap, format);
        std::vsnprintf(text.data(), text.size(), format, ap);
        va_end(ap);
        text.resize(static_cast<std::size_t>(n));
    }
    std::fprintf(stderr, "vboard: %s\n", vb::one_line(text).c_str());
}

constexpr int EXIT_OK = 0, EXIT_USAGE = 1, EXIT_FATAL = 3, EXIT_HALTED = 4, EXIT_INTERRUPTED = 130;
constexpr int EXIT_SCENARIO = 2, EXIT_CUT = 5;
struct Cli;
int run_script(vb::Board &board, const Cli &cli, const vb::scenario::Scenario &sc);
int gdb_run(vb::Board &board, vb::GdbStub &gdb, vb::vtime until);
int script_outcome(vb::Board &board, const vb::scenario::Result &r);
int outcome_status(vb::Board &board, const vb::scenario::Result &r);

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line asks for. Options fill it; those that act on the board add hooks.
struct Cli {
    std::string image;
    vb::Boot boot = vb::Boot::Reset;
    vb::vtime until = vb::NEVER;
    std::string uart_path;
    std::map<std::string, std::string> wallpapers;               // --wallpaper NAME=FILE
    std::vector<std::function<void(vb::Board &)>> at_start;      // after the image is loaded
    std::vector<std::function<int(vb::Board &, int)>> at_end;    // may change the exit status
    std::function<int(vb::Board &, const Cli &)> run;            // replaces the plain run
    std::string out_dir;                                          // --out: the headless demo's folder
    std::vector<std::function<void()>> release;                   // let go of the board before it ends
    int gdb_port = -1;                                            // --gdb PORT
    vb::GdbStub *gdb = nullptr;                                   // listening on it
    unsigned gdb_send_timeout_ms = vb::GdbOptions{}.send_timeout_ms;  // --gdb-send-timeout
    std::string gdb_send_timeout;                                 // (its text, when given)
    int jtag_port = -1;                                           // --jtag PORT
    vb::JtagServer *jtag = nullptr;                               // listening on it
    // The window: Auto opens it when a display is there and the run is open-ended (no --script,
    // no --until); --window and --headless decide.
    enum class View { Auto, Window, Headless } view = View::Auto;
    bool fast = false;                                            // --fast
    unsigned scale = 0;                                           // --scale (0: fit)
    std::string demo;                                             // --demo FILE
    std::shared_ptr<const vb::scenario::Scenario> script;         // --script, for the window
    std::string script_path;                                      // (read once the whole line is known)
    struct Refusal {                                              // a scenario or image refused
        std::string file;
        int line = 0;
        std::string message;
    };
    std::optional<Refusal> refused;
    unsigned cpi = 0;                                             // --cpi (0: the cycle model)
    vb::CpuKind cpu = vb::CoreOptions{}.cpu;                      // --cpu
    struct Profile {                                              // --profile, --profile-summary
        std::string file;
        bool summary = false;
        std::unique_ptr<vb::Profiler> profiler;
    };
    std::shared_ptr<Profile> profile;
    std::string junit, json;                                      // --junit, --json: the outcome for machines
    std::string record_scenario;                                  // --record-scenario: the window's inputs
    bool close_at_end = false;                                    // --close-at-end
    bool checking = false;                                        // --check: the scenario is not run
};

struct Option {
    const char *name;  // "--until"
    const char *arg;   // its value's name, or nullptr for a flag
    const char *help;
    // Its handler, given the option's own name and its value; throws UsageError.
    std::function<void(Cli &, const std::string &name, const std::string &value)> apply;
};

// "1", "0.5", "2.000001": seconds → picoseconds, exactly; "250ms", "1.5s", "500us": a duration
// with its unit, as in scenario files.
vb::vtime parse_seconds(const std::string &option, const std::string &text) {
    std::size_t i = 0;
    unsigned __int128 whole = 0;
    if (text.empty()) throw UsageError(option + " needs a time: seconds, or a duration such as 250ms");
    if (text.find_first_not_of("0123456789.") != std::string::npos && text[0] >= '0' && text[0] <= '9') {
        try {
            return vb::scenario::parse_duration(text);
        } catch (const std::invalid_argument &e) {
            throw UsageError(option + " " + text + ": " + e.what());
        }
    }
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + static_cast<unsigned>(text[i] - '0');
        if (whole > 20000000) throw UsageError(option + " " + text + ": too long");
        ++i;
    }
    unsigned __int128 ps = whole * vb::PS_PER_S;
    if (i < text.size() && text[i] == '.') {
        ++i;
        vb::vtime unit = vb::PS_PER_S / 10;
        std::size_t digits = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ps += static_cast<unsigned>(text[i] - '0') * unit;
            unit /= 10;
            ++i;
            ++digits;
        }
        if (digits == 0) throw UsageError(option + " " + text + ": not a number of seconds");
    }
    if (i != text.size() || (text[0] < '0' || text[0] > '9'))
        throw UsageError(option + " " + text + ": not a number of seconds (or a duration such as 250ms)");
    return static_cast<vb::vtime>(ps);
}

// An output file whose name says another format than the one written is refused: "x.png" from
// --record would hold GIF bytes. The extensions are compared without regard to case.
void require_extension(const std::string &option, const std::string &path, std::initializer_list<const char *> exts,
                       const char *format) {
    if (path.empty()) throw UsageError(option + " needs a file name");
    std::string ext = std::filesystem::path(path).extension().string();
    for (char &ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string names;
    for (const char *e : exts) {
        if (ext == e) return;
        names += std::string(names.empty() ? "" : " or ") + "*" + e;
    }
    throw UsageError(option + " " + path + ": writes " + format + ", so the file's name must end in " + names);
}

// A recorder of the run (--record, --vcd): made once the board is loaded, finished while the board
// still stands however the run ends; a failure to make or finish it is a usage error.
template <class Recorder>
void add_recorder(Cli &c, const std::string &option, const std::string &path) {
    if (path.empty()) throw UsageError(option + " needs a file name");
    auto rec = std::make_shared<std::unique_ptr<Recorder>>();
    c.at_start.push_back([option, path, rec](vb::Board &b) {
        try {
            *rec = std::make_unique<Recorder>(b, path);
        } catch (const std::runtime_error &e) {
            throw UsageError(option + " " + e.what());
        }
    });
    c.release.push_back([rec] { rec->reset(); });
    c.at_end.push_back([option, rec](vb::Board &, int status) {
        if (!*rec) return status;
        std::string error = (*rec)->finish();
        rec->reset();
        if (error.empty()) return status;
        say("%s %s", option.c_str(), error.c_str());
        return status == EXIT_OK ? EXIT_USAGE : status;
    });
}

// --profile FILE, --profile-summary: one profiler for both, from the start of the run to its end.
void add_profile(Cli &c, const std::string &path, bool summary) {
    if (!path.empty() && c.profile && !c.profile->file.empty()) throw UsageError("--profile given twice");
    if (c.profile) {
        if (!path.empty()) c.profile->file = path;
        c.profile->summary = c.profile->summary || summary;
        return;
    }
    auto p = std::make_shared<Cli::Profile>();
    p->file = path;
    p->summary = summary;
    c.profile = p;
    c.at_start.push_back([p](vb::Board &b) {
        if (!p->file.empty()) {  // (a file that cannot be written is said before the run, not after it)
            vb::OutputFile f;
            if (!f.open(p->file) || !f.close()) throw UsageError("--profile " + f.error());
        }
        // (an ELF's line tables name the source of the costs)
        const vb::Image *img = b.image();
        p->profiler = std::make_unique<vb::Profiler>(b, img && img->is_elf() ? img->name() : std::string());
    });
    c.release.push_back([p] { p->profiler.reset(); });
    c.at_end.push_back([p](vb::Board &b, int status) {
        if (!p->profiler) return status;
        vb::Profiler &prof = *p->profiler;
        prof.finish();
        if (p->summary) {
            std::fflush(nullptr);
            std::fputs(prof.summary(20).c_str(), stderr);
        }
        if (!p->file.empty()) {
            const std::string text = prof.callgrind(b.image() ? b.image()->name() : "image");
            const std::string error = vb::write_text_file(p->file, text);
            if (!error.empty()) {
                say("--profile %s", error.c_str());
                if (status == EXIT_OK) status = EXIT_USAGE;
            }
        }
        p->profiler.reset();
        return status;
    });
}

// "12" or "3,7": decimal numbers separated by commas, each below 2^64.
bool parse_numbers(const std::string &text, std::vector<std::uint64_t> &out) {
    out.clear();
    std::size_t i = 0;
    while (true) {
        std::size_t start = i;
        unsigned __int128 v = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            v = v * 10 + static_cast<unsigned>(text[i] - '0');
            if (v > ~std::uint64_t{0}) return false;
            ++i;
        }
        if (i == start) return false;
        out.push_back(static_cast<std::uint64_t>(v));
        if (i == text.size()) return true;
        if (text[i] != ',') return false;
        ++i;
    }
}

// --check: the file parsed (a malformed one is a usage error), one scenario per run.
std::shared_ptr<vb::scenario::Scenario> parse_scenario_option(Cli &c, const std::string &name, const std::string &v) {
    if (c.run) throw UsageError(name + " " + v + ": only one scenario per run");
    try {
        return std::make_shared<vb::scenario::Scenario>(vb::scenario::parse_file(v));
    } catch (const vb::scenario::Error &e) {
        throw UsageError(e.what());
    }
}

// The options by topic, each topic a table; `--help` lists them under the topics' titles. An
// option's handler gets its own name (for its messages) and its value.
const std::vector<Option> &board_options() {
    static const std::vector<Option> table = {
        {"--boot", "reset|loader", "start from the reset vector (default) or as a debugger loads the ELF",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v == "reset") c.boot = vb::Boot::Reset;
             else if (v == "loader") c.boot = vb::Boot::Loader;
             else throw UsageError(name + " " + v + ": expected reset or loader");
         }},
        {"--until", "TIME", "end the run at this virtual time: seconds (1, 0.5) or a duration with its unit (250ms, 1.5s, 500us)", [](Cli &c, const std::string &name, const std::string &v) { c.until = parse_seconds(name, v); }},
        {"--cpi", "N", "every instruction costs N MCLK cycles (1 to 100) instead of its cycles in the ARM7TDMI's cycle model with the memory controller's wait states",
         [](Cli &c, const std::string &name, const std::string &v) {
             std::vector<std::uint64_t> n;
             if (!parse_numbers(v, n) || n.size() != 1 || n[0] < 1 || n[0] > 100)
                 throw UsageError(name + " " + v + ": expected a whole number of cycles from 1 to 100");
             c.cpi = static_cast<unsigned>(n[0]);
         }},
        {"--cpu", "arm7tdmi|unicorn",
         "the engine that runs the processor: arm7tdmi (our own, every instruction and bus access at its cycle) or unicorn (Unicorn's TI925T, costed per translated block)",
         [](Cli &c, const std::string &name, const std::string &v) {
             std::optional<vb::CpuKind> k = vb::cpu_from_name(v);
             if (!k) throw UsageError(name + " " + v + ": expected arm7tdmi or unicorn");
             c.cpu = *k;
         }},
        {"--load-state", "FILE", "start from a board state file saved with this image instead of from reset (its clock goes on)",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.empty()) throw UsageError(name + " needs a file name");
             // (first of all: the other options then act on the loaded board)
             c.at_start.insert(c.at_start.begin(), [name, v](vb::Board &b) {
                 std::string error;
                 if (!vb::load_state_file(b, v, error)) throw UsageError(name + " " + error);
             });
         }},
        {"--save-state", "FILE", "write the whole board's state at the end of the run (for --load-state)",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.empty()) throw UsageError(name + " needs a file name");
             c.at_end.push_back([name, v](vb::Board &b, int status) {
                 std::string error;
                 if (vb::save_state_file(b, v, error)) return status;
                 say("%s %s", name.c_str(), error.c_str());
                 return status == EXIT_OK ? EXIT_USAGE : status;
             });
         }},
        {"--rtc", "\"YYYY-MM-DD HH:MM:SS\"",
         "the calendar the real-time clock holds at power-on (years 2000 to 2099, the weekday follows "
         "from the date; by default 2000-01-01 00:00:00); the firmware's rtc_init sets its own",
         [](Cli &c, const std::string &name, const std::string &v) {
             vb::Rtc::DateTime dt;
             if (!vb::Rtc::parse(v, dt))
                 throw UsageError(name + " " + v + ": not a date and time \"YYYY-MM-DD HH:MM:SS\" of 2000 to 2099");
             c.at_start.push_back([dt](vb::Board &b) { b.device<vb::Rtc>()->set_calendar(dt); });
         }},
        {"--touch-noise", "LEVEL[,SEED]",
         "add to each touch-panel reading an even noise of up to LEVEL counts either way, drawn from "
         "SEED (default 1): the same seed gives the same run",
         [](Cli &c, const std::string &name, const std::string &v) {
             std::vector<std::uint64_t> n;
             if (!parse_numbers(v, n) || n.empty() || n.size() > 2 || n[0] > 1023)
                 throw UsageError(name + " " + v + ": expected LEVEL (0 to 1023) or LEVEL,SEED");
             unsigned level = static_cast<unsigned>(n[0]);
             std::uint64_t seed = n.size() == 2 ? n[1] : 1;
             c.at_start.push_back([level, seed](vb::Board &b) { b.device<vb::TouchPanel>()->set_noise(level, seed); });
         }},
        {"--touch-panel", "XL,XR,YB,YT",
         "the touch panel's readings at the left and right edges of the screen (x) and at its bottom and "
         "top edges (y), 0 to 1023 (default 80,940,100,920)",
         [](Cli &c, const std::string &name, const std::string &v) {
             std::vector<std::uint64_t> n;
             if (!parse_numbers(v, n) || n.size() != 4 || n[0] > 1023 || n[1] > 1023 || n[2] > 1023 || n[3] > 1023)
                 throw UsageError(name + " " + v + ": expected four readings XL,XR,YB,YT from 0 to 1023");
             vb::PanelResponse r{static_cast<std::uint16_t>(n[0]), static_cast<std::uint16_t>(n[1]),
                                 static_cast<std::uint16_t>(n[2]), static_cast<std::uint16_t>(n[3])};
             c.at_start.push_back([r](vb::Board &b) { b.device<vb::TouchPanel>()->set_response(r); });
         }},
        {"--wallpaper", "NAME=FILE", "place FILE as picture NAME (MENU, LOGO, EXTRA, CRONO, PREMIO) instead of the built one",
         [](Cli &c, const std::string &option, const std::string &v) {
             std::string name, file, error;
             std::vector<std::uint8_t> bytes;
             if (!vb::parse_wallpaper_option(v, name, file, error)) throw UsageError(error);
             if (c.wallpapers.count(name)) throw UsageError(option + " " + v + ": " + name + " given twice");
             if (!vb::load_wallpaper(file, bytes, error)) throw UsageError(error);
             c.wallpapers[name] = file;
         }},
        {"--eeprom", "FILE", "the board's serial EEPROM (512 bytes) from FILE, written back to it at the end of the run; a FILE not there starts erased",
         [](Cli &c, const std::string &name, const std::string &v) {
             std::string error;
             if (v.empty()) throw UsageError(name + " needs a file name");
             if (!vb::check_eeprom_file(v, error)) throw UsageError(name + " " + error);
             c.at_start.push_back([name, v](vb::Board &b) {
                 std::string e;
                 if (!vb::load_eeprom_file(b, v, e)) throw UsageError(name + " " + e);
             });
             c.at_end.push_back([name, v](vb::Board &b, int status) {
                 std::string e;
                 if (vb::save_eeprom_file(b, v, e)) return status;
                 std::fprintf(stderr, "vboard: %s %s\n", name.c_str(), e.c_str());
                 return status == EXIT_OK ? EXIT_USAGE : status;
             });
         }},
        {"--flash-writable", nullptr, "let the firmware's programming and erasing of the flash reach the image file (the raw flash image, IMAGE.bin) at the end of the run; without it they last for the run only",
         [](Cli &c, const std::string &name, const std::string &) {
             c.at_start.push_back([name](vb::Board &b) {
                 if (b.image()->is_elf())
                     throw UsageError(name + ": " + b.image()->name() + " is an ELF file, not a flash image: give the raw image (.bin)");
             });
             c.at_end.push_back([name](vb::Board &b, int status) {
                 std::string e;
                 if (vb::save_flash_image(b, b.image()->name(), e)) return status;
                 std::fprintf(stderr, "vboard: %s %s\n", name.c_str(), e.c_str());
                 return status == EXIT_OK ? EXIT_USAGE : status;
             });
         }},
    };
    return table;
}

const std::vector<Option> &outputs_options() {
    static const std::vector<Option> table = {
        {"--uart", "FILE", "write the console to FILE instead of standard output",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.empty()) throw UsageError(name + " needs a file name");
             c.uart_path = v;
         }},
        {"--uart1", "FILE", "write what UART1 sends to FILE (UART0 is the console)",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.empty()) throw UsageError(name + " needs a file name");
             auto out = std::make_shared<vb::OutputFile>();
             if (!out->open(v)) throw UsageError(name + " " + out->error());
             c.at_start.push_back([out](vb::Board &b) { b.set_console1_sink([out](std::string_view s) { out->write(s); }); });
             c.at_end.push_back([name, out](vb::Board &b, int status) {
                 b.set_console1_sink({});
                 if (out->close()) return status;
                 std::fprintf(stderr, "vboard: %s %s\n", name.c_str(), out->error().c_str());
                 return status == EXIT_OK ? EXIT_USAGE : status;
             });
         }},
        {"--record", "FILE.gif", "record the LCD panel as an animated GIF (10 frames a second at most, a frame when the picture changes)",
         [](Cli &c, const std::string &name, const std::string &v) {
             require_extension(name, v, {".gif"}, "an animated GIF");
             add_recorder<vb::PanelRecorder>(c, name, v);
         }},
        {"--vcd", "FILE.vcd", "write a value-change dump of the LEDs, the keypad, touch, push-button and wheel lines, each interrupt source's request and in-service state, the 8-segment latch, the UARTs' TXD and RXD pins bit by bit, and the timers' outputs",
         [](Cli &c, const std::string &name, const std::string &v) {
             require_extension(name, v, {".vcd"}, "a value-change dump");
             add_recorder<vb::VcdRecorder>(c, name, v);
         }},
        {"--screenshot", "FILE.png", "write what the LCD panel shows at the end of the run (PNG, or PGM for *.pgm)",
         [](Cli &c, const std::string &name, const std::string &v) {
             require_extension(name, v, {".png", ".pgm"}, "a PNG picture (or PGM)");
             // (a folder that cannot take the file is said before the run, not after it)
             if (std::string why = vb::unwritable_folder(v); !why.empty()) throw UsageError(name + " " + why);
             c.at_end.push_back([name, v](vb::Board &b, int status) {
                 std::string error;
                 if (vb::save_panel(b, v, error)) return status;
                 say("%s %s", name.c_str(), error.c_str());
                 return status == EXIT_OK ? EXIT_USAGE : status;
             });
         }},
        {"--profile", "FILE", "write the cycles spent in each firmware function at the end of the run, in the callgrind format (callgrind_annotate, KCachegrind)",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.empty()) throw UsageError(name + " needs a file name");
             add_profile(c, v, false);
         }},
        {"--profile-summary", nullptr, "print the 20 functions with the most cycles of their own at the end of the run",
         [](Cli &c, const std::string &, const std::string &) { add_profile(c, "", true); }},
    };
    return table;
}

const std::vector<Option> &scenarios_options() {
    static const std::vector<Option> table = {
        {"--script", "FILE", "run the steps of a scenario file (the run ends with its last step, or at --until)",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (c.run) throw UsageError(name + " " + v + ": only one scenario per run");
             // (read after the other options: a refusal is reported with --junit and --json)
             c.script_path = v;
             c.run = [](vb::Board &board, const Cli &cli) { return run_script(board, cli, *cli.script); };
         }},
        {"--close-at-end", nullptr,
         "with --window --script: close the window as soon as the scenario ends (by default it stays open on "
         "the screen the scenario ended at, showing the failing step or the steps done, until closed)",
         [](Cli &c, const std::string &, const std::string &) { c.close_at_end = true; }},
        {"--check", "FILE",
         "check a scenario file against the image without running it: its form, every file it includes, "
         "every symbol, routine, interrupt source and stack it names (the messages of --script; status 0 "
         "when it would start)",
         [](Cli &c, const std::string &name, const std::string &v) {
             auto sc = parse_scenario_option(c, name, v);
             c.checking = true;
             c.run = [sc](vb::Board &board, const Cli &) {
                 vb::scenario::BoardTarget target(board);
                 const std::string why = vb::scenario::validate(target, *sc);
                 if (!why.empty()) {
                     std::fprintf(stderr, "vboard: %s\n", why.c_str());
                     return EXIT_USAGE;
                 }
                 std::fprintf(stderr, "vboard: %s: %zu steps, ready to run on this image\n", sc->file.c_str(),
                              sc->steps.size());
                 return EXIT_OK;
             };
         }},
        {"--demo", "FILE",
         "play this scenario as the demo ride: in the window as it opens (its Demo control plays it again "
         "from reset), or headless with what it shows written to --out; without --demo the window's "
         "control plays tests/scenarios/demo_ride.yaml of the source tree",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.empty()) throw UsageError(name + " needs a file name");
             c.demo = v;
         }},
        {"--out", "DIR", "the folder files are written to (default out): the headless demo's pictures, ride.gif, console.log, summary.txt and summary.json; the window's screenshots (S) and save slots; a scenario's relative screenshot and state paths; a failing --script step's moment of failure (DIR/failure: state.qst, panel.gif, lines.vcd, replay.sh...)",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.empty()) throw UsageError(name + " needs a folder name");
             c.out_dir = v;
         }},
        {"--junit", "FILE.xml",
         "with --script or --demo: write the outcome as JUnit XML, one test case for the scenario (a failing "
         "step's line, what it expected and what was seen)",
         [](Cli &c, const std::string &name, const std::string &v) {
             require_extension(name, v, {".xml"}, "JUnit XML");
             c.junit = v;
         }},
        {"--json", "FILE.json",
         "with --script or --demo: write the outcome as JSON (outcome, steps done, virtual time, the failing "
         "step, and the demo's figures)",
         [](Cli &c, const std::string &name, const std::string &v) {
             require_extension(name, v, {".json"}, "JSON");
             c.json = v;
         }},
    };
    return table;
}

const std::vector<Option> &window_options() {
    static const std::vector<Option> table = {
        {"--window", nullptr,
         "show the board in a window (the default when a display is there and neither --script nor "
         "--until is given); with --script the scenario plays in it",
         [](Cli &c, const std::string &, const std::string &) {
             if (c.view == Cli::View::Headless) throw UsageError("--window and --headless exclude each other");
             c.view = Cli::View::Window;
         }},
        {"--headless", nullptr, "run without a window even when a display is there",
         [](Cli &c, const std::string &, const std::string &) {
             if (c.view == Cli::View::Window) throw UsageError("--window and --headless exclude each other");
             c.view = Cli::View::Headless;
         }},
        {"--fast", nullptr, "in the window, start as fast as it goes instead of in real time (+ and - change the speed)",
         [](Cli &c, const std::string &, const std::string &) { c.fast = true; }},
        {"--scale", "N", "the window shows the panel N times its size, 1 to 4 (default 2); brought down to what the screen holds",
         [](Cli &c, const std::string &name, const std::string &v) {
             if (v.size() != 1 || v[0] < '1' || v[0] > '4') throw UsageError(name + " " + v + ": expected 1, 2, 3 or 4");
             c.scale = static_cast<unsigned>(v[0] - '0');
         }},
        {"--record-scenario", "FILE.yaml",
         "in the window: write what you do (keys with their hold times, button holds, touches, the waits "
         "between them) as a scenario that replays the same run with --script",
         [](Cli &c, const std::string &name, const std::string &v) {
             require_extension(name, v, {".yaml", ".yml"}, "a scenario");
             c.record_scenario = v;
         }},
    };
    return table;
}

// A TCP port for a server option (--gdb, --jtag), 0 to 65535.
int parse_port(const std::string &option, const std::string &v) {
    std::vector<std::uint64_t> n;
    if (!parse_numbers(v, n) || n.size() != 1 || n[0] > 65535)
        throw UsageError(option + " " + v + ": expected a TCP port, 0 to 65535");
    return static_cast<int>(n[0]);
}

const std::vector<Option> &debugger_options() {
    static const std::vector<Option> table = {
        {"--gdb", "PORT",
         "wait for GDB (target remote :PORT) on 127.0.0.1:PORT before the first instruction and run under "
         "its control (0: a free port, named on standard error); in the window its keypad, buttons and "
         "touch drive the firmware, with --script the steps do",
         [](Cli &c, const std::string &name, const std::string &v) { c.gdb_port = parse_port(name, v); }},
        {"--gdb-send-timeout", "TIME",
         "with --gdb: drop a GDB client that takes none of a reply for this long, in wall-clock time (default "
         "5s; longer for a slow link): seconds or a duration with its unit, 1ms to 3600s",
         [](Cli &c, const std::string &name, const std::string &v) {
             const vb::vtime t = parse_seconds(name, v);
             if (t < vb::PS_PER_MS || t > vb::seconds(3600) || t % vb::PS_PER_MS != 0)
                 throw UsageError(name + " " + v + ": expected whole milliseconds from 1ms to 3600s");
             c.gdb_send_timeout_ms = static_cast<unsigned>(t / vb::PS_PER_MS);
             c.gdb_send_timeout = v;
         }},
        {"--jtag", "PORT",
         "offer the chip's JTAG port to OpenOCD (adapter remote_bitbang, port PORT) on 127.0.0.1:PORT while "
         "the board runs headless (at the wall clock's pace while OpenOCD is connected), plainly or with "
         "--script (0: a free port, named on standard error); tools/qarn-openocd.cfg with ADAPTER=vboard",
         [](Cli &c, const std::string &name, const std::string &v) { c.jtag_port = parse_port(name, v); }},
    };
    return table;
}

struct Topic {
    const char *title;
    const std::vector<Option> &options;
};

const std::vector<Topic> &topics() {
    static const std::vector<Topic> all = {
        {"The board and how it starts", board_options()},
        {"What the run writes", outputs_options()},
        {"Scenarios and their results", scenarios_options()},
        {"The window", window_options()},
        {"The debugger", debugger_options()},
    };
    return all;
}

// Every option of every topic, in the order of --help.
const std::vector<Option> &options() {
    static const std::vector<Option> all = [] {
        std::vector<Option> v;
        for (const Topic &t : topics()) v.insert(v.end(), t.options.begin(), t.options.end());
        return v;
    }();
    return all;
}

// (Unicorn's library is loaded for this; without it the line says so.)
std::string uc_version_text() {
    unsigned major = 0, minor = 0, all = 0;
    try {
        all = uc_version(&major, &minor);  // major, minor, patch, extra: a byte each
    } catch (const vb::LibraryMissing &e) {
        return std::string("not found (") + e.what() + ")";
    }
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string((all >> 8) & 0xff);
}

void usage(std::FILE *out) {
    std::fprintf(out, "usage: vboard [options] IMAGE\n  --help, --version\n");
    for (const Topic &t : topics()) {
        std::fprintf(out, "\n%s:\n", t.title);
        for (const auto &o : t.options)
            std::fprintf(out, "  %s%s%s\n      %s\n", o.name, o.arg ? " " : "", o.arg ? o.arg : "", o.help);
    }
}

// What vboard is: its version, the commit it was built from, the CPU emulator it runs on.
void version(std::FILE *out) {
    std::fprintf(out, "vboard %s (git %s), Unicorn %s\n", QARN_VERSION, QARN_GIT_COMMIT, uc_version_text().c_str());
}

// Edit distance of two option names (insertions, deletions, substitutions, swaps of neighbours).
std::size_t distance(const std::string &a, const std::string &b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i)
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    return d[a.size()][b.size()];
}

// "unknown option --untill (did you mean --until?)"; a single-dash letter names the options that
// start with it ("-u": --until or --uart).
std::string unknown_option(const std::string &name) {
    std::vector<std::string> near;
    if (name.size() == 2 && name[0] == '-' && name[1] != '-') {
        for (const auto &o : options())
            if (o.name[2] == name[1]) near.push_back(o.name);
    } else {
        std::size_t best = 3;  // at most two edits away
        for (const auto &o : options()) {
            std::size_t d = distance(name, o.name);
            if (d < best) best = d, near.clear();
            if (d == best) near.push_back(o.name);
        }
        for (const char *extra : {"--help", "--version"})
            if (distance(name, extra) < best) near = {extra};
    }
    std::string text = "unknown option " + name;
    if (!near.empty()) {
        text += " (did you mean ";
        for (std::size_t i = 0; i < near.size(); ++i) text += (i ? (i + 1 == near.size() ? " or " : ", ") : "") + near[i];
        text += "?)";
    } else {
        text += " (see vboard --help)";
    }
    return text;
}

Cli parse(int argc, char **argv) {
    Cli cli;
    std::string last_value;  // "--until 1": the option and value just read, for the message below
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            std::exit(EXIT_OK);
        }
        if (a == "--version" || a == "-V") {
            version(stdout);
            std::exit(EXIT_OK);
        }
        // Options are long; "-u 1" is an unknown option, not a second image.
        if (a.size() > 1 && a[0] == '-' && a[1] != '-') throw UsageError(unknown_option(a));
        if (a.rfind("--", 0) == 0) {
            std::string name = a, value;
            bool has_value = false;
            if (auto eq = a.find('='); eq != std::string::npos) {
                name = a.substr(0, eq);
                value = a.substr(eq + 1);
                has_value = true;
            }
            const Option *opt = nullptr;
            for (const auto &o : options())
                if (name == o.name) opt = &o;
            if (!opt) throw UsageError(unknown_option(name));
            if (opt->arg && !has_value) {
                if (i + 1 >= argc) throw UsageError(name + " needs a value: " + opt->arg);
                value = argv[++i];
            } else if (!opt->arg && has_value) {
                throw UsageError(name + " takes no value");
            }
            opt->apply(cli, opt->name, value);
            last_value = opt->arg ? name + " " + value : "";
            continue;
        }
        // "--until 1 s": a unit after a space is no image.
        if (last_value.rfind("--until ", 0) == 0 && !a.empty() && a.size() <= 3 &&
            a.find_first_not_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos)
            throw UsageError(last_value + " " + a + ": write the time and its unit together (" + last_value + a + ")");
        last_value.clear();
        if (!cli.image.empty()) throw UsageError("more than one image: " + cli.image + " and " + a);
        cli.image = a;
    }
    if (cli.image.empty()) throw UsageError("no image given (usage: vboard [options] IMAGE)");
    for (const auto &[option, path] : {std::pair{"--junit", cli.junit}, std::pair{"--json", cli.json}})
        if (!path.empty() && !cli.run && cli.demo.empty())
            throw UsageError(std::string(option) + " " + path + ": the outcome of a scenario: give --script or --demo");
    if (!cli.gdb_send_timeout.empty() && cli.gdb_port < 0)
        throw UsageError("--gdb-send-timeout " + cli.gdb_send_timeout + ": the GDB stub's time-out: give --gdb");
    if (cli.jtag_port >= 0) {
        const char *other = cli.gdb_port >= 0 ? "--gdb" : !cli.demo.empty() ? "--demo"
                          : cli.view == Cli::View::Window ? "--window" : nullptr;
        if (other)
            throw UsageError("--jtag " + std::to_string(cli.jtag_port) + ": the board runs headless under OpenOCD; " +
                             other + " cannot go with it");
        cli.view = Cli::View::Headless;
    }
    if (!cli.script_path.empty()) {
        try {
            cli.script = std::make_shared<vb::scenario::Scenario>(vb::scenario::parse_file(cli.script_path));
        } catch (const vb::scenario::Error &e) {
            cli.refused = Cli::Refusal{e.file().empty() ? cli.script_path : e.file(), e.line(), e.what()};
        }
    }
    return cli;
}

std::atomic<vb::Board *> g_board{nullptr};
// Sees the console's bytes before they are printed (the headless demo's progress line).
std::function<void(std::string_view)> g_console_tap;
// The signal that asked the run to end (SIGINT, SIGTERM), 0 while none did.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_stop_signal(int sig) {
    g_interrupted = sig;
    if (vb::Board *b = g_board.load()) b->core().request_stop();
}

// An interrupted run's status: 128 and the signal (130 for Ctrl-C, 143 for SIGTERM).
int interrupted_status() { return 128 + (g_interrupted ? static_cast<int>(g_interrupted) : SIGINT); }
bool is_interrupted(int status) { return status == 128 + SIGINT || status == 128 + SIGTERM; }

// Times in messages, to the microsecond.
std::string seconds_text(vb::vtime t) { return vb::seconds_text(t, 6); }

// The plain run: until --until, a fatal error of the firmware, a halt or an interrupt.
int plain_run(vb::Board &board, const Cli &cli, vb::OutputFile &console) {
    if (cli.gdb) return gdb_run(board, *cli.gdb, cli.until);
    if (cli.until == vb::NEVER)
        std::fprintf(stderr, "vboard: running headless until interrupted (Ctrl-C); --until TIME ends the run\n");
    auto flush = [&] { console.flush(); };
    if (cli.jtag) {
        cli.jtag->run_until(cli.until, [&] {
            flush();
            return g_interrupted || !console.ok();
        });
        flush();
        if (g_interrupted) return EXIT_INTERRUPTED;
        if (!console.ok()) return EXIT_USAGE;
        if (!board.core().halted().empty()) {
            std::fprintf(stderr, "vboard: the board halted at %s: %s\n", seconds_text(board.now()).c_str(),
                         board.core().halted().c_str());
            return EXIT_HALTED;
        }
        return EXIT_OK;
    }
    // A console that cannot be written ends the run (main says why).
    bool fatal = board.core().run_until(
        [&] {
            flush();
            return board.fatal().has_value() || g_interrupted || !console.ok();
        },
        cli.until, vb::ms(1));
    if (g_interrupted) return interrupted_status();
    if (!console.ok()) return EXIT_USAGE;
    if (!board.core().halted().empty()) {
        flush();
        say("the board halted at %s: %s", seconds_text(board.now()).c_str(),
                     board.core().halted().c_str());
        return EXIT_HALTED;
    }
    if (!fatal) return EXIT_OK;
    // Let the report reach the console before saying so.
    const std::string mark = "*** ERROR FATAL: ";
    auto reported = [&] {
        auto f = board.fatal();
        if (!board.uart().tx_idle()) return false;
        return board.console().find(mark + f->message) != std::string::npos;
    };
    board.core().run_until(reported, board.now() + vb::seconds(2), vb::us(100));
    flush();
    auto f = board.fatal();
    say("the firmware reported a fatal error at %s: %s", seconds_text(f->time).c_str(),
                 f->message.c_str());
    return EXIT_FATAL;
}

// Said after the failure's message (write_bundle).
std::string g_bundle_notice;

// This program's own file, for replay.sh (as it was started when it cannot be read).
std::string program_path() {
    std::error_code ec;
    std::filesystem::path p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("vboard") : p.string();
}

// A failing step leaves the moment of failure in OUT/failure (app/scenario/failure.h).
void write_bundle(const vb::scenario::BoardTarget &target, const vb::scenario::Scenario &sc,
                  const vb::scenario::Result &r, const vb::scenario::RunOptions &ro, const Cli &cli) {
    vb::scenario::FailureBundleOptions fo;
    fo.dir = std::filesystem::path(cli.out_dir.empty() ? "out" : cli.out_dir) / "failure";
    fo.program = program_path();
    fo.image = cli.image;
    fo.board.cycles_per_instruction = cli.cpi;
    fo.run = ro;
    vb::scenario::FailureBundle b = vb::scenario::write_failure_bundle(target, sc, r, fo);
    g_bundle_notice = "the moment of failure is in " + fo.dir.string() + "/ (" + (fo.dir / "replay.sh").string() +
                      " opens it in the window with GDB)";
    if (!b.error.empty()) g_bundle_notice += "; the bundle is incomplete: " + b.error;
}

// The steps of a scenario, through the debugger when one listens (--gdb): its breakpoints stop
// them and virtual time stands still while it holds the target. A kill by the debugger ends the
// run as a success; at the end GDB hears that the program exited.
vb::scenario::Result run_steps(vb::Board &board, const vb::scenario::Scenario &sc, const vb::scenario::RunOptions &ro,
                               vb::GdbStub *gdb, const Cli *bundle = nullptr, vb::JtagServer *jtag = nullptr) {
    vb::scenario::Result r;
    if (gdb && !gdb->wait_for_connection()) {
        r.message = "interrupted while waiting for GDB";
        return r;
    }
    vb::scenario::BoardTargetOptions to;
    to.keep_states = bundle != nullptr;
    vb::JtagTarget target(board, gdb, jtag, to);  // (with the JTAG port served, when it is offered)
    r = vb::run_restarting(target, sc, ro, [] {
        std::fprintf(stderr, "vboard: the debugger reset the board: the scenario starts again from its first step\n");
    });
    if (gdb && gdb->killed()) {
        r.ok = true;
        r.stopped.clear();
        r.message = "the debugger ended the run at " + seconds_text(board.now()) + " (after " +
                    std::to_string(r.steps_done) + " steps)";
    } else if (gdb && !board.core().halted().empty()) {
        gdb->board_halted();
    } else if (gdb) {
        gdb->finish();
    }
    if (bundle && !r.ok && r.failed && !g_interrupted) write_bundle(target, sc, r, ro, *bundle);
    return r;
}

// The plain run under the debugger (--gdb without --script).
int gdb_run(vb::Board &board, vb::GdbStub &gdb, vb::vtime until) {
    if (!gdb.wait_for_connection()) return interrupted_status();
    switch (gdb.run(until)) {
    case vb::GdbStub::End::Until: return EXIT_OK;
    case vb::GdbStub::End::Killed:
        say("the debugger ended the run at %s", seconds_text(board.now()).c_str());
        return EXIT_OK;
    case vb::GdbStub::End::Halted:
        say("the board halted at %s: %s", seconds_text(board.now()).c_str(),
                     board.core().halted().c_str());
        return EXIT_HALTED;
    case vb::GdbStub::End::Interrupted: break;
    }
    return interrupted_status();
}

// The outcome for machines (--junit, --json), written once the exit status is known; a file that
// cannot be written turns a success into status 1.
int write_reports(const Cli &cli, vb::RunReport rep, int status, std::chrono::steady_clock::time_point started) {
    rep.exit_status = status;
    rep.interrupted = is_interrupted(status);
    rep.host_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    for (const auto &[option, path, text] : {std::tuple{"--junit", cli.junit, std::function<std::string()>([&] { return vb::junit_xml(rep); })},
                                             std::tuple{"--json", cli.json, std::function<std::string()>([&] { return vb::json_report(rep); })}}) {
        if (path.empty()) continue;
        const std::string error = vb::write_text_file(path, text());
        if (error.empty()) continue;
        say("%s %s", option, error.c_str());
        if (status == EXIT_OK) status = EXIT_USAGE;
    }
    return status;
}

// A scenario (or its image) refused before the run: the refusal for machines, status 1.
int refusal_reports(const Cli &cli, const Cli::Refusal &why) {
    vb::RunReport rep;
    rep.scenario = cli.script.get();
    rep.result.rejected = true;
    rep.result.message = why.message;
    rep.rejected_file = why.file;
    rep.rejected_line = why.line;
    // The headless demo's folder has its summary.json in every case.
    if (!cli.demo.empty() && !cli.run && (cli.view == Cli::View::Headless || !vb::display_named())) {
        const std::filesystem::path dir = cli.out_dir.empty() ? "out" : cli.out_dir;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        rep.exit_status = EXIT_USAGE;
        const std::string error = vb::write_text_file((dir / "summary.json").string(), vb::json_report(rep));
        if (!error.empty()) say("--out %s", error.c_str());
    }
    return write_reports(cli, rep, EXIT_USAGE, std::chrono::steady_clock::now());
}

// A scenario's outcome: said on standard error, written for machines, and as the exit status.
int scenario_outcome(vb::Board &board, const Cli &cli, const vb::scenario::Scenario &sc, const vb::scenario::Result &r,
                     std::chrono::steady_clock::time_point started) {
    const int status = script_outcome(board, r);
    vb::RunReport rep;
    rep.scenario = &sc;
    rep.result = r;
    rep.console = board.console();
    return write_reports(cli, rep, status, started);
}

// --script: the scenario's steps, then its outcome as the exit status.
int run_script(vb::Board &board, const Cli &cli, const vb::scenario::Scenario &sc) {
    const auto started = std::chrono::steady_clock::now();
    vb::scenario::RunOptions ro;
    ro.until = cli.until;
    ro.out_dir = cli.out_dir;  // (relative screenshots: under --out when given)
    ro.on_step = [](const vb::scenario::Step &, vb::vtime) { std::fflush(nullptr); };
    ro.on_print = [](const std::string &line) {
        std::fflush(nullptr);
        std::fprintf(stderr, "vboard: %s\n", line.c_str());
    };
    return scenario_outcome(board, cli, sc, run_steps(board, sc, ro, cli.gdb, &cli, cli.jtag), started);
}

// A scenario's outcome as the exit status, said on standard error.
int script_outcome(vb::Board &board, const vb::scenario::Result &r) {
    std::fflush(nullptr);
    std::fprintf(stderr, "vboard: %s\n", r.message.c_str());  // (its lines: step, expected, seen)
    if (!g_bundle_notice.empty()) std::fprintf(stderr, "vboard: %s\n", g_bundle_notice.c_str());
    return outcome_status(board, r);
}

// A scenario's outcome as an exit status.
int outcome_status(vb::Board &board, const vb::scenario::Result &r) {
    if (r.rejected) return EXIT_USAGE;
    if (g_interrupted) return interrupted_status();
    if (!r.stopped.empty()) return EXIT_INTERRUPTED;  // (the window's stop, or its close)
    if (r.ok) return r.cut ? EXIT_CUT : EXIT_OK;
    if (!board.core().halted().empty()) return EXIT_HALTED;
    if (board.fatal()) return EXIT_FATAL;
    return EXIT_SCENARIO;
}

// The headless demo: the --demo scenario with a progress line, then what it showed in --out.
int demo_run(vb::Board &board, const Cli &cli) {
    vb::scenario::Scenario sc;
    try {
        sc = vb::scenario::parse_file(cli.demo);
    } catch (const vb::scenario::Error &e) {
        say("--demo %s", e.what());
        return refusal_reports(cli, {e.file().empty() ? cli.demo : e.file(), e.line(), e.what()});
    }
    vb::DemoOptions o;
    o.out_dir = cli.out_dir.empty() ? "out" : cli.out_dir;
    o.progress_tty = isatty(fileno(stderr));
    std::unique_ptr<vb::Demo> demo;
    try {
        demo = std::make_unique<vb::Demo>(board, sc, o);
    } catch (const std::runtime_error &e) {
        say("--out %s", e.what());
        return EXIT_USAGE;
    }
    say("playing %s headless; pictures, ride.gif, console.log and summary.txt go to %s/",
                 cli.demo.c_str(), o.out_dir.string().c_str());
    g_console_tap = [&demo](std::string_view s) { demo->console(s); };
    const auto started = std::chrono::steady_clock::now();
    vb::scenario::RunOptions ro;
    ro.until = cli.until;
    ro.on_step = [&demo](const vb::scenario::Step &s, vb::vtime t) { demo->step(s, t); };
    const vb::scenario::Result r = vb::scenario::run(board, sc, ro);
    g_console_tap = nullptr;
    int status = script_outcome(board, r);
    const std::string error = demo->finish(r, stdout, status);
    if (!error.empty()) {
        say("--out %s", error.c_str());
        if (status == EXIT_OK) status = EXIT_USAGE;
    }
    return write_reports(cli, demo->report(r, status), status, started);
}

// The run in the window: until it is closed (or --until, or Ctrl-C); a scenario given with
// --script plays in it and decides the exit status.
int window_run(vb::Board &board, const Cli &cli) {
    vb::WindowOptions wo;
    wo.scale = cli.scale;
    wo.fast = cli.fast;
    wo.until = cli.until;
    wo.demo = cli.demo.empty() ? vb::default_demo_ride() : std::filesystem::path(cli.demo);
    wo.play_demo = !cli.demo.empty();
    wo.out = cli.out_dir.empty() ? "out" : cli.out_dir;
    // Each ride played in the window is reported (--junit, --json: the last one's outcome).
    const auto started = std::chrono::steady_clock::now();
    wo.demo_done = [&](const vb::scenario::Scenario &sc, const vb::scenario::Result &r) {
        std::fprintf(stderr, "vboard: demo ride: %s\n", r.message.c_str());
        if (cli.junit.empty() && cli.json.empty()) return;
        vb::RunReport rep;
        rep.scenario = &sc;
        rep.result = r;
        rep.console = board.console();
        write_reports(cli, rep, outcome_status(board, r), started);
    };
    wo.interrupted = [] { return g_interrupted != 0; };
    wo.gdb = cli.gdb;
    wo.record = !cli.record_scenario.empty();
    std::unique_ptr<vb::Window> window;
    try {
        window = std::make_unique<vb::Window>(board, wo);
    } catch (const std::runtime_error &e) {
        say("--window: %s", e.what());
        return EXIT_USAGE;
    }
    if (!window->notice().empty()) say("%s", window->notice().c_str());
    if (cli.script) {
        const auto started = std::chrono::steady_clock::now();
        const vb::scenario::Result r = window->play(*cli.script);
        const int status = scenario_outcome(board, cli, *cli.script, r, started);
        // The window stays open on the screen the scenario ended at, saying how, until closed.
        if (!cli.close_at_end && !window->closed()) window->hold(r);
        return status;
    }
    const vb::Window::End end = window->run();
    std::string record_error;
    if (!cli.record_scenario.empty()) {
        record_error = vb::write_text_file(cli.record_scenario, window->recording());
        if (record_error.empty())
            say("the session is in %s (replay: vboard --script %s IMAGE)",
                         cli.record_scenario.c_str(), cli.record_scenario.c_str());
        else
            say("--record-scenario %s", record_error.c_str());
    }
    window.reset();
    std::fflush(nullptr);
    if (end == vb::Window::End::Interrupted) return interrupted_status();
    if (end == vb::Window::End::Killed)
        say("the debugger ended the run at %s", seconds_text(board.now()).c_str());
    if (!board.core().halted().empty()) {
        say("the board halted at %s: %s", seconds_text(board.now()).c_str(),
                     board.core().halted().c_str());
        return EXIT_HALTED;
    }
    if (auto f = board.fatal()) {
        say("the firmware reported a fatal error at %s: %s", seconds_text(f->time).c_str(),
                     f->message.c_str());
        return EXIT_FATAL;
    }
    return record_error.empty() ? EXIT_OK : EXIT_USAGE;
}

// Whether this run shows the window; false with a message when --window cannot have one.
bool wants_window(const Cli &cli, bool &error) {
    error = false;
    if (cli.view == Cli::View::Headless) return false;
    if (cli.view == Cli::View::Auto && (cli.run || cli.until != vb::NEVER)) return false;
    std::string why;
    if (vb::display_available(&why)) return true;
    if (cli.view == Cli::View::Window) {
        say("--window: no display: %s", why.c_str());
        error = true;
    } else if (vb::display_named()) {
        say("no display: %s; running headless", why.c_str());
    }
    return false;
}

}  // namespace

int main(int argc, char **argv) {
    // A reader that goes away (| head -c1) is a failed write of that output, said in one line
    // while the other outputs are finished, not the end of the program.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Cli cli;
        try {
            cli = parse(argc, argv);
        } catch (const UsageError &e) {
            say("%s", e.what());
            return EXIT_USAGE;
        }
        if (cli.refused) {
            say("%s", cli.refused->message.c_str());
            return refusal_reports(cli, *cli.refused);
        }
        vb::Image image;
        try {
            image = vb::Image::load_file(cli.image);
        } catch (const vb::ImageError &e) {
            say("%s", e.what());
            return refusal_reports(cli, {cli.image, 0, e.what()});
        }
        vb::OutputFile console = vb::OutputFile::standard_output();
        if (!cli.uart_path.empty() && !console.open(cli.uart_path)) {
            say("--uart %s", console.error().c_str());
            return EXIT_USAGE;
        }
        vb::BoardOptions opt;
        opt.cycles_per_instruction = cli.cpi;
        opt.cpu = cli.cpu;
        opt.reports_to_stderr = true;
        opt.console_sink = [&console](std::string_view s) {
            if (g_console_tap) g_console_tap(s);
            console.write(s);
        };
        vb::Board board(opt);
        // The recorders hold on to the board: on every way out they finish while it still stands.
        struct Release {
            Cli &cli;
            ~Release() {
                for (auto &f : cli.release) f();
            }
        } release{cli};
        try {
            board.load(image, cli.boot);
        } catch (const vb::ImageError &e) {
            say("%s", e.what());
            return EXIT_USAGE;
        }
        // The pictures, where a loader puts them before the program starts.
        const vb::WallpaperPlacement pictures = vb::place_wallpapers(board, vb::default_wallpaper_dir(), cli.wallpapers);
        for (const auto &w : pictures.warnings) say("warning: %s", w.c_str());
        if (!pictures.ok) {
            say("%s", pictures.error.c_str());
            return EXIT_USAGE;
        }
        try {
            for (auto &h : cli.at_start) h(board);
        } catch (const UsageError &e) {
            say("%s", e.what());
            return EXIT_USAGE;
        }
        bool no_display = false;
        const bool window = wants_window(cli, no_display);
        if (no_display) return EXIT_USAGE;
        std::unique_ptr<vb::GdbStub> gdb;
        if (cli.gdb_port >= 0) {
            vb::GdbOptions go;
            go.interrupted = [] { return g_interrupted != 0; };
            go.log = [](const std::string &line) { say("%s", line.c_str()); };
            go.send_timeout_ms = cli.gdb_send_timeout_ms;
            gdb = std::make_unique<vb::GdbStub>(board, go);
            std::string error;
            if (!gdb->listen(static_cast<unsigned>(cli.gdb_port), error)) {
                say("--gdb %d: %s", cli.gdb_port, error.c_str());
                return EXIT_USAGE;
            }
            say("waiting for GDB on 127.0.0.1:%u (target remote :%u)", gdb->port(), gdb->port());
            cli.gdb = gdb.get();
        }
        std::unique_ptr<vb::JtagServer> jtag;
        if (cli.jtag_port >= 0) {
            vb::JtagOptions jo;
            jo.log = [](const std::string &line) { std::fprintf(stderr, "vboard: %s\n", line.c_str()); };
            jtag = std::make_unique<vb::JtagServer>(board, jo);
            std::string error;
            if (!jtag->listen(static_cast<unsigned>(cli.jtag_port), error)) {
                std::fprintf(stderr, "vboard: --jtag %d: %s\n", cli.jtag_port, error.c_str());
                return EXIT_USAGE;
            }
            std::fprintf(stderr, "vboard: the JTAG port is on 127.0.0.1:%u (OpenOCD: adapter driver remote_bitbang, "
                                 "remote_bitbang port %u)\n", jtag->port(), jtag->port());
            cli.jtag = jtag.get();
        }
        if (!window && !cli.record_scenario.empty()) {
            say("--record-scenario %s: records the window's inputs, and this run has no window "
                                 "(give --window, with a display)", cli.record_scenario.c_str());
            return EXIT_USAGE;
        }
        g_board.store(&board);
        // SIGTERM ends the run as Ctrl-C does: every output finished and written.
        std::signal(SIGINT, on_stop_signal);
        std::signal(SIGTERM, on_stop_signal);
        int status = window ? window_run(board, cli) : cli.run ? cli.run(board, cli)
                           : !cli.demo.empty() ? demo_run(board, cli) : plain_run(board, cli, console);
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        g_board.store(nullptr);
        for (auto &h : cli.at_end) status = h(board, status);
        if (!cli.checking)  // (a run that did not run has used no stack)
            for (const auto &line : board.stack_summary()) say("%s", line.c_str());
        // Output that did not reach its file is a failed run, said once per file.
        auto check = [&status](vb::OutputFile &out, const char *option) {
            if (out.close()) return;
            say("%s%s", option, out.error().c_str());
            if (status == EXIT_OK) status = EXIT_USAGE;
        };
        check(console, cli.uart_path.empty() ? "" : "--uart ");
        if (!cli.uart_path.empty()) {
            vb::OutputFile out = vb::OutputFile::standard_output();
            check(out, "");
        }
        return status;
    } catch (const vb::LibraryMissing &e) {  // (--cpu unicorn without Unicorn's library)
        say("%s", e.what());
        return EXIT_USAGE;
    } catch (const std::exception &e) {
        say("internal error: %s", e.what());
        return EXIT_HALTED;
    }
}
