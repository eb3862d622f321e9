// The firmware image booted on the virtual board: from the reset vector (the flash image alone)
// and from a loader start, up to the banner on the console.
#include <regex>

#include "devices/clkpow.h"
#include "devices/intc.h"
#include "devices/memctl.h"
#include "devices/watchdog.h"
#include "harness.h"

namespace qarn {
namespace {

const std::string STARS = "*******************************************";

std::string hex(std::uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "%x", v);
    return b;
}

// The banner the image must print: the fixed texts, the sizes and addresses of its own link
// symbols, and the build date, time and compiler as found in the text (checked for form).
std::string expected_banner(Firmware &fw, const std::string &date, const std::string &time,
                            const std::string &compiler) {
    auto v = [&](const char *s) { return fw.addr(s); };
    std::uint32_t total = v("_total_size"), code = v("_code_size"), data = v("_data_size");
    std::string b;
    b += STARS + "\n";
    b += "\nQarn Firmware 0.01";
    b += "\nCompilado: " + date + " (" + time + ")";
    b += "\n- Compilador ......... " + compiler;
    b += "\n- Plataforma ......... Embest S3CEV40";
    b += "\n- CPU ................ S3C44B0X (ARM7TDMI)";
    b += "\n- Memoria ROM ........ 2 MB";
    b += "\n- Memoria RAM ........ 8 MB";
    b += "\n- Memoria Cache ...... desactivada";
    b += "\n- Reloj .............. 64 MHz\n";
    b += "\nMemoria total usada: " + std::to_string(total / 1024) + "KB (" + std::to_string(total) + " B, " +
         std::to_string(std::uint32_t(total * 100u) / 0x800000u) + "%)";
    b += "\n- Programa ........... " + std::to_string(code / 1024) + "KB (" + std::to_string(code) + " B)";
    b += "\n    Dir. de inicio ... 0x" + hex(v("_code_start"));
    b += "\n    Dir. de fin ...... 0x" + hex(v("_code_end") - 1);
    b += "\n- Datos globales ..... " + std::to_string(data / 1024) + "KB (" + std::to_string(data) + " B)";
    b += "\n    Dir. de inicio ... 0x" + hex(v("_data_start"));
    b += "\n    Dir. de fin ...... 0x" + hex(v("_data_end") - 1);
    b += "\n" + STARS + "\n";
    return b;
}

// Boots, waits for the closing line of the banner and checks it byte for byte.
void expect_banner(Firmware &fw) {
    fw.wait_console("\n" + STARS + "\n", seconds(1), STARS.size());
    std::string text = fw.console();
    static const std::regex form(
        "\nCompilado: ([A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}) \\(([0-9]{2}:[0-9]{2}:[0-9]{2})\\)"
        "\n- Compilador \\.{9} ([^\n]+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(text, m, form)) << text;
    EXPECT_NE(m[3].str().find_first_of("0123456789"), std::string::npos) << "compiler without a version: " << m[3];
    EXPECT_EQ(text, expected_banner(fw, m[1], m[2], m[3]));
}

TEST(BootReset, CopiesTheImageAndEntersMainInSupervisorModeWithTheFiveStacks) {
    Firmware fw(vb::Boot::Reset);
    vb::Board &b = fw.board();
    EXPECT_EQ(b.core().reg(vb::PC), 0u);
    EXPECT_EQ(b.core().reg(vb::CPSR) & 0xff, 0xd3u) << "reset: supervisor mode, IRQ and FIQ disabled";
    fw.run_to("main", ms(100));

    std::uint32_t start = fw.addr("_image_start"), end = fw.addr("_image_end");
    ASSERT_EQ(start, 0x0c100000u);
    ASSERT_GT(end, start);
    EXPECT_EQ(fw.bytes(start, end - start), fw.bytes(0, end - start)) << "SDRAM image differs from flash";

    std::uint32_t cpsr = b.core().reg(vb::CPSR);
    EXPECT_EQ(cpsr & 0x1f, vb::MODE_SVC);
    EXPECT_EQ(cpsr & 0xc0, 0u) << "IRQ and FIQ enabled before main";
    EXPECT_EQ(b.core().reg(vb::SP), fw.addr("_svc_stack_top"));
    EXPECT_EQ(b.core().banked(vb::MODE_UND, vb::SP), fw.addr("_und_stack_top"));
    EXPECT_EQ(b.core().banked(vb::MODE_ABT, vb::SP), fw.addr("_abt_stack_top"));
    EXPECT_EQ(b.core().banked(vb::MODE_IRQ, vb::SP), fw.addr("_irq_stack_top"));
    EXPECT_EQ(b.core().banked(vb::MODE_FIQ, vb::SP), fw.addr("_fiq_stack_top"));

    // What the reset sequence left in the chip.
    EXPECT_EQ(b.core().bus_read(chip::WATCHDOG + vb::Watchdog::WTCON), 0u) << "WTCON";
    EXPECT_EQ(b.clkpow().mclk_hz(), 64000000u);
    auto *mem = b.device<vb::MemCtl>();
    ASSERT_NE(mem, nullptr);
    const std::uint32_t memconf[13] = {0x01000000, 0x400, 0x7ffc, 0, 0x7ffc, 0, 0, 0x18000,
                                       0,          0x0086041b, 0x16, 0x20, 0};
    for (unsigned i = 0; i < 13; ++i)
        EXPECT_EQ(mem->value(4 * i), memconf[i]) << "memory controller register " << i;
}

// Every stack has a base and a top in the image's symbols: the tops where the board header puts
// them, the four small stacks 256 bytes each, all of them apart, below the interrupt slots and
// above the image.
TEST(BootImage, TheStacksOfEveryModeHaveASizeAndLieApart) {
    Firmware fw(vb::Boot::Loader);
    struct Stack {
        const char *name;
        std::uint32_t top, size;  // size 0: any, but set
    };
    const Stack stacks[] = {
        {"fiq", 0x0c7ff500, 0x100}, {"irq", 0x0c7ff400, 0x100}, {"abt", 0x0c7ff300, 0x100},
        {"und", 0x0c7ff200, 0x100}, {"svc", 0x0c7ff100, 0},     {"touch", 0, 0},
    };
    std::uint32_t above = 0x0c7fff00;  // the interrupt slots
    for (const Stack &s : stacks) {
        SCOPED_TRACE(s.name);
        const std::string n = std::string("_") + s.name + "_stack_";
        const std::uint32_t top = fw.addr(n + "top"), base = fw.addr(n + "base"), size = fw.addr(n + "size");
        if (s.top) {
            EXPECT_EQ(top, s.top);
        }
        if (s.size) {
            EXPECT_EQ(size, s.size);
        }
        EXPECT_EQ(top - base, size);
        EXPECT_GE(size, 0x100u);
        EXPECT_EQ(top % 8, 0u) << "8-byte aligned";
        EXPECT_LE(top, above) << "overlaps the stack or slots above";
        above = base;
    }
    EXPECT_LE(fw.addr("_image_end"), above);
}

TEST(BootReset, PrintsTheBannerOfTheImage) {
    Firmware fw(vb::Boot::Reset);
    expect_banner(fw);
}

TEST(BootReset, TheRawFlashImageBootsTheSame) {
    Firmware from_elf(vb::Boot::Reset);
    Firmware from_bin(vb::Image::load_file(bin_path()), vb::Boot::Reset);
    EXPECT_EQ(from_elf.board().image()->flash(), from_bin.board().image()->flash())
        << "the flash image derived from the ELF is not qarn.bin";
    from_elf.run_for(ms(50));
    from_bin.run_for(ms(50));
    EXPECT_FALSE(from_elf.console().empty());
    EXPECT_EQ(from_elf.console(), from_bin.console());
    EXPECT_EQ(from_elf.core().instructions(), from_bin.core().instructions());
}

TEST(BootLoader, PrintsTheSameBanner) {
    Firmware fw(vb::Boot::Loader);
    EXPECT_EQ(fw.core().reg(vb::PC), fw.addr("main"));
    // The debugger's set-up wrote the image's memconf table into the memory controller.
    auto *mem = fw.board().device<vb::MemCtl>();
    ASSERT_NE(mem, nullptr);
    for (unsigned i = 0; i < 13; ++i)
        EXPECT_EQ(mem->value(4 * i), fw.read32(fw.addr("memconf") + 4 * i)) << i;
    expect_banner(fw);
    Firmware reset(vb::Boot::Reset);
    reset.wait_console("\n" + STARS + "\n", seconds(1), STARS.size());
    EXPECT_EQ(fw.console(), reset.console());
}

TEST(BootReset, TwoRunsAreTheSameBitForBit) {
    auto run = [] {
        Firmware fw(vb::Boot::Reset);
        Writes w(fw.board());
        fw.run_for(ms(30));
        std::vector<std::uint32_t> trace;
        for (const auto &a : w.list()) {
            trace.push_back(a.addr);
            trace.push_back(a.value);
            trace.push_back(static_cast<std::uint32_t>(a.time));
            trace.push_back(static_cast<std::uint32_t>(a.time >> 32));
        }
        return std::make_tuple(trace, fw.console(), fw.core().instructions(), fw.core().reg(vb::PC));
    };
    EXPECT_EQ(run(), run());
}

}  // namespace
}  // namespace qarn
