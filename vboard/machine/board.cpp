#include "machine/board.h"

#include <algorithm>
#include <array>

#include "core/format.h"
#include "machine/chip_map.h"
#include "devices/adc.h"
#include "devices/cache.h"
#include "devices/clkpow.h"
#include "devices/eeprom.h"
#include "devices/flash.h"
#include "devices/iic.h"
#include "devices/intc.h"
#include "devices/keypad.h"
#include "devices/lcd.h"
#include "devices/memctl.h"
#include "devices/memctl_timing.h"
#include "devices/ports.h"
#include "devices/pushbuttons.h"
#include "devices/pwm_timers.h"
#include "devices/rtc.h"
#include "devices/segs.h"
#include "devices/sysctl.h"
#include "devices/touchpanel.h"
#include "devices/uart.h"
#include "devices/watchdog.h"
#include "machine/s3c44b0x.h"

namespace vb {

namespace chip = s3c44b0x;

namespace {

MemoryMap s3cev40_map() {
    MemoryMap m;
    m.flash_base = Board::FLASH_BASE;
    m.flash_size = Board::FLASH_SIZE;
    m.ram_base = Board::SDRAM_BASE;
    m.ram_size = Board::SDRAM_SIZE;
    m.regs_base = Board::SFR_BASE;
    m.regs_size = Board::SFR_SIZE;
    m.iram_base = chip::IRAM;  // the chip's 8 KB, SRAM where SYSCFG's cache mode says
    m.iram_size = SysCtl::IRAM_SIZE;
    m.call_stack = Board::SVCSTACK;
    // Banks 1 to 5 hold nothing but the board's windows (the 8-segment latch, the keypad): the
    // chip's memory controller makes the bus cycle, nothing drives the data bus, no bus error.
    // Likewise the chip's internal addresses past the cache's memory, up to the next megabyte.
    m.quiet = {{0x02000000, 0x02000000, "bank 1"}, {0x04000000, 0x02000000, "bank 2"}, {0x06000000, 0x02000000, "bank 3"},
               {0x08000000, 0x02000000, "bank 4"}, {0x0a000000, 0x02000000, "bank 5"},
               {0x10005000, 0x000fb000, "the internal memory's unused addresses"}};
    return m;
}

}  // namespace

// The core's interrupt lines are the interrupt controller's outputs; its clock is MCLK of the
// clock and power management.
struct Board::Wiring final : InterruptLines, ClockSource {
    Intc &intc;
    ClockPower &clkpow;
    Wiring(Intc &i, ClockPower &c) : intc(i), clkpow(c) {}
    bool irq() const override { return intc.irq_line(); }
    bool fiq() const override { return intc.fiq_line(); }
    bool any() const override { return intc.any_line(); }
    std::uint32_t acknowledge_irq() override { return intc.acknowledge_irq(); }
    void acknowledge_fiq() override { intc.acknowledge_fiq(); }
    std::uint32_t mclk_hz() const override { return clkpow.mclk_hz(); }
};

// The device models of the board, as a board file lists them: each model is constructed with the
// board's Soc interface, the base of its registers (the chip's map, machine/s3c44b0x.h, or the
// board's windows) and the interrupt sources it raises, and maps itself there; one line per
// model (order: a model constructed later may use the ones above it). `device<T>()` finds a
// model by its type.
void Board::add_models() {
    // The chip: each block at its place in the chip's map, with the interrupt sources it raises.
    intc_ = &add<Intc>(chip::INTC);
    clkpow_ = &add<ClockPower>(chip::CLKPOW);
    add<MemCtl>(chip::MEMCTL);
    add<SysCtl>(chip::SYSCTL);
    add<Cache>(chip::CACHE_TAGS, chip::IRAM);
    add<Watchdog>(chip::WATCHDOG, SRC_WDT, [this] { core_.reset(); });
    ports_ = &add<Ports>(chip::PORTS, Ports::Lines{{SRC_EINT0, SRC_EINT1, SRC_EINT2, SRC_EINT3}, SRC_EINT4567});
    uart_ = &add<Uart>(chip::UART0, Uart::Lines{SRC_URXD0, SRC_UTXD0, SRC_UERR01}, 0u);
    uart1_ = &add<Uart>(chip::UART1, Uart::Lines{SRC_URXD1, SRC_UTXD1, SRC_UERR01}, 1u);
    add<Lcd>(chip::LCD);
    // The IIC controller on port F's pins 0 and 1 (IICSCL, IICSDA) and the board's EEPROM on it.
    auto &iic = add<Iic>(chip::IIC, SRC_IIC);
    iic.set_pins_check([this] {
        return ports_->mode(Port::F, 0) == Ports::Mode::Function && ports_->mode(Port::F, 1) == Ports::Mode::Function;
    });
    add<Eeprom>(iic);
    // The board: the flash's command interface (its array is the flash memory), the 8-segment display.
    auto &flash = add<Flash>(FLASH_BASE, Flash::Array{
        [this](std::uint32_t off, void *dst, std::size_t n) { return core_.read_memory(FLASH_BASE + off, dst, n); },
        [this](std::uint32_t off, const void *src, std::size_t n) {
            return core_.write_memory(FLASH_BASE + off, src, n);
        },
    });
    core_.set_flash_device(&flash);
    flash.on_reads_change([this](bool reads) { core_.set_flash_reads_to_device(reads); });
    segs_ = &add<Segs>(SEGS_BASE);
    // Time keeping: the six PWM timers and the real-time clock.
    add<PwmTimers>(chip::PWM_TIMERS,
                   PwmTimers::Lines{{SRC_TIMER0, SRC_TIMER1, SRC_TIMER2, SRC_TIMER3, SRC_TIMER4, SRC_TIMER5}});
    add<Rtc>(chip::RTC, Rtc::Lines{SRC_RTC, SRC_TICK});
    // Inputs: the converter with the touch panel on its inputs (the panel follows the drive
    // pattern on port E), the keypad on bank 3, the push buttons.
    auto &touch = add<TouchPanel>(TOUCH_LINE);
    add<Adc>(chip::ADC, SRC_ADC).connect(&touch);
    ports_->on_pins_change([&touch](Port p, std::uint32_t, std::uint32_t) {
        if (p == Port::E) touch.port_changed();
    });
    add<Keypad>(KEYPAD_BASE, KEYPAD_LINE);
    add<PushButtons>(LEFT_BUTTON_LINE, RIGHT_BUTTON_LINE);
}

Board::Board(BoardOptions opt)
    : core_(opt, s3cev40_map(), *this), console_sink_(std::move(opt.console_sink)),
      console1_sink_(std::move(opt.console1_sink)), watch_stacks_(opt.watch_stacks) {
    add_models();
    wiring_ = std::make_unique<Wiring>(*intc_, *clkpow_);
    clkpow_->set_hooks({
        [this](vtime stall) { core_.clock_changed(stall); },
        [this] { core_.enter_idle(); },
        [this] {
            uart_->clock_gates_changed();
            uart1_->clock_gates_changed();
        },
    });
    uart_->on_transmit([this](std::uint8_t c) { console_byte(c); });
    uart1_->on_transmit([this](std::uint8_t c) {
        console1_.push_back(static_cast<char>(c));
        if (console1_sink_) console1_sink_(std::string_view(&console1_.back(), 1));
    });
    core_.connect(*wiring_, *wiring_);
    // What a memory cycle costs: the memory controller's banks as the firmware sets them.
    timing_ = std::make_unique<MemCtlTiming>(*device<MemCtl>(), device<Lcd>(), *clkpow_, chip::IRAM);
    timing_->set_cache(device<SysCtl>(), device<Cache>());  // (SYSCFG turns them on)
    core_.set_memory_timing(*timing_);
}

Board::~Board() {
    timing_.reset();
    for (auto it = models_.rbegin(); it != models_.rend(); ++it) it->owner.reset();
    models_.clear();
}

std::uint32_t Board::mclk_hz() const { return clkpow_ ? clkpow_->mclk_hz() : ClockPower::CLKIN; }
bool Board::clock_enabled(ClockGate gate) const { return clkpow_ && clkpow_->enabled(gate); }
bool Board::led_lit(unsigned pin) const { return ports_->led_lit(pin); }
void Board::irq_pulse(Source s) { intc_->pulse(s); }
void Board::irq_level(Source s, bool active) { intc_->level(s, active); }
void Board::set_input_line(Port p, unsigned pin, bool high) { ports_->set_line(p, pin, high); }
std::uint32_t Board::port_pins(Port p) const { return ports_->pins(p); }

std::pair<std::string, std::string> Board::known_register(std::uint32_t addr) const {
    const ChipRegister *r = chip_register_at(addr);
    if (!r || r->addr != addr || register_state(*r).modelled != Modelled::No) return {};
    return {r->block, r->name};
}

std::string Board::routine_at(std::uint32_t pc) const {
    const Symbol *in = image_ ? image_->symbol_at(pc) : nullptr;
    return in ? in->name : std::string();
}

// ---------------------------------------------------------------------------------------------
// Loading and watching a Qarn image
// ---------------------------------------------------------------------------------------------

void Board::load(const Image &img, Boot boot) {
    core_.seal();
    if (img.flash().size() > FLASH_SIZE) throw ImageError(img.name() + ": image does not fit the 2 MB flash");
    const Symbol *main_sym = img.symbol("main");
    if (boot == Boot::Loader) {
        if (!img.is_elf()) throw ImageError(img.name() + ": a loader start needs the ELF file (symbols, segments)");
        // A segment's bytes go to its load address, in SDRAM, as the board's debugger loads them;
        // one that runs in the internal memory is copied there by the program.
        for (const auto &s : img.segments())
            if (!s.data.empty() && (s.paddr < SDRAM_BASE || s.paddr - SDRAM_BASE + s.data.size() > SDRAM_SIZE))
                throw ImageError(img.name() + ": segment loaded at " + hex32(s.paddr) + " lies outside the SDRAM");
    }
    if (boot == Boot::Reset && !img.has_reset_vector())
        throw ImageError(img.name() + ": no reset vector at the start of the flash image (a reset boot enters there)");
    image_ = std::make_unique<Image>(img);
    watch_stacks(img);
    // The image, and the rest of the flash erased (all ones), written in place: no 2 MB copy of
    // the flash, whose fresh pages alone cost every test a millisecond.
    static constexpr auto ERASED = [] {
        std::array<std::uint8_t, 0x10000> a{};
        a.fill(0xff);
        return a;
    }();
    const std::uint32_t image_size = static_cast<std::uint32_t>(img.flash().size());
    if (image_size) core_.write_memory(FLASH_BASE, img.flash().data(), image_size);
    for (std::uint32_t at = image_size; at < FLASH_SIZE;) {
        const std::uint32_t n = std::min<std::uint32_t>(ERASED.size(), FLASH_SIZE - at);
        core_.write_memory(FLASH_BASE + at, ERASED.data(), n);
        at += n;
    }
    fatal_.reset();
    fatal_console_pos_ = std::string::npos;
    if (fatal_bp_) core_.remove_breakpoint(fatal_bp_);
    fatal_bp_ = 0;
    if (const Symbol *f = img.symbol("fatalerror")) {
        fatal_bp_ = core_.add_breakpoint(f->addr, [this] {
            if (!fatal_) fatal_ = FatalError{core_.insn_time(core_.reg(PC)), core_.read_cstring(core_.reg(R0), 256)};
            return false;
        });
    }

    core_.set_reg_keep_stop(CPSR, CPSR_RESET);
    if (boot == Boot::Reset) {
        core_.set_reg_keep_stop(PC, 0);
        return;
    }
    for (const auto &s : img.segments())
        if (!s.data.empty()) core_.write_memory(s.paddr, s.data.data(), s.data.size());
    if (const Symbol *mc = img.symbol("memconf"); mc && mc->size == 13 * 4) {
        for (unsigned i = 0; i < 13; ++i) core_.bus_write(chip::MEMCTL + 4 * i, core_.read32(mc->addr + 4 * i));
    }
    core_.set_banked(MODE_UND, SP, UNDSTACK);
    core_.set_banked(MODE_ABT, SP, ABTSTACK);
    core_.set_banked(MODE_IRQ, SP, IRQSTACK);
    core_.set_banked(MODE_FIQ, SP, FIQSTACK);
    core_.set_reg_keep_stop(SP, SVCSTACK);
    for (StackUse &u : stacks_) u.sp = core_.banked(static_cast<Mode>(u.mode), SP);
    core_.set_reg(PC, main_sym ? main_sym->addr : img.entry());
}

void Board::console_byte(std::uint8_t c) {
    console_.push_back(static_cast<char>(c));
    if (console_sink_) console_sink_(std::string_view(&console_.back(), 1));
    if (!fatal_bp_ && !fatal_ && fatal_console_pos_ == std::string::npos) {
        static constexpr std::string_view MARK = "*** ERROR FATAL: ";
        if (console_.size() >= MARK.size() && console_.compare(console_.size() - MARK.size(), MARK.size(), MARK) == 0) {
            fatal_console_pos_ = console_.size();
            fatal_ = FatalError{core_.now(), std::string()};
        }
    }
}

std::optional<FatalError> Board::fatal() const {
    if (!fatal_ || fatal_console_pos_ == std::string::npos) return fatal_;
    FatalError f = *fatal_;
    std::size_t end = console_.find('\n', fatal_console_pos_);
    f.message = console_.substr(fatal_console_pos_, end == std::string::npos ? std::string::npos : end - fatal_console_pos_);
    return f;
}

// ---------------------------------------------------------------------------------------------
// The mode stacks
// ---------------------------------------------------------------------------------------------
//
// Every store of the processor into the stacks (and a little below the lowest) is watched. Most
// are a mode writing in the part of its stack it has used before: those cost a comparison. A
// store deeper than its stack has gone, near a stack's top (where the stack above overflows
// into) or below the stacks is looked at with the processor's mode and stack pointer: it is
// the mode's new peak on its own stack, or, when it lies below the base of the mode's stack
// near its stack pointer, that stack's overflow.

namespace {

constexpr std::uint32_t PUSH_SPAN = 64;  // the most one instruction pushes (16 registers)

struct ModeStack {
    const char *name;
    unsigned mode;
};
constexpr ModeStack MODE_STACKS[] = {
    {"svc", MODE_SVC}, {"irq", MODE_IRQ}, {"fiq", MODE_FIQ}, {"abt", MODE_ABT}, {"und", MODE_UND}, {"touch", MODE_SYS},
};

const char *mode_name(unsigned mode) {
    switch (mode) {
    case MODE_USR: return "user";
    case MODE_FIQ: return "FIQ";
    case MODE_IRQ: return "IRQ";
    case MODE_SVC: return "supervisor";
    case MODE_ABT: return "abort";
    case MODE_UND: return "undefined";
    case MODE_SYS: return "system";
    }
    return "unknown";
}

}  // namespace

void Board::watch_stacks(const Image &img) {
    stacks_.clear();
    for (const ModeStack &m : MODE_STACKS) {
        std::string prefix = std::string("_") + m.name + "_stack_";
        const Symbol *top = img.symbol(prefix + "top");
        const Symbol *size = img.symbol(prefix + "size");
        const Symbol *base = img.symbol(prefix + "base");
        if (!top || (!size && !base)) continue;
        StackUse u;
        u.name = m.name;
        u.mode = m.mode;
        u.top = top->addr;
        u.base = base ? base->addr : top->addr - size->addr;
        u.lowest = u.top;
        if (u.base < u.top && u.base >= SDRAM_BASE && u.top <= SDRAM_BASE + SDRAM_SIZE) stacks_.push_back(u);
    }
    std::sort(stacks_.begin(), stacks_.end(), [](const StackUse &a, const StackUse &b) { return a.base < b.base; });
    if (stacks_.empty() || !watch_stacks_) {
        core_.watch_writes(0, 0, {});
        core_.watch_stack_pointer({});
        return;
    }
    // Our ARM7TDMI tells every write of a stack pointer: that is all the watch needs.
    if (core_.watch_stack_pointer([this](unsigned mode, std::uint32_t sp) { stack_pointer(mode, sp); })) {
        core_.watch_writes(0, 0, {});
        return;
    }
    std::uint32_t lo = std::max(stacks_.front().base - PUSH_SPAN, SDRAM_BASE), hi = stacks_.front().top;
    for (const auto &u : stacks_) hi = std::max(hi, u.top);
    core_.watch_writes(lo, hi, [this](std::uint32_t addr, unsigned) { stack_write(addr); });
}

StackUse *Board::own_stack(unsigned mode) {
    if (mode == MODE_USR) mode = MODE_SYS;
    for (auto &u : stacks_)
        if (u.mode == mode) return &u;
    return nullptr;
}

void Board::report_overflow(StackUse &own, const std::string &what, std::uint32_t sp, std::uint32_t pc) {
    if (own.overflowed) return;
    own.overflowed = true;
    std::string where = routine_at(pc);
    core_.report("stack: the " + own.name + " stack went below its base " + hex32(own.base) + ": " + what +
                 " with sp " + hex32(sp) + " by the instruction at " + hex32(pc) + (where.empty() ? "" : " in " + where) +
                 ", " + mode_name(core_.reg(CPSR) & CPSR_MODE) + " mode");
}

// A mode's stack pointer written: its stack's new peak, or, when it moves from the stack (or from
// below it, once it went there) to below the stack's base, the overflow. (A stack pointer set
// from elsewhere, before the start-up code gives it its stack, is no move of the stack.)
void Board::stack_pointer(unsigned mode, std::uint32_t sp) {
    StackUse *own = own_stack(mode);
    if (!own) return;
    const std::uint32_t before = own->sp;
    own->sp = sp;
    const bool was_on = before >= own->base && before <= own->top;
    const bool was_below = own->overflowed && before < own->base && before >= own->lowest;
    if (sp >= own->base && sp <= own->top) {
        own->lowest = std::min(own->lowest, sp);
    } else if (sp < own->base && (was_on || was_below)) {
        own->lowest = std::min(own->lowest, sp);
        report_overflow(*own, "its stack pointer moved there", sp, core_.reg(PC));
    }
}

void Board::stack_write(std::uint32_t addr) {
    StackUse *in = nullptr;
    for (auto &u : stacks_)
        if (addr >= u.base && addr < u.top) in = &u;
    if (in && addr >= in->lowest && addr - in->lowest < in->top - in->lowest - std::min(in->size(), PUSH_SPAN)) return;
    StackUse *own = own_stack(core_.reg(CPSR) & CPSR_MODE);
    if (!own) return;
    if (own == in) {
        own->lowest = std::min(own->lowest, addr);
        return;
    }
    std::uint32_t sp = core_.reg(SP);
    if (addr >= own->base || addr + PUSH_SPAN < sp) return;  // (not a push of its own)
    own->lowest = std::min(own->lowest, addr);
    if (!own->overflowed) report_overflow(*own, "a write to " + hex32(addr), sp, core_.access_pc(addr));
}

std::vector<std::string> Board::stack_summary() const {
    std::vector<std::string> lines;
    for (const auto &u : stacks_) {
        // (below the base the writes are followed only as far as the watch reaches)
        if (u.overflowed)
            lines.push_back("stack " + u.name + ": went below its base, at least " + std::to_string(u.peak()) + " of " +
                            std::to_string(u.size()) + " bytes used");
        else
            lines.push_back("stack " + u.name + ": " + std::to_string(u.peak()) + " of " + std::to_string(u.size()) +
                            " bytes used at most");
    }
    return lines;
}

}  // namespace vb
