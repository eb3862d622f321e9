// Value-change dumps: the header a waveform viewer needs, every declared signal with its initial
// value, and the changes of the LEDs (driven by the firmware's own LED routine), the input
// lines, an interrupt source's request and service, and the 8-segment latch, at their times; and
// the same file as Debian's sigrok-cli reads it.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <cmath>
#include <map>
#include <set>
#include <sstream>
#include <iterator>

#include "app/record/vcd.h"
#include "devices/intc.h"
#include "devices/keypad.h"
#include "devices/pushbuttons.h"
#include "devices/pwm_timers.h"
#include "devices/segs.h"
#include "devices/uart.h"
#include "harness.h"

namespace qarn {
namespace {

namespace fs = std::filesystem;

// What a viewer reads from the file: each signal's width and its values over time (ns).
struct Dump {
    std::string timescale;
    std::map<std::string, unsigned> width;                                      // "board.led_left"
    std::map<std::string, std::vector<std::pair<std::uint64_t, std::string>>> changes;
    std::set<std::string> dumped;  // signals with a value in $dumpvars
    bool times_ordered = true;
    std::uint64_t end = 0;

    std::string at(const std::string &sig, std::uint64_t t) const {
        std::string v = "?";
        for (const auto &[when, val] : changes.at(sig))
            if (when <= t) v = val;
        return v;
    }
};

Dump parse(const std::string &path) {
    std::ifstream in(path);
    Dump d;
    std::map<std::string, std::vector<std::string>> by_code;  // a code may have several names
    std::vector<std::string> scopes;
    std::string tok;
    std::uint64_t now = 0;
    bool in_dumpvars = false, defs_done = false;
    auto record = [&](const std::string &code, const std::string &val) {
        for (const std::string &sig : by_code.at(code)) {
            d.changes[sig].push_back({now, val});
            if (in_dumpvars) d.dumped.insert(sig);
        }
    };
    while (in >> tok) {
        if (!defs_done) {
            if (tok == "$timescale") {
                std::string a;
                while (in >> a && a != "$end") d.timescale += (d.timescale.empty() ? "" : " ") + a;
            } else if (tok == "$scope") {
                std::string kind, name, end;
                in >> kind >> name >> end;
                scopes.push_back(name);
            } else if (tok == "$upscope") {
                in >> tok;
                scopes.pop_back();
            } else if (tok == "$var") {
                std::string kind, code, name, rest;
                unsigned w = 0;
                in >> kind >> w >> code >> name;
                while (in >> rest && rest != "$end") {}
                std::string full;
                for (std::size_t i = 1; i < scopes.size(); ++i) full += scopes[i] + ".";  // below the top
                full += name;
                by_code[code].push_back(full);
                d.width[full] = w;
            } else if (tok == "$enddefinitions") {
                in >> tok;
                defs_done = true;
            }
            continue;
        }
        if (tok == "$dumpvars") in_dumpvars = true;
        else if (tok == "$end") in_dumpvars = false;
        else if (tok[0] == '#') {
            std::uint64_t t = std::stoull(tok.substr(1));
            if (t < now) d.times_ordered = false;
            now = t;
            d.end = t;
        } else if (tok[0] == 'b') {
            std::string code;
            in >> code;
            record(code, tok.substr(1));
        } else {
            record(tok.substr(1), tok.substr(0, 1));
        }
    }
    return d;
}

std::string sigrok_cli() {
    for (const char *dir : {"/usr/bin/", "/usr/local/bin/"})
        if (::access((std::string(dir) + "sigrok-cli").c_str(), X_OK) == 0) return std::string(dir) + "sigrok-cli";
    return {};
}

// The dump as sigrok-cli reads it (its VCD input, one sample every `ns`), as CSV; "" without it.
std::string sigrok_csv(const std::string &vcd, std::uint64_t ns) {
    const std::string cli = sigrok_cli();
    if (cli.empty()) return {};
    const std::string out = vcd + ".csv";
    const std::string cmd = cli + " -I vcd:downsample=" + std::to_string(ns) + " -i '" + vcd + "' -O csv > '" + out +
                            "' 2>&1";
    std::system(cmd.c_str());
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    fs::remove(out);
    return text;
}

// sigrok's CSV: the channels named on a "; Channels (n/n): a, b, ..." line, then one row of 0 and
// 1 per sample. Sample number → channel → value.
std::map<std::uint64_t, std::map<std::string, std::string>> csv_samples(const std::string &csv) {
    std::map<std::uint64_t, std::map<std::string, std::string>> rows;
    std::vector<std::string> channels;
    std::istringstream in(csv);
    std::uint64_t n = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("; Channels", 0) == 0) {
            std::istringstream names(line.substr(line.find(':') + 1));
            for (std::string c; std::getline(names, c, ',');) channels.push_back(c.substr(c.find_first_not_of(' ')));
            continue;
        }
        if (line.empty() || (line[0] != '0' && line[0] != '1')) continue;
        std::istringstream cells(line);
        std::size_t i = 0;
        for (std::string v; std::getline(cells, v, ',') && i < channels.size(); ++i) rows[n][channels[i]] = v;
        ++n;
    }
    return rows;
}

