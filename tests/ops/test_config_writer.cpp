// The one writer of the configuration memory (WritePlan) through the real
// LAN driver to the in-process simulator, whose memory is the truth: only
// the bytes that differ written, a failure part-way reported byte by byte
// with what the module holds, a lost answer whose byte landed taken as
// written, a cancel between two bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "ConfigMemory.h"
#include "ConfigWriter.h"
#include "Dxxx380.h"
#include "ModuleImage.h"
#include "SimFixture.h"
#include "TempDir.h"
#include "WriteJournal.h"

namespace {

TConfigByte Byte(std::uint8_t page, std::uint8_t address, std::uint8_t value, TByteKind kind, const char* field) {
    return {page, address, value, kind, kind == TByteKind::Speed || kind == TByteKind::Address ? -1 : 0, field};
}

// AOUT0's initial value (64..67), its range and format (0), two bytes of its
// calibration block (page 30) and the speed: the module holds 0 in each
// but the speed (4).
TWritePlan PlanOf(const std::array<std::uint8_t, 7>& values) {
    return {{Byte(0, 64, values[0], TByteKind::InitValue, "aout0.init"), std::nullopt, false},
            {Byte(0, 65, values[1], TByteKind::InitValue, "aout0.init"), std::nullopt, false},
            {Byte(0, 66, values[2], TByteKind::InitValue, "aout0.init"), std::nullopt, false},
            {Byte(0, 0, values[3], TByteKind::RangeFormat, "aout0.range/format"), std::nullopt, false},
            {Byte(30, 0, values[4], TByteKind::Calibration, "aout0.calibration"), std::nullopt, false},
            {Byte(30, 1, values[5], TByteKind::Calibration, "aout0.calibration"), std::nullopt, false},
            {Byte(0, 62, values[6], TByteKind::Speed, "speed"), std::nullopt, false}};
}

class ConfigWriter : public ::testing::Test {
protected:
    void SetUp() override {
        SetDefaults(&data);
        lan = std::make_unique<rqtest::LanModule>(data, 300);
        ASSERT_TRUE(lan->open());
        Reset();
    }
    void Reset() {
        for (std::uint8_t a : {64, 65, 66, 0}) module().SetConfig(0, a, 0);
        module().SetConfig(30, 0, 0);
        module().SetConfig(30, 1, 0);
        module().SetConfig(0, 62, 4);
    }
    rqsim::TModule& module() { return lan->module(); }
    std::uint8_t Held(const TConfigByte& b) { return module().Config(b.Page, b.Address); }

