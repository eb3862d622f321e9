// The virtual S3CEV40: the Samsung S3C44B0X (its ARM7TDMI on the core of vboard/core/) with
// flash, SDRAM, the chip's device models and the board's own, and a Qarn image loaded and
// watched the way the board's debugger does it.
//
// Memory map.
//   0x00000000  flash, 2 MB.
//   0x01c00000  the chip's registers up to 0x01ffffff, dispatched to the model mapped there.
//   0x0c000000  SDRAM, 8 MB.
//   0x10000000  the chip's internal memory, 8 KB, SRAM where SYSCFG's cache mode gives SRAM and
//               the cache's lines' data where it gives the cache (devices/sysctl.h).
//   windows     board devices (SEGS at 0x02140000, the keypad bank...).
//   elsewhere   nothing (aborts).
// See core/bus.h for what each kind of region does.
//
// The models (machine/board.cpp, add_models): the interrupt controller, clock and power
// management, memory controller, system control, watchdog (its reset is the chip's), I/O
// ports, UART0 (its transmitted bytes are the console) and UART1 (console1), the IIC controller
// with the board's serial EEPROM on it, LCD controller, the PWM timers and the
// real-time clock, the converter with the touch panel on its inputs (the panel follows the
// drive pattern on port E), the seven-segment display, the keypad on bank 3 and the push
// buttons. The clock and power model gives the core its MCLK, idle mode and lock stalls.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <utility>
#include <vector>

#include "core/core.h"
#include "devices/soc.h"
#include "machine/image.h"

namespace vb {

class Intc;
class ClockPower;
class Ports;
class Uart;
class Segs;
class MemCtlTiming;

struct BoardOptions : CoreOptions {
    // Console bytes also go here as they are sent (they are always kept in console()).
    std::function<void(std::string_view)> console_sink;
    // UART1's bytes likewise (kept in console1()).
    std::function<void(std::string_view)> console1_sink;
    // Watch the mode stacks an image declares (Board::stacks); costs a fifth of the speed.
    bool watch_stacks = true;
};

// A mode stack of the image, from its symbols `_NAME_stack_top` and `_NAME_stack_size` (or
// `_NAME_stack_base`), and what the program did with it.
struct StackUse {
    std::string name;           // svc, irq, fiq, abt, und, touch (the system-mode stack)
    unsigned mode = 0;          // the processor mode whose stack pointer it is (system: also user)
    std::uint32_t base = 0, top = 0;
    std::uint32_t lowest = 0;   // the lowest address its mode wrote on it (top: none yet)
    bool overflowed = false;    // its mode wrote or moved its stack pointer below the base (reported once)
    std::uint32_t sp = 0;       // its mode's stack pointer as last written (on our ARM7TDMI)
    std::uint32_t size() const { return top - base; }
    std::uint32_t peak() const { return top - lowest; }  // bytes used at most
};

enum class Boot { Reset, Loader };

struct FatalError {
    vtime time;
    std::string message;  // the routine's text, e.g. "ejecutando isr_TIMER2_dummy"
};

// The board owns its core (core()): the processor, memory, bus and scheduler. Run it, read its
// registers and memory, set breakpoints through board.core(); the board itself is the machine
// around it: the image, the console, the stacks, the device models and what they ask of the chip.
class Board : public Soc, private Machine {
public:
    // The memory map of the program's memory, as the image loader checks segments against it.
    static constexpr std::uint32_t FLASH_BASE = 0x00000000, FLASH_SIZE = Image::FLASH_SIZE;
    static constexpr std::uint32_t SDRAM_BASE = Image::SDRAM_BASE, SDRAM_SIZE = Image::SDRAM_SIZE;
    static constexpr std::uint32_t SFR_BASE = 0x01c00000, SFR_SIZE = 0x00400000;
    // The board's own devices on the bus: the 8-segment display's latch (bank 1), the keypad
    // (bank 3).
    static constexpr std::uint32_t SEGS_BASE = 0x02140000, KEYPAD_BASE = 0x06000000;
    // The board's lines into port G (EINT1, EINT2, EINT6, EINT7), each low while active.
    static constexpr PortPin KEYPAD_LINE{Port::G, 1}, TOUCH_LINE{Port::G, 2}, LEFT_BUTTON_LINE{Port::G, 6},
                             RIGHT_BUTTON_LINE{Port::G, 7};
    // The S3C44B0X's JTAG device ID (version 1, part 0xf0f0, manufacturer 0x787), as its TAP
    // reports it.
    static constexpr std::uint32_t JTAG_IDCODE = 0x1f0f0f0f;
    // Stack tops a loader start leaves in the banked stack pointers (those of the start-up code).
    static constexpr std::uint32_t SVCSTACK = 0x0c7ff100, UNDSTACK = 0x0c7ff200, ABTSTACK = 0x0c7ff300,
                                   IRQSTACK = 0x0c7ff400, FIQSTACK = 0x0c7ff500;

    explicit Board(BoardOptions opt = {});
    ~Board() override;
    Board(const Board &) = delete;
    Board &operator=(const Board &) = delete;

    // The processor and what every board has: runs, registers, memory, breakpoints, state, reports.
    Core &core() { return core_; }
    const Core &core() const { return core_; }

