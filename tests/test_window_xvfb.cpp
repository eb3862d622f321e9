// The board's window on an X server of its own (Xvfb): mouse and keyboard inputs reach the
// firmware, the panel shows what the board's own screenshot shows, the controls act, and the
// 8-segment display reads the latch as the firmware writes it.
#include <SDL.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "app/gdbstub.h"
#include "app/scenario/board_target.h"
#include "app/window.h"
#include "app/record/screenshot.h"
#include "machine/snapshot.h"
#include "machine/wallpaper.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/ports.h"
#include "devices/segs.h"
#include "devices/touchpanel.h"
#include "harness.h"
#include "test_gdb_support.h"
#include "test_wallpapers_png.h"

namespace fs = std::filesystem;
using qarn::ms;
using qarn::vtime;

namespace {

// The path of a program on $PATH, or empty.
std::string on_path(const std::string &name) {
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    for (std::size_t start = 0; start <= dirs.size();) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        start = end + 1;
    }
    return {};
}

// An Xvfb server on a display number it picks itself (-displayfd), for this test only.
class Xvfb {
public:
    explicit Xvfb(const std::string &program) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            if (std::FILE *null = std::fopen("/dev/null", "w")) {
                ::dup2(fileno(null), 1);
                ::dup2(fileno(null), 2);
            }
            ::execl(program.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
                    "tcp", "-noreset", static_cast<char *>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) display_ = ":" + number;
    }
    ~Xvfb() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    const std::string &display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

class WindowTest : public ::testing::Test {
protected:
    static constexpr const char *ENV[] = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER",
                                          "SDL_FRAMEBUFFER_ACCELERATION"};
    void SetUp() override {
        const std::string xvfb = on_path("Xvfb");
        if (xvfb.empty()) GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb; tools/install-deps.sh installs it)";
        server = std::make_unique<Xvfb>(xvfb);
        ASSERT_FALSE(server->display().empty()) << "Xvfb did not start";
        for (const char *name : ENV)
            if (const char *v = std::getenv(name)) saved_env[name] = v;
        ::setenv("DISPLAY", server->display().c_str(), 1);
        ::unsetenv("WAYLAND_DISPLAY");
        ::setenv("SDL_VIDEODRIVER", "x11", 1);
        // SDL's own renderer, which draws into the window's X image: on Xvfb SDL would pick
        // OpenGL, that is Mesa compiling its shaders with LLVM as every window opens, three
        // times the CPU of a test that opens one. The pixels are the same (the panel test looks
        // at both); the programs these tests start inherit it.
        ::setenv("SDL_RENDER_DRIVER", "software", 1);
        ::setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
        dir = fs::temp_directory_path() / ("qarn-window-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        window.reset();
        server.reset();
        for (const char *name : ENV) {
            auto it = saved_env.find(name);
            if (it != saved_env.end()) ::setenv(name, it->second.c_str(), 1);
            else ::unsetenv(name);
        }
        if (!dir.empty()) fs::remove_all(dir);
    }

    // The firmware from power-on up to its main screen, run without the window (its saved state).
    void boot_to_main_screen() {
        board.load(qarn::firmware_image(), vb::Boot::Reset);
        std::string error;
        ASSERT_TRUE(vb::load_state_file(board, qarn::main_screen_state(vb::Boot::Reset), error)) << error;
    }
    // (A pass while the board stands waits IDLE_WAIT, not a frame: the tests look at once.)
    static constexpr std::chrono::milliseconds IDLE_WAIT{5};
    void open(vb::WindowOptions opt = {}) {
        opt.fast = true;
        opt.scale = 2;
        opt.idle_wait = IDLE_WAIT;
        opt.out = dir / "files";  // (made by the window when it first writes there)
        window = std::make_unique<vb::Window>(board, opt);
    }

    // The window at the main screen under `stub`, listening on a free port, for a minute at most.
    void open_under(vb::GdbStub &stub) {
        std::string error;
        ASSERT_TRUE(stub.listen(0, error)) << error;
        vb::WindowOptions opt;
        opt.gdb = &stub;
        opt.until = board.now() + qarn::seconds(60);
        open(opt);
    }

    // The recorded `yaml` run on `replay` ends where this test's board stands: its time, its
    // instructions, console, panel and the firmware's variables.
    void expect_replay_of(const std::string &yaml, vb::Board &replay) {
        const auto r = vb::scenario::run(replay, vb::scenario::parse_text(yaml, "recorded.yaml"));
        ASSERT_TRUE(r.ok) << r.message;
        EXPECT_EQ(replay.now(), board.now());
        EXPECT_EQ(replay.core().instructions(), board.core().instructions());
        EXPECT_EQ(replay.console(), board.console());
        EXPECT_EQ(replay.device<vb::Lcd>()->panel(), board.device<vb::Lcd>()->panel());
        for (const char *name : {"pantalla", "contador", "ci", "distancia", "velocidadMaxima", "time"}) {
            const vb::Symbol *sym = board.symbol(name);
            ASSERT_TRUE(sym) << name;
            std::uint64_t a = 0, b = 0;
            board.core().read_memory(sym->addr, &a, sym->size);
            replay.core().read_memory(sym->addr, &b, sym->size);
            EXPECT_EQ(a, b) << name;
        }
    }

    std::uint64_t var(const char *name) {
        const vb::Symbol *s = board.symbol(name);
        if (!s) throw std::runtime_error(std::string("no symbol ") + name);
        std::uint64_t v = 0;
        board.core().read_memory(s->addr, &v, s->size);
        return v;
    }
    // Window passes until `cond` holds or `limit` of virtual time has gone by.
    bool steps_until(const std::function<bool()> &cond, vtime limit) {
        const vtime end = board.now() + limit;
        while (!cond() && board.now() < end) window->step();
        return cond();
    }
    void steps_for(vtime d) {
        const vtime end = board.now() + d;
        while (board.now() < end) window->step();
    }

    // The pointer is moved there first, as a hand would: the X server reports where it is.
    void push_mouse(Uint32 type, int x, int y) {
        SDL_WarpMouseInWindow(SDL_GetWindowFromID(window->id()), x, y);
        SDL_Event e{};
        e.type = type;
        e.button.windowID = window->id();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        SDL_PushEvent(&e);
    }
    void push_key(Uint32 type, SDL_Keycode sym) {
        SDL_Event e{};
        e.type = type;
        e.key.windowID = window->id();
        e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
        e.key.keysym.sym = sym;
        SDL_PushEvent(&e);
    }
    void click(const vb::Window::Rect &r, vtime hold = ms(150)) {
        push_mouse(SDL_MOUSEBUTTONDOWN, r.cx(), r.cy());
        steps_for(hold);
        push_mouse(SDL_MOUSEBUTTONUP, r.cx(), r.cy());
    }
    void type(SDL_Keycode sym, vtime hold = ms(150)) {
        push_key(SDL_KEYDOWN, sym);
        steps_for(hold);
        push_key(SDL_KEYUP, sym);
    }

    vb::Board board;
    std::unique_ptr<Xvfb> server;
    std::unique_ptr<vb::Window> window;
    fs::path dir;
    std::map<std::string, std::string> saved_env;
};

