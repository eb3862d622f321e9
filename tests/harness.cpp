/*
 * Runs the firmware, or small ARM programs assembled on demand, on a virtual board inside the test
 * process. A call by name goes from symbol to address to the board's core, and the recording and
 * timing variants wrap that same path. Test processes share two kinds of file under the state
 * directory: toolchain output, put in place by rename, and main-screen states, made under a file
 * lock. Board memory for arguments comes from one rising pointer in each Firmware, so data is
 * placed there before the call that uses it. The vboard program is run as a child process instead,
 * its output read back from files.
 */
#include "harness.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>

#include "app/scenario/board_target.h"
#include "devices/intc.h"
#include "devices/lcd.h"
#include "devices/memctl.h"
#include "devices/regs.h"
#include "devices/uart.h"
#include "machine/snapshot.h"
#include "machine/wallpaper.h"

#ifndef QARN_ELF
#define QARN_ELF ""
#endif
#ifndef QARN_BIN
#define QARN_BIN ""
#endif
#ifndef QARN_VBOARD
#define QARN_VBOARD ""
#endif
#ifndef QARN_TESTS_DIR
#define QARN_TESTS_DIR ""
#endif
#ifndef QARN_WALLPAPER_DIR
#define QARN_WALLPAPER_DIR ""
#endif
#ifndef QARN_STATE_DIR
// Relative by default, so test processes share programs and states only when they start in the
// same working directory.
#define QARN_STATE_DIR "states"
#endif
#ifndef QARN_ARM_AS
// Becomes a quoted word of a shell command, so a bare name is looked up in PATH.
#define QARN_ARM_AS "arm-none-eabi-as"
#endif
#ifndef QARN_ARM_LD
#define QARN_ARM_LD "arm-none-eabi-ld"
#endif
#ifndef QARN_ARM_OBJCOPY
#define QARN_ARM_OBJCOPY "arm-none-eabi-objcopy"
#endif

namespace fs = std::filesystem;

