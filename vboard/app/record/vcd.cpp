#include "app/record/vcd.h"

#include <cstdio>
#include <map>
#include <stdexcept>
#include <vector>

#include "core/files.h"
#include "machine/board.h"
#include "devices/intc.h"
#include "devices/ports.h"
#include "devices/pwm_timers.h"
#include "devices/segs.h"
#include "devices/uart.h"

namespace vb {

// Interrupt sources by bit number (INTPND order).
static constexpr const char *SOURCE_NAMES[SRC_COUNT] = {
    "ADC",    "RTC",    "UTXD1",  "UTXD0",  "SIO",    "IIC",   "URXD1",   "URXD0",   "TIMER5",
    "TIMER4", "TIMER3", "TIMER2", "TIMER1", "TIMER0", "UERR01", "WDT",    "BDMA1",   "BDMA0",
    "ZDMA1",  "ZDMA0",  "TICK",   "EINT4567", "EINT3", "EINT2", "EINT1",  "EINT0",
};

const char *source_name(unsigned source) { return source < SRC_COUNT ? SOURCE_NAMES[source] : "?"; }

namespace {

// Identifier codes: printable characters '!' to '~', as many as needed.
std::string code_of(unsigned n) {
    std::string s;
    do {
        s += static_cast<char>('!' + n % 94);
        n /= 94;
    } while (n);
    return s;
}

}  // namespace

struct VcdRecorder::State {
    Board *board = nullptr;
    OutputFile out;
    vtime last_ns = 0;
    bool stamped = false;

    struct Signal {
        std::string scope, name, code;
        unsigned width;
        std::uint32_t value;
    };
    std::vector<Signal> sig;
    // Changes already known to come (a character's bits on a UART pin, a timer output's next edge),
    // written once the run has reached them: by time, the signal and its value.
    std::multimap<vtime, std::pair<unsigned, std::uint32_t>> due;
    // Indexes into sig.
    unsigned led_left = 0, led_right = 0, keypad = 0, touch = 0, pb_left = 0, pb_right = 0;
    unsigned segs = 0;  // the first of eight, bit 0 of the latch
    unsigned pending0 = 0, service0 = 0;  // first of SRC_COUNT each
    struct UartPins {
        unsigned txd, rxd;
    };
    std::vector<UartPins> uarts;          // each UART's pins
    unsigned tout0 = 0;                   // first of TOUTS
    unsigned wheel = 0;                   // timer 4's output once more
    static constexpr unsigned TOUTS = 5;

    unsigned add(const char *scope, const std::string &name, unsigned width, std::uint32_t value) {
        sig.push_back({scope, name, code_of(static_cast<unsigned>(sig.size())), width, value});
        return static_cast<unsigned>(sig.size() - 1);
    }

    void write_value(const Signal &s) {
        if (s.width == 1) {
            out.print("%u%s\n", s.value & 1, s.code.c_str());
            return;
        }
        char bits[33];
        for (unsigned i = 0; i < s.width; ++i) bits[i] = (s.value >> (s.width - 1 - i)) & 1 ? '1' : '0';
        bits[s.width] = 0;
        out.print("b%s %s\n", bits, s.code.c_str());
    }

    void stamp(vtime ps) {
        const vtime t = ps / PS_PER_NS;
        if (!stamped || t > last_ns) {
            out.print("#%llu\n", static_cast<unsigned long long>(t));
            last_ns = t;
            stamped = true;
        }
    }

    void change(unsigned i, std::uint32_t v, vtime at) {
        if (sig[i].value == v) return;
        sig[i].value = v;
        stamp(at);
        write_value(sig[i]);
    }

    // The changes due up to `t`, in their order.
    void catch_up(vtime t) {
        while (!due.empty() && due.begin()->first <= t) {
            auto [at, what] = *due.begin();
            due.erase(due.begin());
            change(what.first, what.second, at);
        }
    }

    void set(unsigned i, std::uint32_t v) {
        if (!out.is_open()) return;
        catch_up(board->now());
        change(i, v, board->now());
    }

    // Signal i's changes still to come are no longer so.
    void forget_due(unsigned i) {
        for (auto it = due.begin(); it != due.end();) it = it->second.first == i ? due.erase(it) : std::next(it);
    }

