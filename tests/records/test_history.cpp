// An output's history: the one identity of an output (the drift's earlier
// record, the chain and the history agree), the drift and the next due date
// as docs/records.md works them out, the tags' intervals.
#include <gtest/gtest.h>

#include <fstream>

#include "History.h"
#include "HistoryReport.h"
#include "MakeRecord.h"
#include "RecordChain.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "TempDir.h"

namespace rqrecords {
namespace {

// A record at 0, 50 and 100 % of a 4-20 mA output (tolerance 0.1 % of the
// span, 0.016 mA): as found, and as left when given.
TRecord Record3(const std::string& utc, const std::vector<double>& found, const std::vector<double>& left = {}) {
    TRecord r = MakeRecord(0, utc, found, left);
    const double percent[] = {0, 50, 100};
    for (auto* points : {&r.Run.AsFound, &r.Run.AsLeft})
        for (std::size_t k = 0; k < points->size(); ++k)
            (*points)[k] = Point(percent[k], (*points)[k].ErrorMa, r.Run.ToleranceMa);
    r.Run.Pass = true;
    for (const TCheckPoint& p : r.Run.FinalPoints()) r.Run.Pass = r.Run.Pass && p.Within;
    r.Tag = "FT-101";
    r.Local = utc.substr(0, 19) + "+00:00";
    return r;
}

std::vector<THistory> Histories(const std::vector<TRecord>& records, const TDueRules& rules = {},
                                const std::vector<TTagInterval>& intervals = {}) {
    rqtest::TempDir dir("rqhistory");
    std::string error;
    for (const TRecord& r : records) EXPECT_FALSE(SaveRecord(r, dir.path(), error).empty()) << error;
    return ReadHistories(dir.path(), rules, intervals);
}

// The worked example of docs/records.md -> History and due date.
const TRecord First = Record3("2025-01-01T00:00:00Z", {0.000, 0.004, 0.008}, {0.000, 0.000, 0.001});
const TRecord Second = Record3("2027-01-01T12:00:00Z", {0.002, 0.006, 0.009});

TEST(History, TheWorkedExampleOfTheDocs) {
    const auto histories = Histories({Second, First});
    ASSERT_EQ(histories.size(), 1u);
    const THistory& h = histories[0];
    ASSERT_EQ(h.Entries.size(), 2u);
    EXPECT_EQ(h.Entries[0].Record.Utc, First.Utc);
    EXPECT_EQ(h.Entries[1].DriftAgainst, RecordFileName(First));
    EXPECT_DOUBLE_EQ(h.Entries[1].Years, 2.0);  // 730.5 days
    const double drift[] = {0.00625, 0.01875, 0.025};
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_FALSE(h.Entries[0].Points[k].DriftPerYear);
        ASSERT_TRUE(h.Entries[1].Points[k].DriftPerYear);
        EXPECT_NEAR(*h.Entries[1].Points[k].DriftPerYear, drift[k], 1e-12);
    }
    EXPECT_EQ(h.Entries[1].WorstPoint, 2u);
    const TDue& d = h.Due;
    EXPECT_EQ(d.Basis, TDueBasis::Drift);
    EXPECT_EQ(*d.WorstPercent, 100);
    EXPECT_NEAR(*d.MarginPercent, 0.04375, 1e-12);
    EXPECT_NEAR(*d.YearsToLimit, 1.75, 1e-12);
    EXPECT_EQ(d.IntervalDays, 319);  // 0.5 x 1.75 x 365.25 = 319.59
    EXPECT_EQ(d.NextDate, "2027-11-16");
    // The page names the date and draws a line per point.
    const std::string html = HistoryHtml(h);
    EXPECT_NE(html.find("2027-11-16"), std::string::npos);
    EXPECT_NE(html.find("data-percent=\"100.0\""), std::string::npos);
}

TEST(History, TheRulesAndTheTagsIntervalBoundTheSuggestion) {
    struct TCase {
        const char* name;
        TDueRules rules;
        std::vector<TTagInterval> intervals;
        int days;
        TDueBasis basis;
    };
    const TCase cases[] = {
        {"defaults", {}, {}, 319, TDueBasis::Drift},
        {"factor 1", {1.0, 30, 1095}, {}, 639, TDueBasis::Drift},
        {"shortest above", {0.5, 400, 1095}, {}, 400, TDueBasis::Drift},
        {"longest below", {0.5, 30, 200}, {}, 200, TDueBasis::Drift},
        {"tag shorter", {}, {{"FT-101", 180}}, 180, TDueBasis::TagInterval},
        {"tag longer: no longer", {}, {{"FT-101", 400}}, 319, TDueBasis::Drift},
        {"another tag", {}, {{"FT-102", 10}}, 319, TDueBasis::Drift},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto histories = Histories({First, Second}, c.rules, c.intervals);
        ASSERT_EQ(histories.size(), 1u);
        EXPECT_EQ(histories[0].Due.IntervalDays, c.days);
        EXPECT_EQ(histories[0].Due.Basis, c.basis);
    }
}

TEST(History, ADriftIsTakenOverAtLeastTheShortestTime) {
    // A commissioning an hour after the check: its as-found readings differ
    // from the check's by the meter's noise; over an hour that would be a
    // drift of percents a year.
    const TRecord adjusted = Record3("2027-01-01T13:00:00Z", {0.002, 0.007, 0.009}, {0.000, 0.000, 0.000});
    const auto histories = Histories({First, Second, adjusted});
    ASSERT_EQ(histories.size(), 1u);
    const THistoryEntry& e = histories[0].Entries[2];
    EXPECT_EQ(e.DriftAgainst, RecordFileName(First));
    EXPECT_NEAR(*e.Points[1].DriftPerYear, 0.007 / 16 * 100 / (2.0 + 1.0 / 24 / 365.25), 1e-12);
    // The date counts from the latest record, with the margins it left.
    EXPECT_EQ(histories[0].Due.LastUtc, adjusted.Utc);
    EXPECT_NEAR(*histories[0].Due.MarginPercent, 0.1, 1e-12);
    // With no shortest time, the hour counts.
    TDueRules rules;
    rules.MinDriftDays = 0;
    const auto strict = Histories({First, Second, adjusted}, rules);
    EXPECT_EQ(strict[0].Entries[2].DriftAgainst, RecordFileName(Second));
    EXPECT_GT(*strict[0].Entries[2].Points[1].DriftPerYear, 1.0);
}

TEST(History, NoDriftGivesTheLongestAndAPointOutOfMarginIsDueNow) {
    const auto single = Histories({First});
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].Due.Basis, TDueBasis::NoDrift);
    EXPECT_EQ(single[0].Due.IntervalDays, 1095);
    EXPECT_EQ(single[0].Due.NextDate, "2028-01-01");
    // Left 0.017 mA off at 50 %: beyond the 0.016 mA tolerance.
    const auto out = Histories({First, Record3("2026-01-01T00:00:00Z", {0.002, 0.017, 0.009})});
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].Due.Basis, TDueBasis::OutOfMargin);
    EXPECT_EQ(out[0].Due.IntervalDays, 0);
    EXPECT_EQ(out[0].Due.NextDate, "2026-01-01");
    EXPECT_EQ(*out[0].Due.WorstPercent, 50);
    // A run that did not end is listed, but has no drift (a reading of a
    // failing meter is no measurement), is no record a drift is taken
    // against, and not the one the date counts from.
    TRecord unfinished = Record3("2026-06-01T00:00:00Z", {0.030, 0.030, 0.030});
    unfinished.Run.End = TRunEnd::Cancelled;
    unfinished.Run.Pass = false;
    const auto with = Histories({First, Second, unfinished});
    ASSERT_EQ(with.size(), 1u);
    EXPECT_EQ(with[0].Entries.size(), 3u);
    EXPECT_TRUE(with[0].Entries[1].DriftAgainst.empty());
    EXPECT_FALSE(with[0].Entries[1].Points[0].DriftPerYear);
    EXPECT_EQ(with[0].Entries[2].DriftAgainst, RecordFileName(First));
    EXPECT_EQ(with[0].Due.NextDate, "2027-11-16");
}

