// A system library loaded when the first of its functions is called, not with the program: for
// the large ones only a few runs use (Unicorn's, for the Unicorn engine; libdw, for a profile's
// source lines). Every process of the tests and of the board would otherwise pay for loading
// them. A file of ours defines the library's functions as its header declares them, each passing
// the call on to the library's own (core/unicorn_library.cpp, app/dwarf_library.cpp):
//
//     uc_err uc_close(uc_engine *uc) { return UNICORN.function<&uc_close>("uc_close")(uc); }
#pragma once
#include <mutex>
#include <stdexcept>
#include <string>

namespace vb {

// The library cannot be loaded, or lacks a function: the message names the library, why, and
// the Debian package to install.
class LibraryMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SharedLibrary {
public:
    // `file` as dlopen finds it (or the one the environment variable `env` names, when set);
    // `package`, the Debian package it comes with; `needed_by`, what needs it (for the message).
    // `own_symbols_first`: the library's references to its own symbols are looked up in it first
    // (ignored under AddressSanitizer, whose allocator must see every allocation).
    SharedLibrary(const char *file, const char *env, const char *package, const char *needed_by,
                  bool own_symbols_first = false)
        : file_(file), env_(env), package_(package), needed_by_(needed_by), own_symbols_first_(own_symbols_first) {}

    // The library's function `F` (named `name`), the library loaded at the first call of any;
    // throws LibraryMissing. Looked up once: each F keeps its own pointer.
    template <auto F>
    decltype(F) function(const char *name) {
        static const auto f = reinterpret_cast<decltype(F)>(symbol(name));
        return f;
    }

    void *symbol(const char *name);

private:
    const char *file_, *env_, *package_, *needed_by_;
    bool own_symbols_first_;
    std::once_flag once_;
    void *handle_ = nullptr;
    std::string name_, error_;  // the file opened; why it could not be
};

}  // namespace vb
