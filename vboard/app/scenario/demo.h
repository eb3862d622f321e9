// The headless demo: a scenario (the demo ride) played on the virtual board with a progress line,
// leaving in an output folder what a person would have seen:
//
//   NN-SECTION.png   a picture of every screen the ride visits (see below)
//   ride.gif         the panel through the whole run (10 frames a second at most)
//   console.log      everything the console printed
//   summary.txt      the outcome and the ride's figures, read from the firmware's variables
//   summary.json     the same for machines (app/scenario/results.h)
//
// Pictures. A scenario file falls into sections, each under a heading comment `# --- NAME: ...`
// (or `# --- NAME ---`); a section is written as "on this screen: do things, and the last input
// leaves it". So each section gives one picture: the panel just before the section's last input
// step (key, press, touch, touch-down, button, button-down, uart-send), or at the section's end
// when it has none. Pictures are named after the heading and numbered in order
// (`03-clock-dialog.png`; a name met again gets `-2`); steps under no heading make a section
// named after their file.
//
// Progress goes to the progress stream (standard error): on a terminal a single line that is
// redrawn as the steps go by (and moved out of the way of the console's lines), otherwise one
// plain line per step.
#pragma once
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/vtime.h"
#include "app/record/gif.h"
#include "app/scenario/results.h"
#include "app/scenario/scenario.h"

namespace vb {

class Board;

struct DemoOptions {
    std::filesystem::path out_dir = "out";
    std::FILE *progress = stderr;
    bool progress_tty = false;                        // one updating line instead of plain lines
    vtime gif_interval = PanelRecorder::DEFAULT_INTERVAL;
};

// The ride's figures, read from the firmware's variables (absent when the image has no such
// symbol, e.g. a raw flash image).
struct RideFigures {
    bool known = false;
    std::uint32_t distancia = 0, distanciaTotal = 0, distanciaMaxima = 0;  // metres, v/64
    std::uint32_t velocidadKH = 0, velocidadMaxima = 0;                    // km/h, v/64
    std::uint32_t time = 0;                                                // time-base ticks
    static RideFigures read(Board &board);
};

class Demo {
public:
    // Creates the output folder and starts the recording; throws std::runtime_error (one line).
    Demo(Board &board, const scenario::Scenario &sc, DemoOptions opt = {});
    ~Demo();

    // The runner's on_step: progress, and the picture of what the previous step led to.
    void step(const scenario::Step &s, vtime t);
    // Console bytes, before they are printed (the progress line steps aside on a terminal).
    void console(std::string_view bytes);
    // The last picture, the GIF, the console log and the summary (also printed to `out`), and
    // summary.json (app/scenario/results.h) with the run's exit status. Returns "" or what could not be
    // written.
    std::string finish(const scenario::Result &r, std::FILE *out, int exit_status = 0);
    // The run's report for machines, with the ride's figures and the files written (after finish).
    RunReport report(const scenario::Result &r, int exit_status) const;

    const std::vector<std::string> &pictures() const { return pictures_; }
    const std::filesystem::path &out_dir() const { return opt_.out_dir; }

    // The section heading that a step stands under (a slug: "clock-dialog"), or the file's stem.
    std::string section_of(const scenario::Step &s);

private:
    void take_picture(const std::string &name);
    void clear_progress();
    void write_err(const std::string &what);

    Board &board_;
    const scenario::Scenario &sc_;
    DemoOptions opt_;
    std::unique_ptr<PanelRecorder> gif_;
    std::vector<std::string> pictures_;
    // Each file's headings: for every line, the heading above it (empty: none), worked out once.
    std::map<std::string, std::vector<std::string>> file_headings_;
    // Picture names by step index: taken as that step starts (index steps.size(): at the end).
    std::map<std::size_t, std::vector<std::string>> shots_;
    RideFigures figures_;
    unsigned gif_frames_ = 0;
    std::size_t steps_started_ = 0;
    bool progress_shown_ = false;
    bool console_at_line_start_ = true;
    std::string error_;
};

}  // namespace vb