namespace qarn {

std::string elf_path() { return QARN_ELF; }
std::string bin_path() { return QARN_BIN; }
std::string vboard_path() { return QARN_VBOARD; }
std::string tests_dir() { return QARN_TESTS_DIR; }
std::string wallpaper_dir() { return QARN_WALLPAPER_DIR; }

// Loads on the first call and hands the same object to every later caller, also across threads. A
// failed load is remembered and not tried again: each later call throws with the same text.
const vb::Image &firmware_image() {
    static std::once_flag once;
    static std::unique_ptr<vb::Image> img;
    static std::string error;
    std::call_once(once, [] {
        try {
            img = std::make_unique<vb::Image>(vb::Image::load_file(elf_path()));
        } catch (const std::exception &e) {
            // Caught inside the lambda on purpose: an exception leaving call_once would not count
            // as done, and the next caller would load again.
            error = e.what();
        }
    });
    if (!img) throw HarnessError("cannot read the firmware image: " + error);
    return *img;
}

// ---------------------------------------------------------------------------------------------
// Test programs

std::string slurp(const fs::path &p) {
    // A file that cannot be opened gives a stream already at its end, hence the empty string.
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

Scratch::Scratch() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer, and
    // tmpl holds the real path afterwards.
    std::string tmpl = (fs::temp_directory_path() / "qarn-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw HarnessError("cannot make a temporary directory");
    dir = tmpl;
}

Scratch::~Scratch() {
    // With an error code remove_all reports a failed removal without throwing, which a destructor
    // must not do.
    std::error_code ec;
    fs::remove_all(dir, ec);
}

std::string Scratch::file(const std::string &name, const std::string &content) const {
    // The stream is a temporary, closed at the end of this statement, so the content is written
    // out before the path is handed on.
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
}

ProgramRun run_vboard(const std::vector<std::string> &args, const Scratch *dir) {
    std::unique_ptr<Scratch> own;
    // `own` is declared outside the condition so that the directory lasts until the return
    // expression has read both output files.
    if (!dir) dir = (own = std::make_unique<Scratch>()).get();
    const fs::path out = dir->dir / "stdout", err = dir->dir / "stderr";
    std::string prog = vboard_path();
    // argv holds bare pointers into `prog` and `copy`, so neither may change or go away before
    // execv. The list must end with a null pointer.
    std::vector<std::string> copy(args);
    std::vector<char *> argv{prog.data()};
    for (auto &a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    // From here to _exit only the child runs, so the changed environment, descriptors and working
    // directory do not touch the test process.
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(o, 1);
        dup2(e, 2);
        // In the scratch directory: what the program writes by default (out/) stays there.
        if (chdir(dir->dir.c_str()) != 0) _exit(126);
        // Runs after the chdir, so a relative program path would be taken from the scratch
        // directory. execv returns only on failure; _exit then leaves without running the exit
        // handlers or flushing the buffers copied from the test process.
        execv(prog.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // An exit code is passed on as it is; an end by signal 11 gives 128 + 11 = 139. The files are
    // read only after waitpid, when the child has finished writing.
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), slurp(out), slurp(err)};
}

namespace {

// The command goes through the shell, so callers quote their paths, and those must hold no single
// quote. The log is started afresh for each tool, so the error shows only the output of the one
// that failed.
void run_tool(const std::string &cmd, const fs::path &log, const std::string &what) {
    std::string full = cmd + " >'" + log.string() + "' 2>&1";
    if (std::system(full.c_str()) != 0) throw HarnessError(what + " failed:\n" + slurp(log));
}

// Leaves prog.o in `dir` for the caller to convert or link. The added newline ends a last line
// that came without one.
void assemble_object(const std::string &source, const Scratch &dir) {
    std::ofstream(dir.dir / "prog.s") << source << "\n";
    run_tool(std::string("'") + QARN_ARM_AS + "' -mcpu=arm7tdmi -o '" + (dir.dir / "prog.o").string() + "' '" +
                 (dir.dir / "prog.s").string() + "'",
             dir.dir / "log", "assembling the test program");
}

}  // namespace

namespace {

// What the toolchain made of a source, shared by the test processes of a run: kept beside the
// saved states (cleared as a run starts), so each program is assembled once a run, not once a
// test (a few programs serve whole tables of cases). `kind`: "bin" (the flat bytes) or "elf".
fs::path made_path(const std::string &source, const char *kind) {
    // Sixteen hex digits, a dash and the kind, such as "bin", take 21 bytes with the NUL. Two
    // sources may share a hash, which is why the source is kept beside the result.
    char name[40];
    std::snprintf(name, sizeof name, "%016zx-%s", std::hash<std::string>{}(source), kind);
    return fs::path(QARN_STATE_DIR) / "programs" / name;
}

// (a file once opened is whole: they are only ever replaced by a rename, or removed)
bool made_before(const std::string &source, const char *kind, std::string &bytes) {
    // A hit needs both files and an exact match of the stored source, so a hash collision counts
    // as a miss and the program is assembled again.
    const fs::path p = made_path(source, kind);
    std::ifstream made(p, std::ios::binary), as(p.string() + ".s", std::ios::binary);
    if (!made || !as) return false;
    if (std::string((std::istreambuf_iterator<char>(as)), {}) != source) return false;
    bytes.assign(std::istreambuf_iterator<char>(made), {});
    return true;
}

// (each file written aside and renamed: a process reading meanwhile sees all of it or none)
void keep_made(const std::string &source, const char *kind, const std::string &bytes) {
    // Errors of the directory and the renames are ignored: the caller already has its bytes, and a
    // result that was not kept only means the toolchain runs again.
    const fs::path p = made_path(source, kind);
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    // The process id keeps two processes making the same program from writing to one temporary
    // file.
    const std::string aside = "." + std::to_string(::getpid());
    for (const auto &[file, text] : {std::pair{p.string(), &bytes}, std::pair{p.string() + ".s", &source}}) {
        std::ofstream(file + aside, std::ios::binary) << *text;
        fs::rename(file + aside, file, ec);
    }
}

}  // namespace

// Looks in this process's map, then in the shared files, and only then runs the toolchain. The
// lock is held throughout, so a second thread asking for the same source waits and finds it in the
// map. When a tool fails nothing is stored, and the next call tries again.
std::vector<std::uint8_t> assemble(const std::string &source) {
    static std::mutex m;
    static std::map<std::string, std::vector<std::uint8_t>> cache;
    std::lock_guard<std::mutex> lock(m);
    if (auto it = cache.find(source); it != cache.end()) return it->second;
    std::string b;
    if (!made_before(source, "bin", b)) {
        Scratch dir;
        assemble_object(source, dir);
        run_tool(std::string("'") + QARN_ARM_OBJCOPY + "' -O binary '" + (dir.dir / "prog.o").string() + "' '" +
                     (dir.dir / "prog.bin").string() + "'",
                 dir.dir / "log", "objcopy of the test program");
        b = slurp(dir.dir / "prog.bin");
        keep_made(source, "bin", b);
    }
    std::vector<std::uint8_t> bytes(b.begin(), b.end());
    cache[source] = bytes;
    return bytes;
}

// Keeps no map in memory: each call writes `path` anew, from the shared copy or by linking. The
// linked file is read back from `path` to be shared, so this comes after the linker has succeeded.
void assemble_elf(const std::string &source, const std::string &path) {
    std::string elf;
    if (made_before(source, "elf", elf)) {
        std::ofstream(path, std::ios::binary) << elf;
        return;
    }
    Scratch dir;
    assemble_object(source, dir);
    run_tool(std::string("'") + QARN_ARM_LD + "' -Ttext=0 --entry=0 -o '" + path + "' '" +
                 (dir.dir / "prog.o").string() + "'",
             dir.dir / "log", "linking the test program");
    keep_made(source, "elf", slurp(path));
}

// The numbers go in as decimal text: bits 0x2000 gives "ldr r1, =8192". The "=" form lets the
// assembler pick a move or a load from the literal pool.
std::string irq_ack(std::uint32_t bits) {
    return "ldr r0, =" + std::to_string(chip::INTC + vb::Intc::I_ISPC) + "\nldr r1, =" + std::to_string(bits) +
           "\nstr r1, [r0]\n";
}

// On an IRQ, lr is 4 past the instruction to resume, and subs with pc as its target also restores
// the interrupted CPSR from SPSR. The pool stands after the return so that it is never run as
// code.
std::string irq_ack_routine(std::uint32_t bits) {
    return "stmfd sp!, {r0, r1}\n" + irq_ack(bits) + "ldmfd sp!, {r0, r1}\nsubs pc, lr, #4\n.ltorg\n";
}

// The values go to thirteen consecutive word registers, in order: v[0] to BWSCON, `bankcon0` to
// BWSCON + 4, v[12] to BWSCON + 48. Their position in the array is their address, so an entry
// cannot be dropped or moved.
void set_memconf(vb::Board &b, std::uint32_t bankcon0) {
    const std::uint32_t v[13] = {0x01000000, bankcon0, 0x7ffc, 0, 0x7ffc, 0, 0, 0x18000, 0, 0x0006041b, 0x16, 0x20, 0};
    for (unsigned i = 0; i < 13; ++i) b.core().bus_write(chip::MEMCTL + vb::MemCtl::BWSCON + 4 * i, v[i]);
}

// ---------------------------------------------------------------------------------------------
// Writes

Writes::Writes(vb::Board &board) : board_(board) {
    // The observer keeps `this`, so the object must stay where it is while registered; copying is
    // deleted for that reason. Reads are passed over.
    id_ = board_.core().add_bus_observer([this](const vb::BusAccess &a) {
        if (a.write) list_.push_back(a);
    });
}
// Uses the board, which must therefore outlive the recorder.
Writes::~Writes() { board_.core().remove_bus_observer(id_); }

// Both ends are included and only the start address of an access is compared. For to(addr), where
// lo equals hi, a byte write at addr + 1 does not count.
std::vector<vb::BusAccess> Writes::between(std::uint32_t lo, std::uint32_t hi) const {
    std::vector<vb::BusAccess> out;
    for (const auto &a : list_)
        if (a.addr >= lo && a.addr <= hi) out.push_back(a);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Saved boards

namespace {

// What the saved main screen depends on besides the image: this test program (the board's
// models are linked in it) and the scenario.
std::uint64_t build_key() {
    // Starts from the image's hash and folds in size and modification time of each file, so a
    // rebuilt file gives a new key even when its content is unchanged. stat follows the
    // /proc/self/exe link to the running program. A file that cannot be examined leaves the key as
    // it was.
    std::uint64_t h = vb::image_hash(firmware_image());
    auto mix = [&h](const std::string &path) {
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0) return;
        for (std::uint64_t v : {std::uint64_t(st.st_size), std::uint64_t(st.st_mtim.tv_sec),
                                std::uint64_t(st.st_mtim.tv_nsec)})
            h = (h ^ v) * 0x100000001b3ULL;
    };
    mix("/proc/self/exe");
    mix(tests_dir() + "/scenarios/reach_main_screen.yaml");
    return h;
}

// A state is made under an exclusive lock on a file beside it: one test makes it, the others
// wait, then find it.
struct FileLock {
    // The open descriptor carries the lock. It is also let go when the process dies, so a crashed
    // test does not block the others, and close-on-exec keeps programs started meanwhile from
    // holding it.
    int fd;
    explicit FileLock(const std::string &path) : fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) throw HarnessError(path + ": cannot lock");
    }
    ~FileLock() { ::close(fd); }
};

}  // namespace

