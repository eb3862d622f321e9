// The image as the link lays it out: the vector table at its start, the image symbols, the frame
// buffer's placement, and a flash image that carries every byte the reset copy needs.
#include <cstdint>
#include <string>
#include <vector>

#include "devices/regs.h"
#include "harness.h"

namespace {

using qarn::firmware_image;

std::uint32_t sym(const char *name) {
    const vb::Symbol *s = firmware_image().symbol(name);
    if (!s) throw qarn::HarnessError(std::string("no symbol ") + name);
    return s->addr;
}

std::uint32_t word(const std::vector<std::uint8_t> &b, std::uint32_t off) {
    return b.at(off) | b.at(off + 1) << 8 | b.at(off + 2) << 16 | std::uint32_t(b.at(off + 3)) << 24;
}

const std::vector<std::uint8_t> &bin() {
    static const std::vector<std::uint8_t> flash = vb::Image::load_file(qarn::bin_path()).flash();
    return flash;
}

TEST(PlatformImage, VectorTableBranchesToEachDispatchRoutineOrFallsThrough) {
    const char *entries[49] = {};
    const std::pair<std::uint32_t, const char *> named[] = {
        {0x00, "bootloader"},    {0x04, "handlerUndef"},  {0x08, "handlerSWI"},      {0x0c, "handlerPabort"},
        {0x10, "handlerDabort"}, {0x18, "handlerIRQ"},    {0x1c, "handlerFIQ"},      {0x20, "handlerUSB"},
        {0x24, "handlerKEYPAD"}, {0x28, "handlerTS"},     {0x2c, "handlerETHERNET"}, {0x30, "handlerPB"},
        {0x34, "handlerTICK"},   {0x40, "handlerZDMA0"},  {0x44, "handlerZDMA1"},    {0x48, "handlerBDMA0"},
        {0x4c, "handlerBDMA1"},  {0x50, "handlerWDT"},    {0x54, "handlerUERR01"},   {0x60, "handlerTIMER0"},
        {0x64, "handlerTIMER1"}, {0x68, "handlerTIMER2"}, {0x6c, "handlerTIMER3"},   {0x70, "handlerTIMER4"},
        {0x74, "handlerTIMER5"}, {0x80, "handlerURXD0"},  {0x84, "handlerURXD1"},    {0x88, "handlerIIC"},
        {0x8c, "handlerSIO"},    {0x90, "handlerUTXD0"},  {0x94, "handlerUTXD1"},    {0xa0, "handlerRTC"},
        {0xc0, "handlerADC"},
    };
    for (auto [off, name] : named) entries[off / 4] = name;

    const std::uint32_t base = sym("_image_start");
    for (std::uint32_t i = 0; i < 49; ++i) {
        const std::uint32_t off = 4 * i, w = word(bin(), off);
        SCOPED_TRACE("offset " + vb::hex32(off));
        if (!entries[i]) {
            EXPECT_EQ(w, 0xe1a00000u) << "a no-operation (mov r0, r0)";
            continue;
        }
        ASSERT_EQ(w & 0xff000000u, 0xea000000u) << "an unconditional relative branch";
        const std::int32_t disp = static_cast<std::int32_t>(w << 8) >> 6;
        EXPECT_EQ(base + off + 8 + static_cast<std::uint32_t>(disp), sym(entries[i])) << entries[i];
    }
}

TEST(PlatformImage, SymbolsDescribeTheLayout) {
    const std::uint32_t start = sym("_image_start"), end = sym("_image_end");
    EXPECT_EQ(start, 0x0c100000u);
    EXPECT_EQ(sym("_code_start"), start);
    EXPECT_EQ(sym("_data_start"), sym("_code_end"));
    EXPECT_EQ(sym("_data_end"), end);
    EXPECT_EQ(sym("_code_size"), sym("_code_end") - sym("_code_start"));
    EXPECT_EQ(sym("_total_size"), sym("_code_size") + sym("_data_size"));
    EXPECT_EQ(end % 4, 0u) << "the reset copy moves whole words";
    EXPECT_LE(end, 0x0c210000u) << "the image reaches the wallpapers";
    EXPECT_EQ(firmware_image().entry(), sym("main")) << "a loader starts the image at main";

    // The data range holds the frame buffer, which the data size leaves out (up to the padding
    // that aligns the sections).
    const std::uint32_t range = end - sym("_data_start"), size = sym("_data_size");
    EXPECT_GE(range, size + 38400);
    EXPECT_LE(range, size + 38400 + 16);
}

TEST(PlatformImage, FrameBufferSitsBetweenTheInitialisedAndTheZeroData) {
    const vb::Symbol *fb = firmware_image().symbol("lcd_buffer");
    if (!fb) GTEST_SKIP() << "no frame buffer in this image";
    const std::uint32_t a = fb->addr;
    EXPECT_EQ(fb->size, 38400u);
    EXPECT_EQ(a % 2, 0u) << "half-word aligned";
    EXPECT_EQ(a >> 22, (a + fb->size - 1) >> 22) << "crosses a 4 MB window";
    EXPECT_LT(a + fb->size, 0x10000000u);
    EXPECT_GT(a, sym("mclk")) << "after the initialised data";
    EXPECT_LT(a + fb->size, sym("_image_end"));
}

TEST(PlatformImage, FlashImageCarriesTheWholeImageWithZeroDataAsZeros) {
    // The reset copy takes _image_end - _image_start bytes from flash; flash past the .bin stays
    // erased (0xff), so a shorter image would fill the zero-initialised data with 0xff.
    const std::uint32_t start = sym("_image_start"), end = sym("_image_end");
    ASSERT_EQ(bin().size(), end - start);
    const vb::Symbol *fb = firmware_image().symbol("lcd_buffer");
    const std::uint32_t zeros_from = fb ? fb->addr : end;
    std::size_t nonzero = 0;
    for (std::uint32_t a = zeros_from; a < end; ++a) nonzero += bin()[a - start] != 0;
    EXPECT_EQ(nonzero, 0u) << "frame buffer and zero-initialised data from " << vb::hex32(zeros_from);
}

}  // namespace
