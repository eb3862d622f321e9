// Unicorn's functions, as the program calls them (<unicorn/unicorn.h>), defined here: each passes
// the call on to the library's own, loaded when the first of them is called (core/shared_library.h).
// Unicorn's library is large (19 MB, ~80,000 relocations): loaded with every process it cost
// every run of the board and every test a few milliseconds, and only the Unicorn engine uses it.
// QARN_UNICORN_LIBRARY names another build of it.
#include <unicorn/unicorn.h>

#include <cstdarg>
#include <cstdint>

#include "core/shared_library.h"

namespace {

// (Its ~37,000 references to its own symbols take half the time looked up in it first.)
vb::SharedLibrary UNICORN("libunicorn.so.2", "QARN_UNICORN_LIBRARY", "libunicorn2", "the Unicorn engine", true);

}  // namespace

extern "C" {

unsigned int uc_version(unsigned int *major, unsigned int *minor) {
    return UNICORN.function<&uc_version>("uc_version")(major, minor);
}
uc_err uc_open(uc_arch arch, uc_mode mode, uc_engine **uc) { return UNICORN.function<&uc_open>("uc_open")(arch, mode, uc); }
uc_err uc_close(uc_engine *uc) { return UNICORN.function<&uc_close>("uc_close")(uc); }
const char *uc_strerror(uc_err code) { return UNICORN.function<&uc_strerror>("uc_strerror")(code); }

// The controls the board uses; any other is refused (its arguments are not known here).
uc_err uc_ctl(uc_engine *uc, uc_control_type control, ...) {
    auto *ctl = UNICORN.function<&uc_ctl>("uc_ctl");
    va_list ap;
    va_start(ap, control);
    uc_err err = UC_ERR_ARG;
    if (control == UC_CTL_WRITE(UC_CTL_CPU_MODEL, 1)) {
        const int model = va_arg(ap, int);
        err = ctl(uc, control, model);
    } else if (control == UC_CTL_WRITE(UC_CTL_TB_REMOVE_CACHE, 2)) {
        const std::uint64_t begin = va_arg(ap, std::uint64_t), end = va_arg(ap, std::uint64_t);
        err = ctl(uc, control, begin, end);
    } else if (control == UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0)) {
        err = ctl(uc, control);
    }
    va_end(ap);
    return err;
}

uc_err uc_reg_read(uc_engine *uc, int regid, void *value) { return UNICORN.function<&uc_reg_read>("uc_reg_read")(uc, regid, value); }
uc_err uc_reg_write(uc_engine *uc, int regid, const void *value) {
    return UNICORN.function<&uc_reg_write>("uc_reg_write")(uc, regid, value);
}
uc_err uc_mem_read(uc_engine *uc, uint64_t address, void *bytes, size_t size) {
    return UNICORN.function<&uc_mem_read>("uc_mem_read")(uc, address, bytes, size);
}
uc_err uc_mem_write(uc_engine *uc, uint64_t address, const void *bytes, size_t size) {
    return UNICORN.function<&uc_mem_write>("uc_mem_write")(uc, address, bytes, size);
}
uc_err uc_mem_map(uc_engine *uc, uint64_t address, size_t size, uint32_t perms) {
    return UNICORN.function<&uc_mem_map>("uc_mem_map")(uc, address, size, perms);
}
uc_err uc_mem_map_ptr(uc_engine *uc, uint64_t address, size_t size, uint32_t perms, void *ptr) {
    return UNICORN.function<&uc_mem_map_ptr>("uc_mem_map_ptr")(uc, address, size, perms, ptr);
}
uc_err uc_mmio_map(uc_engine *uc, uint64_t address, size_t size, uc_cb_mmio_read_t read_cb, void *user_data_read,
                   uc_cb_mmio_write_t write_cb, void *user_data_write) {
    return UNICORN.function<&uc_mmio_map>("uc_mmio_map")(uc, address, size, read_cb, user_data_read, write_cb, user_data_write);
}

// The hooks the board adds take no further arguments; the two kinds that do (an instruction's
// id, an opcode and its flags) are refused.
uc_err uc_hook_add(uc_engine *uc, uc_hook *hh, int type, void *callback, void *user_data, uint64_t begin,
                   uint64_t end, ...) {
    if (type & (UC_HOOK_INSN | UC_HOOK_TCG_OPCODE)) return UC_ERR_HOOK;
    return UNICORN.function<&uc_hook_add>("uc_hook_add")(uc, hh, type, callback, user_data, begin, end);
}
uc_err uc_hook_del(uc_engine *uc, uc_hook hh) { return UNICORN.function<&uc_hook_del>("uc_hook_del")(uc, hh); }

uc_err uc_emu_start(uc_engine *uc, uint64_t begin, uint64_t until, uint64_t timeout, size_t count) {
    return UNICORN.function<&uc_emu_start>("uc_emu_start")(uc, begin, until, timeout, count);
}
uc_err uc_emu_stop(uc_engine *uc) { return UNICORN.function<&uc_emu_stop>("uc_emu_stop")(uc); }

uc_err uc_context_alloc(uc_engine *uc, uc_context **context) {
    return UNICORN.function<&uc_context_alloc>("uc_context_alloc")(uc, context);
}
uc_err uc_context_save(uc_engine *uc, uc_context *context) {
    return UNICORN.function<&uc_context_save>("uc_context_save")(uc, context);
}
uc_err uc_context_restore(uc_engine *uc, uc_context *context) {
    return UNICORN.function<&uc_context_restore>("uc_context_restore")(uc, context);
}
uc_err uc_context_free(uc_context *context) { return UNICORN.function<&uc_context_free>("uc_context_free")(context); }

}  // extern "C"
