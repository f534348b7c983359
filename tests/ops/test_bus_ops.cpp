// The bus operations through the real LAN driver to the simulated bus: the
// backup file, a backup then a restore onto a replacement at another
// address, a restore that fails part-way, a template over several modules,
// and the watch of a module that stops answering.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "BusBackup.h"
#include "BusScan.h"
#include "BusWatch.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "ModuleImage.h"
#include "ModuleReplace.h"
#include "SimFixture.h"

namespace {

// The bytes of page 0 a set-up consists of: both outputs' range and format,
// their initial values, speed and address.
const std::uint8_t kSetupBytes[] = {0, 1, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71};

void Configure(rqsim::TModule& m, std::uint8_t range0, std::uint8_t format1, std::uint16_t init0,
               std::uint8_t calibByte) {
    m.SetConfig(0, 0, static_cast<std::uint8_t>(range0 | 0x20));  // range and format of AOUT0
    m.SetConfig(0, 1, static_cast<std::uint8_t>(format1 << 4));
    m.SetConfig(0, 64, static_cast<std::uint8_t>(init0 & 0xFF));
    m.SetConfig(0, 65, static_cast<std::uint8_t>(init0 >> 8));
    for (std::uint8_t k = 0; k < 8; ++k) {
        m.SetConfig(30, k, static_cast<std::uint8_t>(calibByte + k));
        m.SetConfig(30, static_cast<std::uint8_t>(0x80 + k), static_cast<std::uint8_t>(calibByte + 0x40 + k));
    }
}

class BusOps : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 300, 5);
        ASSERT_TRUE(lan->open());
    }
    rqsim::TBus& bus() { return lan->sim.Bus(); }
    TChannel At(std::uint8_t address) {
        TChannel c = ChannelOf(data);
        c.ModuleAddress = address;
        return c;
    }

    TData data;
    std::unique_ptr<rqtest::LanModule> lan;
};

TEST(BusBackupFile, WrittenThenReadGivesTheSameModules) {
    TBusBackup backup;
    backup.Written = "2026-12-17 00:40:00";
    for (std::uint8_t address : {5, 17}) {
        TBackupModule m;
        m.FoundAddress = address;
        m.FoundBaud = 19200;
        m.Ident = "RQ-604   v.1.03";
        m.TimeRead = "2026-12-17 00:39:5" + std::to_string(address % 10);
        m.Image.Config.CfgAddress = address;
        m.Image.Config.CfgSpeedCode = 5;
        m.Image.Config.Range[1] = 1;
        m.Image.Config.DataFormat[0] = 2;
        m.Image.Config.InitValue[1] = 4000 + address;
        m.Image.Calib[1] = {0x95, 0, 0x35, 0x27, 0x10, 0x27, 0, address};
        backup.Modules.push_back(m);
    }
    const std::string text = FormatBusBackup(backup, "a comment\nof two lines");
    const TBusBackup read = ParseBusBackup(text);
    EXPECT_EQ(read.Written, backup.Written);
    ASSERT_EQ(read.Modules.size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        const TBackupModule &a = backup.Modules[k], &b = read.Modules[k];
        EXPECT_EQ(b.FoundAddress, a.FoundAddress);
        EXPECT_EQ(b.FoundBaud, a.FoundBaud);
        EXPECT_EQ(b.Ident, a.Ident);
        EXPECT_EQ(b.TimeRead, a.TimeRead);
        EXPECT_EQ(ImageBytes(b.Image).size(), ImageBytes(a.Image).size());
        const auto x = ImageBytes(a.Image), y = ImageBytes(b.Image);
        for (std::size_t i = 0; i < x.size(); ++i) EXPECT_EQ(y[i].Value, x[i].Value) << x[i].Field;
    }
    // Diffable: one value per line, the same text for the same backup.
    EXPECT_EQ(FormatBusBackup(read, "a comment\nof two lines"), text);
    EXPECT_EQ(FindBackupModule(read, 17), &read.Modules[1]);
    EXPECT_EQ(FindBackupModule(read, 6), nullptr);
}