// Each input, in order from the main screen, and what the firmware makes of it.
TEST_F(WindowTest, MouseAndKeyboardInputsReachTheFirmware) {
    boot_to_main_screen();
    open();
    struct Case {
        const char *what;
        std::function<void()> act;
        const char *symbol;
        std::function<bool(std::uint64_t)> seen;
    };
    const Case cases[] = {
        {"mouse on key B: the next screen", [&] { click(window->key_rect(0xb)); }, "pantalla",
         [](std::uint64_t v) { return v == 1; }},
        {"keyboard a: the previous screen", [&] { type(SDLK_a); }, "pantalla", [](std::uint64_t v) { return v == 0; }},
        {"mouse on the panel: a touch", [&] { click(window->panel_rect()); }, "contador",
         [](std::uint64_t v) { return v == 2; }},
        {"mouse on the right push button: faster", [&] { click(window->button_rect(true)); }, "ci",
         [](std::uint64_t v) { return v == 1; }},
        {"right arrow held: faster", [&] { type(SDLK_RIGHT); }, "ci", [](std::uint64_t v) { return v == 2; }},
        {"left arrow held: slower", [&] { type(SDLK_LEFT); }, "ci", [](std::uint64_t v) { return v == 1; }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        EXPECT_TRUE(steps_until([&] { return c.seen(var(c.symbol)); }, qarn::seconds(2)))
            << c.symbol << " = " << var(c.symbol);
        steps_for(ms(300));  // released, and past the debounce delays
    }
}

// Where the mouse touches the panel: the window's pixel over the panel's point, at the scale.
TEST_F(WindowTest, TheTouchLandsOnThePanelPointUnderTheMouse) {
    boot_to_main_screen();
    open();
    const auto p = window->panel_rect();
    const int s = static_cast<int>(window->scale());
    auto *tp = board.device<vb::TouchPanel>();
    push_mouse(SDL_MOUSEBUTTONDOWN, p.x + 100 * s + 1, p.y + 50 * s + 1);
    window->step();
    EXPECT_TRUE(tp->touched());
    EXPECT_EQ(tp->x(), 100u);
    EXPECT_EQ(tp->y(), 50u);
    // Dragged off the panel, the finger stays at its edge; let go, it lifts.
    SDL_WarpMouseInWindow(SDL_GetWindowFromID(window->id()), p.x + p.w + 40, p.y - 10);
    for (int i = 0; i < 3; ++i) window->step();
    EXPECT_EQ(tp->x(), 319u);
    EXPECT_EQ(tp->y(), 0u);
    // Let go: it lifts (once it has been down MIN_HOLD: a touch the firmware can see).
    push_mouse(SDL_MOUSEBUTTONUP, 0, 0);
    EXPECT_TRUE(steps_until([&] { return !tp->touched(); }, vb::Window::MIN_HOLD));
}

// The window's panel area, pixel for pixel, against the board's own screenshot of that moment;
// the console below it. With SDL's software renderer (the tests' own) and with the one SDL
// picks by itself, as a user's window has it.
TEST_F(WindowTest, ThePanelAndTheConsoleShowWhatTheBoardShows) {
    boot_to_main_screen();
    for (const char *renderer : {"software", ""}) {
        SCOPED_TRACE(*renderer ? renderer : "SDL's choice");
        if (*renderer) ::setenv("SDL_RENDER_DRIVER", renderer, 1);
        else ::unsetenv("SDL_RENDER_DRIVER");
        open();
        steps_for(ms(100));
        const fs::path shot = dir / "board.png";
        std::string error;
        ASSERT_TRUE(vb::save_panel(board, shot.string(), error)) << error;
        const auto r = window->panel_rect();
        const std::vector<std::uint8_t> rgb = window->grab(r);
        ASSERT_EQ(rgb.size(), static_cast<std::size_t>(r.w) * r.h * 3);
        const auto expected = wallpaper_test::read_png(shot.string());
        ASSERT_EQ(expected.width, 320);
        ASSERT_EQ(expected.height, 240);
        const int s = static_cast<int>(window->scale());
        std::size_t wrong = 0, grey_levels = 0;
        bool seen[256] = {};
        for (int y = 0; y < r.h; ++y)
            for (int x = 0; x < r.w; ++x) {
                const std::uint8_t *px = &rgb[(static_cast<std::size_t>(y) * r.w + x) * 3];
                const std::uint8_t want = expected.at(x / s, y / s);
                if (px[0] != want || px[1] != want || px[2] != want) ++wrong;
                if (!seen[want]) seen[want] = true, ++grey_levels;
            }
        EXPECT_EQ(wrong, 0u) << "window pixels that differ from the board's screenshot";
        EXPECT_GE(grey_levels, 2u) << "the main screen shows more than one grey level";

        // And the console's lines, as the firmware printed them.
        bool banner = false;
        for (const auto &line : window->console_lines()) banner |= line.find("Qarn Firmware") != std::string::npos;
        EXPECT_TRUE(banner);
        window.reset();
    }
}

// Pause stops the virtual clock and resume goes on; the screenshot key writes the panel.
TEST_F(WindowTest, PauseResumeAndScreenshotControls) {
    boot_to_main_screen();
    open();
    click(window->control_rect(vb::Window::Control::Pause), 0);
    window->step();
    ASSERT_TRUE(window->paused());
    const vtime at = board.now();
    for (int i = 0; i < 5; ++i) window->step();
    EXPECT_EQ(board.now(), at);
    type(SDLK_SPACE, 0);
    window->step();  // seen after this pass's slice
    EXPECT_FALSE(window->paused());
    window->step();
    EXPECT_GT(board.now(), at);

    type(SDLK_s, 0);
    window->step();
    const fs::path written = dir / "files" / "qarn-001.png";
    ASSERT_TRUE(fs::exists(written)) << window->message();
    EXPECT_EQ(window->message(), "panel written to " + written.string());
    const auto shot = wallpaper_test::read_png(written.string());
    EXPECT_EQ(shot.width, 320);
    EXPECT_EQ(shot.height, 240);
}

// The save slots: F5 saves the whole board to slot 1, F7 chooses slot 2 (empty: F9 loads nothing),
// F6 comes back to slot 1 and F9 loads it: the board stands as it was saved, its time included.
TEST_F(WindowTest, SaveSlotsKeepTheBoardAndLoadItBack) {
    boot_to_main_screen();
    open();
    window->step();
    type(SDLK_F5, 0);
    window->step();
    const fs::path slot1 = dir / "files" / "qarn-slot1.qst";
    vtime saved = 0;
    std::string error;
    ASSERT_TRUE(vb::state_file_time(slot1.string(), saved, error)) << window->message() << error;
    EXPECT_EQ(window->message(), "saved to " + slot1.string() + ": slot 1 of 4 (1: " + vb::seconds_text(saved, 3) +
                                     ", 2: empty, 3: empty, 4: empty)");
    type(SDLK_b);  // the next screen
    steps_for(ms(300));
    ASSERT_EQ(var("pantalla"), 1u);

    type(SDLK_F7, 0);
    window->step();
    type(SDLK_F9, 0);
    window->step();
    EXPECT_EQ(window->message().rfind("nothing saved in slot 2 of 4", 0), 0u) << window->message();
    EXPECT_GT(board.now(), saved);
    type(SDLK_F6, 0);
    window->step();
    type(SDLK_F9, 0);
    window->step();
    EXPECT_EQ(window->message().rfind("loaded slot 1 of 4", 0), 0u) << window->message();
    EXPECT_EQ(board.now(), saved);
    EXPECT_EQ(var("pantalla"), 0u);
    const std::string file = qarn::slurp(slot1);
    EXPECT_TRUE(vb::state_file_bytes(board) == std::vector<std::uint8_t>(file.begin(), file.end()));
}

// The pointer moving over the panel and the controls without a button down touches nothing: the
// board through the window, slice by slice, prints and shows what it does on its own (the
// calibration waits for its first touch).
TEST_F(WindowTest, HoveringLeavesTheRunAsItIsHeadless) {
    vb::Board alone;
    for (vb::Board *b : {&board, &alone}) {
        b->load(qarn::firmware_image(), vb::Boot::Reset);
        ASSERT_TRUE(vb::place_wallpapers(*b, qarn::wallpaper_dir(), {}).ok);
    }
    const vtime until = ms(1500);
    alone.core().run_until(until);
    open();
    SDL_Window *w = SDL_GetWindowFromID(window->id());
    const auto p = window->panel_rect();
    for (int i = 0; board.now() < until; ++i) {
        if (i % 4 == 0) SDL_WarpMouseInWindow(w, p.x + (i * 37) % (p.w + 300), p.y + (i * 23) % p.h);
        window->step();
    }
    EXPECT_FALSE(board.device<vb::TouchPanel>()->touched());
    EXPECT_EQ(board.console(), alone.console());
    EXPECT_EQ(board.device<vb::Lcd>()->panel(), alone.device<vb::Lcd>()->panel());
}

// In real time the virtual clock never runs ahead of the wall clock.
TEST_F(WindowTest, RealTimeRunsNoFasterThanTheWallClock) {
    board.load(qarn::firmware_image(), vb::Boot::Reset);
    vb::WindowOptions opt;
    opt.scale = 1;
    const auto start = std::chrono::steady_clock::now();
    window = std::make_unique<vb::Window>(board, opt);
    while (board.now() < ms(150)) window->step();
    const auto wall = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(wall).count(), 150);
}

