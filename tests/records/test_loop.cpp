// The loop check and the reference meter in the record: the punch list of
// the loops whose last loop check failed, a record that disagrees with its
// loop check or its reference refused naming the member, and the seal over
// both.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "LoopCheck.h"
#include "MakeRecord.h"
#include "MeterRegistry.h"
#include "RecordChain.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "TempDir.h"

using namespace rqrecords;
namespace fs = std::filesystem;

namespace {

// The record with the control system's readings at its final points: each
// the value sent plus the error given (% of the span), none where nullopt.
TRecord WithLoop(TRecord r, const std::vector<std::optional<double>>& errors, double tolerance = 0.5) {
    r.Run.LoopTolerancePercent = tolerance;
    std::vector<std::optional<double>> readings;
    const auto& final = r.Run.FinalPoints();
    for (std::size_t k = 0; k < errors.size(); ++k)
        readings.push_back(errors[k] ? std::optional(SentPercentOfSpan(r.Run, final[k]) + *errors[k]) : std::nullopt);
    EXPECT_TRUE(ApplyLoopReadings(r.Run, readings));
    return r;
}

const std::vector<TRegisteredMeter> Registry{
    {"DMM-1", "Keysight", "34465A", "MY123", "K-2026-001", "2026-03-01", "2027-03-01", 0.002}};

TRecord WithReference(TRecord r, const std::string& name, const std::string& today, bool accepted) {
    r.Reference = RecordReference(FindReferenceByName(Registry, name, today), name, today);
    r.Reference.AcceptedUnlisted = accepted;
    return r;
}

std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(LoopCheck, TheErrorIsTheReadingAgainstTheValueSentInStepsOfAThousandth) {
    TRecord r = MakeRecord(0, "2026-12-17T00:12:03Z", {0.01, 0.01, 0.01});
    r.Run.LoopTolerancePercent = 0.5;
    const TCheckPoint& p = r.Run.AsFound[1];  // 25 %: 8 mA sent of 4-20 mA; the meter read 8.01 mA
    EXPECT_DOUBLE_EQ(SentPercentOfSpan(r.Run, p), 25.0);
    const struct {
        double reading;
        double error;
        bool within;
    } cases[] = {
        {25.5, 0.5, true}, {24.5, -0.5, true}, {25.5004, 0.5, true}, {25.5006, 0.501, false}, {74.0, 49.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reading);
        const TCheckPoint::TLoop loop = JudgeLoop(r.Run, p, c.reading);
        EXPECT_DOUBLE_EQ(loop.ErrorPercent, c.error);
        EXPECT_EQ(loop.Within, c.within);
    }
}

TEST(LoopCheck, ThePunchListNamesTheLoopsWhoseLastLoopCheckFailed) {
    const std::optional<double> ok = 0.1, bad = 2.0, none = std::nullopt;
    struct TCase {
        int address, output;
        const char* utc;
        std::vector<std::optional<double>> errors;  // empty: no loop check in the run
    };
    // Module 1 AOUT0: failed, then passed (off the list). AOUT1: passed, then
    // failed (on it). Module 2 AOUT0: failed, then a run without a loop check
    // (still on it). Module 3 AOUT0: a reading missing (incomplete, not failed).
    const std::vector<TCase> cases{
        {1, 0, "2026-01-10T08:00:00Z", {ok, bad, ok}},  {1, 0, "2026-02-10T08:00:00Z", {ok, ok, ok}},
        {1, 1, "2026-01-10T08:00:00Z", {ok, ok, ok}},   {1, 1, "2026-02-10T08:00:00Z", {ok, ok, bad}},
        {2, 0, "2026-01-10T08:00:00Z", {bad, ok, ok}},  {2, 0, "2026-02-10T08:00:00Z", {}},
        {3, 0, "2026-01-10T08:00:00Z", {ok, none, ok}},
    };
    rqtest::TempDir dir("loop-punch");
    for (const TCase& c : cases) {
        TRecord r = MakeRecord(c.output, c.utc, {0.001, 0.002, 0.003}, {}, c.address);
        r.Tag.clear();  // the history by module and output
        if (!c.errors.empty()) r = WithLoop(r, c.errors);
        std::string error;
        ASSERT_FALSE(SaveRecord(r, dir.path(), error).empty()) << error;
    }
    std::vector<TSkippedRecord> skipped;
    const std::vector<TStoredRecord> punch = LoopPunchList(ListRecords(dir.path(), {}, &skipped));
    EXPECT_TRUE(skipped.empty()) << skipped.front().Error;
    std::vector<std::string> listed;
    for (const TStoredRecord& s : punch)
        listed.push_back(std::to_string(s.Record.Module.Address) + " AOUT" + std::to_string(s.Record.Run.Output) + " " +
                         s.Record.Utc);
    EXPECT_EQ(listed, (std::vector<std::string>{"1 AOUT1 2026-02-10T08:00:00Z", "2 AOUT0 2026-01-10T08:00:00Z"}));
}

TEST(LoopCheck, ARecordThatDisagreesWithItsLoopCheckOrItsReferenceIsRefused) {
    TRecord r = WithLoop(MakeRecord(0, "2026-12-17T00:12:03Z", {0.2, 0.3, 0.3}, {0.001, 0.0, -0.001}),
                         {0.1, 0.2, 0.7});              // the last reading outside 0.5 %
    r = WithReference(r, "DMM-1", "2027-03-02", true);  // past its due date, accepted
    const std::string text = RecordToJson(r);
    TRecord back;
    std::string error;
    ASSERT_TRUE(RecordFromJson(text, back, error)) << error;
    EXPECT_EQ(RecordToJson(back), text);
    EXPECT_STREQ(LoopVerdictName(LoopVerdict(back.Run)), "fail");
    EXPECT_TRUE(back.Reference.Expired);
    EXPECT_EQ(back.Reference.Certificate, "K-2026-001");
    EXPECT_FALSE(back.Run.AsLeft[2].Loop.Within);

    struct TCase {
        const char* name;
        std::string from, to, member;
    };
    const TCase cases[] = {
        {"a loop verdict changed", "\"verdict\": \"fail\"\n  }", "\"verdict\": \"pass\"\n  }", "loop_check.verdict"},
        {"a loop reading's verdict changed", "\"within\": false\n      }", "\"within\": true\n      }",
         "as_left[2].loop.within"},
        {"a loop error changed", "\"error_percent_span\": 0.7", "\"error_percent_span\": 0.4",
         "as_left[2].loop.error_percent_span"},
        {"the expiry denied", "\"expired\": true", "\"expired\": false", "reference.expired"},
        {"the acceptance denied", "\"accepted_unlisted\": true", "\"accepted_unlisted\": false",
         "reference.accepted_unlisted"},
        {"the loop tolerance beyond 10 %", "\"tolerance_percent_span\": 0.5", "\"tolerance_percent_span\": 50",
         "loop_check.tolerance_percent_span"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string changed = text;
        const auto at = changed.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.from;
        changed.replace(at, c.from.size(), c.to);
        EXPECT_FALSE(RecordFromJson(changed, back, error));
        EXPECT_NE(error.find("member " + c.member + " "), std::string::npos) << error;
    }
    // A listed meter within its date needs no acceptance; one past it must
    // have been accepted to be recorded at all.
    EXPECT_TRUE(RecordFromJson(RecordToJson(WithReference(r, "DMM-1", "2027-01-04", false)), back, error)) << error;
    EXPECT_FALSE(RecordFromJson(RecordToJson(WithReference(r, "DMM-1", "2027-03-02", false)), back, error));
    EXPECT_TRUE(RecordFromJson(RecordToJson(WithReference(r, "DMM-9", "2027-01-04", true)), back, error)) << error;
    EXPECT_FALSE(back.Reference.Listed);
}

TEST(LoopCheck, TheSealCoversTheLoopCheckAndTheReference) {
    if (!SealAvailable()) GTEST_SKIP() << SealUnavailableText;
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"\"reading_percent_span\": 25.1", "\"reading_percent_span\": 25.2"},
          {"\"certificate\": \"K-2026-001\"", "\"certificate\": \"K-2026-999\""}}) {
        SCOPED_TRACE(from);
        rqtest::TempDir dir("loop-seal");
        TRecord r =
            WithReference(WithLoop(MakeRecord(0, "2026-12-17T00:12:03Z", {0.001, 0.002, 0.003}), {0.1, 0.1, 0.1}),
                          "DMM-1", "2027-01-04", false);
        std::string error;
        const fs::path file = SaveRecord(r, dir.path(), error);
        ASSERT_FALSE(file.empty()) << error;
        ASSERT_TRUE(VerifyRecords(dir.path()).Ok());
        std::string text = ReadText(file);
        const auto at = text.find(from);
        ASSERT_NE(at, std::string::npos) << text;
        text.replace(at, from.size(), to);
        std::ofstream(file, std::ios::binary) << text;
        const TVerifyResult v = VerifyRecords(dir.path());
        EXPECT_TRUE(std::any_of(v.Faults.begin(), v.Faults.end(), [](const TVerifyFault& f) {
            return f.Kind == TVerifyFaultKind::HashMismatch;
        })) << v.Faults.size();
        // Sealed again over the change: a reading that disagrees with its
        // verdict is named all the same.
        if (from.find("reading") == std::string::npos) continue;
        std::ofstream(file, std::ios::binary) << SealRecordJson(text, ReadSealMembers(text).PreviousHash);
        const TVerifyResult resealed = VerifyRecords(dir.path());
        ASSERT_EQ(resealed.Faults.size(), 1u);
        EXPECT_EQ(resealed.Faults[0].Kind, TVerifyFaultKind::Verdict);
        EXPECT_NE(resealed.Faults[0].What.find("as_found[1].loop.error_percent_span"), std::string::npos)
            << resealed.Faults[0].What;
    }
}
