// The connection record's defaults.
#include <gtest/gtest.h>

#include "Dekl.h"

TEST(Record, FreshRecordGetsEveryDefault) {
    TData data;
    data.ReservedWord = 77;
    data.ModuleIdent = "RQ-604 v1.0";
    data.ReservedText = "x";
    data.InterfaceType = 6;
    data.LinkHandle = 12;
    data.Connected = true;
    data.StatusText = "V pořádku";
    data.DriverConfig.fill(0xDEAD);
    data.ModuleConfig.InitValue = {1, 2, 3, 4};
    data.ModuleConfig.Range = {1, 1, 1, 1};
    data.ModuleConfig.DataFormat = {3, 3, 3, 3};

    SetDefaults(&data);

    EXPECT_EQ(data.InterfaceType, itComTarnet);
    EXPECT_EQ(data.ModuleAddress, 1);
    EXPECT_EQ(data.BaudRate, 9600u);
    EXPECT_EQ(data.Parity, 0);
    EXPECT_EQ(data.ReservedByte, 0);
    EXPECT_EQ(data.IsaBaseAddress, 0x300);
    EXPECT_EQ(data.ComPort, 1);
    EXPECT_EQ(data.IpAddress, "192.168.0.99");
    EXPECT_EQ(data.UdpPort, 5000u);
    EXPECT_EQ(data.UdpTimeout, 2000u);
    EXPECT_EQ(data.IpVersion, 4);
    EXPECT_EQ(data.EuartChannel, 0);
    EXPECT_EQ(data.StatusText, "Připojení modulu dosud neinicializováno");
    EXPECT_EQ(data.LinkHandle, 0);
    EXPECT_FALSE(data.Connected);
    for (auto word : data.DriverConfig) EXPECT_EQ(word, 0u);

    const TModuleConfig& cfg = data.ModuleConfig;
    EXPECT_EQ(cfg.CfgAddress, 1);
    EXPECT_EQ(cfg.CfgSpeedCode, 4);
    EXPECT_EQ(cfg.Spare1, 0);
    EXPECT_EQ(cfg.Spare2, 0);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cfg.InitValue[i], 0);
        EXPECT_EQ(cfg.Range[i], 0);
        EXPECT_EQ(cfg.DataFormat[i], 0);
    }

    // Left alone by the defaults.
    EXPECT_EQ(data.ReservedWord, 77u);
    EXPECT_EQ(data.ModuleIdent, "RQ-604 v1.0");
    EXPECT_EQ(data.ReservedText, "x");
}

TEST(Record, DefaultModuleConfigMatchesRecordDefaults) {
    const TModuleConfig cfg = DefaultModuleConfig();
    EXPECT_EQ(cfg.CfgAddress, 1);
    EXPECT_EQ(cfg.CfgSpeedCode, 4);
    EXPECT_EQ(cfg.InitValue, (std::array<std::int32_t, 4>{}));
    EXPECT_EQ(cfg.Range, (std::array<std::uint8_t, 4>{}));
    EXPECT_EQ(cfg.DataFormat, (std::array<std::uint8_t, 4>{}));

    // The same set-up that SetDefaults puts into a record that held another.
    TData data;
    data.ModuleConfig.CfgAddress = 9;
    data.ModuleConfig.CfgSpeedCode = 8;
    data.ModuleConfig.Spare1 = data.ModuleConfig.Spare2 = 7;
    data.ModuleConfig.InitValue = {5, 6, 7, 8};
    data.ModuleConfig.Range.fill(1);
    data.ModuleConfig.DataFormat.fill(2);
    SetDefaults(&data);
    const TModuleConfig& set = data.ModuleConfig;
    EXPECT_EQ(set.CfgAddress, cfg.CfgAddress);
    EXPECT_EQ(set.CfgSpeedCode, cfg.CfgSpeedCode);
    EXPECT_EQ(set.Spare1, cfg.Spare1);
    EXPECT_EQ(set.Spare2, cfg.Spare2);
    EXPECT_EQ(set.InitValue, cfg.InitValue);
    EXPECT_EQ(set.Range, cfg.Range);
    EXPECT_EQ(set.DataFormat, cfg.DataFormat);
}