// The vboard program in the window: a scenario given with --script plays there and its outcome is
// the exit status and the --junit report; the demo ride played there is reported with --json.
TEST_F(WindowTest, TheProgramPlaysAScenarioInTheWindow) {
    const fs::path err = dir / "stderr.txt";
    const fs::path junit = dir / "window.xml", json = dir / "demo.json";
    const std::string scenario = (dir / "records.yaml").string();  // from the main screen to the records
    std::ofstream(scenario) << "- load-state: " << qarn::main_screen_state(vb::Boot::Reset)
                            << "\n- key: B\n- wait-symbol: {name: pantalla, equals: 1, timeout: 1s}\n";
    const std::string cmd = "'" + qarn::vboard_path() + "' --window --fast --close-at-end --script '" + scenario + "' --junit '" +
                            junit.string() + "' '" + qarn::elf_path() + "' >/dev/null 2>'" + err.string() + "'";
    const int rc = std::system(cmd.c_str());
    const std::string text = qarn::slurp(err);
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << text;
    EXPECT_NE(text.find(" steps done at "), std::string::npos) << text;
    EXPECT_NE(qarn::slurp(junit).find("tests=\"1\" failures=\"0\" errors=\"0\""), std::string::npos) << qarn::slurp(junit);

    // The demo ride played in the window as it opens is reported as well.
    const std::string demo = "'" + qarn::vboard_path() + "' --window --fast --until 25 --demo '" + scenario +
                             "' --json '" + json.string() + "' '" + qarn::elf_path() + "' >/dev/null 2>'" +
                             err.string() + "'";
    const int demo_rc = std::system(demo.c_str());
    EXPECT_TRUE(WIFEXITED(demo_rc) && WEXITSTATUS(demo_rc) == 0) << qarn::slurp(err);
    EXPECT_NE(qarn::slurp(json).find("\"outcome\": \"passed\""), std::string::npos) << qarn::slurp(json);
}

