#include "machine/board_files.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/files.h"
#include "devices/eeprom.h"
#include "devices/flash.h"

namespace vb {

namespace {

// The file's bytes, or none (`exists` false) when it is not there.
bool read_eeprom(const std::string &path, bool &exists, std::vector<std::uint8_t> &bytes, std::string &error) {
    std::error_code ec;
    exists = std::filesystem::exists(path, ec) || ec;
    if (!exists) return true;
    if (!read_file(path, Eeprom::BYTES, bytes, error)) return false;
    if (bytes.size() != Eeprom::BYTES) {
        error = path + ": " + std::to_string(bytes.size()) + " bytes, the EEPROM holds " + std::to_string(Eeprom::BYTES);
        return false;
    }
    return true;
}

}  // namespace

bool check_eeprom_file(const std::string &path, std::string &error) {
    bool exists = false;
    std::vector<std::uint8_t> bytes;
    return read_eeprom(path, exists, bytes, error);
}

bool load_eeprom_file(Board &board, const std::string &path, std::string &error) {
    bool exists = false;
    std::vector<std::uint8_t> bytes;
    if (!read_eeprom(path, exists, bytes, error)) return false;
    if (exists) board.device<Eeprom>()->set_contents(bytes);
    return true;
}

bool save_eeprom_file(const Board &board, const std::string &path, std::string &error) {
    const auto &m = board.device<Eeprom>()->contents();
    OutputFile out;
    if (out.open(path) && out.write(m.data(), m.size()) && out.close()) return true;
    error = out.error();
    return false;
}

bool save_flash_image(const Board &board, const std::string &path, std::string &error) {
    if (!board.device<Flash>()->changed()) return true;
    std::vector<std::uint8_t> flash(Board::FLASH_SIZE);
    if (!const_cast<Board &>(board).core().read_memory(Board::FLASH_BASE, flash.data(), flash.size())) {
        error = path + ": cannot read the board's flash";
        return false;
    }
    std::size_t n = flash.size();
    while (n > 0 && flash[n - 1] == 0xff) --n;
    n = std::max<std::size_t>((n + 3) & ~std::size_t(3), board.image() ? board.image()->flash().size() : 0);
    OutputFile out;
    if (out.open(path) && out.write(flash.data(), n) && out.close()) return true;
    error = out.error();
    return false;
}

}  // namespace vb
