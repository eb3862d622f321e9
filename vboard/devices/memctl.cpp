/*
 * Keeps register words without acting on them: the register block matches an address to a table
 * row, and the row number indexes the stored values.
 */
#include "devices/memctl.h"

namespace vb {

KeptRegisters::KeptRegisters(Soc &soc, std::string name, std::uint32_t base, std::span<const Register> table)
    : Device(name), regs_(soc, std::move(name), base, table), rows_(table.size()), values_(table.size()) {
    // Needs values_ already sized to the table, which the initializer list has done.
    reset();
}

void KeptRegisters::reset() { regs_.reset(values_); }

// Matches exact offsets only: with MemCtl's table, 4 finds BANKCON0 but 5 gives 0.
std::uint32_t KeptRegisters::value(std::uint32_t offset) const {
    for (unsigned i = 0; i < rows_; ++i)
        if (regs_[i].offset == offset) return values_[i];
    return 0;
}

bool KeptRegisters::read(std::uint32_t addr, unsigned size, std::uint32_t &value) {
    return regs_.read(addr, size, value, [this](unsigned row) { return values_[row]; });
}

bool KeptRegisters::write(std::uint32_t addr, unsigned size, std::uint32_t value) {
    return regs_.write(addr, size, value, values_, [this](unsigned row, std::uint32_t v) { values_[row] = v; });
}

MemCtl::MemCtl(Soc &soc, std::uint32_t base) : KeptRegisters(soc, "memctl", base, REGS) { soc.map(base, SIZE, *this); }

}  // namespace vb
