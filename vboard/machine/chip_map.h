// The S3C44B0X's register map, every register of the chip's manual, and how the board stands to
// each: modelled (a model's register table has it), modelled in part (which fields are not), or
// known and reported by its name. docs/chip.md is made from these tables (chip_map_doc()).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vb {

struct ChipRegister {
    const char *block;  // the chip's block ("UART1")
    const char *name;
    std::uint32_t addr;
};

// Every register of the chip, in the order of its map.
const std::vector<ChipRegister> &chip_registers();

// The register of the chip at `addr` (nullptr: none).
const ChipRegister *chip_register_at(std::uint32_t addr);

enum class Modelled { Yes, InPart, No };
struct RegisterState {
    Modelled modelled;
    std::string note;  // in part: what is not modelled
};
// What the board does with a register of the chip, from the models' tables.
RegisterState register_state(const ChipRegister &r);

// The rows of the models' register tables that the map lacks at their address ("NAME at ADDR"):
// none, unless a table or the map is wrong.
std::vector<std::string> rows_outside_map();

// docs/chip.md as the tables make it.
std::string chip_map_doc();

}  // namespace vb
