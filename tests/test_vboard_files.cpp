// The program's file helpers: a read takes only a regular file of bounded size and says why not
// in one line; a write notices every failure, the full disk included.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>

#include "core/files.h"
#include "harness.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

TEST(VboardFiles, ReadRefusesWhatIsNotABoundedRegularFile) {
    Scratch s;
    const std::string fifo = (s.dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::size_t limit;
        std::string says;  // "" when the read succeeds
    };
    const Case cases[] = {
        {s.file("ten", "0123456789"), 10, ""},
        {s.file("empty", ""), 10, ""},
        {s.file("eleven", "0123456789a"), 10, "cannot read: larger than 10 bytes"},
        {(s.dir / "missing").string(), 10, "cannot read: No such file or directory"},
        {s.dir.string(), 10, "cannot read: is a directory"},
        {"/dev/zero", 1 << 20, "cannot read: not a regular file"},
        {"/dev/urandom", 1 << 20, "cannot read: not a regular file"},
        {fifo, 10, "cannot read: not a regular file"},  // no writer: must not wait for one
        {"/proc/self/status", 1 << 20, ""},            // reported size 0, content read to its end
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string text, error;
        const auto start = std::chrono::steady_clock::now();
        const bool ok = vb::read_file(c.path, c.limit, text, error);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        if (c.says.empty()) {
            EXPECT_TRUE(ok) << error;
            EXPECT_EQ(error, "");
            if (c.path.find("/proc/") != 0) EXPECT_EQ(text, slurp(c.path));
            else EXPECT_NE(text.find("Name:"), std::string::npos);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(error, c.path + ": " + c.says);
            EXPECT_EQ(text, "");
        }
    }
}

TEST(VboardFiles, ReadOfProcFileLargerThanTheLimitIsRefused) {
    // /proc files report size 0: the bound must hold on the bytes read, not on the size shown.
    std::vector<std::uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(vb::read_file("/proc/self/maps", 8, bytes, error));
    EXPECT_EQ(error, "/proc/self/maps: cannot read: larger than 8 bytes");
    EXPECT_TRUE(bytes.empty());
}

TEST(VboardFiles, WriteReportsEveryFailureOnce) {
    Scratch s;
    const std::string good = (s.dir / "out.txt").string();
    std::string error;
    ASSERT_TRUE(vb::write_file(good, "abc", 3, error)) << error;
    EXPECT_EQ(slurp(good), "abc");

    const std::string nowhere = (s.dir / "no" / "out.txt").string();
    EXPECT_FALSE(vb::write_file(nowhere, "abc", 3, error));
    EXPECT_EQ(error, nowhere + ": cannot write: No such file or directory");

    // A full device accepts buffered bytes and fails at the flush: close() must see that.
    vb::OutputFile full;
    ASSERT_TRUE(full.open("/dev/full"));
    EXPECT_TRUE(full.print("%d bytes", 5));
    EXPECT_FALSE(full.close());
    EXPECT_EQ(full.error(), "/dev/full: cannot write: No space left on device");
    // A large write fails at once; later ones keep the first message.
    vb::OutputFile big;
    ASSERT_TRUE(big.open("/dev/full"));
    const std::string block(1 << 16, 'x');
    EXPECT_FALSE(big.write(block));
    EXPECT_FALSE(big.write("more"));
    EXPECT_FALSE(big.close());
    EXPECT_EQ(big.error(), "/dev/full: cannot write: No space left on device");

    EXPECT_FALSE(vb::write_file("/dev/full", block.data(), 10, error));
    EXPECT_EQ(error, "/dev/full: cannot write: No space left on device");
}