    void frame(std::size_t uart, Uart::Pin pin, const Uart::Frame &f) {
        if (!out.is_open()) return;
        const unsigned i = pin == Uart::Pin::TXD ? uarts[uart].txd : uarts[uart].rxd;
        for (unsigned b = 0; b < f.bits; ++b) due.emplace(f.bit_start(b), std::pair{i, (f.levels >> b) & 1u});
    }

    void timer_output(const PwmTimers &timers, unsigned n) {
        const PwmTimers::Output o = timers.output(n);
        for (unsigned i : {tout0 + n, n == 4 ? wheel : tout0 + n}) {
            forget_due(i);
            set(i, o.level);
            if (o.next != NEVER) due.emplace(o.next, std::pair{i, o.level ? 0u : 1u});
        }
    }

    std::uint32_t pin(PortPin l) const { return (board->port_pins(l.port) >> l.pin) & 1; }

    void ports_changed() {
        set(led_left, board->led_lit(Ports::LEFT_LED_PIN));
        set(led_right, board->led_lit(Ports::RIGHT_LED_PIN));
        set(keypad, pin(Board::KEYPAD_LINE));
        set(touch, pin(Board::TOUCH_LINE));
        set(pb_left, pin(Board::LEFT_BUTTON_LINE));
        set(pb_right, pin(Board::RIGHT_BUTTON_LINE));
    }

