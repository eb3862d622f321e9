// The IIC controller and the board's EEPROM on its bus, on a stand-in for the board: master
// transfers driven through the registers as a program drives them (pending bit, acknowledge,
// the transfer time the prescaler gives), the EEPROM's page write, its busy time and its reads,
// and the controller addressed as a slave by a master outside the chip.
#include <gtest/gtest.h>

#include <vector>

#include "devices/eeprom.h"
#include "devices/iic.h"
#include "stand_in_soc.h"

namespace {

using namespace vb;

class IicBus : public ::testing::Test {
protected:
    vbtest::StandInSoc soc;
    Iic iic = vbtest::on_chip<Iic>(soc);
    Eeprom rom{soc, iic};
    std::uint32_t con = 0xaf;  // acknowledge, MCLK / 16, interrupt, / 16: SCL 250 kHz at 64 MHz

    void SetUp() override { wr(chip::IIC + Iic::IICCON, con); }

    void wr(std::uint32_t a, std::uint32_t v) { ASSERT_TRUE(iic.write(a, 4, v)) << hex32(a); }
    std::uint32_t rd(std::uint32_t a) {
        std::uint32_t v = 0;
        EXPECT_TRUE(iic.read(a, 4, v)) << hex32(a);
        return v;
    }
    bool pending() { return rd(chip::IIC + Iic::IICCON) & 0x10; }
    // Runs until the controller has a byte done (pending); whether it was acknowledged.
    bool wait() {
        const vtime limit = soc.now() + ms(10);
        while (!pending() && soc.now() < limit) soc.run_for(us(1));
        EXPECT_TRUE(pending()) << "no byte done within 10 ms";
        return !(rd(chip::IIC + Iic::IICSTAT) & 1);
    }
    void go() { wr(chip::IIC + Iic::IICCON, con & ~0x10u); }
    bool start(std::uint8_t address) {
        wr(chip::IIC + Iic::IICSTAT, 0xd0);  // (master transmit, output on: IICDS takes a write)
        wr(chip::IIC + Iic::IICDS, address);
        wr(chip::IIC + Iic::IICSTAT, address & 1 ? 0xb0 : 0xf0);
        return wait();
    }
    bool restart(std::uint8_t address) {
        wr(chip::IIC + Iic::IICDS, address);
        wr(chip::IIC + Iic::IICSTAT, address & 1 ? 0xb0 : 0xf0);
        go();
        return wait();
    }
    bool send(std::uint8_t b) {
        wr(chip::IIC + Iic::IICDS, b);
        go();
        return wait();
    }
    std::uint8_t receive(bool ack) {
        con = ack ? (con | 0x80) : (con & ~0x80u);
        go();
        wait();
        return static_cast<std::uint8_t>(rd(chip::IIC + Iic::IICDS));
    }
    void stop() {
        wr(chip::IIC + Iic::IICSTAT,
           rd(chip::IIC + Iic::IICSTAT) & 0xc0 ? (rd(chip::IIC + Iic::IICSTAT) & 0xc0) | 0x10 : 0xd0);
        go();
        soc.run_for(2 * iic.scl_period());
        EXPECT_FALSE(iic.busy());
    }
    // A page write at `addr`; whether the device acknowledged everything.
    bool write_bytes(std::uint16_t addr, const std::vector<std::uint8_t> &bytes) {
        bool ok = start(static_cast<std::uint8_t>(0xa0 | ((addr >> 7) & 2)));
        ok = ok && send(static_cast<std::uint8_t>(addr));
        for (std::uint8_t b : bytes) ok = ok && send(b);
        stop();
        return ok;
    }
    std::vector<std::uint8_t> read_bytes(std::uint16_t addr, unsigned n) {
        std::vector<std::uint8_t> out;
        EXPECT_TRUE(start(static_cast<std::uint8_t>(0xa0 | ((addr >> 7) & 2))));
        EXPECT_TRUE(send(static_cast<std::uint8_t>(addr)));
        EXPECT_TRUE(restart(static_cast<std::uint8_t>(0xa1 | ((addr >> 7) & 2))));
        for (unsigned i = 0; i < n; ++i) out.push_back(receive(i + 1 < n));
        stop();
        return out;
    }
};

// START and the address take 10 SCL periods, a byte 9; the pending bit and the interrupt come at
// the end of each, and nothing moves while the pending bit is set.
TEST_F(IicBus, ByteTimesFollowThePrescalerAndThePendingBitHoldsTheBus) {
    struct Case {
        std::uint32_t con;
        vtime period;
    };
    for (const Case c : {Case{0xaf, us(4)}, Case{0xa0, vtime{250000}}, Case{0xe1, us(16)}}) {
        SCOPED_TRACE(hex32(c.con));
        con = c.con;
        wr(chip::IIC + Iic::IICCON, con);
        EXPECT_EQ(iic.scl_period(), c.period);
        soc.irqs.clear();
        const vtime t0 = soc.now();
        ASSERT_TRUE(start(0xa0));
        EXPECT_EQ(soc.irq_times(SRC_IIC), std::vector<vtime>{t0 + 10 * c.period});
        EXPECT_TRUE(rd(chip::IIC + Iic::IICSTAT) & 0x20) << "busy";
        soc.run_for(ms(50));  // held: no further byte, no interrupt
        EXPECT_EQ(soc.irq_times(SRC_IIC).size(), 1u);
        const vtime t1 = soc.now();
        ASSERT_TRUE(send(0x00));
        EXPECT_EQ(soc.irq_times(SRC_IIC).back(), t1 + 9 * c.period);
        stop();
        soc.run_for(Eeprom::WRITE_CYCLE);
    }
}

TEST_F(IicBus, TheInterruptOnlyWithItsEnableAndThePendingBitOnlyClearedByAWrite) {
    con = 0x8f;  // no interrupt
    wr(chip::IIC + Iic::IICCON, con);
    ASSERT_TRUE(start(0xa0));
    EXPECT_TRUE(soc.irqs.empty());
    wr(chip::IIC + Iic::IICCON, con | 0x10);  // a 1 written neither sets nor resumes
    EXPECT_TRUE(pending());
    wr(chip::IIC + Iic::IICCON, con);
    EXPECT_FALSE(pending());
}

TEST_F(IicBus, NothingAcknowledgesAnAbsentAddressOrUnwiredPins) {
    EXPECT_FALSE(start(0x42));
    stop();
    bool wired = false;
    iic.set_pins_check([&] { return wired; });
    EXPECT_FALSE(start(0xa0));
    stop();
    ASSERT_EQ(soc.reports.size(), 1u);
    EXPECT_NE(soc.reports[0].find("PCONF"), std::string::npos) << soc.reports[0];
    wired = true;
    EXPECT_TRUE(start(0xa0));
    stop();
}

TEST_F(IicBus, IicdsTakesNoWriteWithTheOutputDisabledAndAStartWithTheClockOffSendsNothing) {
    wr(chip::IIC + Iic::IICDS, 0x55);
    EXPECT_EQ(rd(chip::IIC + Iic::IICDS), 0u);
    soc.clkcon &= ~(1u << CLK_IIC);
    wr(chip::IIC + Iic::IICSTAT, 0xd0);
    wr(chip::IIC + Iic::IICDS, 0xa0);
    wr(chip::IIC + Iic::IICSTAT, 0xf0);
    soc.run_for(ms(1));
    EXPECT_FALSE(pending());
    EXPECT_FALSE(iic.busy());
    EXPECT_EQ(soc.reports.size(), 2u);
}

// A page write wraps within its 16 bytes and leaves the rest of the page; the STOP starts the
// 5 ms write cycle, during which the device acknowledges nothing.
TEST_F(IicBus, EepromPageWriteWrapsWithinThePageAndTheWriteCycleRefusesTheBus) {
    std::vector<std::uint8_t> bytes;
    for (unsigned i = 0; i < 18; ++i) bytes.push_back(static_cast<std::uint8_t>(0x40 + i));
    ASSERT_TRUE(write_bytes(0x11e, bytes));
    const vtime written = soc.now() - iic.scl_period();  // (the STOP's end)
    auto &m = rom.contents();
    EXPECT_EQ(m[0x11e], 0x50) << "the 17th byte, round the page, over the 1st";
    EXPECT_EQ(m[0x11f], 0x51);
    EXPECT_EQ(m[0x110], 0x42) << "the 3rd wrapped to the page's start";
    EXPECT_EQ(m[0x11d], 0x4f);
    EXPECT_EQ(m[0x120], 0xff) << "the next page is untouched";
    EXPECT_EQ(m[0x01e], 0xff) << "P0 chose the upper block";

    // acknowledge polling
    EXPECT_TRUE(rom.writing());
    EXPECT_FALSE(start(0xa0));
    stop();
    soc.run_until(written + Eeprom::WRITE_CYCLE - us(100));
    EXPECT_FALSE(start(0xa0));
    stop();
    soc.run_until(written + Eeprom::WRITE_CYCLE);
    EXPECT_TRUE(start(0xa0));
    stop();
}

TEST_F(IicBus, EepromReadsRollOverTheWholeMemoryAndADummyWriteWritesNothing) {
    ASSERT_TRUE(write_bytes(0x1ff, {0x12}));
    soc.run_for(Eeprom::WRITE_CYCLE);
    ASSERT_TRUE(write_bytes(0x000, {0x34, 0x56}));
    soc.run_for(Eeprom::WRITE_CYCLE);
    EXPECT_EQ(read_bytes(0x1ff, 3), (std::vector<std::uint8_t>{0x12, 0x34, 0x56}));
    EXPECT_FALSE(rom.writing()) << "the random read's address write started no write cycle";
    // a current-address read goes on from there
    ASSERT_TRUE(start(0xa1));
    EXPECT_EQ(receive(false), 0xff);
    stop();
    EXPECT_EQ(rom.address_counter(), 3u);
}

TEST_F(IicBus, ARepeatedStartBeforeTheStopDropsTheBytesSent) {
    ASSERT_TRUE(start(0xa0));
    ASSERT_TRUE(send(0x20));
    ASSERT_TRUE(send(0x99));
    ASSERT_TRUE(restart(0xa1));
    receive(false);
    stop();
    EXPECT_EQ(rom.contents()[0x20], 0xff);
    EXPECT_FALSE(rom.writing());
}

TEST_F(IicBus, AsSlaveItAnswersItsOwnAddressAndHoldsTheOutsideMasterWhilePending) {
    wr(chip::IIC + Iic::IICADD, 0x34);
    wr(chip::IIC + Iic::IICSTAT, 0x10);  // slave receive, output on
    EXPECT_EQ(iic.external_start(0x36), std::optional<bool>(false));
    EXPECT_EQ(iic.external_start(0x34), std::optional<bool>(true));
    EXPECT_EQ(rd(chip::IIC + Iic::IICSTAT) & 0x26, 0x24u) << "busy, addressed as slave";
    EXPECT_EQ(rd(chip::IIC + Iic::IICDS), 0x34u);
    EXPECT_EQ(iic.external_write(0x77), std::nullopt) << "SCL held low";
    go();
    EXPECT_EQ(iic.external_write(0x77), std::optional<bool>(true));
    EXPECT_EQ(rd(chip::IIC + Iic::IICDS), 0x77u);
    EXPECT_EQ(soc.irq_times(SRC_IIC).size(), 2u);
    go();
    wr(chip::IIC + Iic::IICSTAT, 0x50);  // slave transmit
    wr(chip::IIC + Iic::IICDS, 0x5a);
    EXPECT_EQ(iic.external_read(), std::optional<std::uint8_t>(0x5a));
    go();
    iic.external_stop();
    EXPECT_EQ(rd(chip::IIC + Iic::IICSTAT) & 0x24, 0u);
}

}  // namespace
