#include "machine/chip_map.h"

#include <span>

#include "core/format.h"
#include "devices/adc.h"
#include "devices/clkpow.h"
#include "devices/iic.h"
#include "devices/intc.h"
#include "devices/lcd.h"
#include "devices/memctl.h"
#include "devices/ports.h"
#include "devices/pwm_timers.h"
#include "devices/rtc.h"
#include "devices/sysctl.h"
#include "devices/uart.h"
#include "devices/watchdog.h"
#include "machine/s3c44b0x.h"

namespace vb {

namespace {

namespace chip = s3c44b0x;

// A block of registers one word apart from `base`, named in order.
void block(std::vector<ChipRegister> &out, const char *name, std::uint32_t base, std::initializer_list<const char *> regs,
           std::uint32_t stride = 4) {
    std::uint32_t a = base;
    for (const char *r : regs) {
        if (*r) out.push_back({name, r, a});
        a += stride;
    }
}

std::vector<ChipRegister> make_map() {
    std::vector<ChipRegister> m;
    block(m, "system", chip::SYSCTL, {"SYSCFG", "NCACHBE0", "NCACHBE1"});
    block(m, "system", chip::SBUSCON, {"SBUSCON"});
    block(m, "memory controller", chip::MEMCTL,
          {"BWSCON", "BANKCON0", "BANKCON1", "BANKCON2", "BANKCON3", "BANKCON4", "BANKCON5", "BANKCON6", "BANKCON7",
           "REFRESH", "BANKSIZE", "MRSRB6", "MRSRB7"});
    for (unsigned n = 0; n < 2; ++n) {
        static const char *const NAMES[2][11] = {
            {"ULCON0", "UCON0", "UFCON0", "UMCON0", "UTRSTAT0", "UERSTAT0", "UFSTAT0", "UMSTAT0", "UTXH0", "URXH0", "UBRDIV0"},
            {"ULCON1", "UCON1", "UFCON1", "UMCON1", "UTRSTAT1", "UERSTAT1", "UFSTAT1", "UMSTAT1", "UTXH1", "URXH1", "UBRDIV1"}};
        std::uint32_t a = n ? chip::UART1 : chip::UART0;
        for (const char *r : NAMES[n]) {
            m.push_back({n ? "UART1" : "UART0", r, a});
            a += 4;
        }
    }
    block(m, "SIO", chip::SIO, {"SIOCON", "SIODAT", "SBRDR", "ITVCNT", "DCNTZ"});
    block(m, "IIS", chip::IIS, {"IISCON", "IISMOD", "IISPSR", "IISFCON", "IISFIF"});
    block(m, "I/O ports", chip::PORTS,
          {"PCONA", "PDATA", "PCONB", "PDATB", "PCONC", "PDATC", "PUPC", "PCOND", "PDATD", "PUPD", "PCONE", "PDATE",
           "PUPE", "PCONF", "PDATF", "PUPF", "PCONG", "PDATG", "PUPG", "SPUCR", "EXTINT", "EXTINTPND"});
    block(m, "watchdog", chip::WATCHDOG, {"WTCON", "WTDAT", "WTCNT"});
    block(m, "A/D converter", chip::ADC, {"ADCCON", "ADCPSR", "ADCDAT"});
    block(m, "PWM timers", chip::PWM_TIMERS,
          {"TCFG0", "TCFG1", "TCON", "TCNTB0", "TCMPB0", "TCNTO0", "TCNTB1", "TCMPB1", "TCNTO1", "TCNTB2", "TCMPB2",
           "TCNTO2", "TCNTB3", "TCMPB3", "TCNTO3", "TCNTB4", "TCMPB4", "TCNTO4", "TCNTB5", "TCNTO5"});
    block(m, "IIC", chip::IIC, {"IICCON", "IICSTAT", "IICADD", "IICDS"});
    block(m, "RTC", chip::RTC, {"RTCCON", "", "", "", "RTCALM", "ALMSEC", "ALMMIN", "ALMHOUR", "ALMDAY", "ALMMON",
                                 "ALMYEAR", "RTCRST", "BCDSEC", "BCDMIN", "BCDHOUR", "BCDDAY", "BCDDATE", "BCDMON",
                                 "BCDYEAR", "TICNT"});
    block(m, "clock and power", chip::CLKPOW, {"PLLCON", "CLKCON", "CLKSLOW", "LOCKTIME"});
    block(m, "interrupt controller", chip::INTC,
          {"INTCON", "INTPND", "INTMOD", "INTMSK", "I_PSLV", "I_PMST", "I_CSLV", "I_CMST", "I_ISPR", "I_ISPC", "", "",
           "", "", "F_ISPR", "F_ISPC"});
    block(m, "ZDMA0", chip::ZDMA0, {"ZDCON0", "ZDISRC0", "ZDIDES0", "ZDICNT0", "ZDCSRC0", "ZDCDES0", "ZDCCNT0"});
    block(m, "ZDMA1", chip::ZDMA1, {"ZDCON1", "ZDISRC1", "ZDIDES1", "ZDICNT1", "ZDCSRC1", "ZDCDES1", "ZDCCNT1"});
    block(m, "LCD controller", chip::LCD,
          {"LCDCON1", "LCDCON2", "LCDSADDR1", "LCDSADDR2", "LCDSADDR3", "REDLUT", "GREENLUT", "BLUELUT", "DP1_2",
           "DP4_7", "DP3_5", "DP2_3", "DP5_7", "DP3_4", "DP4_5", "DP6_7", "LCDCON3", "DITHMODE"});
    block(m, "BDMA0", chip::BDMA0, {"BDCON0", "BDISRC0", "BDIDES0", "BDICNT0", "BDCSRC0", "BDCDES0", "BDCCNT0"});
    block(m, "BDMA1", chip::BDMA1, {"BDCON1", "BDISRC1", "BDIDES1", "BDICNT1", "BDCSRC1", "BDCDES1", "BDCCNT1"});
    return m;
}

struct Table {
    std::uint32_t base;
    std::span<const Register> rows;
};

// Every model's register table.
const std::vector<Table> &tables() {
    static const std::vector<Table> t = {
        {chip::SYSCTL, SysCtl::REGS},     {chip::MEMCTL, MemCtl::REGS},
        {chip::UART0, Uart::REGS_OF[0]},  {chip::UART1, Uart::REGS_OF[1]},
        {chip::PORTS, Ports::REGS},       {chip::WATCHDOG, Watchdog::REGS},
        {chip::ADC, Adc::REGS},           {chip::PWM_TIMERS, PwmTimers::REGS},
        {chip::IIC, Iic::REGS},           {chip::RTC, Rtc::REGS},
        {chip::CLKPOW, ClockPower::REGS}, {chip::INTC, Intc::REGS},
        {chip::LCD, Lcd::REGS},
    };
    return t;
}

// What the models leave out of a register they have.
struct Part {
    const char *name, *note;
};
constexpr Part PARTS[] = {
    {"SYSCFG", "SE kept without effect"},
    {"SBUSCON", "kept without effect: the bus priorities (the LCD's fetch is spread over the bus time)"},
    {"UCON0", "the receive time-out"},
    {"UCON1", "the receive time-out"},
    {"UMCON0", "kept: no modem lines (nRTS, AFC)"},
    {"UMCON1", "kept: no modem lines (nRTS, AFC)"},
    {"UMSTAT0", "reads 0: no modem lines (nCTS)"},
    {"UMSTAT1", "reads 0: no modem lines (nCTS)"},
    {"CLKCON", "STOP mode is taken as IDLE mode"},
    {"IICSTAT", "arbitration: the controller is the bus's only master"},
};

}  // namespace

const std::vector<ChipRegister> &chip_registers() {
    static const std::vector<ChipRegister> m = make_map();
    return m;
}

const ChipRegister *chip_register_at(std::uint32_t addr) {
    for (const ChipRegister &r : chip_registers())
        if (r.addr == (addr & ~3u)) return &r;
    return nullptr;
}

RegisterState register_state(const ChipRegister &r) {
    for (const Table &t : tables())
        for (const Register &row : t.rows)
            if (t.base + row.offset == r.addr && std::string(row.name) == r.name) {
                for (const Part &p : PARTS)
                    if (std::string(p.name) == r.name) return {Modelled::InPart, p.note};
                return {Modelled::Yes, ""};
            }
    return {Modelled::No, ""};
}

std::vector<std::string> rows_outside_map() {
    std::vector<std::string> out;
    for (const Table &t : tables())
        for (const Register &row : t.rows) {
            const ChipRegister *r = chip_register_at(t.base + row.offset);
            if (!r || r->addr != t.base + row.offset || std::string(r->name) != row.name)
                out.push_back(std::string(row.name) + " at " + hex32(t.base + row.offset));
        }
    return out;
}

std::string chip_map_doc() {
    std::string s =
        "# The S3C44B0X's registers on the virtual board\n\n"
        "Every register of the chip's map and what the board does with it: **modelled** (a model of\n"
        "`vboard/devices/` answers it as the chip's manual describes), **in part** (modelled, except what\n"
        "the note says), or **known**: no model yet, an access is reported with the register's name.\n"
        "Made from the models' register tables and `vboard/machine/chip_map.cpp`; a test checks that this\n"
        "page is theirs (`QARN_UPDATE_DOCS=1 build/tests/qarn_tests --gtest_filter='ChipMap*'` writes it afresh).\n\n"
        "Besides the registers: the internal memory and the cache, its lines timed per access and their data in\n"
        "the sets of the internal memory, its tag and\n"
        "LRU memory and the write buffer (`devices/sysctl.h`, `devices/cache.h`), the board's IIC EEPROM\n"
        "(`devices/eeprom.h`), its flash's command interface (`devices/flash.h`), and the empty banks 1 to 5\n"
        "and the unused internal addresses past the cache's memory, which read 0 (`core/bus.h`).\n";
    std::string blk;
    unsigned counts[3] = {};
    for (const ChipRegister &r : chip_registers()) {
        if (blk != r.block) {
            blk = r.block;
            s += "\n## " + blk + "\n\n| register | address | state |\n|---|---|---|\n";
        }
        const RegisterState st = register_state(r);
        ++counts[static_cast<unsigned>(st.modelled)];
        s += "| " + std::string(r.name) + " | " + hex32(r.addr) + " | " +
             (st.modelled == Modelled::Yes      ? std::string("modelled")
              : st.modelled == Modelled::InPart ? "in part: " + st.note
                                                : std::string("known, reported by name")) +
             " |\n";
    }
    s += "\nIn all " + std::to_string(chip_registers().size()) + " registers: " + std::to_string(counts[0]) +
         " modelled, " + std::to_string(counts[1]) + " in part, " + std::to_string(counts[2]) + " known.\n";
    return s;
}

}  // namespace vb
