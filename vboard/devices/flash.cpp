#include "devices/flash.h"

#include <vector>

#include "core/format.h"

namespace vb {

namespace {

enum Step : std::uint8_t { NONE, UNLOCKED1, UNLOCKED2, PROGRAM, ERASE_SETUP, ERASE_UNLOCKED1, ERASE_UNLOCKED2 };

// The CFI query table at its word addresses (the identification string, the interface, the
// geometry: 512 sectors of 4 KB and 32 blocks of 64 KB); other addresses read 0.
struct CfiEntry {
    std::uint8_t addr;
    std::uint16_t value;
};
constexpr CfiEntry CFI[] = {
    {0x10, 'Q'},  {0x11, 'R'},  {0x12, 'Y'},  {0x13, 0x0701}, {0x15, 0x0000}, {0x1b, 0x0027}, {0x1c, 0x0036},
    {0x1f, 0x0004}, {0x21, 0x0004}, {0x27, 0x0015}, {0x28, 0x0001}, {0x2c, 0x0002}, {0x2d, 0x01ff},
    {0x2e, 0x0000}, {0x2f, 0x0010}, {0x30, 0x0000}, {0x31, 0x001f}, {0x32, 0x0000}, {0x33, 0x0000},
    {0x34, 0x0001},
};

std::uint32_t word_address(std::uint32_t addr) { return (addr >> 1) & 0x7fff; }

}  // namespace

Flash::Flash(Soc &soc, std::uint32_t base, Array array)
    : Device("flash"), soc_(soc), base_(base), array_(std::move(array)), reports_(soc), busy_(soc.sched(), *this, 0) {}

void Flash::state(StateIO &io) {
    io(reports_, mode_, step_, dq7_, toggle_, changed_, busy_);
    if (mode_ > Mode::Busy || step_ > ERASE_UNLOCKED2) io.fail("flash: mode or command step out of range");
    if ((mode_ == Mode::Busy) != busy_.pending()) io.fail("flash: busy without an operation under way, or the reverse");
    if (io.loading() && reads_changed_) reads_changed_(mode_ != Mode::Array);
}

bool Flash::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    if (mode_ == Mode::Array) return false;
    addr -= base_;
    if (size == 4) {
        const std::uint32_t a = addr & ~3u;
        value = bus_read(a) | std::uint32_t(bus_read(a + 2)) << 16;
    } else {
        const std::uint16_t h = bus_read(addr & ~1u);
        value = size == 2 ? h : (addr & 1 ? h >> 8 : h & 0xff);
    }
    return true;
}

std::uint16_t Flash::bus_read(std::uint32_t addr) {
    const std::uint32_t w = word_address(addr);
    switch (mode_) {
    case Mode::SoftwareId: return w & 1 ? DEVICE_ID : MANUFACTURER_ID;
    case Mode::Cfi:
        for (const CfiEntry &e : CFI)
            if (e.addr == (w & 0xff)) return e.value;
        return 0;
    case Mode::Busy: {
        std::uint16_t st = static_cast<std::uint16_t>((dq7_ ? 0 : 0x80) | (toggle_ ? 0x40 : 0));
        toggle_ = !toggle_;
        return st;
    }
    case Mode::Array: break;
    }
    return 0;
}

bool Flash::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    addr -= base_;
    if (size == 4) {
        bus_write(addr & ~3u, static_cast<std::uint16_t>(value));
        bus_write((addr & ~3u) + 2, static_cast<std::uint16_t>(value >> 16));
    } else if (size == 2) {
        bus_write(addr & ~1u, static_cast<std::uint16_t>(value));
    } else {
        bus_write(addr & ~1u, static_cast<std::uint16_t>((value & 0xff) * 0x0101));
    }
    return true;
}