// The file name holds the start kind and the build key, so a state from another build is not found
// rather than found and checked. A failure on the way throws before the save, and the next test to
// ask starts over.
std::string main_screen_state(vb::Boot boot) {
    const fs::path dir = QARN_STATE_DIR;
    std::error_code ec;
    fs::create_directories(dir, ec);
    char key[24];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(build_key()));
    const std::string path =
        (dir / (std::string("main-screen-") + (boot == vb::Boot::Reset ? "reset-" : "loader-") + key + ".qst")).string();
    // Must come before the existence check: without it a second process could find the file while
    // the first is still writing it. Held until the function returns.
    FileLock lock(path + ".lock");
    if (fs::exists(path, ec)) return path;
    vb::Board board;
    board.load(firmware_image(), boot);
    auto placed = vb::place_wallpapers(board, wallpaper_dir(), {});
    if (!placed.ok) throw HarnessError(placed.error);
    auto r = vb::scenario::run_file(board, tests_dir() + "/scenarios/reach_main_screen.yaml");
    if (!r.ok) throw HarnessError("reach_main_screen.yaml: " + r.message);
    std::string error;
    if (!vb::save_state_file(board, path, error)) throw HarnessError(error);
    return path;
}

// Tells the steps by the file each came from and removes only the unbroken run at the front. Three
// included steps followed by two others leave two; a later include of the same file stays. An
// empty scenario gives false.
bool after_main_screen(vb::scenario::Scenario &sc) {
    auto from_it = [](const vb::scenario::Step &s) { return fs::path(s.file).filename() == "reach_main_screen.yaml"; };
    auto end = std::find_if_not(sc.steps.begin(), sc.steps.end(), from_it);
    if (end == sc.steps.begin()) return false;
    sc.steps.erase(sc.steps.begin(), end);
    return true;
}