std::uint64_t ns_now(Firmware &fw) { return fw.now() / vb::PS_PER_NS; }

// A program that stops the watchdog and toggles the left LED (port B pin 9, lit at 0) every
// 1000 turns of a delay loop (about 2 ms from flash at the reset wait states: 112 clocks a turn),
// with interrupts left disabled.
constexpr const char *BLINKER = R"(
    ldr r0, =0x01d30000      @ WTCON: watchdog off
    mov r1, #0
    str r1, [r0]
    ldr r0, =0x01d2000c      @ PDATB: both LEDs dark once they are outputs
    mov r1, #0x600
    str r1, [r0]
    ldr r2, =0x01d20008      @ PCONB: pins 9 and 10 outputs
    ldr r3, [r2]
    bic r3, r3, #0x600
    str r3, [r2]
loop:
    eor r1, r1, #0x200
    str r1, [r0]
    ldr r2, =1000
wait:
    subs r2, r2, #1
    bne wait
    b loop
    .ltorg
)";

// The blinker's run with an input, a latch write and an interrupt at the times in `t`, dumped
// to `path`.
void record_blinker(const std::string &path, std::map<std::string, std::uint64_t> &t) {
    Firmware fw = Firmware::from_source(BLINKER);
    vb::Board &b = fw.board();
    {
        vb::VcdRecorder vcd(b, path);
        fw.run_for(vb::ms(40));
        b.device<vb::Keypad>()->press(5);
        t["key down"] = ns_now(fw);
        fw.run_for(vb::ms(2));
        b.device<vb::Keypad>()->release(5);
        t["key up"] = ns_now(fw);
        b.device<vb::PushButtons>()->press(vb::Side::Right);
        t["button"] = ns_now(fw);
        fw.run_for(vb::ms(1));
        b.core().bus_write(vb::Board::SEGS_BASE, 0xa4, 1);
        t["segs"] = ns_now(fw);
        // A request on timer 0, taken by the core (in service), then acknowledged.
        b.core().bus_write(chip::INTC + vb::Intc::INTMSK, ~((1u << vb::SRC_TIMER0) | vb::Intc::GLOBAL) & 0x07ffffff);
        b.irq_pulse(vb::SRC_TIMER0);
        t["request"] = ns_now(fw);
        fw.run_for(vb::ms(1));
        b.intc().acknowledge_irq();
        t["taken"] = ns_now(fw);
        fw.run_for(vb::ms(1));
        b.core().bus_write(chip::INTC + vb::Intc::I_ISPC, 1u << vb::SRC_TIMER0);
        t["acknowledged"] = ns_now(fw);
        fw.run_for(vb::ms(1));
        EXPECT_EQ(vcd.finish(), "");
    }
}

