#include "app/record/gif.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "machine/board.h"
#include "devices/lcd.h"

namespace vb {

namespace {

constexpr vtime CS = ms(10);  // a GIF delay counts centiseconds
constexpr unsigned MAX_DELAY = 65535;

}  // namespace

GifWriter::~GifWriter() {
    if (gif_) {
        int err = 0;
        EGifCloseFile(gif_, &err);
    }
    if (fd_ >= 0) ::close(fd_);
}

// A failed write is the system's reason ("FILE: cannot write: No space left on device"); any
// other failure the library's.
void GifWriter::fail(const std::string &what) {
    if (!error_.empty()) return;
    if (write_errno_) error_ = path_ + ": cannot write: " + std::strerror(write_errno_);
    else error_ = path_ + ": " + what + ": " + GifErrorString(gif_ ? gif_->Error : 0);
}

int GifWriter::put_bytes(GifFileType *gif, const unsigned char *data, int len) {
    auto *w = static_cast<GifWriter *>(gif->UserData);
    int done = 0;
    while (done < len && !w->write_errno_) {
        const ssize_t n = ::write(w->fd_, data + done, static_cast<std::size_t>(len - done));
        if (n > 0) done += static_cast<int>(n);
        else if (n < 0 && errno == EINTR) continue;
        else w->write_errno_ = n < 0 ? errno : EIO;
    }
    return done;
}

bool GifWriter::close_file() {
    if (fd_ < 0) return true;
    const int r = ::close(fd_);
    fd_ = -1;
    if (r != 0 && !write_errno_) write_errno_ = errno;
    if (write_errno_) fail("cannot write");
    return write_errno_ == 0;
}

bool GifWriter::open(const std::string &path, unsigned width, unsigned height, std::string &error) {
    path_ = path;
    width_ = width;
    height_ = height;
    int err = 0;
    // (a file made here is removed again should the GIF's start not reach it; one that was there,
    // or a link, stays)
    bool made = true;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (fd_ < 0 && errno == EEXIST) {
        made = false;
        fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    }
    if (fd_ < 0) {
        error = path + ": cannot write: " + std::strerror(errno);
        return false;
    }
    write_errno_ = 0;
    error_.clear();
    gif_ = EGifOpen(this, put_bytes, &err);
    if (!gif_) {
        ::close(fd_);
        fd_ = -1;
        error = path + ": cannot write the GIF: " + GifErrorString(err);
        if (made) std::remove(path.c_str());
        return false;
    }
    EGifSetGifVersion(gif_, true);
    GifColorType colours[16];
    for (unsigned g = 0; g < 16; ++g) {
        auto v = static_cast<GifByteType>(255 - 17 * g);
        colours[g] = {v, v, v};
    }
    ColorMapObject *map = GifMakeMapObject(16, colours);
    bool ok = map && EGifPutScreenDesc(gif_, static_cast<int>(width), static_cast<int>(height), 4, 0, map) == GIF_OK;
    GifFreeMapObject(map);
    // Loop for ever (the application extension every viewer knows).
    static const GifByteType loop[3] = {1, 0, 0};
    ok = ok && EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
         EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_OK &&
         EGifPutExtensionBlock(gif_, 3, loop) == GIF_OK && EGifPutExtensionTrailer(gif_) == GIF_OK;
    if (!ok) {
        fail("cannot write the GIF");
        error = error_;
        EGifCloseFile(gif_, &err);
        gif_ = nullptr;
        ::close(fd_);
        fd_ = -1;
        if (made) std::remove(path.c_str());
        return false;
    }
    shown_.assign(std::size_t(width) * height, 0xff);  // nothing shown yet: every pixel differs
    return true;
}

void GifWriter::add(const std::vector<std::uint8_t> &levels, vtime t) {
    if (!gif_ || levels.size() != std::size_t(width_) * height_) return;
    if (have_pending_ && levels == pending_) return;
    if (have_pending_) emit(pending_, pending_t_, t);
    else origin_ = t;
    pending_ = levels;
    pending_t_ = t;
    have_pending_ = true;
}

// Writes `img` (the rectangle in which it differs from what is shown) standing from `from` to
// `to`. The delays are rounded on the time since the first frame, so they never drift.
void GifWriter::emit(const std::vector<std::uint8_t> &img, vtime from, vtime to) {
    (void)from;
    const std::uint64_t end_cs = (to - origin_ + CS / 2) / CS;
    std::uint64_t delay = end_cs > written_cs_ ? end_cs - written_cs_ : 1;
    written_cs_ += delay;

    unsigned x0 = width_, y0 = height_, x1 = 0, y1 = 0;  // changed rectangle [x0, x1] x [y0, y1]
    for (unsigned y = 0; y < height_; ++y)
        for (unsigned x = 0; x < width_; ++x)
            if (img[y * width_ + x] != shown_[y * width_ + x]) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
    if (x0 > x1) x0 = x1 = y0 = y1 = 0;  // nothing changed (a long frame's remainder): one pixel

    bool first = true;
    while (first || delay > 0) {
        unsigned part = static_cast<unsigned>(std::min<std::uint64_t>(delay, MAX_DELAY));
        delay -= part;
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = DISPOSE_DO_NOT;
        gcb.UserInputFlag = false;
        gcb.DelayTime = static_cast<int>(part);
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        GifByteType ext[4];
        EGifGCBToExtension(&gcb, ext);
        unsigned w = first ? x1 - x0 + 1 : 1, h = first ? y1 - y0 + 1 : 1;
        if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK ||
            EGifPutImageDesc(gif_, static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(w),
                             static_cast<int>(h), false, nullptr) != GIF_OK) {
            fail("cannot write a frame");
            return;
        }
        std::vector<GifPixelType> line(w);
        for (unsigned y = y0; y < y0 + h; ++y) {
            for (unsigned x = 0; x < w; ++x) line[x] = img[y * width_ + x0 + x] & 0xf;
            if (EGifPutLine(gif_, line.data(), static_cast<int>(w)) != GIF_OK) {
                fail("cannot write a frame");
                return;
            }
        }
        ++frames_;
        first = false;
    }
    shown_ = img;
}

