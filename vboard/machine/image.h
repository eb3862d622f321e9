// A firmware image as the board receives it: either the ELF file the build links (symbols and
// load segments) or the raw flash image (`qarn.bin`, bytes from flash address 0 on).
//
// From an ELF, the flash contents are derived the way `objcopy -O binary` makes the .bin: the
// file bytes of every loadable segment, placed from the lowest load address on, gaps filled with
// zeros, nothing after the last byte that has contents (so zero-initialised data is not part of
// the flash image; flash there stays never-programmed, 0xff).
#pragma once
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace vb {

// Bad input: missing or unreadable file, not an ARM image, too large. what() is one line.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Symbol {
    std::string name;
    std::uint32_t addr = 0;  // st_value (for the link script's absolute symbols: the number itself)
    std::uint32_t size = 0;  // st_size (0 for labels and linker symbols)
    bool function = false;
};

struct Segment {
    std::uint32_t vaddr = 0;  // where the program runs it
    std::uint32_t paddr = 0;  // where its bytes are loaded from (LMA)
    std::uint32_t memsz = 0;
    std::vector<std::uint8_t> data;  // the file bytes (p_filesz of them)
};

class Image {
public:
    // The board's program memory: flash from address 0 and SDRAM. Every loadable segment of an
    // ELF is loaded from one of them, and runs there or in the chip's internal memory.
    static constexpr std::uint32_t FLASH_SIZE = 0x00200000;
    static constexpr std::uint32_t SDRAM_BASE = 0x0c000000, SDRAM_SIZE = 0x00800000;

    // Reads an ELF (by its magic number) or a raw flash image. Throws ImageError.
    static Image load_file(const std::string &path);
    // The same from the file's bytes (`name` for messages).
    static Image from_bytes(const std::vector<std::uint8_t> &bytes, const std::string &name);
    static Image from_elf(const std::vector<std::uint8_t> &bytes, const std::string &name);
    static Image from_bin(const std::vector<std::uint8_t> &bytes, const std::string &name);

    const std::string &name() const { return name_; }
    bool is_elf() const { return elf_; }
    // Flash contents from address 0 (at most FLASH_SIZE bytes).
    const std::vector<std::uint8_t> &flash() const { return flash_; }
    const std::vector<Segment> &segments() const { return segments_; }
    std::uint32_t entry() const { return entry_; }
    // Whether the flash image starts with an instruction a reset can enter: for a raw image a
    // branch, a load of the pc or a move to it, for an ELF any instruction; executed always.
    bool has_reset_vector() const;

    // Symbols of the ELF (none for a raw image). A name defined several times (local statics)
    // resolves to its global definition, else to the first one.
    const Symbol *symbol(const std::string &name) const;
    const std::unordered_map<std::string, Symbol> &symbols() const { return symbols_; }
    // The function or object containing `addr`, else the nearest label before it (for messages).
    const Symbol *symbol_at(std::uint32_t addr) const;

private:
    std::string name_;
    bool elf_ = false;
    std::vector<std::uint8_t> flash_;
    std::vector<Segment> segments_;
    std::uint32_t entry_ = 0;
    std::unordered_map<std::string, Symbol> symbols_;
    std::unordered_set<std::string> globals_;
};

}  // namespace vb