    // ---- the image ----
    // Reset: the flash image in flash, the processor at 0 in supervisor mode with IRQ and FIQ
    // disabled, nothing else prepared. Loader (an ELF only): the image in flash and its segments
    // in SDRAM at their load addresses, the memory controller set from the image's `memconf` table, the stack pointers
    // of the five modes at the start-up code's stack tops, and the processor at `main` in
    // supervisor mode with IRQ and FIQ disabled, as the board's debugger leaves it after loading.
    // Throws ImageError (nothing is changed then) if the image does not fit.
    void load(const Image &img, Boot boot = Boot::Reset);
    const Image *image() const { return image_.get(); }
    const Symbol *symbol(const std::string &name) const { return image_ ? image_->symbol(name) : nullptr; }

    // ---- what can be watched ----
    const std::string &console() const { return console_; }
    // What UART1 sent.
    const std::string &console1() const { return console1_; }
    // The first entry into the firmware's `fatalerror` (for a raw image without symbols: the
    // console's "*** ERROR FATAL: " and what follows it on the same line).
    std::optional<FatalError> fatal() const;
    // The mode stacks the image declares (none for an image without their symbols). A mode's
    // stack pointer moving from its stack to below the stack's base (on the Unicorn engine: a
    // write of the mode below the base of its stack, near its stack pointer) is reported once
    // per stack with the instruction and the mode; stack_summary() gives each stack's peak use
    // against its size, one line each.
    const std::vector<StackUse> &stacks() const { return stacks_; }
    std::vector<std::string> stack_summary() const;

    // ---- device models ----
    // The model of type T on this board, or nullptr.
    template <class T>
    T *device() const {
        for (const auto &m : models_)
            if (m.type == std::type_index(typeid(T))) return static_cast<T *>(m.ptr);
        return nullptr;
    }
    Intc &intc() const { return *intc_; }
    ClockPower &clkpow() const { return *clkpow_; }
    Ports &ports() const { return *ports_; }
    Uart &uart() const { return *uart_; }
    Uart &uart1() const { return *uart1_; }
    // Where UART1's bytes go as they are sent, besides console1() (an empty function: nowhere else).
    void set_console1_sink(std::function<void(std::string_view)> fn) { console1_sink_ = std::move(fn); }
    Segs &segs() const { return *segs_; }
    bool led_lit(unsigned pin) const;  // port B pin 9 (left) or 10 (right)

    // ---- Soc: what the models ask of the chip around them (the board's generic part is its core's) ----
    Scheduler &sched() override { return core_.sched(); }
    std::uint32_t mclk_hz() const override;
    bool clock_enabled(ClockGate gate) const override;
    void on_mclk_change(std::function<void()> fn) override { core_.on_mclk_change(std::move(fn)); }
    void irq_pulse(Source s) override;
    void irq_level(Source s, bool active) override;
    void set_input_line(Port p, unsigned pin, bool high) override;
    std::uint32_t port_pins(Port p) const override;
    void map(std::uint32_t base, std::uint32_t size, Device &dev) override { core_.map(base, size, dev); }
    void set_memory_present(std::uint32_t base, std::uint32_t size, bool present) override {
        core_.set_memory_present(base, size, present);
    }
    void report(const std::string &line) override { core_.report(line); }

private:
    // (a model's bus-master read; the host reads through core())
    bool read_memory(std::uint32_t addr, void *dst, std::size_t len) override {
        return core_.read_memory(addr, dst, len);
    }
    bool write_memory(std::uint32_t addr, const void *src, std::size_t len) override {
        return core_.write_memory(addr, src, len);
    }

    // ---- Machine: what the core asks of the board ----
    std::string routine_at(std::uint32_t pc) const override;
    std::pair<std::string, std::string> known_register(std::uint32_t addr) const override;
    // The console so far and the fatal error seen (machine/snapshot.cpp).
    void machine_state(StateIO &io) override;

    template <class T, class... A>
    T &add(A &&...args) {
        auto p = std::make_shared<T>(static_cast<Soc &>(*this), std::forward<A>(args)...);
        models_.push_back({std::type_index(typeid(T)), p.get(), p});
        if constexpr (std::is_base_of_v<Device, T>) core_.attach(*p);
        return *p;
    }
    void add_models();
    void console_byte(std::uint8_t c);
    void watch_stacks(const Image &img);
    void stack_write(std::uint32_t addr);
    void stack_pointer(unsigned mode, std::uint32_t sp);
    StackUse *own_stack(unsigned mode);
    void report_overflow(StackUse &own, const std::string &what, std::uint32_t sp, std::uint32_t pc);

    Core core_;  // (first: the models and the wiring below go before it)
    struct Model {
        std::type_index type;
        void *ptr;
        std::shared_ptr<void> owner;
    };
    std::vector<Model> models_;
    Intc *intc_ = nullptr;
    ClockPower *clkpow_ = nullptr;
    Ports *ports_ = nullptr;
    Uart *uart_ = nullptr;
    Uart *uart1_ = nullptr;
    Segs *segs_ = nullptr;
    struct Wiring;
    std::unique_ptr<Wiring> wiring_;  // the core's interrupt lines and clock, from the models
    std::unique_ptr<MemCtlTiming> timing_;  // the core's memory timing, from the memory controller

    std::function<void(std::string_view)> console_sink_, console1_sink_;
    std::string console1_;
    std::unique_ptr<Image> image_;
    std::string console_;
    std::optional<FatalError> fatal_;
    std::size_t fatal_console_pos_ = std::string::npos;
    int fatal_bp_ = 0;
    bool watch_stacks_ = true;
    std::vector<StackUse> stacks_;  // by base
};

}  // namespace vb