TEST(BusBackupFile, RefusesWhatItCannotTake) {
    TBusBackup backup;
    backup.Written = "2026-12-17 00:40:00";
    backup.Modules.emplace_back().Ident = "RQ-604   v.1.03";
    backup.Modules[0].TimeRead = "2026-12-17 00:39:00";
    backup.Modules[0].Image.Config.CfgSpeedCode = 4;
    backup.Modules[0].FoundBaud = 9600;
    const std::string good = FormatBusBackup(backup, "x");
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string t = good;
        const auto at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return t.replace(at, from.size(), to);
    };
    const struct {
        std::string Text, Message;
    } cases[] = {
        {replaced("version = 1", "version = 2"), "version 2 is later than this program reads (1)"},
        {replaced("format = rq604-bus-backup", "format = other"), "format \"other\": expected rq604-bus-backup"},
        {replaced("init = 0\n", ""), "aout0.init is missing"},
        {replaced("[backup]", "[module]"), "a module before the [backup] head"},
        {good + "\n[module]\naddress = 0\n", "speed, aout0.range, aout0.format"},
        {replaced("modules = 1", "modules = 2"), "the [backup] head counts 2 module(s), the file holds 1"},
        {replaced("v.1.03\"", "v.1.03"), "line 17: the closing double quote is missing"},
        {replaced("\"RQ-604   v.1.03\"", "RQ-604"), "line 17: expected a text in double quotes"},
        {replaced("read = 2026-12-17 00:39:00", "read = xx"), "line 19: \"xx\" is no time"},
        {replaced("read = 2026-12-17 00:39:00", "read = 2026-13-17 00:39:00"), "is no time"},
        {replaced("written = 2026-12-17 00:40:00", "written = yesterday"), "is no time"},
        {replaced("read = 2026-12-17 00:39:00\n", ""), "read is missing"},
        {replaced("[AOUT1]\n", "[AOUT1]\ncolour = red\n"), "line 35: unknown setting \"aout1.colour\""},
        {replaced("format = rq604-bus-backup\n", "format = rq604-bus-backup\nowner = me\n"),
         "unknown key \"owner\" in [backup]"},
        {replaced("range = 0-20mA", "range = 0-20mA\nrange = 4-20mA"), "aout0.range given twice"},
        {"[module]\n", "a module before the [backup] head"},
        {"; nothing\n", "no [backup] head"},
    };
    for (const auto& c : cases) {
        try {
            ParseBusBackup(c.Text);
            ADD_FAILURE() << "taken: " << c.Text;
        } catch (const TValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.Message), std::string::npos) << e.what();
        }
    }
}

// The failed module at 5 backed up; a replacement at the factory address 1
// with its own calibration gets its set-up, keeps its calibration, and after
// the power cycle answers at 5.
TEST_F(BusOps, BackupThenRestoreOntoAReplacementAtAnotherAddress) {
    rqsim::TModule& failed = bus().At(0);
    Configure(failed, 1, 3, 12000, 0x10);
    failed.SetConfig(0, 62, 5);  // 19200 Bd in its set-up
    std::vector<TModuleResult> results;
    TBusBackup backup;
    BackUpBus(At(5), 9600, {5}, backup, results);
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].Code, 0) << results[0].Error;
    const TBusBackup read = ParseBusBackup(FormatBusBackup(backup, "test"));
    const auto failedSetup = failed.Page(0);

    failed.SetAddress(200);  // taken off the bus
    rqsim::TModule& replacement = bus().Add(1);
    Configure(replacement, 0, 0, 0, 0x70);
    const auto ownCalib = replacement.Page(30);

    const TBackupModule* from = FindBackupModule(read, 5);
    ASSERT_NE(from, nullptr);
    TRestoreReport report;
    ASSERT_EQ(RestoreModule(At(1), *from, false, report), 0) << report.Error;
    for (std::uint8_t a : kSetupBytes) EXPECT_EQ(replacement.Config(0, a), failedSetup[a]) << "page 0 byte " << int(a);
    EXPECT_EQ(replacement.Page(30), ownCalib);
    EXPECT_EQ(report.Count(TByteState::Kept), 16u);
    EXPECT_EQ(report.Count(TByteState::Failed) + report.Count(TByteState::NotReached), 0u);
    EXPECT_GT(report.Count(TByteState::Written), 0u);
    EXPECT_EQ(report.Bytes.back().Byte.Field, "address");  // the address last
    EXPECT_TRUE(report.NextPowerOn);
    EXPECT_EQ(report.NewAddress, 5);
    EXPECT_EQ(report.NewBaud, 19200u);
    EXPECT_EQ(replacement.Address(), 1);  // until its power cycle

    replacement.PowerOn();
    std::string ident, error;
    ASSERT_EQ(IdentifyAfterPowerCycle(data, report, ident, error), 0) << error;
    EXPECT_EQ(ShownText(ident), "RQ-604   v.1.03");
    EXPECT_EQ(data.BaudRate, 19200u);

    // Taken explicitly, the calibration is the backup's.
    replacement.SetAddress(1);
    ASSERT_EQ(RestoreModule(At(1), *from, true, report), 0) << report.Error;
    EXPECT_EQ(replacement.Page(30), failed.Page(30));
    EXPECT_EQ(report.Count(TByteState::Kept), 0u);
}

