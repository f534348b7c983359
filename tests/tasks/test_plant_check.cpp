// The check of a plant's bus beyond the set-up: the last commissioning record
// of each output (the later of two, overdue against the plan's calibration
// interval) and an unfinished journaled write that names the module, which
// makes a module otherwise as planned "different". Through the real LAN
// driver to the in-process simulator.
#include <gtest/gtest.h>

#include "Connection.h"
#include "PlantCheck.h"
#include "RecordStore.h"
#include "SimFixture.h"
#include "Simulator.h"
#include "TempDir.h"
#include "WriteJournal.h"

namespace {

TEST(PlantCheck, LastRecordOfEachOutputAndUnfinishedWrites) {
    rqsim::TSimulatorOptions options;
    options.Udp = true;
    rqsim::TSimulator sim(options);
    sim.Bus().Add(3, 4);
    sim.Start();
    const rqtasks::TPlant plant = rqtasks::ParsePlant(
        "plant = 1\n[bus a]\ninterface = lan\nip = 127.0.0.1\nudp-port = " + std::to_string(sim.UdpPort()) +
            "\n[module 3]\ncalibration-interval = 30\n",
        ".");
    rqtest::TempDir dir;
    auto record = [&](int output, const std::string& utc) {
        rqrecords::TRecord r =
            rqrecords::NewRecord("test", rqrecords::ModuleInfo("lan", itLanRq3380, 3, 9600, "RQ-604   v.1.03"), {});
        r.Run.Output = output;
        // A record that agrees with itself: a check of a 0-20 mA output.
        OutputRangeMa(r.Run.RangeFormat, r.Run.LowMa, r.Run.SpanMa);
        r.Run.Adjust = TAdjustRule::Never;
        r.Run.Tolerance = 0.1;
        r.Run.ToleranceMa = 0.02;
        TCheckPoint p;
        p.Percent = 50;
        p.TargetMa = p.IdealMa = 10;
        p.ValueText = "10.000";
        p.Measured = true;
        p.MeasuredMa = 10.001;
        p.ErrorMa = 0.001;
        p.ErrorPercentSpan = 0.005;
        p.Within = true;
        r.Run.AsFound = {p};
        r.Run.Pass = true;
        r.Utc = utc;
        r.Id = "r" + std::to_string(output) + utc.substr(0, 4);
        std::string error;
        ASSERT_FALSE(rqrecords::SaveRecord(r, dir / "records", error).empty()) << error;
    };
    record(0, "2026-01-10T08:00:00Z");
    record(0, "2026-12-20T08:00:00Z");
    record(1, "2026-06-01T08:00:00Z");

    rqtasks::TPlantCheckOptions check;
    check.RecordsFolder = dir / "records";
    check.JournalFolder = dir / "journal";
    check.Today = "2027-01-04";
    {
        TSeveralChannels several;
        const rqtasks::TBusCheck bus = rqtasks::CheckPlantBus(plant.Buses[0], check, {}, 0, nullptr);
        ASSERT_EQ(bus.Modules.size(), 1u);
        const rqtasks::TModuleCheck& m = bus.Modules[0];
        EXPECT_EQ(m.State(), rqtasks::TModuleState::AsPlanned);
        ASSERT_EQ(m.Records.size(), 2u);
        EXPECT_EQ(m.Records[0].Utc, "2026-12-20T08:00:00Z");
        EXPECT_FALSE(m.Records[0].Overdue);
        EXPECT_EQ(m.Records[1].Output, 1);
        EXPECT_TRUE(m.Records[1].Overdue);
    }

    // A write to the module that never ended.
    TData here = plant.Buses[0].Record;
    here.ModuleAddress = 3;
    here.ModuleIdent = "RQ-604   v.1.03";
    TJournalEntry entry;
    entry.Purpose = JournalConfigSet;
    entry.Tool = "test";
    entry.Module = JournalModuleOf(here);
    entry.Plan = {{"aout0.init", 0, 64, 0, 10}};
    std::string error;
    ASSERT_TRUE(TWriteJournal(check.JournalFolder).BeginWrite(entry, error)) << error;
    TSeveralChannels several;
    const rqtasks::TBusCheck bus = rqtasks::CheckPlantBus(plant.Buses[0], check, {}, 0, nullptr);
    EXPECT_EQ(bus.Modules.at(0).UnfinishedWrites, 1u);
    EXPECT_EQ(bus.Modules.at(0).State(), rqtasks::TModuleState::Different);
    sim.Stop();
}

}  // namespace