// The files of a run in the window go to one folder, --out DIR (default out), and not to the
// folder the program was started in: a scenario's relative screenshot among them.
TEST_F(WindowTest, TheProgramWritesItsFilesIntoTheOutFolder) {
    const std::string sc = (dir / "shot.yaml").string();
    std::ofstream(sc) << "- wait: 100ms\n- screenshot: shot.png\n";
    for (const char *out : {"", "--out elsewhere"}) {
        SCOPED_TRACE(out);
        const std::string cmd = "cd '" + dir.string() + "' && '" + qarn::vboard_path() + "' --window --fast --close-at-end --script '" + sc +
                                "' " + out + " '" + qarn::elf_path() + "' >/dev/null 2>stderr.txt";
        const int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << qarn::slurp(dir / "stderr.txt");
        EXPECT_TRUE(fs::exists(dir / (*out ? "elsewhere" : "out") / "shot.png"));
        EXPECT_FALSE(fs::exists(dir / "shot.png"));
    }
}

// At the end of a scenario the window stays open on the screen it ended at, the failing step,
// what was expected and what was seen in place of the console, the board standing, until closed.
TEST_F(WindowTest, TheWindowStaysOpenOnAFailedScenarioUntilClosed) {
    board.load(qarn::firmware_image(), vb::Boot::Reset);
    open();
    const auto sc = vb::scenario::parse_text("- wait: 200ms\n- expect: {led: right, lit: true}\n", "leds.yaml");
    const vb::scenario::Result r = window->play(sc);
    ASSERT_FALSE(r.ok);
    const vtime ended = board.now();
    std::thread hand([] {  // the hand that closes the window, a while after
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        SDL_Event e{};
        e.type = SDL_QUIT;
        SDL_PushEvent(&e);
    });
    const auto wall = std::chrono::steady_clock::now();
    window->hold(r);
    hand.join();
    EXPECT_GE(std::chrono::steady_clock::now() - wall, std::chrono::milliseconds(130)) << "open until closed";
    EXPECT_EQ(board.now(), ended) << "the board stands where the scenario ended";
    ASSERT_GE(window->outcome_lines().size(), 3u);
    EXPECT_NE(window->outcome_lines()[0].find("leds.yaml:2: step failed: expect: {led: right, lit: true}"), std::string::npos);
    EXPECT_NE(window->outcome_lines()[1].find("expected: the right LED lit"), std::string::npos);
    EXPECT_EQ(window->message().rfind("the scenario failed: ", 0), 0u) << window->message();
    // Drawn in the alert colour where the console was.
    const auto pixels = window->grab(window->console_rect());
    bool red = false;
    for (std::size_t i = 0; i + 2 < pixels.size(); i += 3) red = red || (pixels[i] == 0xff && pixels[i + 1] == 0x6b && pixels[i + 2] == 0x5e);
    EXPECT_TRUE(red);
}

// A scenario played in the window runs exactly as it runs headless: same end, same instructions.
// From the main screen: keys alone and in a run, a touch, and the waits for the panel, for a
// variable and for time.
TEST_F(WindowTest, AScenarioInTheWindowRunsAsHeadless) {
    const auto sc = vb::scenario::parse_text(R"(
- key: B
- wait-symbol: {name: pantalla, equals: 1, timeout: 1s}
- key: D
- wait-pixel: {x: 12, y: 120, grey: 15, timeout: 2s}
- wait: 300ms
- key: {key: 3, times: 2, gap: 30ms}
- key: F
- key: F
- wait-pixel: {x: 172, y: 100, grey: 15, timeout: 2s}
- touch: {x: 160, y: 120}
- wait: 300ms
- expect: {symbol: pantalla, equals: 1}
)", "records.yaml");
    vb::Board alone;
    for (vb::Board *b : {&board, &alone}) {
        b->load(qarn::firmware_image(), vb::Boot::Reset);
        std::string error;
        ASSERT_TRUE(vb::load_state_file(*b, qarn::main_screen_state(vb::Boot::Reset), error)) << error;
    }
    const auto headless = vb::scenario::run(alone, sc);
    ASSERT_TRUE(headless.ok) << headless.message;
    open();
    const auto windowed = window->play(sc);
    ASSERT_TRUE(windowed.ok) << windowed.message;
    EXPECT_EQ(windowed.end, headless.end);
    EXPECT_EQ(board.core().instructions(), alone.core().instructions());
    EXPECT_EQ(board.console(), alone.console());
}

