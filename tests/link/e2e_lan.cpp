// The module link through the real LAN driver library to the simulator on
// loopback UDP: the verified configuration access, a failing module and a
// module that does not answer, and the release of the real library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>

#include "ConfigMemory.h"
#include "Dxxx380.h"
#include "SimFixture.h"

namespace {

class LanLink : public ::testing::Test {
protected:
    void SetUp() override { SetDriverDirectory(ExeDirectory()); }
    void TearDown() override { LinkReleaseLibrary(); }
};

bool RealLibraryLoaded() {
    void* handle = dlopen((ExeDirectory() / "DRQ3380.DLL").c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return true;
}

TEST_F(LanLink, VerifiedConfigurationBytes) {
    TData data;
    rqtest::LanModule lan(data, 1000, 7);
    ASSERT_TRUE(lan.open()) << lan.openResult << " " << lan.configResult;

    // Reading the module address: D3 of the answer.
    TWordBuf answer{};
    std::uint8_t d0 = 0, d1 = cfgAdrAddress, d2 = cfgAdrAddress, d3 = 0, d4 = 0, result = 77;
    ModuleTransaction(itLanRq3380, data.LinkHandle, 7, cmdReadConfig, cfgPageSetup, d0, d1, d2, d3, d4, result, answer);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(d3, 7);

    // The initial value 1234 µA of AOUT1, byte by byte with read-back.
    const auto bytes = EncodeInitValue(1234);
    for (int k = 0; k < 4; ++k) {
        std::string text = "x";
        EXPECT_EQ(
            WriteConfigByte({itLanRq3380, data.LinkHandle, 7}, cfgPageSetup, InitValueAddress(1) + k, bytes[k], text),
            0)
            << text;
        EXPECT_EQ(text, "");
    }
    const std::uint8_t expected[] = {0xD2, 0x04, 0x00, 0x00};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(lan.module().Config(cfgPageSetup, 68 + k), expected[k]) << k;
        std::uint8_t value = 0xEE;
        EXPECT_EQ(ReadConfigByte({itLanRq3380, data.LinkHandle, 7}, cfgPageSetup, 68 + k, value), 0);
        EXPECT_EQ(value, expected[k]);
    }

    // A byte that reads back wrong.
    rqsim::TFaultSettings faults;
    faults.WrongConfig = true;
    faults.WrongPage = cfgPageCalib;
    faults.WrongAddr = CalibBase(1) + 2;
    lan.sim.Faults().Set(faults);
    std::string text;
    EXPECT_EQ(WriteConfigByte({itLanRq3380, data.LinkHandle, 7}, CalibPage(1), CalibBase(1) + 2, 0x10, text, false,
                              "Chyba zápisu do konfigurační paměti modulu."),
              errReadBack);
    EXPECT_EQ(text, "Chyba zápisu do konfigurační paměti modulu.");
}

// A module status and a missing answer both come back as codes that the
// real library describes; the data bytes are 0.
TEST_F(LanLink, FailuresAreDescribedByRealLibrary) {
    TData data;
    rqtest::LanModule lan(data, 300, 1);
    ASSERT_TRUE(lan.open());

    rqsim::TFaultSettings faults;
    faults.StatusError = 21;
    lan.sim.Faults().Set(faults);
    TWordBuf answer{};
    std::uint8_t d0 = 1, d1 = 2, d2 = 3, d3 = 4, d4 = 5, result = 0;
    ModuleTransaction(itLanRq3380, data.LinkHandle, 1, cmdReadStatus, 0, d0, d1, d2, d3, d4, result, answer);
    EXPECT_EQ(result, 21);
    EXPECT_EQ((std::array<int, 5>{d0, d1, d2, d3, d4}), (std::array<int, 5>{0, 0, 0, 0, 0}));
    const std::string statusText = LinkText(itLanRq3380, result);
    EXPECT_FALSE(statusText.empty());
    EXPECT_EQ(statusText.find("neznámý chybový kód"), std::string::npos) << statusText;

    faults.StatusError = 0;
    faults.DropRate = 1.0;
    lan.sim.Faults().Set(faults);
    d0 = 1;
    result = 0;
    const auto start = std::chrono::steady_clock::now();
    ModuleTransaction(itLanRq3380, data.LinkHandle, 1, cmdReadStatus, 0, d0, d1, d2, d3, d4, result, answer);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300 + 2000));
    EXPECT_NE(result, 0);
    EXPECT_EQ(d0, 0);
    EXPECT_FALSE(LinkText(itLanRq3380, result).empty());
}

TEST_F(LanLink, CloseReleasesRealLibrary) {
    TData data;
    {
        rqtest::LanModule lan(data);
        ASSERT_TRUE(lan.open());
        EXPECT_TRUE(RealLibraryLoaded());
        std::int32_t handle = data.LinkHandle;
        EXPECT_EQ(LinkClose(itLanRq3380, handle), 0);
        lan.openResult = -1;  // closed here already
        EXPECT_FALSE(RealLibraryLoaded());
    }
}

}  // namespace