void Flash::broken(std::uint32_t addr, std::uint16_t data) {
    const std::string what = hex(data) + " to " + hex32(addr);
    if (step_ == NONE) {
        reports_(1, [&] { return "flash: write of " + what + " without the unlock sequence ignored"; });
        return;
    }
    reports_(2, [&] { return "flash: write of " + what + " breaks a command sequence: back to reading the array"; });
    step_ = NONE;
    set_mode(Mode::Array);
}

void Flash::bus_write(std::uint32_t addr, std::uint16_t data) {
    if (mode_ == Mode::Busy) {
        reports_(3, [&] { return "flash: write to " + hex32(addr) + " while programming or erasing ignored"; });
        return;
    }
    const std::uint32_t w = word_address(addr);
    const std::uint8_t cmd = static_cast<std::uint8_t>(data);
    if (step_ == PROGRAM) {
        step_ = NONE;
        program(addr, data);
        return;
    }
    if (cmd == 0xf0 && step_ == NONE) {  // the one-write exit
        set_mode(Mode::Array);
        return;
    }
    switch (step_) {
    case NONE:
    case ERASE_SETUP:
        if (w == CMD_5555 && cmd == 0xaa) {
            step_ = step_ == NONE ? UNLOCKED1 : ERASE_UNLOCKED1;
            return;
        }
        break;
    case UNLOCKED1:
    case ERASE_UNLOCKED1:
        if (w == CMD_2AAA && cmd == 0x55) {
            step_ = step_ == UNLOCKED1 ? UNLOCKED2 : ERASE_UNLOCKED2;
            return;
        }
        break;
    case UNLOCKED2:
        if (w != CMD_5555) break;
        step_ = NONE;
        if (cmd == 0xf0) set_mode(Mode::Array);
        else if (cmd == 0x90) set_mode(Mode::SoftwareId);
        else if (cmd == 0x98) set_mode(Mode::Cfi);
        else if (cmd == 0xa0 && mode_ == Mode::Array) step_ = PROGRAM;
        else if (cmd == 0x80 && mode_ == Mode::Array) step_ = ERASE_SETUP;
        else step_ = UNLOCKED2;
        if (step_ != UNLOCKED2) return;
        break;
    case ERASE_UNLOCKED2:
        step_ = NONE;
        if (cmd == 0x30) return erase(addr & ~(SECTOR - 1), SECTOR, SECTOR_ERASE_TIME);
        if (cmd == 0x50) return erase(addr & ~(BLOCK - 1), BLOCK, BLOCK_ERASE_TIME);
        if (cmd == 0x10 && w == CMD_5555) return erase(0, SIZE, CHIP_ERASE_TIME);
        step_ = ERASE_UNLOCKED2;
        break;
    case PROGRAM: break;
    }
    broken(addr, data);
}

void Flash::program(std::uint32_t addr, std::uint16_t data) {
    std::uint16_t old = 0;
    array_.read(addr, &old, 2);
    const std::uint16_t now = old & data;
    if (data & ~old)
        reports_(4, [&] {
            return "flash: program of " + hex(data) + " at " + hex32(addr) + " over " + hex(old) +
                   ": a bit at 0 stays 0 until its sector is erased";
        });
    array_.write(addr, &now, 2);
    changed_ = true;
    dq7_ = data & 0x80;
    set_mode(Mode::Busy);
    busy_.after(PROGRAM_TIME);
}

void Flash::erase(std::uint32_t from, std::uint32_t size, vtime took) {
    const std::vector<std::uint8_t> blank(size, 0xff);
    array_.write(from, blank.data(), size);
    changed_ = true;
    dq7_ = true;  // (reads 0 until done)
    set_mode(Mode::Busy);
    busy_.after(took);
}

void Flash::done() { set_mode(Mode::Array); }

void Flash::set_mode(Mode m) {
    const bool was = mode_ != Mode::Array;
    mode_ = m;
    if (was != (m != Mode::Array) && reads_changed_) reads_changed_(m != Mode::Array);
}

}  // namespace vb
