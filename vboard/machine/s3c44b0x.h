// The Samsung S3C44B0X's address map: where each block of its registers lies and where its
// internal memory is (the chip's manual, "Special function registers" and "Memory map"). The
// device models know their registers as offsets from their block; the machine (machine/board.cpp,
// add_models) puts each at its place here and gives it its interrupt sources.
#pragma once
#include <cstdint>

namespace vb::s3c44b0x {

// The register blocks.
inline constexpr std::uint32_t SYSCTL = 0x01c00000;      // SYSCFG, NCACHBE0, NCACHBE1
inline constexpr std::uint32_t SBUSCON = 0x01c40000;     // the system bus's priorities (the system block's)
inline constexpr std::uint32_t MEMCTL = 0x01c80000;      // BWSCON ... MRSRB7
inline constexpr std::uint32_t UART0 = 0x01d00000;
inline constexpr std::uint32_t UART1 = 0x01d04000;
inline constexpr std::uint32_t SIO = 0x01d14000;
inline constexpr std::uint32_t IIS = 0x01d18000;
inline constexpr std::uint32_t PORTS = 0x01d20000;
inline constexpr std::uint32_t WATCHDOG = 0x01d30000;
inline constexpr std::uint32_t ADC = 0x01d40000;
inline constexpr std::uint32_t PWM_TIMERS = 0x01d50000;
inline constexpr std::uint32_t IIC = 0x01d60000;
inline constexpr std::uint32_t RTC = 0x01d70040;          // RTCCON; the block's registers are bytes
inline constexpr std::uint32_t CLKPOW = 0x01d80000;       // PLLCON, CLKCON, CLKSLOW, LOCKTIME
inline constexpr std::uint32_t INTC = 0x01e00000;
inline constexpr std::uint32_t ZDMA0 = 0x01e80000, ZDMA1 = 0x01e80020;
inline constexpr std::uint32_t LCD = 0x01f00000;
inline constexpr std::uint32_t BDMA0 = 0x01f80000, BDMA1 = 0x01f80020;

// The internal memory: 8 KB, the cache's four sets or SRAM as SYSCFG's cache mode says, and the
// cache's tags and LRU bits behind it.
inline constexpr std::uint32_t IRAM = 0x10000000, IRAM_SIZE = 0x2000;
inline constexpr std::uint32_t CACHE_TAGS = 0x10002000;

}  // namespace vb::s3c44b0x
