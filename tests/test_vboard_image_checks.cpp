// What the board accepts as a program: every loadable segment of an ELF loaded from the flash or
// the SDRAM and run there or in the internal memory, and for a reset boot an instruction at the
// reset vector.
#include <cstdint>
#include <cstring>
#include <vector>

#include "devices/regs.h"
#include "harness.h"

namespace qarn {
namespace {

void put(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v, unsigned n = 4) {
    for (unsigned i = 0; i < n; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// An ARM executable with one loadable segment holding `words`.
std::vector<std::uint8_t> elf_with_segment(std::uint32_t vaddr, std::uint32_t paddr,
                                           const std::vector<std::uint32_t> &words, std::uint32_t memsz = 0) {
    const std::uint32_t filesz = static_cast<std::uint32_t>(4 * words.size());
    std::vector<std::uint8_t> b(52 + 32 + filesz, 0);
    const std::uint8_t ident[] = {0x7f, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), b.begin());
    put(b, 16, 2, 2);            // ET_EXEC
    put(b, 18, 40, 2);           // EM_ARM
    put(b, 20, 1);               // version
    put(b, 24, vaddr);           // entry
    put(b, 28, 52);              // program headers
    put(b, 36, 0x05000000);      // EABI 5
    put(b, 40, 52, 2);           // header size
    put(b, 42, 32, 2);           // program header size
    put(b, 44, 1, 2);            // one of them
    put(b, 46, 40, 2);           // section header size (none)
    put(b, 52, 1);               // PT_LOAD
    put(b, 56, 84);              // offset
    put(b, 60, vaddr);
    put(b, 64, paddr);
    put(b, 68, filesz);
    put(b, 72, memsz ? memsz : filesz);
    put(b, 76, 7);               // rwx
    put(b, 80, 4);
    for (std::size_t i = 0; i < words.size(); ++i) put(b, 84 + 4 * i, words[i]);
    return b;
}

constexpr std::uint32_t B_SELF = 0xeafffffe;  // b .

TEST(VboardImageChecks, SegmentsOutsideFlashAndSdramAreRefused) {
    struct Case {
        std::uint32_t vaddr, paddr, memsz;
        bool accepted;
    };
    const Case cases[] = {
        {0x00000000, 0x00000000, 0, true},
        {0x0c100000, 0x0c100000, 0, true},
        {0x0c100000, 0x00000000, 0, true},          // runs in SDRAM, loaded from flash
        {0x001ffffc, 0x001ffffc, 0, true},          // the last flash word
        {0x0c7ffffc, 0x0c7ffffc, 0, true},          // the last SDRAM word
        {0x40000000, 0x40000000, 0, false},
        {0x01d00000, 0x01d00000, 0, false},         // the registers
        {0xfffff000, 0xfffff000, 0x1000, false},
        {0x0c7ffffc, 0x0c7ffffc, 8, false},         // its zero data runs past the SDRAM
        {0x001ffffc, 0x001ffffc, 0x100, false},     // past the flash
        {0x0c100000, 0x01d00000, 0, false},         // loaded from the registers
        {0x0bfffffc, 0x0bfffffc, 8, false},         // starts below the SDRAM
        {0x10000000, 0x0c100000, 0, true},          // runs in the internal memory, copied there
        {0x10001ffc, 0x0c100000, 0, true},          // its last word
        {0x10001ffc, 0x0c100000, 8, false},         // past its 8 KB
        {0x10000000, 0x10000000, 0, false},         // loaded from it: nothing puts bytes there
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(vb::hex32(c.vaddr) + " from " + vb::hex32(c.paddr));
        const auto bytes = elf_with_segment(c.vaddr, c.paddr, {B_SELF}, c.memsz);
        if (c.accepted) {
            EXPECT_NO_THROW(vb::Image::from_elf(bytes, "prog.elf"));
            continue;
        }
        try {
            vb::Image::from_elf(bytes, "prog.elf");
            ADD_FAILURE() << "accepted";
        } catch (const vb::ImageError &e) {
            EXPECT_EQ(std::string(e.what()), "prog.elf: segment at " + vb::hex32(c.vaddr) + " (load address " +
                                                 vb::hex32(c.paddr) + ", " + std::to_string(c.memsz ? c.memsz : 4) +
                                                 " bytes) lies outside the flash, the SDRAM and the internal memory");
        }
    }
}

TEST(VboardImageChecks, AResetBootNeedsAResetVector) {
    const auto no_vector = vb::Image::from_elf(elf_with_segment(0x0c100000, 0x0c100000, {0, B_SELF}), "data.elf");
    vb::Board board;
    try {
        board.load(no_vector, vb::Boot::Reset);
        ADD_FAILURE() << "a reset boot of an image without a reset vector";
    } catch (const vb::ImageError &e) {
        EXPECT_NE(std::string(e.what()).find("data.elf: no reset vector"), std::string::npos) << e.what();
    }
    // A loader start enters at the entry point and needs none.
    vb::Board loaded;
    EXPECT_NO_THROW(loaded.load(no_vector, vb::Boot::Loader));
    vb::Board reset;
    EXPECT_NO_THROW(reset.load(vb::Image::from_elf(elf_with_segment(0x0c100000, 0x0c100000, {B_SELF}), "loop.elf"),
                               vb::Boot::Reset));
}

// A flash image without an ELF's headers is taken for firmware only when it starts as firmware
// does: a branch, a load of the pc or a move to it, executed always.
TEST(VboardImageChecks, ARawImageStartsWithAJumpToTheProgram) {
    struct Case {
        std::uint32_t first;
        bool firmware;
    };
    const Case cases[] = {
        {0xea000006, true},   // b
        {0xe59ff018, true},   // ldr pc, [pc, #24]
        {0xe51ff004, true},   // ldr pc, [pc, #-4]
        {0xe1a0f000, true},   // mov pc, r0
        {0xe1a0f100, true},   // mov pc, r0, lsl #2
        {0xeb000006, false},  // bl
        {0x0a000006, false},  // beq
        {0xe5bff018, false},  // ldr pc, [pc, #24]!
        {0xe5dff018, false},  // ldrb pc, [pc, #24]
        {0xe59f0018, false},  // ldr r0, [pc, #24]
        {0xe1b0f00e, false},  // movs pc, lr
        {0xe3a0f000, false},  // mov pc, #0
        {0xe1a0f090, false},  // (the multiply space: no ARMv4T instruction)
        {0xe7f000f0, false},  // undefined
        {0xffffffff, false},  // erased flash
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.first);
        std::vector<std::uint8_t> bytes(8);
        std::memcpy(bytes.data(), &c.first, 4);
        if (c.firmware) {
            EXPECT_NO_THROW(vb::Image::from_bin(bytes, "x.bin"));
        } else {
            EXPECT_THROW(vb::Image::from_bin(bytes, "x.bin"), vb::ImageError);
        }
    }
}

TEST(VboardImageChecks, ProgramSaysWhyInOneLine) {
    Scratch s;
    const auto bytes = elf_with_segment(0x40000000, 0x40000000, {B_SELF});
    const std::string path = s.file("far.elf", std::string(bytes.begin(), bytes.end()));
    ProgramRun r = run_vboard({"--until", "0.001", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "vboard: " + path + ": segment at 0x40000000 (load address 0x40000000, 4 bytes) lies outside "
                                         "the flash, the SDRAM and the internal memory\n");
}

}  // namespace
}  // namespace qarn
