// Animated GIF recordings of the LCD panel.
//
//   vb::PanelRecorder rec(board, "ride.gif");   // samples the panel from now on, every 100 ms
//   board.core().run_for(vb::seconds(5));
//   std::string err = rec.finish();            // writes the last frame; "" when all went well
//
// The picture is the panel's sixteen grey levels (palette entry g is intensity 255 - 17 g, so
// entry 0 is white and 15 black, as the firmware numbers its greys). A sample is taken on the
// virtual clock every `interval` (an event on the board's scheduler: the firmware runs exactly as
// without it); a frame is written only when the picture changed, holding the previous one for
// as long as it stood, and only the rectangle that changed is stored.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/scheduler.h"
#include "core/vtime.h"

struct GifFileType;

namespace vb {

class Board;

// An animated GIF of grey frames of one size, written as they come. Each frame stands from the
// virtual time it is added at until the next change (frames equal to the one shown are merged).
class GifWriter {
public:
    GifWriter() = default;
    ~GifWriter();
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    // Creates the file; false with `error` set (one line naming the file) when it cannot.
    bool open(const std::string &path, unsigned width, unsigned height, std::string &error);
    bool is_open() const { return gif_ != nullptr; }
    // A picture of width x height palette indices 0..15, shown from time `t` (never decreasing).
    void add(const std::vector<std::uint8_t> &levels, vtime t);
    // Ends the last frame at `t` and closes the file; returns "" or what went wrong.
    std::string close(vtime t);

    // Frames written so far (the one still open is not counted).
    unsigned frames() const { return frames_; }

    // Intensity 0..255 (0 black) → palette index 0..15 (0 white), the nearest grey.
    static std::uint8_t level_of(std::uint8_t intensity) {
        return static_cast<std::uint8_t>((255 - intensity + 8) / 17);
    }

private:
    void emit(const std::vector<std::uint8_t> &img, vtime from, vtime to);
    void fail(const std::string &what);
    // The library's output, written here so that a failed write keeps the system's reason.
    static int put_bytes(GifFileType *gif, const unsigned char *data, int len);
    bool close_file();  // false (error_ set) when the system says the file did not get it all

    GifFileType *gif_ = nullptr;
    int fd_ = -1;
    int write_errno_ = 0;  // the reason of the first failed write
    std::string path_, error_;
    unsigned width_ = 0, height_ = 0, frames_ = 0;
    bool have_pending_ = false;
    std::vector<std::uint8_t> pending_, shown_;  // the frame not yet written; what the file shows
    vtime pending_t_ = 0;
    std::uint64_t written_cs_ = 0;  // centiseconds of delay written so far
    vtime origin_ = 0;              // virtual time of the first frame
};

// Samples the board's LCD panel into a GifWriter on the virtual clock.
class PanelRecorder {
public:
    static constexpr vtime DEFAULT_INTERVAL = ms(100);  // 10 frames a second at most

    // Opens the file and takes the first sample now; throws std::runtime_error (one line) when
    // the file cannot be created or the board has no LCD.
    PanelRecorder(Board &board, const std::string &path, vtime interval = DEFAULT_INTERVAL);
    ~PanelRecorder();
    PanelRecorder(const PanelRecorder &) = delete;
    PanelRecorder &operator=(const PanelRecorder &) = delete;

    // A last sample at the board's time now, then the file is closed; "" or the error. Further
    // calls do nothing.
    std::string finish();
    unsigned frames() const { return gif_.frames(); }

private:
    void sample();

    Board &board_;
    vtime interval_;
    GifWriter gif_;
    Scheduler::ActionId next_ = 0;
    bool finished_ = false;
};

}  // namespace vb