    void intc_changed() {
        const Intc &ic = board->intc();
        const std::uint32_t pend = ic.pending(), serv = ic.in_service() | ic.fiq_in_service();
        for (unsigned s = 0; s < SRC_COUNT; ++s) {
            set(pending0 + s, (pend >> s) & 1);
            set(service0 + s, (serv >> s) & 1);
        }
    }
};

std::vector<std::pair<std::string, unsigned>> line_values(const Board &board) {
    std::vector<std::pair<std::string, unsigned>> v;
    auto pin = [&](PortPin l) { return (board.port_pins(l.port) >> l.pin) & 1u; };
    v.emplace_back("board.led_left", board.led_lit(Ports::LEFT_LED_PIN));
    v.emplace_back("board.led_right", board.led_lit(Ports::RIGHT_LED_PIN));
    v.emplace_back("board.keypad_line", pin(Board::KEYPAD_LINE));
    v.emplace_back("board.touch_line", pin(Board::TOUCH_LINE));
    v.emplace_back("board.pb_left_line", pin(Board::LEFT_BUTTON_LINE));
    v.emplace_back("board.pb_right_line", pin(Board::RIGHT_BUTTON_LINE));
    for (unsigned bit = 0; bit < 8; ++bit)
        v.emplace_back("board.segs_" + std::to_string(bit), (board.segs().value() >> bit) & 1u);
    const Intc &ic = board.intc();
    const std::uint32_t serv = ic.in_service() | ic.fiq_in_service();
    for (unsigned i = 0; i < SRC_COUNT; ++i)
        v.emplace_back("intc." + std::string(SOURCE_NAMES[i]) + "_pending", (ic.pending() >> i) & 1);
    for (unsigned i = 0; i < SRC_COUNT; ++i)
        v.emplace_back("intc." + std::string(SOURCE_NAMES[i]) + "_in_service", (serv >> i) & 1);
    return v;
}

VcdRecorder::VcdRecorder(Board &board, const std::string &path) : board_(board), st_(std::make_shared<State>()) {
    State &s = *st_;
    s.board = &board;
    if (!s.out.open(path)) throw std::runtime_error(s.out.error());

    s.led_left = s.add("board", "led_left", 1, board.led_lit(Ports::LEFT_LED_PIN));
    s.led_right = s.add("board", "led_right", 1, board.led_lit(Ports::RIGHT_LED_PIN));
    s.keypad = s.add("board", "keypad_line", 1, s.pin(Board::KEYPAD_LINE));
    s.touch = s.add("board", "touch_line", 1, s.pin(Board::TOUCH_LINE));
    s.pb_left = s.add("board", "pb_left_line", 1, s.pin(Board::LEFT_BUTTON_LINE));
    s.pb_right = s.add("board", "pb_right_line", 1, s.pin(Board::RIGHT_BUTTON_LINE));
    s.wheel = s.add("board", "wheel", 1, board.device<PwmTimers>()->output(4).level);
    // The latch as eight 1-bit wires, segs_0 (bit 0) to segs_7: sigrok's VCD reader takes only
    // single bits.
    s.segs = static_cast<unsigned>(s.sig.size());
    for (unsigned bit = 0; bit < 8; ++bit)
        s.add("board", "segs_" + std::to_string(bit), 1, (board.segs().value() >> bit) & 1u);
    const Intc &ic = board.intc();
    const std::uint32_t serv = ic.in_service() | ic.fiq_in_service();
    s.pending0 = static_cast<unsigned>(s.sig.size());
    for (unsigned i = 0; i < SRC_COUNT; ++i)
        s.add("intc", std::string(SOURCE_NAMES[i]) + "_pending", 1, (ic.pending() >> i) & 1);
    s.service0 = static_cast<unsigned>(s.sig.size());
    for (unsigned i = 0; i < SRC_COUNT; ++i)
        s.add("intc", std::string(SOURCE_NAMES[i]) + "_in_service", 1, (serv >> i) & 1);

    // The UARTs' pins, idle at 1; a character's bits as the model times them.
    const std::vector<Uart *> uarts = {&board.uart(), &board.uart1()};
    for (std::size_t u = 0; u < uarts.size(); ++u) {
        const std::string name = "uart" + std::to_string(u);
        s.uarts.push_back({s.add("uart", name + "_txd", 1, 1), s.add("uart", name + "_rxd", 1, 1)});
    }
    // The timers' outputs; the wheel emulator's timer 4 gives the wheel line, one pulse a revolution.
    PwmTimers &timers = *board.device<PwmTimers>();
    s.tout0 = static_cast<unsigned>(s.sig.size());
    for (unsigned n = 0; n < State::TOUTS; ++n) s.add("timers", "tout" + std::to_string(n), 1, timers.output(n).level);

    s.out.print("$date\n  virtual board run\n$end\n$version\n  vboard\n$end\n$timescale 1 ns $end\n");
    s.out.print("$scope module s3cev40 $end\n");
    std::string scope;
    for (const auto &g : s.sig) {
        if (g.scope != scope) {
            if (!scope.empty()) s.out.print("$upscope $end\n");
            s.out.print("$scope module %s $end\n", g.scope.c_str());
            scope = g.scope;
        }
        if (g.width == 1)
            s.out.print("$var wire 1 %s %s $end\n", g.code.c_str(), g.name.c_str());
        else
            s.out.print("$var wire %u %s %s [%u:0] $end\n", g.width, g.code.c_str(), g.name.c_str(), g.width - 1);
    }
    s.out.print("$upscope $end\n$upscope $end\n$enddefinitions $end\n");
    s.stamp(board.now());
    s.out.print("$dumpvars\n");
    for (const auto &g : s.sig) s.write_value(g);
    s.out.print("$end\n");
    for (unsigned n = 0; n < State::TOUTS; ++n) s.timer_output(timers, n);

    // The models keep their observers for the board's lifetime: they hold the state weakly.
    std::weak_ptr<State> w = st_;
    board.ports().on_pins_change([w](Port p, std::uint32_t, std::uint32_t) {
        if (p != Port::B && p != Port::G) return;
        if (auto st = w.lock()) st->ports_changed();
    });
    board.segs().on_write([w](std::uint8_t, std::uint8_t v) {
        if (auto st = w.lock())
            for (unsigned bit = 0; bit < 8; ++bit) st->set(st->segs + bit, (v >> bit) & 1u);
    });
    board.intc().on_state_change([w] {
        if (auto st = w.lock()) st->intc_changed();
    });
    for (std::size_t u = 0; u < uarts.size(); ++u)
        uarts[u]->on_frame([w, u](Uart::Pin pin, const Uart::Frame &f) {
            if (auto st = w.lock()) st->frame(u, pin, f);
        });
    timers.on_output_change([w, &timers](unsigned n) {
        if (auto st = w.lock())
            for (unsigned i = 0; i < State::TOUTS; ++i)
                if (n == i || n == PwmTimers::COUNT) st->timer_output(timers, i);
    });
}

VcdRecorder::~VcdRecorder() { finish(); }

std::string VcdRecorder::finish() {
    State &s = *st_;
    if (!s.out.is_open()) return s.out.error();
    // The end of the run, so a viewer shows the last values up to it.
    s.catch_up(board_.now());
    const vtime t = board_.now() / PS_PER_NS;
    if (!s.stamped || t > s.last_ns) s.out.print("#%llu\n", static_cast<unsigned long long>(t));
    s.out.close();
    return s.out.error();
}

}  // namespace vb