// A write that fails part-way: the report says which bytes the module holds,
// and they are the simulator's.
TEST_F(BusOps, RestoreFailingPartWaySaysWhatTheModuleHolds) {
    rqsim::TModule& source = bus().At(0);
    Configure(source, 1, 3, 12000, 0x10);
    TBackupModule from;
    std::string error;
    ASSERT_EQ(BackUpModule(At(5), 9600, from, error), 0) << error;
    source.SetAddress(200);
    rqsim::TModule& replacement = bus().Add(1);
    rqsim::TFaultSettings fault;
    fault.WrongConfig = true;
    fault.WrongPage = 0;
    fault.WrongAddr = 65;  // AOUT0's initial value, second byte
    lan->sim.Faults().Set(fault);
    TRestoreReport report;
    EXPECT_EQ(RestoreModule(At(1), from, false, report), errReadBack);
    EXPECT_NE(report.Error.find("aout0.init, page 0 address 65"), std::string::npos) << report.Error;
    lan->sim.Faults().Reset();
    bool failedSeen = false;
    for (const TByteReport& b : report.Bytes) {
        SCOPED_TRACE(b.Byte.Field + " " + std::to_string(b.Byte.Address));
        if (b.State == TByteState::Failed) {
            failedSeen = true;
            ASSERT_TRUE(b.Now.has_value());
            EXPECT_EQ(*b.Now, replacement.Config(b.Byte.Page, b.Byte.Address) ^ 0x01);  // as it reads back
            continue;
        }
        ASSERT_TRUE(b.Now.has_value());
        EXPECT_EQ(*b.Now, replacement.Config(b.Byte.Page, b.Byte.Address));
        if (b.State != TByteState::Kept) {
            EXPECT_EQ(b.State == TByteState::NotReached, failedSeen);
        }
    }
    EXPECT_TRUE(failedSeen);
    EXPECT_FALSE(report.NextPowerOn);
    EXPECT_EQ(replacement.Config(0, 63), 1);  // the address untouched
}

