// The board's flash: an SST39VF160, 2 MB as 1M 16-bit words on bank 0, and its command
// interface.
//
// The array is the board's flash memory (the program reads and runs it as memory); this model is
// the chip's command interface, to which the core hands every store into flash, and the loads
// while the chip shows something else than its array (core/core.h, set_flash_device,
// set_flash_reads_to_device).
//
// Addresses. The chip's A0 is the processor's address bit 1 (a 16-bit bank): the command
// addresses 5555h and 2AAAh (word addresses, only A14..A0 decoded) are byte addresses 0xaaaa and
// 0x5554. A word store is two halfword writes (the memory controller's two bus cycles, low half
// first); a byte store puts its byte on both halves of the bus (the ARM7TDMI repeats a byte on
// every lane). The command is the low byte.
//
// Commands (after the unlock writes AAh at 5555h, 55h at 2AAAh):
//   A0h at 5555h, then the word at its address   word program (14 us)
//   80h at 5555h, AAh, 55h, then 30h at a sector  sector erase, 2 KWord = 4 KB (18 ms)
//                                 50h at a block  block erase, 32 KWord = 64 KB (18 ms)
//                                 10h at 5555h    chip erase (70 ms)
//   90h at 5555h                                  software ID: A0 = 0 gives BFh (SST), 1 gives 2782h
//   98h at 5555h                                  CFI query: "QRY" and the geometry (part of the table)
//   F0h at 5555h, or F0h anywhere alone           back to reading the array
// While a program or erase runs the chip shows its status at every address: DQ7 the complement
// of the programmed word's bit 7 (an erase: 0), DQ6 toggling at every read; the other bits 0.
// Writes are ignored then. The times are the datasheet's typical ones.
//
// What the chip does with wrong programming, it does here, with a report (once per kind): a
// write outside a command sequence is ignored; a sequence broken by a wrong write goes back to
// reading the array; a program can only clear bits (the word becomes old AND new: a 1 over a 0
// stays 0).
//
// While the chip shows its ID or status, instruction fetches from flash get its answers too, as on
// the board (a program that programs the flash runs from elsewhere meanwhile). The Unicorn engine
// reads the array instead, for loads and fetches alike (the core reports it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "core/device.h"
#include "devices/soc.h"
#include "devices/registers.h"

namespace vb {

class Flash : public Device {
public:
    static constexpr std::uint32_t SIZE = 0x00200000;
    static constexpr std::uint32_t SECTOR = 0x1000, BLOCK = 0x10000;
    static constexpr std::uint16_t MANUFACTURER_ID = 0x00bf, DEVICE_ID = 0x2782;
    static constexpr std::uint32_t CMD_5555 = 0x5555, CMD_2AAA = 0x2aaa;  // word addresses
    static constexpr vtime PROGRAM_TIME = us(14), SECTOR_ERASE_TIME = ms(18), BLOCK_ERASE_TIME = ms(18),
                           CHIP_ERASE_TIME = ms(70);
    enum class Mode : std::uint8_t { Array, SoftwareId, Cfi, Busy };

    // The board's flash memory, read and changed (offset from the chip's base, bytes).
    struct Array {
        std::function<bool(std::uint32_t, void *, std::size_t)> read;
        std::function<bool(std::uint32_t, const void *, std::size_t)> write;
    };
    // The chip at `base` of the bus (the core hands it the processor's accesses there).
    Flash(Soc &soc, std::uint32_t base, Array array);

    bool read(std::uint32_t addr, unsigned size, std::uint32_t &value) override;
    bool write(std::uint32_t addr, unsigned size, std::uint32_t value) override;
    // The chip has no reset input on the board: a reset of the processor leaves its mode.
    void reset() override {}
    void state(StateIO &io) override;
    void on_event(unsigned) override { done(); }

    Mode mode() const { return mode_; }
    // Told whenever the processor's loads from flash must come to read() (the chip shows an ID or
    // its status) or may read the array again.
    void on_reads_change(std::function<void(bool)> fn) { reads_changed_ = std::move(fn); }
    // Whether anything was programmed or erased since the image was loaded.
    bool changed() const { return changed_; }

private:
    void bus_write(std::uint32_t addr, std::uint16_t data);
    std::uint16_t bus_read(std::uint32_t addr);
    void broken(std::uint32_t addr, std::uint16_t data);
    void program(std::uint32_t addr, std::uint16_t data);
    void erase(std::uint32_t from, std::uint32_t size, vtime took);
    void done();
    void set_mode(Mode m);

    Soc &soc_;
    std::uint32_t base_;
    Array array_;
    std::function<void(bool)> reads_changed_;
    ReportOnce reports_;
    Mode mode_ = Mode::Array;
    std::uint8_t step_ = 0;      // of a command sequence (0: none)
    bool dq7_ = false;           // the true DQ7 of the word being programmed (erase: 1)
    bool toggle_ = false;        // DQ6
    bool changed_ = false;
    Event busy_;
};

}  // namespace vb