std::string GifWriter::close(vtime t) {
    if (!gif_) return error_;
    if (have_pending_) emit(pending_, pending_t_, std::max(t, pending_t_ + CS));
    have_pending_ = false;
    int err = 0;
    if (EGifCloseFile(gif_, &err) != GIF_OK && error_.empty()) {
        gif_ = nullptr;
        if (write_errno_) fail("cannot write");
        else error_ = path_ + ": cannot finish the GIF: " + GifErrorString(err);
    }
    gif_ = nullptr;
    close_file();
    return error_;
}

PanelRecorder::PanelRecorder(Board &board, const std::string &path, vtime interval)
    : board_(board), interval_(interval ? interval : DEFAULT_INTERVAL) {
    if (!board_.device<Lcd>()) throw std::runtime_error(path + ": this board has no LCD to record");
    std::string error;
    if (!gif_.open(path, Lcd::PANEL_WIDTH, Lcd::PANEL_HEIGHT, error)) throw std::runtime_error(error);
    sample();
}

PanelRecorder::~PanelRecorder() { finish(); }

void PanelRecorder::sample() {
    const std::vector<std::uint8_t> panel = board_.device<Lcd>()->panel();
    std::vector<std::uint8_t> levels(panel.size());
    std::transform(panel.begin(), panel.end(), levels.begin(), GifWriter::level_of);
    const vtime t = board_.now();
    gif_.add(levels, t);
    next_ = board_.sched().at(t + interval_, [this] { sample(); });
}

std::string PanelRecorder::finish() {
    if (finished_) return {};
    finished_ = true;
    board_.sched().cancel(next_);
    const std::vector<std::uint8_t> panel = board_.device<Lcd>()->panel();
    std::vector<std::uint8_t> levels(panel.size());
    std::transform(panel.begin(), panel.end(), levels.begin(), GifWriter::level_of);
    gif_.add(levels, board_.now());
    return gif_.close(board_.now());
}

}  // namespace vb
