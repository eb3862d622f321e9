// Board state files: the whole of a Board between two runs in one file, loaded instead of a
// reset (vboard --save-state / --load-state, the scenario steps save-state / load-state, the
// window's slots). Loading a state and giving the board the same inputs gives the same run as
// never having stopped, bit for bit; the board keeps the clock it had, counted from power-on.
//
// The file, little-endian:
//   "VBSTATE\0"                      magic, 8 bytes
//   u32 format version               STATE_FORMAT
//   u64 file length                  every byte, the checksum included
//   u64 image hash, u64 image size   FNV-1a 64 of the image's flash bytes, and their number
//   u64 virtual time                 when it was saved (picoseconds since power-on)
//   u64 n, n bytes                   the vboard version that wrote it
//   u64 sections, then each:         u64 n, n bytes: its name; u64 m, m bytes: its content
//                                    (core/state.h; "cpu", "memory ram", "device uart", ...)
//   u32 CRC-32 of every byte before it
// A file is checked whole before the board is touched: magic, format version, length (a
// truncated file), checksum (a damaged one), vboard version, image, then the sections against
// the board's; as each section is read, its part checks the values against what the board can
// be in (the checksum proves a file intact, not sane): the clock's figures and time, the time
// saved at, every pending event, each model's registers, counters and inputs. Each refusal is
// one line saying which; the board is then as it was.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/state.h"
#include "core/vtime.h"

namespace vb {

class Board;
class Image;

inline constexpr std::uint32_t STATE_FORMAT = 2;
// The version of the virtual board written into state files ("vboard 1.0.0", as --version says
// it): a state is loaded only by the version that saved it.
const std::string &vboard_version();

// FNV-1a 64 of the image's flash bytes (the bytes the board loads).
std::uint64_t image_hash(const Image &img);

// The state file of `board` as it stands (between runs; it has an image). Throws StateError.
std::vector<std::uint8_t> state_file_bytes(Board &board);
// Checks `bytes` whole, then loads them into `board`, whose image must be the state's. Throws
// StateError with one line (without the file's name) saying why it was refused.
void load_state_bytes(Board &board, std::span<const std::uint8_t> bytes);

// The file's length and checksum made to fit its bytes as they are now (for files made or
// changed by hand: a test's, a fuzzer's), so that what the sections hold is what gets judged.
void seal_state_bytes(std::vector<std::uint8_t> &bytes);

// The same with files: written to a temporary beside `path`, then renamed (a reader never sees
// half a file). False with a one-line `error` naming the file.
bool save_state_file(Board &board, const std::string &path, std::string &error);
bool load_state_file(Board &board, const std::string &path, std::string &error);

// The virtual time a state file was saved at; false (with `error`) when it is none.
bool state_file_time(const std::string &path, vtime &time, std::string &error);

}  // namespace vb
