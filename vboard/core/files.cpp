/*
 * Reads whole files into memory under a size limit, and writes files through stdio with the
 * results tested. Both readers share one template, which refuses anything but a regular file
 * before the first read and hands back either the complete content or an empty buffer. On the
 * writing side the first failure is kept as a message, and its presence makes later writes, prints
 * and flushes return false. As stdio buffers its output, a successful write is only final once a
 * flush or close has succeeded too.
 */
#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <utility>

namespace vb {

namespace {

template <typename Buffer>
bool read_into(const std::string &path, std::size_t limit, Buffer &out, std::string &error) {
    out.clear();
    auto refuse = [&](const std::string &reason) {
        error = path + ": cannot read: " + reason;
        out.clear();
        return false;
    };
    // Non-blocking, so that opening a FIFO without a writer returns at once (and is refused).
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return refuse(std::strerror(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st;
    if (::fstat(fd, &st) != 0) return refuse(std::strerror(errno));
    if (S_ISDIR(st.st_mode)) return refuse("is a directory");
    if (!S_ISREG(st.st_mode)) return refuse("not a regular file");
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    if (static_cast<std::uintmax_t>(st.st_size) > limit) return refuse(too_large);

    // The file may grow while it is read: never more than limit + 1 bytes.
    out.resize(static_cast<std::size_t>(st.st_size) + 1 > limit ? limit + 1 : static_cast<std::size_t>(st.st_size) + 1);
    // The size from fstat is only a first guess. The spare byte lets an unchanged file reach its
    // end without growing the buffer: 10 bytes get a buffer of 11, and the second read returns 0.
    std::size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got > limit) return refuse(too_large);
            // Roughly doubles, but stops at limit + 1: with a limit of 100, 11 bytes grow to 23
            // and 80 to 101. The test above keeps limit - got from wrapping.
            out.resize(got + 1 + std::min<std::size_t>(got, limit - got));
        }
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return refuse(std::strerror(errno));
        }
        // The buffer has room at this point, so 0 can only mean the end of the file.
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    if (got > limit) return refuse(too_large);
    out.resize(got);
    return true;
}

}  // namespace

bool read_file(const std::string &path, std::size_t limit, std::vector<std::uint8_t> &bytes, std::string &error) {
    return read_into(path, limit, bytes, error);
}

bool read_file(const std::string &path, std::size_t limit, std::string &text, std::string &error) {
    return read_into(path, limit, text, error);
}

OutputFile::~OutputFile() {
    if (f_ && owned_) std::fclose(f_);
}

// The source keeps its owned_ flag, but with a null f_ its destructor closes nothing.
OutputFile::OutputFile(OutputFile &&other) noexcept
    : f_(std::exchange(other.f_, nullptr)), owned_(other.owned_), name_(std::move(other.name_)),
      error_(std::move(other.error_)) {}

OutputFile &OutputFile::operator=(OutputFile &&other) noexcept {
    if (this != &other) {
        if (f_ && owned_) std::fclose(f_);
        f_ = std::exchange(other.f_, nullptr);
        owned_ = other.owned_;
        name_ = std::move(other.name_);
        error_ = std::move(other.error_);
    }
    return *this;
}

bool OutputFile::fail(int err) {
    // Later errors are mostly consequences of the first, so the first message stays. An err of 0,
    // when the library left errno unset, is reported as EIO.
    if (error_.empty()) error_ = name_ + ": cannot write: " + std::strerror(err ? err : EIO);
    return false;
}

bool OutputFile::open(const std::string &path) {
    *this = OutputFile();
    // The assignment above has closed any earlier file and cleared its error, so a failed object
    // can be opened again.
    name_ = path;
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) return fail(errno);
    return true;
}

OutputFile OutputFile::standard_output() {
    OutputFile out;
    out.f_ = stdout;
    out.owned_ = false;
    out.name_ = "standard output";
    return out;
}

bool OutputFile::write(const void *data, std::size_t n) {
    if (!ok() || !f_) return false;
    errno = 0;
    if (n != 0 && std::fwrite(data, 1, n, f_) != n) return fail(errno);
    return true;
}

bool OutputFile::print(const char *format, ...) {
    if (!ok() || !f_) return false;
    errno = 0;
    va_list ap;
    va_start(ap, format);
    const int n = std::vfprintf(f_, format, ap);
    va_end(ap);
    if (n < 0) return fail(errno);
    return true;
}

bool OutputFile::flush() {
    if (!ok() || !f_) return false;
    errno = 0;
    // ferror also catches an earlier failure that the stream remembers though this flush succeeds.
    if (std::fflush(f_) != 0 || std::ferror(f_)) return fail(errno);
    return true;
}

bool OutputFile::close() {
    if (!f_) return ok();
    bool good = flush();
    if (owned_) {
        errno = 0;
        // An owned stream is closed even after a failed flush, or it would leak; the flush's error
        // is then the one kept.
        if (std::fclose(f_) != 0 && good) good = fail(errno);
    }
    f_ = nullptr;
    return good && ok();
}

bool write_file(const std::string &path, const void *data, std::size_t n, std::string &error) {
    OutputFile out;
    if (out.open(path) && out.write(data, n) && out.close()) return true;
    // Does nothing if the open failed or the file is closed already; after a failed write it
    // releases the stream and leaves the message alone.
    out.close();
    error = out.error();
    return false;
}

}  // namespace vb
