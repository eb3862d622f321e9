// The chip's register map: docs/chip.md is the one the tables make, every model's register is in
// the map at its address, and an access to a register without a model is reported by its name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>

#include "harness.h"
#include "machine/chip_map.h"

namespace {

using namespace qarn;

const std::string DOC = std::string(QARN_SOURCE_DIR) + "/docs/chip.md";

TEST(ChipMap, DocIsTheOneTheTablesMake) {
    const std::string want = vb::chip_map_doc();
    if (std::getenv("QARN_UPDATE_DOCS")) std::ofstream(DOC, std::ios::binary) << want;
    EXPECT_TRUE(slurp(DOC) == want) << "docs/chip.md is not the tables' (QARN_UPDATE_DOCS=1 writes it afresh)";
}

// A register name at two addresses, or a model's register the map lacks or has elsewhere, is a
// mistake in one of the tables.
TEST(ChipMap, EveryNameOnceAndTheModelsRegistersWhereTheMapHasThem) {
    std::set<std::string> names;
    std::set<std::uint32_t> addrs;
    for (const auto &r : vb::chip_registers()) {
        EXPECT_TRUE(names.insert(r.name).second) << r.name;
        EXPECT_TRUE(addrs.insert(r.addr).second) << r.name;
        EXPECT_EQ(vb::chip_register_at(r.addr), &r);
    }
    EXPECT_EQ(vb::rows_outside_map(), std::vector<std::string>{});
    EXPECT_EQ(vb::register_state(*vb::chip_register_at(0x01d18000)).modelled, vb::Modelled::No) << "IISCON";
    EXPECT_EQ(vb::register_state(*vb::chip_register_at(0x01d04028)).modelled, vb::Modelled::Yes) << "UBRDIV1";
    EXPECT_EQ(vb::register_state(*vb::chip_register_at(0x01c00000)).modelled, vb::Modelled::InPart) << "SYSCFG";
}

TEST(ChipMap, ARegisterWithoutAModelIsReportedByItsName) {
    Firmware fw(vb::Image::from_bin(assemble("b .\n"), "loop"), vb::Boot::Reset);
    vb::Core &core = fw.board().core();
    core.bus_write(0x01d18000, 0x3);    // IISCON
    core.bus_read(0x01f80000);          // BDCON0
    core.bus_write(0x01d18000, 0x1);    // (once per register and direction)
    core.bus_read(0x01c00100);          // nothing of the chip's there
    ASSERT_EQ(core.reports().size(), 3u);
    EXPECT_EQ(core.reports()[0],
              "IIS: write of 0x00000003 to IISCON (0x01d18000, 4 bytes) ignored: the board has no model of it yet");
    EXPECT_EQ(core.reports()[1],
              "BDMA0: read of BDCON0 (0x01f80000, 4 bytes) gives 0: the board has no model of it yet");
    EXPECT_EQ(core.reports()[2], "unmodelled register: read of 0x01c00100 (4 bytes) gives 0");
}

}  // namespace
