// The connection record's defaults: a record that was used gets the same
// defaults as a fresh one, and keeps what the defaults do not cover.
#include <gtest/gtest.h>

#include <tuple>

#include "Dekl.h"

namespace {

// Every field the defaults set: all of TData but ReservedWord, ModuleIdent
// and ReservedText. A field added to TData belongs here or in Kept.
auto Defaulted(const TData& d) {
    const TModuleConfig& c = d.ModuleConfig;
    return std::tie(d.InterfaceType, d.ModuleAddress, d.BaudRate, d.Parity, d.ReservedByte, d.IsaBaseAddress, d.ComPort,
                    d.IpAddress, d.UdpPort, d.UdpTimeout, d.IpVersion, d.EuartChannel, d.StatusText, d.LinkHandle,
                    d.Connected, d.DriverConfig, c.CfgAddress, c.CfgSpeedCode, c.Spare1, c.Spare2, c.InitValue, c.Range,
                    c.DataFormat);
}
auto Kept(const TData& d) { return std::tie(d.ReservedWord, d.ModuleIdent, d.ReservedText); }

// A record after a run: every field holds something else than at the start.
TData UsedRecord() {
    TData d;
    d.ReservedWord = 77;
    d.InterfaceType = itPciKx3384E;
    d.ModuleAddress = 200;
    d.BaudRate = 115200;
    d.Parity = 2;
    d.ReservedByte = 9;
    d.IsaBaseAddress = 0x280;
    d.ComPort = 17;
    d.IpAddress = "127.0.0.1";
    d.UdpPort = 6000;
    d.UdpTimeout = 50;
    d.IpVersion = 6;
    d.EuartChannel = 3;
    d.StatusText = "V pořádku";
    d.LinkHandle = 12;
    d.Connected = true;
    d.ModuleIdent = "RQ-604 v1.0";
    d.ReservedText = "x";
    d.DriverConfig.fill(0xDEAD);
    d.ModuleConfig = {9, 8, 7, 7, {1, 2, 3, 4}, {1, 1, 1, 1}, {3, 3, 3, 3}};
    return d;
}

}  // namespace

// Reconnecting after a run starts from the same record as the first start:
// nothing of the old connection (handle, connected flag, driver block,
// module set-up) leaks through, and the fields outside the defaults stay.
TEST(Record, DefaultsDoNotDependOnWhatTheRecordHeld) {
    TData fresh;
    SetDefaults(&fresh);
    TData used = UsedRecord();
    const TData before = used;
    SetDefaults(&used);

    EXPECT_TRUE(Defaulted(used) == Defaulted(fresh));
    EXPECT_TRUE(Kept(used) == Kept(before));
}

// DefaultModuleConfig() is the module set-up of a defaulted record.
TEST(Record, DefaultModuleConfigIsTheRecordsDefault) {
    TData data = UsedRecord();
    SetDefaults(&data);
    const TModuleConfig cfg = DefaultModuleConfig();
    const TModuleConfig& set = data.ModuleConfig;
    EXPECT_TRUE(
        std::tie(set.CfgAddress, set.CfgSpeedCode, set.Spare1, set.Spare2, set.InitValue, set.Range, set.DataFormat) ==
        std::tie(cfg.CfgAddress, cfg.CfgSpeedCode, cfg.Spare1, cfg.Spare2, cfg.InitValue, cfg.Range, cfg.DataFormat));
}