// Only the board changes: scratch_next_ keeps its value, so addresses from scratch() are not
// handed out a second time after a load.
void Firmware::load_state(const std::string &path) {
    std::string error;
    if (!vb::load_state_file(*board_, path, error)) throw HarnessError(error);
}

// ---------------------------------------------------------------------------------------------
// Firmware

Firmware::Firmware(vb::Boot boot, vb::BoardOptions opt) : Firmware(firmware_image(), boot, std::move(opt)) {}

Firmware::Firmware(const vb::Image &image, vb::Boot boot, vb::BoardOptions opt)
    : board_(std::make_unique<vb::Board>(std::move(opt))) {
    board_->load(image, boot);
}

// The ELF is read while the return value is built, before `dir` goes and deletes it.
Firmware Firmware::from_source(const std::string &source, vb::Boot boot, vb::BoardOptions opt) {
    Scratch dir;
    std::string elf = (dir.dir / "prog.elf").string();
    assemble_elf(source, elf);
    return Firmware(vb::Image::load_file(elf), boot, std::move(opt));
}

bool Firmware::has(const std::string &name) const { return board_->symbol(name) != nullptr; }

const vb::Symbol &Firmware::sym(const std::string &name) const {
    const vb::Symbol *s = board_->symbol(name);
    if (!s) throw HarnessError("the image has no symbol " + name);
    return *s;
}

// A call that does not return is reported in the CallResult, but an unknown name still throws,
// from addr().
vb::CallResult Firmware::try_call(const std::string &fn, std::initializer_list<std::uint32_t> args, vtime limit) {
    std::vector<std::uint32_t> a(args);
    return board_->core().call(addr(fn), a, limit);
}