// The LEDs and the 8-segment display as the board drives them: port B pins 9 and 10 (lit at 0)
// and the latch, here written from the host as the fatal-error loop writes them.
TEST_F(WindowTest, TheLedsAndTheDigitShowThePinsAndTheLatch) {
    board.load(qarn::firmware_image(), vb::Boot::Loader);
    open();
    board.core().bus_write(chip::PORTS + vb::Ports::PCONB, 0x14f);  // pins 9 and 10 outputs
    auto red = [&](const vb::Window::Rect &r) {
        const auto px = window->grab({r.cx(), r.cy(), 1, 1});
        return px.empty() ? -1 : int(px[0]);
    };
    struct Case {
        std::uint32_t pdatb;
        std::uint8_t latch;
    } cases[] = {{0x000, 0x70}, {0x600, 0xff}, {0x200, 0x00}, {0x400, 0x7f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "PDATB " << vb::hex(c.pdatb) << ", latch " << vb::hex(c.latch));
        board.core().bus_write(chip::PORTS + vb::Ports::PDATB, c.pdatb);
        board.core().bus_write(vb::Board::SEGS_BASE, c.latch, 1);
        for (bool right : {false, true}) {
            const bool lit = !(c.pdatb >> (right ? 10 : 9) & 1);
            EXPECT_EQ(red(window->led_rect(right)) > 200, lit) << (right ? "right" : "left") << " LED";
        }
        for (unsigned s = vb::SEG_A; s <= vb::SEG_DP; ++s) {
            const bool lit = !(c.latch >> vb::segment_bit(static_cast<vb::SegmentBar>(s)) & 1);
            EXPECT_EQ(red(window->segment_rect(static_cast<vb::SegmentBar>(s))) > 200, lit) << "segment " << s;
        }
    }
}

// The demo control resets the board and plays the scenario file in the window; a missing file is
// said in the window's message and changes nothing.
TEST_F(WindowTest, TheDemoControlPlaysTheScenarioFromReset) {
    board.load(qarn::firmware_image(), vb::Boot::Reset);
    ASSERT_TRUE(vb::place_wallpapers(board, qarn::wallpaper_dir(), {}).ok);
    vb::WindowOptions opt;
    opt.demo = dir / "absent.yaml";
    open(opt);
    steps_for(ms(50));
    click(window->control_rect(vb::Window::Control::Demo), 0);
    window->step();
    EXPECT_NE(window->message().find("absent.yaml"), std::string::npos) << window->message();
    EXPECT_EQ(board.core().resets(), 0u);

    window.reset();
    opt.demo = qarn::tests_dir() + "/scenarios/reach_main_screen.yaml";
    open(opt);
    type(SDLK_r, 0);
    window->step();  // plays it to its end, inside this pass
    EXPECT_EQ(board.core().resets(), 1u);
    EXPECT_EQ(window->message(), "the demo ride is over");
    EXPECT_EQ(var("longitud"), 128u);
    EXPECT_FALSE(window->playing());
}

// A click with no hold, as automation tools send it, is held MIN_HOLD: the firmware sees it
// through its 30 ms debounce.
TEST_F(WindowTest, AClickWithNoHoldRegistersOnTheKeypad) {
    boot_to_main_screen();
    open();
    struct Case {
        const char *what;
        std::function<void()> act;
        std::uint64_t pantalla;
    } cases[] = {
        {"mouse on key B, no hold", [&] { click(window->key_rect(0xb), 0); }, 1},
        {"keyboard a, no hold", [&] { type(SDLK_a, 0); }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.act();
        window->step();
        EXPECT_TRUE(board.device<vb::Keypad>()->is_down(c.what[0] == 'm' ? 0xb : 0xa)) << "still held after the click";
        EXPECT_TRUE(steps_until([&] { return var("pantalla") == c.pantalla; }, qarn::seconds(1))) << var("pantalla");
        steps_for(ms(300));
    }
}

// Speed: + and - step through real time, x2, x4 and as fast as it goes (the control too); N
// while paused runs one slice of 10 ms; ? and H show and hide the key legend over the panel.
TEST_F(WindowTest, SpeedSingleStepAndTheKeyLegend) {
    boot_to_main_screen();
    vb::WindowOptions opt;
    opt.scale = 2;
    opt.idle_wait = IDLE_WAIT;
    window = std::make_unique<vb::Window>(board, opt);
    EXPECT_EQ(window->speed(), 1u);
    const unsigned expected[] = {2, 4, 0, 0};
    for (unsigned want : expected) {
        type(SDLK_PLUS, 0);
        window->step();
        EXPECT_EQ(window->speed(), want);
    }
    type(SDLK_MINUS, 0);
    window->step();
    EXPECT_EQ(window->speed(), 4u);
    click(window->control_rect(vb::Window::Control::Speed), 0);  // the control: on to "max", then back
    window->step();
    EXPECT_EQ(window->speed(), 0u);
    click(window->control_rect(vb::Window::Control::Speed), 0);
    window->step();
    EXPECT_EQ(window->speed(), 1u);
    // x2 against the wall clock: 200 ms of virtual time take at least 100 ms.
    type(SDLK_PLUS, 0);
    window->step();
    ASSERT_EQ(window->speed(), 2u);
    const auto wall = std::chrono::steady_clock::now();
    steps_for(ms(200));
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - wall).count(), 97);

    // One slice at a time while paused.
    type(SDLK_SPACE, 0);
    window->step();
    ASSERT_TRUE(window->paused());
    const vtime at = board.now();
    window->step();
    EXPECT_EQ(board.now(), at);
    type(SDLK_n, 0);
    window->step();  // seen after this pass's slice
    window->step();
    const vtime stepped = board.now();  // (the board stops at the first instruction past the slice)
    EXPECT_GE(stepped, at + vb::Window::SLICE);
    EXPECT_LT(stepped, at + vb::Window::SLICE + vb::us(10));
    window->step();
    EXPECT_EQ(board.now(), stepped) << "and paused again";
    // Quick presses are not merged into one: three in one pass run three slices.
    for (int i = 0; i < 3; ++i) {
        push_key(SDL_KEYDOWN, SDLK_n);
        push_key(SDL_KEYUP, SDLK_n);
    }
    for (int i = 0; i < 6; ++i) window->step();
    EXPECT_GE(board.now(), stepped + 3 * vb::Window::SLICE);
    EXPECT_LT(board.now(), stepped + 3 * vb::Window::SLICE + vb::us(30));

    // The legend: over the panel, which shows the board's picture otherwise.
    const auto p = window->panel_rect();
    const vb::Window::Rect probe{p.x + 20, p.y + 20, p.w / 2, 60};
    const auto before = window->grab(probe);
    push_key(SDL_KEYDOWN, SDLK_QUESTION);
    window->step();
    EXPECT_TRUE(window->legend_shown());
    EXPECT_NE(window->grab(probe), before);
    type(SDLK_h, 0);
    window->step();
    EXPECT_FALSE(window->legend_shown());
    EXPECT_EQ(window->grab(probe), before);
}

