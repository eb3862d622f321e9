// Files that hold a part of the board from one run to the next: the serial EEPROM's 512 bytes
// (--eeprom) and the flash image the firmware programmed (--flash-writable). Every message is one
// line naming the file.
#pragma once
#include <string>

#include "machine/board.h"

namespace vb {

// The EEPROM's contents from `path`: exactly its 512 bytes; a file that is not there leaves it
// erased (0xff), to be written at the end. False with `error` set, nothing changed, otherwise.
bool check_eeprom_file(const std::string &path, std::string &error);
bool load_eeprom_file(Board &board, const std::string &path, std::string &error);
bool save_eeprom_file(const Board &board, const std::string &path, std::string &error);

}  // namespace vb