std::uint32_t Firmware::call(const std::string &fn, std::initializer_list<std::uint32_t> args, vtime limit) {
    return static_cast<std::uint32_t>(call64(fn, args, limit));
}

// Joins the register pair in which ARM returns 64-bit values, r1 as the high word: r1 = 1 and r0 =
// 2 give 0x100000002. call() by name keeps the low half of this.
std::uint64_t Firmware::call64(const std::string &fn, std::initializer_list<std::uint32_t> args, vtime limit) {
    vb::CallResult r = try_call(fn, args, limit);
    if (!r.returned) throw HarnessError(fn + ": " + r.error);
    return (std::uint64_t(r.r1) << 32) | r.r0;
}

std::uint32_t Firmware::call(std::uint32_t a, std::initializer_list<std::uint32_t> args, vtime limit) {
    std::vector<std::uint32_t> v(args);
    vb::CallResult r = board_->core().call(a, v, limit);
    if (!r.returned) throw HarnessError(vb::hex32(a) + ": " + r.error);
    return r.r0;
}

// The recorder lives just for this call, and its list is copied into the result before it is
// destroyed.
Firmware::Recorded Firmware::call_recording(const std::string &fn, std::initializer_list<std::uint32_t> args,
                                            vtime limit) {
    Writes w(*board_);
    std::uint32_t r = call(fn, args, limit);
    return {r, w.list()};
}

Firmware::Timed Firmware::timed_call(const std::string &fn, std::initializer_list<std::uint32_t> args, vtime limit) {
    const vtime t0 = now();
    const std::uint32_t r = call(fn, args, limit);
    return {r, now() - t0};
}

// `v` starts at zero because only s.size bytes are filled. They land in its low end, which relies
// on a little-endian host. Nothing is sign-extended: a one-byte -1 reads as 255.
std::uint64_t Firmware::var(const std::string &name) {
    const vb::Symbol &s = sym(name);
    if (s.size != 1 && s.size != 2 && s.size != 4 && s.size != 8)
        throw HarnessError(name + " is " + std::to_string(s.size) + " bytes, not a number");
    std::uint64_t v = 0;
    if (!board_->core().read_memory(s.addr, &v, s.size)) throw HarnessError(name + " is not in memory");
    return v;
}

// Stores the low s.size bytes and drops the rest without an error: 0x1ff into a one-byte object
// leaves 0xff.
void Firmware::set_var(const std::string &name, std::uint64_t value) {
    const vb::Symbol &s = sym(name);
    if (s.size != 1 && s.size != 2 && s.size != 4 && s.size != 8)
        throw HarnessError(name + " is " + std::to_string(s.size) + " bytes, not a number");
    if (!board_->core().write_memory(s.addr, &value, s.size)) throw HarnessError(name + " is not in memory");
}

std::uint32_t Firmware::read32(std::uint32_t a) {
    std::uint32_t v = 0;
    if (!board_->core().read_memory(a, &v, 4)) throw HarnessError("no memory at " + vb::hex32(a));
    return v;
}

void Firmware::write32(std::uint32_t a, std::uint32_t v) {
    if (!board_->core().write_memory(a, &v, 4)) throw HarnessError("no memory at " + vb::hex32(a));
}

std::vector<std::uint8_t> Firmware::bytes(std::uint32_t a, std::size_t n) {
    std::vector<std::uint8_t> v(n);
    // A length of zero does not touch the board, so any address is accepted then; put_bytes does
    // the same with empty data.
    if (n && !board_->core().read_memory(a, v.data(), n)) throw HarnessError("no memory at " + vb::hex32(a));
    return v;
}

void Firmware::put_bytes(std::uint32_t a, const std::vector<std::uint8_t> &data) {
    if (!data.empty() && !board_->core().write_memory(a, data.data(), data.size()))
        throw HarnessError("no memory at " + vb::hex32(a));
}

std::string Firmware::cstring(std::uint32_t a, std::size_t max) { return board_->core().read_cstring(a, max); }

// Rounds the next free address up to 8: from 0x0c700000, n = 5 gives (0x0c700000 + 12) & ~7 =
// 0x0c700008. A block may end exactly at 0x0c7f0000. The pointer has already moved when this
// throws, so later requests, even small ones, throw as well.
std::uint32_t Firmware::scratch(std::size_t n) {
    std::uint32_t a = scratch_next_;
    scratch_next_ = static_cast<std::uint32_t>((a + n + 7) & ~7u);
    if (scratch_next_ > 0x0c7f0000) throw HarnessError("scratch memory used up");
    return a;
}