// Every signal by its full name, as the recorder declares them.
std::vector<std::string> signal_names() {
    std::vector<std::string> names = {"board.led_left",     "board.led_right",     "board.keypad_line", "board.touch_line",
                                      "board.pb_left_line", "board.pb_right_line", "board.wheel",       "uart.uart0_txd",
                                      "uart.uart0_rxd",     "uart.uart1_txd",      "uart.uart1_rxd"};
    for (int n = 0; n < 5; ++n) names.push_back("timers.tout" + std::to_string(n));
    for (int bit = 0; bit < 8; ++bit) names.push_back("board.segs_" + std::to_string(bit));
    for (const char *src : {"ADC", "RTC", "UTXD1", "UTXD0", "SIO", "IIC", "URXD1", "URXD0", "TIMER5", "TIMER4",
                            "TIMER3", "TIMER2", "TIMER1", "TIMER0", "UERR01", "WDT", "BDMA1", "BDMA0", "ZDMA1",
                            "ZDMA0", "TICK", "EINT4567", "EINT3", "EINT2", "EINT1", "EINT0"}) {
        names.push_back(std::string("intc.") + src + "_pending");
        names.push_back(std::string("intc.") + src + "_in_service");
    }
    return names;
}

TEST(RecordVcd, SignalsDeclaredWithInitialValuesAndChangesAtTheirTimes) {
    const std::string path = (fs::temp_directory_path() / ("qarn-vcd-" + std::to_string(getpid()) + ".vcd")).string();
    std::map<std::string, std::uint64_t> t;
    record_blinker(path, t);
    const Dump d = parse(path);
    fs::remove(path);

    EXPECT_EQ(d.timescale, "1 ns");
    EXPECT_TRUE(d.times_ordered);
    const std::vector<std::string> names = signal_names();
    EXPECT_EQ(d.width.size(), names.size());
    for (const auto &n : names) {
        ASSERT_TRUE(d.width.count(n)) << n;
        EXPECT_EQ(d.width.at(n), 1u) << n << ": single bits, as sigrok reads them";
        EXPECT_TRUE(d.dumped.count(n)) << n << " has no initial value";
    }

    // The LED as the program drives it: dark, then lit and dark in turn, at even intervals.
    const auto &led = d.changes.at("board.led_left");
    ASSERT_GE(led.size(), 5u);
    EXPECT_EQ(led[0], (std::pair<std::uint64_t, std::string>{0, "0"}));  // an input at power-on
    for (std::size_t i = 1; i < led.size(); ++i) EXPECT_NE(led[i].second, led[i - 1].second) << i;
    const std::uint64_t period = led[3].first - led[2].first;
    EXPECT_GT(period, 1000000u);  // more than 1 ms a turn
    EXPECT_NEAR(double(led[4].first - led[3].first), double(period), 1.0);  // ns stamps of ps times
    EXPECT_EQ(d.changes.at("board.led_right").size(), 1u);  // the right one stays dark

    // Input lines at the host's times: low while held.
    EXPECT_EQ(d.at("board.keypad_line", t["key down"] - 1), "1");
    EXPECT_EQ(d.at("board.keypad_line", t["key down"]), "0");
    EXPECT_EQ(d.at("board.keypad_line", t["key up"]), "1");
    EXPECT_EQ(d.at("board.pb_right_line", t["button"]), "0");
    EXPECT_EQ(d.at("board.pb_left_line", t["button"]), "1");
    EXPECT_EQ(d.at("board.touch_line", d.end), "1");
    for (unsigned bit = 0; bit < 8; ++bit) {
        const std::string seg = "board.segs_" + std::to_string(bit);
        EXPECT_EQ(d.at(seg, t["segs"] - 1), "1") << seg;
        EXPECT_EQ(d.at(seg, t["segs"]), std::to_string((0xa4 >> bit) & 1)) << seg << " of the latch 0xa4";
    }

    // Request, service, acknowledge.
    EXPECT_EQ(d.at("intc.TIMER0_pending", t["request"] - 1), "0");
    EXPECT_EQ(d.at("intc.TIMER0_pending", t["request"]), "1");
    EXPECT_EQ(d.at("intc.TIMER0_in_service", t["request"]), "0");
    EXPECT_EQ(d.at("intc.TIMER0_in_service", t["taken"]), "1");
    EXPECT_EQ(d.at("intc.TIMER0_pending", t["acknowledged"]), "0");
    EXPECT_EQ(d.at("intc.TIMER0_in_service", t["acknowledged"]), "0");
    EXPECT_EQ(d.at("intc.TIMER1_pending", d.end), "0");
    EXPECT_GE(d.end, t["acknowledged"] + 1000000 - 1);  // the end of the run is stamped

}

