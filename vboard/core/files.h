// Reading input files and writing output files so that no file can stall or flood the program
// and no failed write goes unnoticed.
//
// Every message is one line naming the file:
//   FILE: cannot read: REASON    (the system's reason, "is a directory", "not a regular file",
//                                 "larger than N bytes")
//   FILE: cannot write: REASON   (the system's reason, e.g. "No space left on device")
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace vb {

// Reads the whole of the regular file `path`, at most `limit` bytes of it. A device, a FIFO or
// a socket is refused without reading a byte (so /dev/zero or a pipe cannot stall the program),
// and so is a file larger than `limit`. On failure returns false with `error` set.
bool read_file(const std::string &path, std::size_t limit, std::vector<std::uint8_t> &bytes,
               std::string &error);
bool read_file(const std::string &path, std::size_t limit, std::string &text, std::string &error);

// An output file whose every step is checked: the open, each write, the close. After the first
// failure nothing more is written and every call returns false; error() then holds the message.
class OutputFile {
public:
    OutputFile() = default;
    // Closes the file without a word; call close() to learn whether everything reached it.
    ~OutputFile();
    OutputFile(OutputFile &&other) noexcept;
    OutputFile &operator=(OutputFile &&other) noexcept;
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    // Creates or truncates `path`.
    bool open(const std::string &path);
    // The program's standard output, named "standard output" in messages; close() flushes it
    // and leaves it open.
    static OutputFile standard_output();

    bool write(const void *data, std::size_t n);
    bool write(std::string_view s) { return write(s.data(), s.size()); }
    bool print(const char *format, ...) __attribute__((format(printf, 2, 3)));
    bool flush();
    // Flushes and closes; true when every byte written reached the file.
    bool close();

    bool is_open() const { return f_ != nullptr; }
    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }
    const std::string &name() const { return name_; }

private:
    bool fail(int err);

    std::FILE *f_ = nullptr;
    bool owned_ = true;
    std::string name_;
    std::string error_;
};

// Writes `n` bytes as the whole content of `path`. On failure returns false with `error` set.
bool write_file(const std::string &path, const void *data, std::size_t n, std::string &error);

}  // namespace vb