// The program: an input file that is not a bounded regular file is one line and status 1,
// before the board runs.
TEST(VboardFiles, ProgramRefusesHostileInputFiles) {
    Scratch s;
    const std::string fifo = (s.dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string zero_include = s.file("zero.yaml", "- wait: 1ms\n- include: /dev/zero\n");
    const std::string big_script = s.file("big.yaml", "- wait: 1ms\n" + std::string(5 << 20, '#') + "\n");
    // Repeated includes: each level doubles what the scenario reads.
    std::string leaf = "- wait: 1ms\n" + std::string(1 << 20, '#') + "\n";
    s.file("level0.yaml", leaf);
    for (int i = 1; i <= 6; ++i) {
        const std::string inner = "level" + std::to_string(i - 1) + ".yaml";
        s.file("level" + std::to_string(i) + ".yaml", "- include: " + inner + "\n- include: " + inner + "\n");
    }
    // Text that the YAML library alone would loop on for ever, or recurse on until the stack ends.
    const std::string comma = s.file("comma.yaml", ", b\n- wait: 5s\n");
    const std::string deep = s.file("deep.yaml", std::string(100000, '[') + "\n");
    const std::string dashes = s.file("dashes.yaml", [] {
        std::string t;
        for (int i = 0; i < 100000; ++i) t += "- ";
        return t + "wait: 1s\n";
    }());
    const std::string elf = elf_path();
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case cases[] = {
        {{"/dev/zero"}, "/dev/zero: cannot read: not a regular file"},
        {{fifo}, fifo + ": cannot read: not a regular file"},
        {{"--script", "/dev/urandom", elf}, "/dev/urandom: cannot read: not a regular file"},
        {{"--script", zero_include, elf}, "include: /dev/zero: cannot read: not a regular file"},
        {{"--script", big_script, elf}, "cannot read: larger than 4194304 bytes"},
        {{"--script", (s.dir / "level6.yaml").string(), elf}, "exceed 16777216 bytes"},
        {{"--script", comma, elf}, comma + ":1: more than one YAML document"},
        {{"--script", deep, elf}, deep + ":1: nested deeper than 200 levels"},
        {{"--script", dashes, elf}, dashes + ":1: nested deeper than 200 levels"},
        {{"--wallpaper", "MENU=/dev/zero", elf}, "wallpaper /dev/zero: cannot read: not a regular file"},
        {{"--wallpaper", "LOGO=" + fifo, elf}, fifo + ": cannot read: not a regular file"},
    };
    for (const auto &c : cases) {
        std::string shown;
        for (const auto &a : c.args) shown += " " + a;
        SCOPED_TRACE("vboard" + shown);
        const auto start = std::chrono::steady_clock::now();
        ProgramRun r = run_vboard(c.args);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
}

// Runs the program through the shell, standard output to `out`; the status and standard error.
ProgramRun run_shell(const std::string &args, const std::string &out, const Scratch &s) {
    const std::string err = (s.dir / "stderr").string();
    const std::string cmd = "DISPLAY= WAYLAND_DISPLAY= '" + vboard_path() + "' " + args + " >" + out + " 2>'" + err + "'";
    const int st = std::system(cmd.c_str());
    return {WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), "", slurp(err)};
}

// A full disk under any output: status 1 and one line naming the file, also when the run
// itself went well.
TEST(VboardFiles, ProgramEndsWithStatusOneWhenAnOutputCannotBeWritten) {
    Scratch s;
    const std::string elf = "'" + elf_path() + "'";
    // Pictures are named by their extension: a full device under those names.
    const std::string png = (s.dir / "full.png").string(), pgm = (s.dir / "full.pgm").string();
    const std::string vcd = (s.dir / "full.vcd").string(), gif = (s.dir / "full.gif").string();
    const std::string prof = (s.dir / "full.callgrind").string();
    for (const auto &name : {png, pgm, vcd, gif, prof}) fs::create_symlink("/dev/full", name);
    struct Case {
        std::string args, out, says;
    };
    const Case cases[] = {
        {"--until 0.3 " + elf, "/dev/full", "vboard: standard output: cannot write: No space left on device"},
        {"--uart /dev/full --until 0.3 " + elf, "/dev/null", "vboard: --uart /dev/full: cannot write: No space left on device"},
        {"--vcd " + vcd + " --until 0.3 " + elf, "/dev/null", "vboard: --vcd " + vcd + ": cannot write: No space left on device"},
        {"--record " + gif + " --until 0.3 " + elf, "/dev/null", "vboard: --record " + gif + ": cannot"},
        {"--profile " + prof + " --until 0.01 " + elf, "/dev/null", "vboard: --profile " + prof + ": cannot write: No space left on device"},
        {"--screenshot " + pgm + " --until 0.01 " + elf, "/dev/null", pgm + ": cannot write: No space left on device"},
        {"--screenshot " + png + " --until 0.01 " + elf, "/dev/null", png + ": cannot write"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args + " >" + c.out);
        ProgramRun r = run_shell(c.args, c.out, s);
        EXPECT_EQ(r.status, 1) << r.err;
        // The run's end states the stacks' use; beside it, the one line of the failure.
        std::istringstream lines(r.err);
        std::vector<std::string> said;
        for (std::string l; std::getline(lines, l);)
            if (l.rfind("vboard: stack ", 0) != 0) said.push_back(l);
        ASSERT_EQ(said.size(), 1u) << r.err;
        EXPECT_NE(said[0].find(c.says), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace qarn