// --scale larger than the screen (Xvfb's 1280x1024) comes down to one that fits, and says so.
TEST_F(WindowTest, AScaleLargerThanTheScreenComesDownToOneThatFits) {
    board.load(qarn::firmware_image(), vb::Boot::Reset);
    vb::WindowOptions opt;
    opt.scale = 4;
    window = std::make_unique<vb::Window>(board, opt);
    EXPECT_LT(window->scale(), 4u);
    EXPECT_GE(window->scale(), 1u);
    EXPECT_EQ(window->notice(), "--scale 4 does not fit the screen (1280x1024): the window uses --scale " +
                                    std::to_string(window->scale()));
    int w = 0, h = 0;
    SDL_GetWindowSize(SDL_GetWindowFromID(window->id()), &w, &h);
    EXPECT_LE(w, 1280);
    EXPECT_LE(h, 1024);
    window.reset();
    opt.scale = 1;
    window = std::make_unique<vb::Window>(board, opt);
    EXPECT_EQ(window->scale(), 1u);
    EXPECT_EQ(window->notice(), "");
}

// A session in the window, recorded: its scenario, replayed headless from the same start, ends
// on the same screen with the same variables, console and instructions.
TEST_F(WindowTest, ARecordedSessionReplaysToTheSameRun) {
    boot_to_main_screen();
    vb::WindowOptions opt;
    opt.record = true;
    open(opt);
    const vtime start = board.now();
    steps_for(ms(200));
    click(window->key_rect(0xb), 0);                 // records screen, a click with no hold
    steps_for(ms(400));
    type(SDLK_a, ms(250));                           // back to the main screen
    steps_for(ms(300));
    push_key(SDL_KEYDOWN, SDLK_RIGHT);               // the right button held 1.2 s: the wheel speeds up
    steps_for(ms(1200));
    push_key(SDL_KEYDOWN, SDLK_1);                   // a key pressed while the button is held
    steps_for(ms(150));
    push_key(SDL_KEYUP, SDLK_RIGHT);
    steps_for(ms(100));
    push_key(SDL_KEYUP, SDLK_1);
    steps_for(ms(500));
    click(window->panel_rect(), ms(200));            // a touch
    steps_for(ms(300));
    const auto p = window->panel_rect();             // a drag across the panel
    push_mouse(SDL_MOUSEBUTTONDOWN, p.x + 40, p.y + 40);
    steps_for(ms(100));
    SDL_WarpMouseInWindow(SDL_GetWindowFromID(window->id()), p.x + 200, p.y + 100);
    steps_for(ms(100));
    push_mouse(SDL_MOUSEBUTTONUP, p.x + 200, p.y + 100);
    click(window->button_rect(false), ms(300));      // the left button
    steps_for(ms(2000));
    const std::string yaml = window->recording();
    window.reset();
    SCOPED_TRACE(yaml);
    // Times as the board reached them: at the first instruction past each slice's end.
    auto has = [&](const char *re) { return std::regex_search(yaml, std::regex(re)); };
    EXPECT_TRUE(has(R"(- key: \{key: B, hold: (100ms|0\.1000\d+ s), gap: )")) << "the click held MIN_HOLD";
    EXPECT_TRUE(has(R"(- key: \{key: A, hold: (250ms|0\.2500\d+ s), gap: )"));
    EXPECT_NE(yaml.find("- button-down: right\n"), std::string::npos);
    EXPECT_NE(yaml.find("- press: 1\n"), std::string::npos);
    EXPECT_NE(yaml.find("- touch-down: {x: "), std::string::npos);
    EXPECT_TRUE(has(R"(- button: \{side: left, hold: (300ms|0\.3000\d+ s), gap: )"));
    EXPECT_GT(var("distancia"), 0u) << "the wheel turned";

    vb::Board replay;
    replay.load(qarn::firmware_image(), vb::Boot::Reset);
    std::string error;
    ASSERT_TRUE(vb::load_state_file(replay, qarn::main_screen_state(vb::Boot::Reset), error)) << error;
    ASSERT_EQ(replay.now(), start);
    expect_replay_of(yaml, replay);
}

