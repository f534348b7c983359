// The bus job against a paced Tarnet-2 serial line whose modules answer only
// at their own speeds (1 and 3 at 9600 Bd, 7 at 19200 Bd), through the real
// serial driver: the scan over two speeds, the backup of every module found
// at each, the watch over both speeds with the bits that changed, and one
// command on each module named. COM ports 190-199 belong to these tests, one
// to each case.
#include <gtest/gtest.h>

#include <memory>

#include "BusBackupJob.h"
#include "BusChannel.h"
#include "BusScanJob.h"
#include "Connection.h"
#include "EachModule.h"
#include "SimFixture.h"
#include "Simulator.h"
#include "WatchSampler.h"

namespace {

int CasePort() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const char* const cases[] = {"ScanAndBackUpEveryModuleAtEachSpeed", "BackUpTheModulesChosenAtTheirSpeeds",
                                 "WatchBothSpeedsWithTheChangedBits", "OneCommandOnEachModuleNamed",
                                 "ALostAnswerIsAskedAgainAndCounted"};
    for (std::size_t i = 0; i < std::size(cases); ++i)
        if (name == cases[i]) return 190 + static_cast<int>(i);
    ADD_FAILURE() << name << " has no COM port of its own";
    return 199;
}

class BusJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        ComPort = CasePort();
        rqsim::TSimulatorOptions options;
        options.Dir = rqtest::BinDir();
        options.Serial.push_back({ComPort, rqsim::TSerialProtocol::Tarnet, true});
        sim = std::make_unique<rqsim::TSimulator>(options);
        sim->Bus().Add(1, 4).SetConfig(0, 64, 0x11);
        sim->Bus().Add(3, 4).SetConfig(0, 64, 0x33);
        sim->Bus().Add(7, 5).SetConfig(0, 64, 0x77);
        sim->Start();
        SetDefaults(&record);
        record.InterfaceType = itComTarnet;
        record.ComPort = static_cast<std::uint8_t>(ComPort);
        record.BaudRate = 9600;
        record.ModuleAddress = 1;
    }
    void TearDown() override {
        CloseAll(&record);
        sim->Stop();
    }
    TConnectionInput Input() const { return ConnectionInputFromRecord(record); }

    int ComPort = 0;
    TData record;
    std::unique_ptr<rqsim::TSimulator> sim;
};

TEST_F(BusJobTest, ScanAndBackUpEveryModuleAtEachSpeed) {
    rqtasks::TBusChannel channel(record, Input());
    std::vector<rqtasks::TScanAt> asked;
    std::vector<rqtasks::TBackupEntry> entries;
    rqtasks::TScanEvents scan;
    scan.OnAddress = [&](const rqtasks::TScanAt& at) { asked.push_back(at); };
    rqtasks::TBackupEvents events;
    events.OnModule = [&](const rqtasks::TBackupEntry& e) { entries.push_back(e); };
    TData work = record;
    const rqtasks::TBackupRun run = rqtasks::FindAndBackUp(
        work, Input(), channel, {{9600, 19200}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, false}, scan, events, nullptr);
    // Every address at each speed, the time left falling to the last one.
    ASSERT_EQ(asked.size(), 20u);
    EXPECT_EQ(asked[10].Baud, 19200u);
    EXPECT_EQ(asked[10].Done, 10u);
    EXPECT_GT(asked[0].LeftMs, asked[19].LeftMs);

    ASSERT_EQ(run.Backup.Modules.size(), 3u);
    const std::tuple<int, std::uint32_t, std::uint8_t> wanted[] = {{1, 9600, 0x11}, {3, 9600, 0x33}, {7, 19200, 0x77}};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto [address, baud, init] = wanted[k];
        const TBackupModule& m = run.Backup.Modules[k];
        EXPECT_EQ(m.FoundAddress, address) << k;
        EXPECT_EQ(m.FoundBaud, baud) << k;
        EXPECT_EQ(m.Image.Config.InitValue[0] & 0xFF, init) << k;
        EXPECT_EQ(entries[k].Module, (rqtasks::TBusAddress{static_cast<std::uint8_t>(address), baud})) << k;
        EXPECT_EQ(entries[k].Result.Code, 0) << k;
    }
    EXPECT_EQ(run.Saved, 3u);
    EXPECT_FALSE(run.Cancelled);
    // The backup's text holds the module at 19200 Bd and reads back the same.
    const TBusBackup again = ParseBusBackup(FormatBusBackup(run.Backup, ""));
    ASSERT_EQ(again.Modules.size(), 3u);
    EXPECT_EQ(again.Modules[2].FoundBaud, 19200u);
}