// The template: a row per module; the calibration and the bus settings stay
// each module's own; a missing module does not stop the others.
TEST_F(BusOps, TemplateGivesOneRowPerModule) {
    rqsim::TModule& source = bus().At(0);
    Configure(source, 1, 3, 12000, 0x10);
    TModuleImage image;
    std::string error;
    ASSERT_EQ(ReadModuleImage(At(5), image, error), 0) << error;
    rqsim::TModule& differs = bus().Add(7);
    rqsim::TModule& same = bus().Add(8);
    Configure(differs, 0, 0, 0, 0x30);
    Configure(same, 1, 3, 12000, 0x50);
    const auto differsCalib = differs.Page(30), sameCalib = same.Page(30);

    std::vector<std::string> kept;
    const TConfigChange change = TemplateChange(image, kept);
    EXPECT_EQ(kept, (std::vector<std::string>{"aout0.calibration", "aout1.calibration", "speed", "address"}));
    std::vector<TTemplateRow> rows;
    ApplyTemplate(ChannelOf(data), data.ModuleConfig, change, kept, {7, 9, 8}, rows);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].Code, 0) << rows[0].Error;
    EXPECT_EQ(rows[0].Written, static_cast<int>(rows[0].Count(TByteState::Written)));
    EXPECT_GT(rows[0].Written, 0);
    EXPECT_EQ(rows[0].Verified(), 10);  // both outputs' four initial-value bytes and range-and-format byte
    EXPECT_EQ(rows[1].Code, errTimeout);
    EXPECT_EQ(rows[2].Code, 0) << rows[2].Error;
    EXPECT_EQ(rows[2].Written, 0);
    EXPECT_EQ(rows[2].Verified(), 10);
    for (std::uint8_t a : {0, 1, 64, 65, 66, 67, 68, 69, 70, 71})
        EXPECT_EQ(differs.Config(0, a), source.Config(0, a)) << "byte " << int(a);
    EXPECT_EQ(differs.Config(0, 63), 7);
    EXPECT_EQ(differs.Page(30), differsCalib);
    EXPECT_EQ(same.Page(30), sameCalib);
}

TEST_F(BusOps, WatchShowsAModuleThatStopsAnsweringWithinOneRound) {
    rqsim::TModule& second = bus().Add(6);
    TBusWatch watch({5, 6});
    ASSERT_EQ(watch.Round(ChannelOf(data)), 2u);
    for (const TWatchModule& m : watch.Modules()) {
        EXPECT_TRUE(m.Answering);
        EXPECT_EQ(m.Answers, 1u);
        EXPECT_EQ(m.Register, std::optional<std::uint32_t>(0x30));  // PWR | RST after power-on
    }
    second.SetAddress(201);  // stops answering
    bus().At(0).SetStatus(0x32);
    std::vector<std::uint8_t> order;
    watch.Round(ChannelOf(data), [&](const TWatchModule& m) { order.push_back(m.Address); });
    EXPECT_EQ(order, (std::vector<std::uint8_t>{5, 6}));
    const TWatchModule &first = watch.Modules()[0], &gone = watch.Modules()[1];
    EXPECT_EQ(first.Changed, 0x02u);
    EXPECT_EQ(first.Answers, 2u);
    EXPECT_FALSE(gone.Answering);
    EXPECT_TRUE(gone.Stopped);
    EXPECT_EQ(gone.Timeouts, 1u);
    EXPECT_EQ(gone.Answers, 1u);
    EXPECT_EQ(watch.Rounds(), 2u);

    // Cancelled between two reads: the round stops there.
    std::atomic<bool> cancel{true};
    EXPECT_EQ(watch.Round(ChannelOf(data), {}, &cancel), 0u);
    std::vector<TModuleResult> results;
    TBusBackup backup;
    BackUpBus(ChannelOf(data), 9600, {5, 6}, backup, results, {}, &cancel);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].Code, errCancelled);
    EXPECT_TRUE(backup.Modules.empty());
}

