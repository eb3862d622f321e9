#include "core/shared_library.h"

#include <dlfcn.h>

#include <cstdlib>

namespace vb {

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ASAN = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool ASAN = true;
#else
constexpr bool ASAN = false;
#endif
#else
constexpr bool ASAN = false;
#endif

}  // namespace

void *SharedLibrary::symbol(const char *name) {
    std::call_once(once_, [this] {
        const char *chosen = env_ ? std::getenv(env_) : nullptr;
        name_ = chosen && *chosen ? chosen : file_;
        const int flags = RTLD_LAZY | RTLD_LOCAL | (own_symbols_first_ && !ASAN ? RTLD_DEEPBIND : 0);
        handle_ = ::dlopen(name_.c_str(), flags);
        if (!handle_) {  // (dlerror's text starts with the file's name)
            const char *why = ::dlerror();
            error_ = why ? why : "cannot be loaded";
            if (error_.rfind(name_ + ": ", 0) == 0) error_.erase(0, name_.size() + 2);
        }
    });
    if (!handle_)
        throw LibraryMissing(name_ + ": " + error_ + "; " + needed_by_ + " needs this library: install the Debian package " +
                             package_);
    void *p = ::dlsym(handle_, name);
    if (!p) throw LibraryMissing(name_ + ": has no " + name + " (" + needed_by_ + " needs it)");
    return p;
}

}  // namespace vb
