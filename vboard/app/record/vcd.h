// Value-change dumps (VCD, as GTKWave, sigrok-cli and other waveform viewers read them) of the board's
// signals, on the virtual clock (timescale 1 ns).
//
//   vb::VcdRecorder vcd(board, "run.vcd");   // the values now, then every change
//   board.core().run_for(vb::seconds(2));
//   std::string err = vcd.finish();
//
// Signals, by scope:
//   board   led_left, led_right         1 while the LED is lit
//           keypad_line, touch_line     port G pins 1 and 2 (EINT1, EINT2): low while a key is
//                                       down / the panel is touched at the rest pattern
//           pb_left_line, pb_right_line port G pins 6 and 7 (EINT6, EINT7): low while pressed
//           wheel                       the emulated wheel: timer 4's output, a pulse of one
//                                       timer clock before each revolution (timers.tout4
//                                       under the board's name for it)
//           segs_0 ... segs_7           the 8-segment latch, bit by bit (a segment is lit while
//                                       its bit is 0); single bits, as sigrok-cli reads them
//   intc    <SOURCE>_pending            the source's INTPND bit (ADC ... EINT0)
//           <SOURCE>_in_service         its I_ISPR bit (or F_ISPR, for a source routed to FIQ)
//   uart    uart0_txd, uart0_rxd,       the UARTs' pins bit by bit at the line rate (idle 1, start
//           uart1_txd, uart1_rxd        bit 0, data from bit 0, parity, stop bits), as the UART
//                                       model times each character: sigrok's uart decoder reads
//                                       the console from them
//   timers  tout0 ... tout4             the PWM timers' outputs (devices/pwm_timers.h)
// A change is stamped with the time the board's models see it (for a register write by the
// program, the start of the block of code that wrote it). Changes the models know ahead (the
// bits of a character on its way, a timer output's next edge) are written when the run gets
// there; those after the end of the run are left out.
#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vb {

class Board;

// An interrupt source's name as the chip manual and the dump give it: "TIMER1", "EINT0".
const char *source_name(unsigned source);

// Every signal of the dump with its value now, as "scope.name" (board.led_left, intc.TIMER1_pending).
std::vector<std::pair<std::string, unsigned>> line_values(const Board &board);

class VcdRecorder {
public:
    // Creates the file and writes the header and the values now; throws std::runtime_error
    // (one line naming the file) when it cannot.
    VcdRecorder(Board &board, const std::string &path);
    ~VcdRecorder();
    VcdRecorder(const VcdRecorder &) = delete;
    VcdRecorder &operator=(const VcdRecorder &) = delete;

    // Stamps the end of the run and closes the file; "" or what went wrong. Further calls, and
    // changes after it, do nothing.
    std::string finish();

    struct State;

private:
    Board &board_;
    std::shared_ptr<State> st_;
};

}  // namespace vb
