// The commissioning job through the LAN driver to the simulated module, read
// by a typed meter that reads the simulated output: the pre-check that
// drives nothing, both outputs run in turn with a record each, and the stop
// after an output whose run ends incomplete (the simulator's outputs are
// the truth: an output never driven still holds no value).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <vector>

#include "CommissionJob.h"
#include "RecordStore.h"
#include "SimFixture.h"
#include "TempDir.h"

namespace {

using namespace rqtasks;

class CommissionJobSim : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 300);
        ASSERT_TRUE(lan->open());
        // Real, 4-20 mA: every point drives a value other than the
        // power-on state's zero bytes.
        for (int output : {0, 1}) module().SetConfig(0, static_cast<std::uint8_t>(output), 0x21);
        job.Outputs = {0, 1};
        job.Record.ToolName = "test";
        job.Record.Folder = records.path();
        events.Settle = [](int) {};
        // The typed meter has no registry entry here; its traceability is
        // rq604ctl's and the dialog's tests'.
        events.AcceptReference = [](const rqrecords::TReferenceCheck&) { return true; };
        events.OutputStarted = [this](int output, std::uint8_t) { started.push_back(output); };
        events.OutputDone = [this](const TOutputDone& d) {
            done.push_back(d.Record);
            EXPECT_EQ(d.Store, TStoreEnd::Stored) << d.StoreError;
        };
        // The technician reads the output the step names; gives up at reading giveUpAt (1-based).
        events.AskReading = [this](const TReadingAsk& ask) {
            asks.push_back(ask);
            if (static_cast<int>(asks.size()) == giveUpAt) return TReadingAnswer{std::nullopt, "given up"};
            return TReadingAnswer{module().OutputCurrentMa(ask.Output), {}};
        };
    }
    rqsim::TModule& module() { return lan->module(); }
    bool Driven(int output) { return module().OutputValue(output) != std::array<std::uint8_t, 4>{}; }
    TJobResult Run() { return RunCommissionJob(ChannelOf(data), job, events); }

    TData data;
    std::unique_ptr<rqtest::LanModule> lan;
    rqtest::TempDir records{"commission-job"};
    TCommissionJob job;
    TCommissionEvents events;
    std::vector<int> started;
    std::vector<rqrecords::TRecord> done;
    std::vector<TReadingAsk> asks;
    int giveUpAt = 0;
};

TEST_F(CommissionJobSim, BothOutputsInTurnEachWithItsStoredRecord) {
    job.Settings.Tolerance = 5;  // the converter's own error passes
    const TJobResult r = Run();
    EXPECT_EQ(r.End, TJobEnd::Done);
    EXPECT_TRUE(r.Pass);
    EXPECT_TRUE(r.NotRun.empty());
    EXPECT_EQ(started, (std::vector<int>{0, 1}));
    ASSERT_EQ(done.size(), 2u);
    ASSERT_EQ(asks.size(), 10u);
    for (std::size_t k = 0; k < asks.size(); ++k) {
        EXPECT_EQ(asks[k].Output, k < 5 ? 0 : 1) << k;
        EXPECT_EQ(asks[k].Step.Stage, TRunStage::AsFound) << k;
        EXPECT_DOUBLE_EQ(asks[k].Step.Ma, 4 + 4.0 * static_cast<double>(k % 5)) << k;
    }
    for (int output : {0, 1}) {
        const rqrecords::TRecord& rec = done[static_cast<std::size_t>(output)];
        EXPECT_EQ(rec.Run.Output, output);
        EXPECT_EQ(rec.ToolName, "test");
        EXPECT_EQ(rec.Module.Interface, "lan");
        EXPECT_EQ(rec.Module.Address, 1);
    }
    EXPECT_EQ(rqrecords::ListRecords(records.path()).size(), 2u);
}

// Whatever ends the first output's run early, the second output is never
// driven and gets no record.
TEST_F(CommissionJobSim, AnIncompleteOutputStopsTheJob) {
    const struct {
        const char* name;
        int giveUpAt;
        bool cancel;
        TRunEnd end;
    } cases[] = {
        {"reading given up", 3, false, TRunEnd::Cancelled},
        {"cancelled", 0, true, TRunEnd::Cancelled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(records.path());
        module().PowerOn();
        ASSERT_FALSE(Driven(1));
        started.clear();
        done.clear();
        asks.clear();
        giveUpAt = c.giveUpAt;
        std::atomic<bool> cancel{false};
        events.Cancel = &cancel;
        events.Progress = [&](int, const TRunProgress& p) {
            if (c.cancel && p.Point && p.Index == 2) cancel = true;
        };
        const TJobResult r = Run();
        EXPECT_EQ(r.End, TJobEnd::Stopped);
        EXPECT_FALSE(r.Pass);
        EXPECT_EQ(r.NotRun, std::vector<int>{1});
        EXPECT_EQ(started, std::vector<int>{0});
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].Run.End, c.end);
        if (c.giveUpAt) {
            EXPECT_EQ(done[0].Run.Error, "given up") << "the front end's reason goes into the record";
        }
        EXPECT_TRUE(Driven(0));
        EXPECT_FALSE(Driven(1));
        for (const TReadingAsk& a : asks) EXPECT_EQ(a.Output, 0);
        EXPECT_EQ(rqrecords::ListRecords(records.path()).size(), 1u);
    }
}

// The second output's settings are refused: neither output is driven and no
// record is made.
TEST_F(CommissionJobSim, PrecheckRefusalDrivesNothing) {
    module().SetConfig(0, 0, 0x20);  // AOUT0: Real, 0-20 mA takes 2 mA
    module().SetConfig(0, 1, 0x01);  // AOUT1: Bin, 4-20 mA does not
    job.Settings.LeaveMa = 2.0;
    const TJobResult r = Run();
    EXPECT_EQ(r.End, TJobEnd::Refused);
    EXPECT_EQ(r.Precheck.Output, 1);
    EXPECT_EQ(r.Precheck.Code, 0);
    EXPECT_EQ(r.Precheck.Refusal.Fault, TSettingsFault::LeaveOutside);
    EXPECT_DOUBLE_EQ(r.Precheck.Refusal.Value, 2.0);
    EXPECT_TRUE(started.empty());
    EXPECT_TRUE(done.empty());
    EXPECT_FALSE(Driven(0));
    EXPECT_FALSE(Driven(1));
    EXPECT_EQ(SettingsRefusalText(r.Precheck.Refusal, r.Precheck.RangeFormat),
              std::string("the value to leave the output at, 2.000 mA, is outside the range ") + RangeText(0x01));
    EXPECT_EQ(r.Precheck.RangeFormat, 0x01);
}

}  // namespace
