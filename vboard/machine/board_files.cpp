#include "machine/board_files.h"

#include <filesystem>
#include <vector>

#include "core/files.h"
#include "devices/eeprom.h"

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

}  // namespace vb
