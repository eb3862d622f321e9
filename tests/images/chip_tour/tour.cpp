// The chip tour: a program of ours that goes through the chip's and the board's devices the way
// software for this board commonly does, and says on both UARTs how each went.
//   - turns the 8 KB cache and the write buffer on at boot, clearing the tags first, with the
//     flash non-cacheable (its status reads must reach the chip);
//   - prints on UART0 and UART1;
//   - counts its runs in the serial EEPROM (byte 0x1f0) and saves a 32-byte block there and
//     reads it back, every transfer driven by the IIC interrupt;
//   - reads the flash's ID codes, erases its sector at 0x1f0000 and programs 16 words there,
//     polling the toggle bit and the data bit.
//   - times a loop (tests/images/chip_tour/start.S: spin) with PWM timer 0, before the cache is
//     on and after, and prints both;
// Its results are also in the globals below, for the tests.
#include <stdint.h>

namespace {

inline volatile uint32_t &reg(uint32_t addr) { return *reinterpret_cast<volatile uint32_t *>(addr); }
inline volatile uint8_t &reg8(uint32_t addr) { return *reinterpret_cast<volatile uint8_t *>(addr); }
inline volatile uint16_t &reg16(uint32_t addr) { return *reinterpret_cast<volatile uint16_t *>(addr); }

constexpr uint32_t INTCON = 0x01e00000, INTMSK = 0x01e0000c, I_ISPC = 0x01e00024;
constexpr uint32_t PCONF = 0x01d20034;
constexpr uint32_t IICCON = 0x01d60000, IICSTAT = 0x01d60004, IICDS = 0x01d6000c;
constexpr uint32_t BIT_IIC = 1u << 5, BIT_GLOBAL = 1u << 26;

// ---- UART0 and UART1 ----
constexpr uint32_t UART_BASE[2] = {0x01d00000, 0x01d04000};

void uart_init(unsigned n) {
    const uint32_t b = UART_BASE[n];
    reg(b + 0x08) = 0;   // UFCON: no FIFO
    reg(b + 0x0c) = 0;   // UMCON
    reg(b + 0x00) = 3;   // ULCON: 8N1
    reg(b + 0x28) = 27;  // UBRDIV: 115200 baud at the 51.2 MHz the PLL gives after reset
    reg(b + 0x04) = 5;   // UCON: transmit and receive by polling
}

void put(unsigned n, char c) {
    const uint32_t b = UART_BASE[n];
    while (!(reg(b + 0x10) & 2)) {
    }
    reg8(b + 0x20) = static_cast<uint8_t>(c);
}

void print(unsigned n, const char *s) {
    while (*s) put(n, *s++);
}

void print_hex(unsigned n, uint32_t v, unsigned digits) {
    for (unsigned i = digits; i-- > 0;) put(n, "0123456789abcdef"[(v >> (4 * i)) & 0xf]);
}

void both(const char *s) {
    print(0, s);
    print(1, s);
}

// ---- the EEPROM on the IIC bus, by interrupts ----
volatile unsigned iic_events;

unsigned iic_wait(unsigned before) {
    while (iic_events == before) {
    }
    return iic_events;
}

// One byte after the START or the previous byte; whether the device acknowledged it.
bool iic_step(unsigned &seen) {
    reg(IICCON) = 0xaf;  // acknowledge, interrupt, clear the pending bit: the next byte goes
    seen = iic_wait(seen);
    return !(reg(IICSTAT) & 1);
}

bool iic_start(uint8_t address, unsigned &seen, bool first) {
    reg(IICDS) = address;
    reg(IICSTAT) = (address & 1) ? 0xb0 : 0xf0;
    if (!first) return iic_step(seen);
    seen = iic_wait(seen);
    return !(reg(IICSTAT) & 1);
}

void iic_stop(bool receiving, unsigned &) {
    reg(IICSTAT) = receiving ? 0x90 : 0xd0;
    reg(IICCON) = 0xaf;
    while (reg(IICSTAT) & 0x20) {
    }
}

// The device's write cycle: its address is refused until it is done.
void eeprom_ready() {
    for (;;) {
        unsigned seen = iic_events;
        reg(IICSTAT) = 0xd0;
        bool ack = iic_start(0xa0, seen, true);
        iic_stop(false, seen);
        if (ack) return;
    }
}

bool eeprom_write(uint16_t addr, const uint8_t *data, unsigned n) {
    unsigned seen = iic_events;
    reg(IICSTAT) = 0xd0;
    bool ok = iic_start(static_cast<uint8_t>(0xa0 | ((addr >> 7) & 2)), seen, true);
    reg(IICDS) = static_cast<uint8_t>(addr);
    ok = ok && iic_step(seen);
    for (unsigned i = 0; ok && i < n; ++i) {
        reg(IICDS) = data[i];
        ok = iic_step(seen);
    }
    iic_stop(false, seen);
    eeprom_ready();
    return ok;
}

bool eeprom_read(uint16_t addr, uint8_t *data, unsigned n) {
    unsigned seen = iic_events;
    const uint8_t dev = static_cast<uint8_t>(0xa0 | ((addr >> 7) & 2));
    reg(IICSTAT) = 0xd0;
    bool ok = iic_start(dev, seen, true);
    reg(IICDS) = static_cast<uint8_t>(addr);
    ok = ok && iic_step(seen);
    ok = ok && iic_start(static_cast<uint8_t>(dev | 1), seen, false);
    for (unsigned i = 0; ok && i < n; ++i) {
        reg(IICCON) = i + 1 < n ? 0xaf : 0x2f;  // no acknowledge after the last
        seen = iic_wait(seen);
        data[i] = static_cast<uint8_t>(reg(IICDS));
    }
    iic_stop(true, seen);
    return ok;
}

// ---- the flash (the program runs from SDRAM meanwhile) ----
constexpr uint32_t FLASH_5555 = 0x5555 * 2, FLASH_2AAA = 0x2aaa * 2, TOUR_SECTOR = 0x1f0000;

void flash_command(uint16_t c) {
    reg16(FLASH_5555) = 0xaa;
    reg16(FLASH_2AAA) = 0x55;
    reg16(FLASH_5555) = c;
}

// Toggle-bit polling: DQ6 stops toggling when the operation is over.
void flash_wait_toggle(uint32_t addr) {
    uint16_t a = reg16(addr), b = reg16(addr);
    while ((a ^ b) & 0x40) {
        a = b;
        b = reg16(addr);
    }
}

bool flash_program(uint32_t addr, uint16_t v) {
    flash_command(0xa0);
    reg16(addr) = v;
    while ((reg16(addr) ^ v) & 0x80) {  // data polling: DQ7 reads its true value when done
    }
    return reg16(addr) == v;
}

// ---- timing a loop with PWM timer 0 ----
constexpr uint32_t TCFG0 = 0x01d50000, TCFG1 = 0x01d50004, TCON = 0x01d50008, TCNTB0 = 0x01d5000c, TCNTO0 = 0x01d50014;

extern "C" void spin(uint32_t rounds);

// Timer 0 counts down from 0xffff at MCLK / 2 (prescaler 0, divider 1/2), one shot: 131070
// clocks at most.
void timer_start() {
    reg(TCFG0) = 0;
    reg(TCFG1) = 0;
    reg(TCNTB0) = 0xffff;
    reg(TCON) = 2;  // manual update
    reg(TCON) = 1;  // start
}

uint32_t timed_spin(uint32_t rounds) {
    timer_start();
    const uint32_t before = reg(TCNTO0);
    spin(rounds);
    return before - reg(TCNTO0);
}

// Timer clocks that `rounds` more rounds of the loop take: the difference of two timed runs, so
// that the call, the return and the timer's reads drop out. A timed round first, so the cache (if
// on) holds the loop and the code around it.
uint32_t spin_cost(uint32_t rounds) {
    timed_spin(1);
    const uint32_t once = timed_spin(rounds);
    const uint32_t twice = timed_spin(2 * rounds);
    reg(TCON) = 0;
    return twice - once;
}

void print_dec(unsigned n, uint32_t v) {
    char digits[10];
    unsigned k = 0;
    do {
        digits[k++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    while (k) put(n, digits[--k]);
}

}  // namespace

// Results, for the tests.
volatile uint32_t tour_flash_id, tour_flash_ok;
volatile uint32_t tour_cache_ok, tour_runs, tour_eeprom_ok, tour_done;
volatile uint32_t tour_spin_uncached, tour_spin_cached;  // timer clocks of SPIN_ROUNDS rounds
constexpr uint32_t SPIN_ROUNDS = 1000;

extern "C" void tour_irq() {
    reg(I_ISPC) = BIT_IIC;
    iic_events = iic_events + 1;
}

extern "C" [[noreturn]] void tour_main() {
    // The cache: tags and LRU cleared, the flash out of it, then on.
    for (uint32_t a = 0x10002000; a < 0x10004800; a += 4) reg(a) = 0;
    tour_spin_uncached = spin_cost(SPIN_ROUNDS);
    reg(0x01c00004) = 0x0200u << 16;  // NCACHBE0: [0, 2 MB) not cacheable
    reg(0x01c00000) = 0x0e;           // SYSCFG: 8 KB cache, write buffer
    reg(0x10002010) = 0x80001800;     // (a tag reads back)
    tour_cache_ok = reg(0x10002010) == 0x80001800 && reg(0x10004000) == 0;
    reg(0x10002010) = 0;
    tour_spin_cached = spin_cost(SPIN_ROUNDS);

    uart_init(0);
    uart_init(1);
    both("chip tour\n");
    print(0, tour_cache_ok ? "cache on\n" : "cache FAILED\n");
    print(0, "1000 rounds: ");
    print_dec(0, tour_spin_uncached);
    print(0, " timer clocks uncached, ");
    print_dec(0, tour_spin_cached);
    print(0, " cached\n");

    reg(PCONF) = (reg(PCONF) & ~0xfu) | 0xa;  // IICSCL, IICSDA
    reg(IICCON) = 0xaf;                       // SCL 51.2 MHz / 16 / 16 = 200 kHz, interrupt, acknowledge
    reg(INTCON) = 5;                          // IRQ on, not vectored
    reg(INTMSK) = ~(BIT_GLOBAL | BIT_IIC) & 0x07ffffff;
    asm volatile("msr cpsr_c, #0x53");        // supervisor, IRQ enabled

    uint8_t runs = 0;
    bool ok = eeprom_read(0x1f0, &runs, 1);
    runs = static_cast<uint8_t>(runs + 1);
    ok = ok && eeprom_write(0x1f0, &runs, 1);
    tour_runs = runs;
    uint8_t block[32], back[32];
    for (unsigned i = 0; i < 32; ++i) block[i] = static_cast<uint8_t>(i * 7 + runs);
    ok = ok && eeprom_write(0x040, block, 16) && eeprom_write(0x050, block + 16, 16);
    ok = ok && eeprom_read(0x040, back, 32);
    for (unsigned i = 0; i < 32; ++i) ok = ok && back[i] == block[i];
    tour_eeprom_ok = ok;
    print(0, ok ? "eeprom ok, run " : "eeprom FAILED, run ");
    print_hex(0, runs, 2);
    put(0, '\n');

    flash_command(0x90);
    uint32_t flash = 0;  // (the flash is at address 0: keep the compiler from taking it for null)
    asm volatile("" : "+r"(flash));
    const uint32_t id = static_cast<uint32_t>(reg16(flash)) << 16 | reg16(flash + 2);
    reg16(flash) = 0xf0;
    tour_flash_id = id;
    print(0, "flash ");
    print_hex(0, id, 8);
    bool flash_ok = id == 0x00bf2782;
    flash_command(0x80);
    reg16(FLASH_5555) = 0xaa;
    reg16(FLASH_2AAA) = 0x55;
    reg16(TOUR_SECTOR) = 0x30;  // sector erase
    flash_wait_toggle(TOUR_SECTOR);
    for (unsigned i = 0; i < 0x1000 / 2; ++i) flash_ok = flash_ok && reg16(TOUR_SECTOR + 2 * i) == 0xffff;
    for (unsigned i = 0; i < 16; ++i) flash_ok = flash_ok && flash_program(TOUR_SECTOR + 2 * i, static_cast<uint16_t>(0x5a00 + i * 0x11));
    tour_flash_ok = flash_ok;
    print(0, flash_ok ? " ok\n" : " FAILED\n");

    both("done\n");
    tour_done = 1;
    for (;;) {
    }
}
