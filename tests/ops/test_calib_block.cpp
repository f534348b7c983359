// The verified block write and the raw drive through the LAN driver to the
// simulated module.
#include <gtest/gtest.h>

#include <string>

#include "Calibration.h"
#include "Dxxx380.h"
#include "SimFixture.h"

namespace {

// Runs WriteCalibBlock and DriveCalibCode against a simulated module and checks the outcome in the
// simulator's own memory and output codes, not only in the return values. Every test reaches the
// module over the channel taken from data, so SetUp has to fill the record and open the link
// first.
class CalibBlockSim : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 300);
        ASSERT_TRUE(lan->open());
    }
    int Write(int output, const std::array<std::uint8_t, 8>& block, std::string& error, int& written) {
        return WriteCalibBlock(ChannelOf(data), static_cast<std::uint8_t>(output), block, error, &written);
    }

    TData data;
    // Declared after data, so it is destroyed first, while the record it was built on still
    // exists.
    std::unique_ptr<rqtest::LanModule> lan;
};

// Three words, low byte first: 0x0095 (149), 0x2735 (10037) and 0x2710 (10000), then two zero
// bytes.
const std::array<std::uint8_t, 8> kBlock{0x95, 0x00, 0x35, 0x27, 0x10, 0x27, 0x00, 0x00};

TEST_F(CalibBlockSim, BlockLandsAtTheOutputsAddresses) {
    for (int output : {0, 1}) {
        SCOPED_TRACE(output);
        std::string error = "unchanged";
        int written = -1;
        const auto before = lan->module().Page(30);
        int differ = 0;
        for (int k = 0; k < 8; ++k) differ += before[128 * output + k] != kBlock[k];
        ASSERT_EQ(Write(output, kBlock, error, written), 0) << error;
        EXPECT_EQ(written, differ) << "only the bytes that differ are written";
        // Without this the test would also pass on a page that already held the block.
        EXPECT_GT(written, 0);
        const auto page = lan->module().Page(30);
        for (int k = 0; k < 8; ++k) EXPECT_EQ(page[128 * output + k], kBlock[k]) << "byte " << k;
    }
}

TEST_F(CalibBlockSim, MismatchAtAnyByteStopsThere) {
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        lan->module().SetPage(30, {});
        // 0xEE occurs nowhere in kBlock, so every byte needs writing and an untouched one stays
        // recognisable.
        for (int j = 0; j < 8; ++j) lan->module().SetConfig(30, static_cast<std::uint8_t>(0x80 + j), 0xEE);
        rqsim::TFaultSettings fault;
        fault.WrongConfig = true;
        fault.WrongPage = 30;
        fault.WrongAddr = static_cast<std::uint8_t>(0x80 + k);
        lan->sim.Faults().Set(fault);
        std::string error;
        int written = -1;
        EXPECT_EQ(Write(1, kBlock, error, written), errReadBack);
        EXPECT_EQ(error, "Chyba zápisu do konfigurační paměti modulu. (aout1.calibration, page 30 address " +
                             std::to_string(0x80 + k) + ")");
        // The failing byte is not counted: with k = 3, bytes 0 to 2 count, address 131 is reported
        // and bytes 4 to 7 keep 0xEE.
        EXPECT_EQ(written, k);
        const auto page = lan->module().Page(30);
        for (int j = k + 1; j < 8; ++j) EXPECT_EQ(page[0x80 + j], 0xEE) << "byte " << j << " written after the failure";
        lan->sim.Faults().Reset();
    }
}

TEST_F(CalibBlockSim, FailedRequestGivesTheLinkText) {
    // This channel carries no retry policy, so one lost answer ends the write.
    lan->sim.Faults().DropNext(1);  // the first request (the read of byte 0) gets no answer
    std::string error;
    int written = -1;
    // The code of the request that failed, not that of a wrong read-back.
    EXPECT_EQ(Write(0, kBlock, error, written), errTimeout);
    EXPECT_EQ(written, 0);
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error, "Chyba zápisu do konfigurační paměti modulu.");
}

TEST_F(CalibBlockSim, RawDriveSetsTheConverterCode) {
    // Successive codes differ, so a drive that did nothing would leave the previous code and fail.
    for (std::uint16_t code : {0x1000, 0xC000, 0x0095, 0x0000}) {
        for (int output : {0, 1}) {
            EXPECT_EQ(DriveCalibCode(ChannelOf(data), static_cast<std::uint8_t>(output), code), 0);
            EXPECT_EQ(lan->module().OutputCode(output), code);
        }
    }
}

}  // namespace