// The scan over its own channel: exactly the modules present, two modules at
// one address and a module that answers only every other request flagged;
// a cancel stops it before the next address.
TEST_F(BusOps, ScanFindsTheModulesAndFlagsWhatLooksWrong) {
    bus().Add(7);
    bus().Add(7);
    bus().Add(9).SetAnswerShare(0.5);
    TConnectionInput input;
    input.InterfaceIndex = itLanRq3380;
    input.SpeedIndex = 4;
    input.ParityIndex = 0;
    input.Param1Text = "127.0.0.1";
    input.UdpPortText = std::to_string(lan->sim.UdpPort());
    input.UdpTimeoutText = "300";
    TData scanData;
    SetDefaults(&scanData);
    std::vector<TScanFound> found;
    std::string error;
    EXPECT_EQ(
        ScanSpeed(
            scanData, input, 9600, 300, {4, 5, 6, 7, 9}, {}, [&](const TScanFound& f) { found.push_back(f); }, error),
        0)
        << error;
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].Address, 5);
    EXPECT_EQ(found[0].Code, 0);
    EXPECT_EQ(found[0].Flag, TScanFlag::None);
    EXPECT_EQ(found[0].Answered, found[0].Asked);
    // On the LAN converter's datagrams the collision is a message holding
    // no frame; on a serial line it fails the checksum.
    EXPECT_EQ(found[1].Address, 7);
    EXPECT_EQ(found[1].Flag, TScanFlag::OtherAddress);
    EXPECT_EQ(found[1].Code, errBadAnswer);
    EXPECT_EQ(found[2].Address, 9);
    EXPECT_EQ(found[2].Flag, TScanFlag::Intermittent);
    EXPECT_LT(found[2].Answered, found[2].Asked);
    EXPECT_FALSE(ChannelOpen(&scanData));

    // A module whose answers carry another address.
    rqsim::TFaultSettings fault;
    fault.AnswerAddress = 6;
    lan->sim.Faults().Set(fault);
    found.clear();
    EXPECT_EQ(ScanSpeed(
                  scanData, input, 9600, 300, {5}, {}, [&](const TScanFound& f) { found.push_back(f); }, error),
              0);
    lan->sim.Faults().Reset();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Flag, TScanFlag::OtherAddress);
    for (TScanFlag flag : {TScanFlag::FailedCheck, TScanFlag::OtherAddress, TScanFlag::Intermittent}) {
        EXPECT_STRNE(ScanFlagName(flag), "");
        EXPECT_STRNE(ScanFlagHint(flag), "");
    }

    std::atomic<bool> cancel{false};
    std::vector<std::uint8_t> asked;
    found.clear();
    ScanSpeed(
        scanData, input, 9600, 300, {5, 6, 7},
        [&](std::uint8_t a) {
            asked.push_back(a);
            cancel = true;
        },
        [&](const TScanFound& f) { found.push_back(f); }, error, &cancel);
    EXPECT_EQ(asked, std::vector<std::uint8_t>{5});
    EXPECT_EQ(found.size(), 1u);
}

}  // namespace

// The retries of an address that never answered ask whether a module is
// there; those of one that answers, or that something answers garbled (two
// modules at one address), are answers lost on the line. Each row asks the
// identification under one policy; Limit 2 gives up to three tries.
TEST_F(BusOps, RetriesOfAnAddressThatNeverAnsweredAreNoLineRetries) {
    bus().Add(7);
    bus().Add(7);
    const struct {
        const char* name;
        std::uint8_t address;
        std::uint32_t dropNext;  // answers the simulator drops first
        bool heard;
        std::uint32_t retries, silentRetries;
    } rows[] = {
        {"nobody at the address", 9, 0, false, 0, 2},
        {"the first answer lost", 5, 1, true, 1, 0},
        {"two modules at the address", 7, 0, true, 2, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        rqsim::TFaultSettings fault;
        fault.DropNext = row.dropNext;
        lan->sim.Faults().Set(fault);
        TRetryPolicy retry;
        retry.Limit = 2;
        TRequestBytes bytes{};
        ModuleRequest(WithRetries(At(row.address), retry), cmdIdentify, 0, bytes);
        EXPECT_EQ(retry.NeverAnswered(row.address), !row.heard);
        EXPECT_EQ(retry.Retries, row.retries);
        EXPECT_EQ(retry.SilentRetries, row.silentRetries);
        EXPECT_EQ(retry.Requests, 1 + row.retries + row.silentRetries);
        // Once the address answered, a request of it that goes unanswered
        // is retried as a lost answer.
        if (row.heard) {
            fault.DropNext = 3;
            lan->sim.Faults().Set(fault);
            const std::uint32_t before = retry.Retries;
            ModuleRequest(WithRetries(At(row.address), retry), cmdIdentify, 0, bytes);
            EXPECT_EQ(retry.Retries, before + 2);
            EXPECT_EQ(retry.SilentRetries, row.silentRetries);
        }
    }
    lan->sim.Faults().Reset();
}