    TData data;
    std::unique_ptr<rqtest::LanModule> lan;
};

using S = TByteState;

TEST_F(ConfigWriter, WritesOnlyWhatDiffersAndSaysWhatTheModuleHolds) {
    struct Case {
        const char* Name;
        std::array<std::uint8_t, 7> Values;
        std::function<void(rqsim::TFaultSettings&)> Fault;
        int Code;
        std::array<S, 7> States;
    };
    const auto none = [](rqsim::TFaultSettings&) {};
    const Case cases[] = {
        {"all the same: nothing written",
         {0, 0, 0, 0, 0, 0, 4},
         none,
         0,
         {S::Same, S::Same, S::Same, S::Same, S::Same, S::Same, S::Same}},
        {"some differ: only they written",
         {0xD2, 0, 0, 0x21, 0, 0x95, 4},
         none,
         0,
         {S::Written, S::Same, S::Same, S::Written, S::Same, S::Written, S::Same}},
        {"a byte reads back wrong: written, failed, not reached",
         {0xD2, 0x04, 0x02, 0x21, 0x95, 0x95, 6},
         [](rqsim::TFaultSettings& f) {
             f.WrongConfig = true;
             f.WrongPage = 0;
             f.WrongAddr = 66;
         },
         errReadBack,
         {S::Written, S::Written, S::Failed, S::NotReached, S::NotReached, S::NotReached, S::NotReached}},
        {"an answer lost, the byte landed: written",
         {0xD2, 0x04, 0, 0x21, 0, 0, 5},
         [](rqsim::TFaultSettings& f) { f.DropWriteAnswers = 1; },
         0,
         {S::Written, S::Written, S::Same, S::Written, S::Same, S::Same, S::Written}},
        {"a write lost: failed, the module holds the old byte",
         {0xD2, 0x04, 0, 0x21, 0, 0, 5},
         [](rqsim::TFaultSettings& f) { f.LoseWrites = 1; },
         errTimeout,
         {S::Failed, S::NotReached, S::NotReached, S::NotReached, S::NotReached, S::NotReached, S::NotReached}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        rqsim::TFaultSettings fault;
        c.Fault(fault);
        const auto before = module().Page(0);
        const auto calibBefore = module().Page(30);
        lan->sim.Faults().Set(fault);
        TWriteReport report;
        // The record's channel, without retries: what the writer does on its own.
        EXPECT_EQ(WritePlan(ChannelOf(data), PlanOf(c.Values), report), c.Code) << report.Error;
        const rqsim::TFaultSettings used = lan->sim.Faults().Settings();
        lan->sim.Faults().Reset();
        ASSERT_EQ(report.Bytes.size(), 7u);
        int written = 0;
        for (std::size_t k = 0; k < 7; ++k) {
            const TByteReport& b = report.Bytes[k];
            SCOPED_TRACE(b.Byte.Field + " " + std::to_string(b.Byte.Address));
            EXPECT_EQ(b.State, c.States[k]);
            // What the module reads as: the simulator's byte, flipped where it
            // reads back wrong.
            const std::uint8_t flip =
                used.WrongConfig && used.WrongAddr == b.Byte.Address && b.Byte.Page == used.WrongPage ? 1 : 0;
            ASSERT_TRUE(b.Old.has_value());
            const auto& page = b.Byte.Page == 0 ? before : calibBefore;
            EXPECT_EQ(*b.Old, page[b.Byte.Address] ^ flip);
            ASSERT_TRUE(b.Now.has_value());
            EXPECT_EQ(*b.Now, Held(b.Byte) ^ flip);
            if (b.State == S::Written) {
                ++written;
                EXPECT_EQ(Held(b.Byte), b.Byte.Value);
            }
            if (b.State == S::NotReached) {
                EXPECT_EQ(Held(b.Byte), page[b.Byte.Address]) << "written after the failure";
            }
        }
        EXPECT_EQ(report.Written, written);
        EXPECT_EQ(report.Code, c.Code);
        if (c.Code != 0) {
            EXPECT_NE(report.Error.find(" (aout0.init, page 0 address 6"), std::string::npos) << report.Error;
        }
    }
}

// A kept byte is neither read nor written, a known old value not read
// again; the speed byte is written without an echo in its read-back.
TEST_F(ConfigWriter, KeepsWhatItIsToldAndReadsOnlyWhatItDoesNotKnow) {
    TWritePlan plan = PlanOf({0xD2, 0, 0, 0, 0x95, 0x95, 5});
    plan[4].Keep = true;
    plan[5].Keep = true;
    plan[0].Old = 0;
    const std::uint64_t before = lan->sim.Requests();
    TWriteReport report;
    ASSERT_EQ(WritePlan(ChannelOf(data), plan, report), 0) << report.Error;
    EXPECT_EQ(report.Count(S::Kept), 2u);
    EXPECT_EQ(module().Config(30, 0), 0);
    EXPECT_FALSE(report.Bytes[4].Now.has_value()) << "never read";
    EXPECT_EQ(report.Written, 2);
    EXPECT_TRUE(report.Wrote(TByteKind::Speed));
    EXPECT_EQ(module().Config(0, 62), 5);
    // Three bytes read (65, 66, 0 and the speed: four), two written and read back.
    EXPECT_EQ(lan->sim.Requests() - before, 4u + 2u * 2u);
}

// A cancel between two bytes: what was written stays written, the rest is
// not reached and the module still holds it.
TEST_F(ConfigWriter, CancelLeavesTheRestNotReached) {
    std::atomic<bool> cancel{false};
    TWriteReport report;
    int calls = 0;
    const int code = WritePlan(
        ChannelOf(data), PlanOf({0xD2, 0x04, 0x01, 0x21, 0x95, 0x95, 6}), report,
        [&](int) {
            if (++calls == 3) cancel = true;  // after the second byte
        },
        &cancel);
    EXPECT_EQ(code, errCancelled);
    EXPECT_EQ(report.Error, "zrušeno");
    EXPECT_EQ(report.Written, 2);
    for (std::size_t k = 0; k < 7; ++k) {
        const TByteReport& b = report.Bytes[k];
        EXPECT_EQ(b.State, k < 2 ? S::Written : S::NotReached) << k;
        EXPECT_EQ(b.Now, std::optional<std::uint8_t>(Held(b.Byte))) << k;
    }
}

// The dialogs' check refuses a change before anything is written; a change
// through ReadDifferences and WriteDifferences writes the differing bytes.
TEST_F(ConfigWriter, DifferencesOfAChangeThroughTheWriter) {
    TConfigChange change;
    ApplyAssignment(change, "aout0.init=1234");
    ApplyAssignment(change, "aout0.range=4-20mA");
    TWritePlan plan;
    std::vector<TConfigByte> held;
    const char* refused = nullptr;
    std::string error;
    ASSERT_EQ(ReadDifferences(ChannelOf(data), data.ModuleConfig, change, plan, held, refused, error), 0) << error;
    ASSERT_EQ(refused, nullptr);
    ASSERT_EQ(plan.size(), 5u);  // four bytes of the initial value, the range-and-format byte
    TWriteReport report;
    ASSERT_EQ(WriteDifferences(ChannelOf(data), plan, report), 0) << report.Error;
    EXPECT_EQ(report.Written, 3);  // D2 04 and the range byte; 66 and 67 stay 0
    EXPECT_EQ(module().Config(0, 64), 0xD2);
    EXPECT_EQ(module().Config(0, 65), 0x04);
    EXPECT_EQ(module().Config(0, 0) & 0x0F, 1);
}

// The trace hook sees every try of every request, retries included, with
// what was sent and what came back.
TEST_F(ConfigWriter, TraceSeesEveryRequestAndEveryRetry) {
    std::vector<TRequestTrace> seen;
    SetRequestTrace([&](const TRequestTrace& t) { seen.push_back(t); });
    TRetryPolicy retry;
    retry.Limit = 2;
    lan->sim.Faults().DropNext(1);  // the first read's answer is lost once
    const std::uint64_t before = lan->sim.Requests();
    std::uint8_t value = 0;
    ASSERT_EQ(ReadConfigByte(WithRetries(ChannelOf(data), retry), 0, 62, value), 0);
    std::string error;
    ASSERT_EQ(WriteConfigByte(ChannelOf(data), 0, 64, 0x12, error), 0) << error;
    ClearRequestTrace();
    std::uint8_t after = 0;
    ASSERT_EQ(ReadConfigByte(ChannelOf(data), 0, 62, after), 0);  // not traced

    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(lan->sim.Requests() - before, 5u);
    const struct {
        std::uint8_t Command, Address;
        int Code, Attempt;
    } expected[] = {{cmdReadConfig, 62, errTimeout, 0},
                    {cmdReadConfig, 62, 0, 1},
                    {cmdWriteConfig, 64, 0, 0},
                    {cmdReadConfig, 64, 0, 0}};
    for (std::size_t k = 0; k < seen.size(); ++k) {
        SCOPED_TRACE(k);
        const TRequestTrace& t = seen[k];
        EXPECT_EQ(t.Command, expected[k].Command);
        EXPECT_EQ(t.SubCode, 0);
        EXPECT_EQ(t.Sent.D1, expected[k].Address);
        EXPECT_EQ(t.Code, expected[k].Code);
        EXPECT_EQ(t.Attempt, expected[k].Attempt);
        EXPECT_EQ(t.InterfaceType, data.InterfaceType);
        EXPECT_EQ(t.LinkHandle, data.LinkHandle);
        EXPECT_EQ(t.ModuleAddress, data.ModuleAddress);
        EXPECT_GT(t.Duration.count(), 0);
        if (k > 0) {
            EXPECT_GE(t.Start, seen[k - 1].Start + seen[k - 1].Duration);
        }
    }
    EXPECT_EQ(seen[1].Received.D3, 4) << "the speed code read";
    EXPECT_EQ(seen[0].Received.D3, 0) << "nothing came back";
    EXPECT_EQ(seen[2].Sent.D3, 0x12);
}

}  // namespace

// ---- The journal of the writer's plans ---------------------------------------

namespace {

std::size_t EntriesIn(TWriteJournal& journal) { return journal.Unfinished().Entries.size(); }

}  // namespace

// The plan is on the disk before the first byte goes out, with every byte's
// old and new value; the entry is ended when the write ends with every value
// whole, and stays (named in the report) when a value is left half written.
TEST_F(ConfigWriter, JournalsThePlanBeforeTheFirstWrite) {
    rqtest::TempDir dir{"rq-writer-journal"};
    TWriteJournal journal(dir.path() / "journal");
    const TJournalTarget target{&journal, "test", JournalConfigSet, JournalModuleOf(data)};
    TChannel channel = ChannelOf(data);
    channel.Journal = &target;
    const TWritePlan plan = PlanOf({0xD2, 0x04, 0, 0x21, 0x95, 0x00, 4});

    std::vector<TJournalEntry> atFirstWrite;
    SetRequestTrace([&](const TRequestTrace& t) {
        if (t.Command == cmdWriteConfig && atFirstWrite.empty()) {
            atFirstWrite = journal.Unfinished().Entries;
            if (atFirstWrite.empty()) atFirstWrite.emplace_back();  // seen: none
        }
    });
    TWriteReport report;
    EXPECT_EQ(WritePlan(channel, plan, report), 0) << report.Error;
    ClearRequestTrace();
    ASSERT_EQ(atFirstWrite.size(), 1u);
    const TJournalEntry& entry = atFirstWrite.front();
    EXPECT_EQ(entry.Purpose, JournalConfigSet);
    EXPECT_EQ(entry.Module.Address, data.ModuleAddress);
    ASSERT_EQ(entry.Plan.size(), plan.size()) << "every byte not kept";
    EXPECT_EQ(entry.Plan[1].Field, "aout0.init");
    EXPECT_EQ(entry.Plan[1].Old, 0);
    EXPECT_EQ(entry.Plan[1].New, 0x04);
    EXPECT_EQ(EntriesIn(journal), 0u) << "ended with the write";
    EXPECT_TRUE(report.JournalId.empty());

    struct Case {
        const char* Name;
        std::uint8_t After;  // the byte after whose write every write is lost
        bool Unfinished;
        std::vector<TValueHeld> Values;
    };
    const Case cases[] = {
        {"the second byte of the initial value: half written",
         64,
         true,
         {TValueHeld::Neither, TValueHeld::Old, TValueHeld::Old, TValueHeld::New}},  // the speed is held already
        {"the range byte, between two values: whole",
         65,
         false,
         {TValueHeld::New, TValueHeld::Old, TValueHeld::Old, TValueHeld::New}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Reset();
        rqsim::TFaultSettings f;
        f.LoseWrites = 1000;
        SetRequestTrace([&](const TRequestTrace& t) {
            if (t.Command == cmdWriteConfig && t.SubCode == 0 && t.Sent.D1 == c.After) lan->sim.Faults().Set(f);
        });
        EXPECT_NE(WritePlan(channel, plan, report), 0);
        ClearRequestTrace();
        lan->sim.Faults().Reset();
        std::vector<TValueHeld> held;
        for (const TValueState& v : ReportValues(report)) held.push_back(v.Held);
        EXPECT_EQ(held, c.Values);
        EXPECT_EQ(!report.JournalId.empty(), c.Unfinished);
        EXPECT_EQ(EntriesIn(journal), c.Unfinished ? 1u : 0u);
        std::string error;
        if (!report.JournalId.empty()) journal.EndWrite(report.JournalId, error);
    }
}

// A journal that cannot be stored: nothing is written.
TEST_F(ConfigWriter, NoJournalEntryNoWrite) {
    rqtest::TempDir dir{"rq-writer-journal"};
    { std::ofstream(dir.path() / "file") << "x"; }
    TWriteJournal journal(dir.path() / "file" / "journal");
    const TJournalTarget target{&journal, "test", JournalConfigSet, JournalModuleOf(data)};
    TChannel channel = ChannelOf(data);
    channel.Journal = &target;
    TWriteReport report;
    EXPECT_EQ(WritePlan(channel, PlanOf({0xD2, 0x04, 0, 0x21, 0x95, 0x00, 4}), report), JournalNotStored);
    EXPECT_EQ(report.Written, 0);
    EXPECT_EQ(module().Config(0, 64), 0) << "nothing written";
}
