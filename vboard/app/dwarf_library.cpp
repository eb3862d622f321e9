// The functions of elfutils' libdw the profiler reads source lines with (app/profile.cpp),
// defined here: each passes the call on to the library's own, loaded when the first of them is
// called (core/shared_library.h). Only a run with a profile reads DWARF; loading libdw and the
// libraries behind it (liblzma, libbz2) with every process cost every other run a millisecond.
#include <elfutils/libdw.h>

#include "core/shared_library.h"

namespace {

vb::SharedLibrary LIBDW("libdw.so.1", nullptr, "libdw1", "a profile's source lines");

}  // namespace

extern "C" {

Dwarf *dwarf_begin(int fildes, Dwarf_Cmd cmd) { return LIBDW.function<&dwarf_begin>("dwarf_begin")(fildes, cmd); }
int dwarf_end(Dwarf *dwarf) { return LIBDW.function<&dwarf_end>("dwarf_end")(dwarf); }
const char *dwarf_errmsg(int err) { return LIBDW.function<&dwarf_errmsg>("dwarf_errmsg")(err); }
int dwarf_nextcu(Dwarf *dwarf, Dwarf_Off off, Dwarf_Off *next_off, size_t *header_sizep, Dwarf_Off *abbrev_offsetp,
                 uint8_t *address_sizep, uint8_t *offset_sizep) {
    return LIBDW.function<&dwarf_nextcu>("dwarf_nextcu")(dwarf, off, next_off, header_sizep, abbrev_offsetp, address_sizep,
                                               offset_sizep);
}
Dwarf_Die *dwarf_offdie(Dwarf *dbg, Dwarf_Off offset, Dwarf_Die *result) {
    return LIBDW.function<&dwarf_offdie>("dwarf_offdie")(dbg, offset, result);
}
ptrdiff_t dwarf_getfuncs(Dwarf_Die *cudie, int (*callback)(Dwarf_Die *, void *), void *arg, ptrdiff_t offset) {
    return LIBDW.function<&dwarf_getfuncs>("dwarf_getfuncs")(cudie, callback, arg, offset);
}
const char *dwarf_decl_file(Dwarf_Die *decl) { return LIBDW.function<&dwarf_decl_file>("dwarf_decl_file")(decl); }
int dwarf_decl_line(Dwarf_Die *decl, int *linep) { return LIBDW.function<&dwarf_decl_line>("dwarf_decl_line")(decl, linep); }
int dwarf_lowpc(Dwarf_Die *die, Dwarf_Addr *return_addr) {
    return LIBDW.function<&dwarf_lowpc>("dwarf_lowpc")(die, return_addr);
}
int dwarf_getsrclines(Dwarf_Die *cudie, Dwarf_Lines **lines, size_t *nlines) {
    return LIBDW.function<&dwarf_getsrclines>("dwarf_getsrclines")(cudie, lines, nlines);
}
Dwarf_Line *dwarf_onesrcline(Dwarf_Lines *lines, size_t idx) {
    return LIBDW.function<&dwarf_onesrcline>("dwarf_onesrcline")(lines, idx);
}
int dwarf_lineaddr(Dwarf_Line *line, Dwarf_Addr *addrp) { return LIBDW.function<&dwarf_lineaddr>("dwarf_lineaddr")(line, addrp); }
int dwarf_lineno(Dwarf_Line *line, int *linep) { return LIBDW.function<&dwarf_lineno>("dwarf_lineno")(line, linep); }
int dwarf_lineendsequence(Dwarf_Line *line, bool *flagp) {
    return LIBDW.function<&dwarf_lineendsequence>("dwarf_lineendsequence")(line, flagp);
}
const char *dwarf_linesrc(Dwarf_Line *line, Dwarf_Word *mtime, Dwarf_Word *length) {
    return LIBDW.function<&dwarf_linesrc>("dwarf_linesrc")(line, mtime, length);
}

}  // extern "C"