std::uint32_t Firmware::put_string(const std::string &s) {
    std::uint32_t a = scratch(s.size() + 1);
    std::vector<std::uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    put_bytes(a, b);
    return a;
}

// Assembled for address 0 yet run from scratch memory: the literal loads are relative to pc, so
// the routine works wherever it is put.
std::uint32_t Firmware::put_irq_ack_routine(std::uint32_t bits) {
    const std::vector<std::uint8_t> code = assemble(irq_ack_routine(bits));
    const std::uint32_t a = scratch(code.size());
    put_bytes(a, code);
    return a;
}

// Only a halt is an error here; any other reason to stop is dropped.
void Firmware::run_for(vtime d) {
    vb::Stop s = board_->core().run_for(d);
    if (s == vb::Stop::Halted) throw HarnessError("the board halted: " + board_->core().halted());
}

// Turns the relative limit into the absolute time the core expects: at 3 ms, a limit of 10 ms ends
// at 13 ms. Running out of time is told by the result, not thrown.
bool Firmware::run_until(const std::function<bool()> &cond, vtime limit_from_now, vtime poll) {
    return board_->core().run_until(cond, now() + limit_from_now, poll);
}

void Firmware::run_to(std::uint32_t a, vtime limit_from_now) {
    // Other breakpoints may stop the board first, so the loop goes on until pc is at `a`. The
    // limit is fixed once before it, so such stops do not extend the time allowed.
    int id = board_->core().add_breakpoint(a, [] { return true; });
    vtime limit = now() + limit_from_now;
    vb::Stop s;
    do {
        s = board_->core().run_until(limit);
    } while (s == vb::Stop::Breakpoint && board_->core().reg(vb::PC) != a);
    // Removed before the check below, so a failed run does not leave the breakpoint on the board.
    board_->core().remove_breakpoint(id);
    if (s != vb::Stop::Breakpoint)
        throw HarnessError("did not reach " + vb::hex32(a) +
                           (s == vb::Stop::Halted ? ": " + board_->core().halted() : ""));
}

// Puts the symbol's name in front of the message, which otherwise gives only an address.
void Firmware::run_to(const std::string &symbol, vtime limit_from_now) {
    try {
        run_to(addr(symbol), limit_from_now);
    } catch (const HarnessError &e) {
        throw HarnessError(symbol + ": " + e.what());
    }
}

bool Firmware::uart_idle() const { return board_->uart().tx_idle(); }

// Text printed before the call counts too. To wait for new output only, pass the console's size
// from before the action as `from`.
void Firmware::wait_console(const std::string &text, vtime limit_from_now, std::size_t from) {
    bool ok = run_until(
        [&] { return uart_idle() && console().size() >= from && console().find(text, from) != std::string::npos; },
        limit_from_now, us(50));
    if (!ok) throw HarnessError("the console did not show \"" + text + "\"; it shows:\n" + console().substr(from));
}

// Compares in three stages, each reached only when the one before agrees: the saved sections pair
// by pair in their order, the LCD panel, then the whole state files.
std::string board_difference(vb::Board &a, vb::Board &b) {
    vb::StateSections sa = a.core().save_state(), sb = b.core().save_state();
    if (sa.list.size() != sb.list.size()) return "a different number of sections";
    for (std::size_t i = 0; i < sa.list.size(); ++i)
        if (sa.list[i] != sb.list[i]) {
            const auto &x = sa.list[i].second, &y = sb.list[i].second;
            // Finds the first differing byte: 10 20 30 against 10 21 30 gives 1. When one section
            // is the beginning of the other, this is the shorter length.
            std::size_t at = 0;
            while (at < x.size() && at < y.size() && x[at] == y[at]) ++at;
            return "section \"" + sa.list[i].first + "\" from byte " + std::to_string(at) + " of " + std::to_string(x.size());
        }
    if (a.device<vb::Lcd>()->panel() != b.device<vb::Lcd>()->panel()) return "the panel";
    if (vb::state_file_bytes(a) != vb::state_file_bytes(b)) return "the state files";
    return {};
}

}  // namespace qarn
