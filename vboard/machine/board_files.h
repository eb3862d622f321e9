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

// The flash as the firmware left it, to the raw image `path` it was loaded from: its bytes up to
// the image's size or the last programmed byte, whichever is further. Nothing is written when the
// firmware changed nothing.
bool save_flash_image(const Board &board, const std::string &path, std::string &error);

}  // namespace vb