// The modules chosen, in any order of speeds: one pass per speed; a module
// that does not answer is reported and the others go on; a cancel stops
// before the next module.
TEST_F(BusJobTest, BackUpTheModulesChosenAtTheirSpeeds) {
    rqtasks::TBusChannel channel(record, Input());
    std::vector<int> overall;
    rqtasks::TBackupEvents events;
    events.OnProgress = [&](const rqtasks::TBusProgressAt& at) { overall.push_back(at.Overall()); };
    const rqtasks::TBackupRun run =
        rqtasks::BackUpModules(channel, {{7, 19200}, {1, 9600}, {5, 19200}}, events, nullptr);
    ASSERT_EQ(run.Results.size(), 3u);
    EXPECT_EQ(run.Results[0].Module, (rqtasks::TBusAddress{7, 19200}));
    EXPECT_EQ(run.Results[0].Result.Code, 0);
    EXPECT_EQ(run.Results[1].Module, (rqtasks::TBusAddress{5, 19200}));
    EXPECT_EQ(run.Results[1].Result.Code, errTimeout);
    EXPECT_EQ(run.Results[2].Module, (rqtasks::TBusAddress{1, 9600}));
    EXPECT_EQ(run.Saved, 2u);
    ASSERT_FALSE(overall.empty());
    EXPECT_TRUE(std::is_sorted(overall.begin(), overall.end()));
    EXPECT_LE(overall.back(), 100);

    rqtasks::TCancelFlag cancel{true};
    const rqtasks::TBackupRun cancelled = rqtasks::BackUpModules(channel, {{1, 9600}, {3, 9600}}, {}, &cancel);
    EXPECT_TRUE(cancelled.Cancelled);
    EXPECT_TRUE(cancelled.Backup.Modules.empty());
}

// Rounds over both speeds: every module read each round, a changed bit
// reported by the watch itself, a module gone quiet counted.
TEST_F(BusJobTest, WatchBothSpeedsWithTheChangedBits) {
    rqtasks::TBusChannel channel(record, Input());
    std::vector<rqtasks::TWatchRead> reads;
    std::vector<TWatchModule> states;
    rqtasks::TWatchEvents events;
    events.OnRead = [&](const rqtasks::TWatchRead& read) {
        reads.push_back(read);
        states.push_back(*read.Module);
    };
    events.OnRound = [&](std::uint64_t round) {
        if (round == 1) sim->Bus().At(2).SetStatus(0x42);
        if (round == 2) sim->Bus().At(0).SetAddress(99);
    };
    const rqtasks::TWatchSummary summary =
        rqtasks::WatchBus(channel, {{1, 9600}, {7, 19200}}, {rqtasks::MinWatchIntervalMs, 3}, events, nullptr);
    EXPECT_EQ(summary.Rounds, 3u);
    EXPECT_EQ(summary.Code, 0);
    ASSERT_EQ(reads.size(), 6u);
    for (std::size_t k = 0; k < reads.size(); ++k) {
        EXPECT_EQ(reads[k].Index, k % 2) << k;
        EXPECT_EQ(reads[k].Baud, k % 2 ? 19200u : 9600u) << k;
        EXPECT_EQ(reads[k].Round, k / 2 + 1) << k;
    }
    EXPECT_EQ(states[3].Changed, 0x30u ^ 0x42u);
    EXPECT_EQ(states[5].Changed, 0u);
    EXPECT_TRUE(states[4].Stopped);
    ASSERT_EQ(summary.Modules.size(), 2u);
    EXPECT_EQ(summary.Modules[0].Answers, 2u);
    EXPECT_EQ(summary.Modules[0].Timeouts, 1u);
    EXPECT_EQ(summary.Modules[1].Answers, 3u);
}

// One module at each address named: identified over one channel, the
// action run on each that answered with the record at that module; one that
// does not answer is visited with its failure.
TEST_F(BusJobTest, OneCommandOnEachModuleNamed) {
    TConnectionInput input = Input();
    std::vector<std::pair<int, TConnectionOutcome>> visits;
    std::vector<int> ran;
    const std::size_t visited = rqtasks::RunOnEachModule(
        record, input, {{1, 2, 3}, 1}, {},
        [&](rqtasks::TModuleVisit& visit) {
            visits.emplace_back(visit.Address, visit.Connection.Outcome);
            EXPECT_GT(visit.Retry.Requests, 0) << int(visit.Address);
            if (!visit.Identified()) return true;
            EXPECT_EQ(record.ModuleAddress, visit.Address);
            TStatusBytes status{};
            if (ReadStatusRegister(ChannelOf(record), status) == 0) ran.push_back(visit.Address);
            return true;
        },
        nullptr);
    EXPECT_EQ(visited, 3u);
    ASSERT_EQ(visits.size(), 3u);
    EXPECT_EQ(visits[0], std::make_pair(1, TConnectionOutcome::Success));
    EXPECT_EQ(visits[1], std::make_pair(2, TConnectionOutcome::IdentifyFailed));
    EXPECT_EQ(visits[2], std::make_pair(3, TConnectionOutcome::Success));
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

// The bus channel's retries: a lost answer is asked again, the backup
// succeeds, and the run's requests and retries are counted; a watch asks
// once, so that its counters show the line as it is.
TEST_F(BusJobTest, ALostAnswerIsAskedAgainAndCounted) {
    rqtasks::TBusChannel channel(record, Input());
    rqsim::TFaultSettings drop;
    drop.DropNext = 1;
    sim->Faults().Set(drop);
    const rqtasks::TBackupRun run = rqtasks::BackUpModules(channel, {{3, 9600}}, {}, nullptr);
    ASSERT_EQ(run.Saved, 1u);
    EXPECT_EQ(channel.Retry().Retries, 1);
    EXPECT_GT(channel.Retry().Requests, 20);

    sim->Faults().Set(drop);
    const rqtasks::TWatchSummary watch =
        rqtasks::WatchBus(channel, {{3, 9600}}, {rqtasks::MinWatchIntervalMs, 2}, {}, nullptr);
    ASSERT_EQ(watch.Modules.size(), 1u);
    EXPECT_EQ(watch.Modules[0].Timeouts, 1u);
    EXPECT_EQ(watch.Modules[0].Answers, 1u);
    EXPECT_EQ(channel.Retry().Retries, 1);
}

}  // namespace