// Debian's sigrok-cli (where it is installed) reads the same file to the same values as our
// reader, every signal, the latch's bits included.
TEST(RecordVcd, SigrokCliReadsTheSameValues) {
    if (sigrok_cli().empty()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    const std::string path = (fs::temp_directory_path() / ("qarn-vcd-sigrok-" + std::to_string(getpid()) + ".vcd")).string();
    std::map<std::string, std::uint64_t> t;
    record_blinker(path, t);
    const Dump d = parse(path);
    const std::string sigrok = sigrok_csv(path, 100000);  // a sample every 100 us
    fs::remove(path);
    const auto samples = csv_samples(sigrok);
    ASSERT_FALSE(samples.empty()) << "sigrok-cli read nothing:\n" << sigrok.substr(0, 2000);
    EXPECT_EQ(samples.begin()->second.size(), signal_names().size()) << "sigrok-cli sees every signal";
    for (const auto &[event, at] : t) {
        const std::uint64_t when = at + 500000;  // half a millisecond after, between two changes
        const auto row = samples.find(when / 100000);
        ASSERT_NE(row, samples.end()) << event;
        for (const auto &[name, value] : row->second) {
            std::string full;
            for (const std::string &n : signal_names())
                if (n.substr(n.find('.') + 1) == name) full = n;
            ASSERT_FALSE(full.empty()) << name;
            if (d.at(full, when - 200000) != d.at(full, when + 200000)) continue;  // changing within a sample
            EXPECT_EQ(value, d.at(full, when)) << full << " " << event << " + 0.5 ms, as sigrok-cli reads it";
        }
    }
}

// A UART pin's characters read back from its changes: the line sampled in the middle of each bit
// time (`bit_ns`), 8N1, from each start bit on.
std::string decode_8n1(const Dump &d, const std::string &pin, double bit_ns) {
    std::string text;
    const auto &ch = d.changes.at(pin);
    for (std::size_t i = 1; i < ch.size(); ++i) {
        if (ch[i].second != "0" || d.at(pin, ch[i].first - 1) != "1") continue;
        const double start = static_cast<double>(ch[i].first);
        if (start + 9.5 * bit_ns > static_cast<double>(d.end)) break;
        unsigned c = 0;
        for (unsigned b = 0; b < 8; ++b)
            c |= (d.at(pin, static_cast<std::uint64_t>(start + (1.5 + b) * bit_ns)) == "1" ? 1u : 0u) << b;
        if (d.at(pin, static_cast<std::uint64_t>(start + 9.5 * bit_ns)) != "1") text += "<framing>";
        text += static_cast<char>(c);
        while (i + 1 < ch.size() && static_cast<double>(ch[i + 1].first) < start + 9.5 * bit_ns) ++i;
    }
    return text;
}

// A run with UART0 sending on TXD and hearing the host on RXD (8N1, UBRDIV0 = 33), and timer 0
// running with a count of 9 and a compare value of 3 (so TOUT0 is high 4 of its 10 clocks).
struct LineRun {
    std::string path;
    double bit_ns = 0, timer_clock_ns = 0;
};
LineRun record_lines(const std::string &path, const std::string &sent, const std::string &heard) {
    Firmware fw = Firmware::from_source(BLINKER);
    vb::Board &b = fw.board();
    LineRun r{path};
    vb::VcdRecorder vcd(b, path);
    fw.run_for(vb::ms(1));
    b.core().bus_write(chip::UART0 + vb::Uart::ULCON, 3);
    b.core().bus_write(chip::UART0 + vb::Uart::UBRDIV, 33);
    b.core().bus_write(chip::UART0 + vb::Uart::UFCON, 1);
    b.core().bus_write(chip::UART0 + vb::Uart::UCON, 5);
    for (char c : sent) b.core().bus_write(chip::UART0 + vb::Uart::UTXH, static_cast<std::uint8_t>(c), 1);
    b.uart().host_send(heard);
    // UART1 the same, its registers a block further up.
    b.core().bus_write(chip::UART1 + vb::Uart::ULCON, 3);
    b.core().bus_write(chip::UART1 + vb::Uart::UBRDIV, 33);
    b.core().bus_write(chip::UART1 + vb::Uart::UCON, 5);
    b.core().bus_write(chip::UART1 + vb::Uart::UTXH, '1', 1);
    r.bit_ns = 16.0 * 34 * 1e9 / b.mclk_hz();
    b.core().bus_write(chip::PWM_TIMERS + vb::PwmTimers::TCFG0, 0);
    b.core().bus_write(chip::PWM_TIMERS + vb::PwmTimers::TCFG1, 0);  // MCLK / 2
    b.core().bus_write(chip::PWM_TIMERS + vb::PwmTimers::tcntb(0), 9);
    b.core().bus_write(chip::PWM_TIMERS + vb::PwmTimers::tcmpb(0), 3);
    b.core().bus_write(chip::PWM_TIMERS + vb::PwmTimers::TCON, 0xa);  // manual update, auto-reload
    b.core().bus_write(chip::PWM_TIMERS + vb::PwmTimers::TCON, 0x9);  // start, auto-reload
    r.timer_clock_ns = 2.0 * 1e9 / b.mclk_hz();
    fw.run_for(vb::ms(30));
    EXPECT_EQ(vcd.finish(), "");
    return r;
}

// The console's characters are on the TXD line bit by bit at the line rate, the host's on RXD;
// a timer's output follows its count and compare value.
TEST(RecordVcd, UartPinsCarryTheCharactersAndTimerOutputsTheirDuty) {
    const std::string path = (fs::temp_directory_path() / ("qarn-vcd-lines-" + std::to_string(getpid()) + ".vcd")).string();
    const LineRun r = record_lines(path, "Hola, Qarn!\n", "ok");
    const Dump d = parse(path);
    fs::remove(path);
    EXPECT_TRUE(d.times_ordered);
    EXPECT_EQ(decode_8n1(d, "uart.uart0_txd", r.bit_ns), "Hola, Qarn!\n");
    EXPECT_EQ(decode_8n1(d, "uart.uart0_rxd", r.bit_ns), "ok");
    EXPECT_EQ(decode_8n1(d, "uart.uart1_txd", r.bit_ns), "1");

    const auto &tout = d.changes.at("timers.tout0");
    ASSERT_GT(tout.size(), 20u);
    const std::size_t last = tout.size() - 1 - (tout.back().second == "1" ? 0 : 1);  // the last rise
    const double high = static_cast<double>(tout[last - 1].first - tout[last - 2].first);
    const double period = static_cast<double>(tout[last].first - tout[last - 2].first);
    EXPECT_NEAR(period, 10 * r.timer_clock_ns, 2);
    EXPECT_NEAR(tout[last - 1].second == "0" ? high : period - high, 4 * r.timer_clock_ns, 2) << "high 4 clocks";
    EXPECT_EQ(d.changes.at("board.wheel").size(), 1u) << "timer 4 never ran";
}

// Debian's sigrok-cli (where it is installed) decodes the console from the TXD line.
TEST(RecordVcd, SigrokDecodesTheUartFromTheDump) {
    if (sigrok_cli().empty()) GTEST_SKIP() << "sigrok-cli is not installed (Debian package sigrok-cli)";
    const std::string path = (fs::temp_directory_path() / ("qarn-vcd-uart-" + std::to_string(getpid()) + ".vcd")).string();
    const LineRun r = record_lines(path, "Qarn 1.0\n", "");
    const std::string out = path + ".txt";
    const std::string cmd = sigrok_cli() + " -I vcd -i '" + path + "' -C uart0_txd -P uart:rx=uart0_txd:baudrate=" +
                            std::to_string(std::lround(1e9 / r.bit_ns)) + " -A uart=rx-data > '" + out + "' 2>&1";
    std::system(cmd.c_str());
    const std::string said = slurp(out);
    fs::remove(path);
    fs::remove(out);
    std::string text;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);)
        if (auto colon = line.rfind(": "); colon != std::string::npos && line.size() == colon + 4)
            text += static_cast<char>(std::stoi(line.substr(colon + 2), nullptr, 16));
    EXPECT_EQ(text, "Qarn 1.0\n") << said;
}

TEST(RecordVcd, UnwritableFileIsOneLineNamingIt) {
    Firmware fw;
    try {
        vb::VcdRecorder vcd(fw.board(), "/nonexistent-dir/run.vcd");
        FAIL() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find("/nonexistent-dir/run.vcd"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace qarn