// A demo ride stopped partway, then a key: the recording replays to the same board, not to the
// whole ride and the key after it; the stop is not a failed step.
TEST_F(WindowTest, ARecordingAfterStoppingTheDemoReplaysWhatWasDone) {
    board.load(qarn::firmware_image(), vb::Boot::Reset);
    ASSERT_TRUE(vb::place_wallpapers(board, qarn::wallpaper_dir(), {}).ok);
    // The ride: its start (the main screen, as a saved board) included, then a long wait.
    const std::string start = (dir / "start.yaml").string(), ride = (dir / "ride.yaml").string();
    std::ofstream(start) << "- load-state: " << qarn::main_screen_state(vb::Boot::Reset) << "\n";
    std::ofstream(ride) << "- include: " << start << "\n- wait: 60s\n- key: B\n";
    vb::WindowOptions opt;
    opt.record = true;
    opt.demo = ride;
    // (looked at by the window every slice: R again once the ride is a second into its long wait)
    vtime waiting_from = 0;
    bool pressed = false;
    opt.interrupted = [&] {
        if (!waiting_from && var("pantalla") == 0 && var("longitud") == 128) waiting_from = board.now();
        if (waiting_from && !pressed && board.now() > waiting_from + qarn::seconds(1)) {
            push_key(SDL_KEYDOWN, SDLK_r);
            pressed = true;
        }
        return false;
    };
    open(opt);
    type(SDLK_r, 0);
    window->step();  // plays the ride inside this pass, until stopped
    ASSERT_TRUE(pressed);
    ASSERT_FALSE(window->playing());
    EXPECT_EQ(window->message().rfind("demo ride stopped at ", 0), 0u) << window->message();
    EXPECT_EQ(window->message().find("step failed"), std::string::npos) << window->message();
    ASSERT_LT(board.now(), qarn::seconds(60)) << "stopped during the wait";
    type(SDLK_b, ms(200));  // the records screen
    steps_for(ms(500));
    ASSERT_EQ(var("pantalla"), 1u);
    const std::string yaml = window->recording();
    window.reset();
    SCOPED_TRACE(yaml);
    EXPECT_EQ(yaml.find("- include:"), std::string::npos);
    EXPECT_NE(yaml.find("- load-state: \"" + (dir / "files" / "qarn-demo-stopped.qst").string() + "\""), std::string::npos);
    vb::Board replay;
    replay.load(qarn::firmware_image(), vb::Boot::Reset);
    expect_replay_of(yaml, replay);
}

// Debugging with the board in view: Debian's gdb-multiarch holds the board at a breakpoint that
// a click in the window reaches; while it holds it the window takes inputs and virtual time
// stands still; `monitor reset` shows in GDB's registers (tools/vboard.gdb); closing the window
// ends the program for GDB.
TEST_F(WindowTest, GdbHoldsTheBoardWhileTheWindowStaysLive) {
    const std::string gdb = qarn::gdbtest::find_program("gdb-multiarch");
    if (gdb.empty()) GTEST_SKIP() << "gdb-multiarch is not installed (tools/install-deps.sh installs it)";
    boot_to_main_screen();
    vb::GdbStub stub(board);
    open_under(stub);
    if (HasFatalFailure()) return;

    const fs::path out = dir / "gdb.txt";
    qarn::gdbtest::Child session(
        gdb,
        {"-batch", "-nx", "-x", std::string(QARN_SOURCE_DIR) + "/tools/vboard.gdb", "-ex", "set confirm off", "-ex",
         "target remote :" + std::to_string(stub.port()), "-ex", "break cambio_pantalla", "-ex", "continue", "-ex",
         "print pantalla", "-ex", "monitor time", "-ex", "shell sleep 0.4", "-ex", "monitor time", "-ex", "monitor reset",
         "-ex", "print $pc", "-ex", "delete", "-ex", "continue", qarn::elf_path()},
        out.string());

    // The hand at the window, on its own thread: key B once GDB lets the board run; key 1 while
    // GDB holds it; the window closed once it runs again.
    const auto key_b = window->key_rect(0xb);
    const std::uint32_t id = window->id();
    bool held_while_halted = false, sequence_done = false;
    auto wait_for = [](const std::function<bool()> &cond) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!cond() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return cond();
    };
    auto push = [&](Uint32 type, int x, int y, SDL_Keycode sym) {
        SDL_Event e{};
        e.type = type;
        if (type == SDL_KEYDOWN || type == SDL_KEYUP) {
            e.key.windowID = id;
            e.key.keysym.sym = sym;
        } else if (type != SDL_QUIT) {
            e.button.windowID = id;
            e.button.button = SDL_BUTTON_LEFT;
            e.button.x = x;
            e.button.y = y;
        }
        SDL_PushEvent(&e);
    };
    std::thread hand([&] {
        if (!wait_for([&] { return stub.connected() && !stub.stopped(); })) return;
        push(SDL_MOUSEBUTTONDOWN, key_b.cx(), key_b.cy(), 0);
        push(SDL_MOUSEBUTTONUP, key_b.cx(), key_b.cy(), 0);
        if (!wait_for([&] { return stub.stopped(); })) return;
        push(SDL_KEYDOWN, 0, 0, SDLK_1);
        wait_for([&] { return board.device<vb::Keypad>()->is_down(1) || !stub.stopped(); });
        held_while_halted = stub.stopped() && board.device<vb::Keypad>()->is_down(1);
        push(SDL_KEYUP, 0, 0, SDLK_1);
        if (!wait_for([&] { return !stub.stopped(); })) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        sequence_done = true;
        push(SDL_QUIT, 0, 0, 0);
    });
    const vb::Window::End end = window->run();
    hand.join();
    window.reset();  // it holds on to the stub, which goes with this test's scope
    const auto status = session.wait(60);
    const std::string said = qarn::slurp(out) + session.text();  // (monitor replies go to standard error)
    SCOPED_TRACE("gdb said:\n" + said);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(sequence_done);
    EXPECT_EQ(end, vb::Window::End::Closed);
    EXPECT_NE(said.find("Breakpoint 1, (anonymous namespace)::cambio_pantalla ()"), std::string::npos) << "the click in the window reached it";
    EXPECT_NE(said.find("$1 = 1 '\\001'"), std::string::npos) << "pantalla: the records screen";
    EXPECT_TRUE(held_while_halted) << "the window's key reached the keypad while GDB held the board";
    std::smatch m;
    const std::regex times(R"(virtual time (\S+) s, (\d+) instructions\n[^]*virtual time (\S+) s, (\d+) instructions)");
    ASSERT_TRUE(std::regex_search(said, m, times));
    EXPECT_EQ(m[1], m[3]) << "virtual time stood still while halted";
    EXPECT_EQ(m[2], m[4]);
    EXPECT_TRUE(std::regex_search(said, std::regex(R"(\$2 = .*0x0\b)"))) << "the pc after monitor reset";
    EXPECT_NE(said.find("exited normally"), std::string::npos) << "closing the window ends the program";
}