TEST(History, OneIdentityForTheDriftTheChainAndTheHistory) {
    // Records without a tag are an output's by the bus (interface and its
    // port or endpoint), address, identification and output.
    struct TCase {
        const char* name;
        std::string interface, port, tag;
        int output;
        std::string baseInterface, basePort, baseTag;
        bool predecessor;
    };
    const TCase cases[] = {
        {"same bus", "lan", "127.0.0.1:5000", "", 0, "lan", "127.0.0.1:5000", "", true},
        {"another endpoint", "lan", "127.0.0.1:5001", "", 0, "lan", "127.0.0.1:5000", "", false},
        {"another serial port", "com", "COM4", "", 0, "com", "COM3", "", false},
        {"another interface", "com", "COM3", "", 0, "lan", "COM3", "", false},
        {"another output", "lan", "127.0.0.1:5000", "", 1, "lan", "127.0.0.1:5000", "", false},
        {"the same tag on another bus", "com", "COM4", "FT-7", 0, "lan", "127.0.0.1:5000", "FT-7", true},
        {"another tag", "lan", "127.0.0.1:5000", "FT-8", 0, "lan", "127.0.0.1:5000", "FT-7", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        rqtest::TempDir dir("rqhistory");
        TRecord before = MakeRecord(c.output, "2026-01-01T00:00:00Z", {0.001, 0.002, 0.003, 0.004, 0.005});
        before.Module.Interface = c.interface, before.Module.Port = c.port, before.Tag = c.tag;
        TRecord today = MakeRecord(0, "2026-06-01T00:00:00Z", {0.001, 0.002, 0.003, 0.004, 0.005});
        today.Module.Interface = c.baseInterface, today.Module.Port = c.basePort, today.Tag = c.baseTag;
        std::string error;
        const auto beforeFile = SaveRecord(before, dir.path(), error);
        ASSERT_FALSE(beforeFile.empty()) << error;
        EXPECT_EQ(PreviousRecord(dir.path(), today).has_value(), c.predecessor);
        const auto todayFile = SaveRecord(today, dir.path(), error);
        ASSERT_FALSE(todayFile.empty()) << error;
        const auto histories = ReadHistories(dir.path());
        EXPECT_EQ(histories.size(), c.predecessor ? 1u : 2u);
        if (SealAvailable()) {
            // The chain links the record to the same predecessor, and holds.
            const auto sealed = ReadSealedRecords(dir.path());
            for (const TSealedRecord& s : sealed)
                if (s.File == todayFile) {
                    EXPECT_EQ(s.PreviousHash.empty(), !c.predecessor);
                }
            EXPECT_TRUE(VerifyRecords(dir.path()).Ok());
        }
    }
}

TEST(History, TagIntervalsFileIsCheckedWhenRead) {
    rqtest::TempDir dir("rqhistory");
    std::vector<TTagInterval> intervals;
    std::string error;
    EXPECT_TRUE(ReadTagIntervals(TagIntervalsFile(dir.path()), intervals, error));
    EXPECT_TRUE(intervals.empty());
    struct TCase {
        const char* text;
        bool ok;
    };
    const TCase cases[] = {
        {R"({"schema": "rq604-calibration-intervals", "schema_version": 1, "intervals": [{"tag": "FT-101", "days": 180}]})",
         true},
        {R"({"schema": "rq604-reference-meters", "intervals": []})", false},
        {R"({"schema": "rq604-calibration-intervals", "intervals": [{"tag": "FT-101", "days": 0}]})", false},
        {R"({"schema": "rq604-calibration-intervals", "intervals": [{"tag": "", "days": 10}]})", false},
        {R"({"schema": "rq604-calibration-intervals", "intervals": [{"tag": "A", "days": 10}, {"tag": "A", "days": 20}]})",
         false},
        {"{", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(TagIntervalsFile(dir.path())) << c.text;
        error.clear();
        EXPECT_EQ(ReadTagIntervals(TagIntervalsFile(dir.path()), intervals, error), c.ok) << error;
        EXPECT_EQ(error.empty(), c.ok);
        if (c.ok) {
            ASSERT_EQ(intervals.size(), 1u);
            EXPECT_EQ(intervals[0].Days, 180);
        }
    }
}

TEST(History, UtcTimesAndDates) {
    EXPECT_EQ(UtcSeconds("1970-01-01T00:00:00Z"), 0);
    EXPECT_EQ(UtcSeconds("2027-01-01T12:00:00Z"), 1798804800);
    EXPECT_FALSE(UtcSeconds("2027-01-01 12:00:00"));
    EXPECT_EQ(UtcDate(1798804800), "2027-01-01");
    EXPECT_EQ(UtcDate(*UtcSeconds("2028-02-29T23:59:59Z")), "2028-02-29");
    TDue due;
    due.NextDate = "2027-03-01";
    EXPECT_TRUE(DueBy(due, "2027-02-27", 2));
    EXPECT_FALSE(DueBy(due, "2027-02-27", 1));
    EXPECT_TRUE(DueBy(due, "2027-03-02", 0));
}

}  // namespace
}  // namespace rqrecords
