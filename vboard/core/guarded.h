// The emulator calls the core's hooks from C; nothing may be thrown through it. An exception
// from a model or a callback halts the board with its message (Core::fault).
#pragma once
#include <exception>

namespace vb {

template <class C, class F>
auto guarded(C *core, F &&f) -> decltype(f()) {
    try {
        return f();
    } catch (const std::exception &e) {
        core->fault(e.what());
    } catch (...) {
        core->fault("unknown exception");
    }
    return decltype(f())();
}

}  // namespace vb