// A detach lets the board run freely, and the message line says so instead of "GDB connected".
TEST_F(WindowTest, TheMessageLineFollowsGdbComingAndGoing) {
    boot_to_main_screen();
    vb::GdbStub stub(board);
    open_under(stub);
    if (HasFatalFailure()) return;
    qarn::gdbtest::RspClient gdb(stub.port());
    std::thread client([&] {  // GDB, once the window holds the board for it: detaches
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!stub.stopped() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        gdb.send("D");
    });
    const vtime from = board.now();
    steps_for(ms(50));
    client.join();
    EXPECT_GT(board.now(), from) << "the board runs on after the detach";
    EXPECT_EQ(window->message().rfind("GDB detached: the board runs freely", 0), 0u) << window->message();
    window.reset();
}

}  // namespace

// The fatal-error loop alternates 0x70 and 0xff on the latch: an "E" (a, d, e, f, g) and nothing.
TEST(WindowSegments, TheFatalLoopShowsAnE) {
    using enum vb::SegmentBar;
    struct Case {
        std::uint8_t latch;
        bool lit[8];  // a b c d e f g point
    };
    const Case cases[] = {
        {0x70, {true, false, false, true, true, true, true, false}},
        {0xff, {false, false, false, false, false, false, false, false}},
        {0x00, {true, true, true, true, true, true, true, true}},
    };
    for (const Case &c : cases)
        for (unsigned s = SEG_A; s <= SEG_DP; ++s)
            EXPECT_EQ(vb::segment_lit(c.latch, static_cast<vb::SegmentBar>(s)), c.lit[s])
                << "latch " << vb::hex(c.latch) << " segment " << s;
}

// The window's choices on the command line: a clear line and status 1 when they cannot be had.
TEST(WindowCommandLine, ChoicesThatCannotBeHad) {
    struct Case {
        const char *args;
        const char *says;
    } cases[] = {
        {"--window", "--window: no display: neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"--window --headless", "--window and --headless exclude each other"},
        {"--scale 5", "--scale 5: expected 1, 2, 3 or 4"},
        {"--demo ''", "--demo needs a file name"},
        {"--record-scenario /tmp/qarn-session.yaml", "--record-scenario /tmp/qarn-session.yaml: records the window's inputs, and this run has no window"},
        {"--record-scenario session.txt", "--record-scenario session.txt: writes a scenario, so the file's name must end in *.yaml or *.yml"},
    };
    const fs::path err = fs::temp_directory_path() / ("qarn-window-cli-" + std::to_string(::getpid()) + ".txt");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY '" + qarn::vboard_path() + "' " + c.args + " '" +
                                qarn::elf_path() + "' >/dev/null 2>'" + err.string() + "'";
        const int rc = std::system(cmd.c_str());
        std::ifstream in(err);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    fs::remove(err);
}

// A DISPLAY with no X server behind it: SDL starts only its offscreen driver (forced here, as
// it is what SDL falls back to), which shows nothing. --window says so; an open-ended demo runs
// headless and ends instead of playing into a window nobody sees.
TEST(WindowCommandLine, ADisplayWithNothingBehindItIsNoDisplay) {
    qarn::Scratch s;
    const std::string ride = s.file("short.yaml", "- wait: 50ms\n");
    struct Case {
        const char *args;
        int status;
        const char *says;
    } cases[] = {
        {"--window", 1, "--window: no display: nothing answers at DISPLAY=:99 (SDL could start only its offscreen video driver"},
        {"--demo RIDE --out OUT", 0, "vboard: no display: nothing answers at DISPLAY=:99"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        args = std::regex_replace(args, std::regex("RIDE"), ride);
        args = std::regex_replace(args, std::regex("OUT"), (s.dir / "out").string());
        const fs::path err = s.dir / "stderr";
        const std::string cmd = "env -u WAYLAND_DISPLAY DISPLAY=:99 SDL_VIDEODRIVER=offscreen timeout 60 '" +
                                qarn::vboard_path() + "' " + args + " '" + qarn::elf_path() + "' >/dev/null 2>'" +
                                err.string() + "'";
        const int rc = std::system(cmd.c_str());
        const std::string text = qarn::slurp(err);
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == c.status) << text;
        EXPECT_NE(text.find(c.says), std::string::npos) << text;
    }
    EXPECT_TRUE(fs::exists(s.dir / "out" / "summary.json")) << "the headless demo wrote its files";
}
