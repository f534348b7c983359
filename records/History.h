// An output's history: every record of one output (OutputIdentity,
// RecordHash.h) in the order of time, each point's as-found and as-left
// error, the drift of each point from the record before, and the date the
// output is next due for calibration (docs/records.md -> History and due
// date). Plain C++.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Record.h"
#include "RecordStore.h"

namespace rqrecords {

// One point of a record in the history: its as-found error and the error it
// was left with (as left when the adjustment ran, else as found), in % of
// the span; the drift from the record before (its final error at the same
// point, DriftPoint) in % of the span per year.
struct THistoryPoint {
    double Percent = 0;
    std::optional<double> Found, Left;
    std::optional<double> DriftPerYear;
};

struct THistoryEntry {
    std::filesystem::path File;
    TRecord Record;
    std::vector<THistoryPoint> Points;  // one per as-found point, in order
    // The drift (of a complete record only) is taken against the latest
    // complete record of the history at least MinDriftDays earlier (its
    // file name; empty for none) over Years between them.
    std::string DriftAgainst;
    double Years = 0;
    // The point whose drift is the largest in size (index into Points).
    std::optional<std::size_t> WorstPoint;
};

// The rules of the suggested interval (docs/records.md): the time until the
// worst point's drift would use up its margin, times SafetyFactor, bounded
// by ShortestDays and LongestDays.
// A drift is taken only over at least MinDriftDays: a record made soon after
// another (a commissioning right after a check) is compared with the latest
// complete record that many days before it, not with a reading minutes old
// whose difference is the meter's noise.
struct TDueRules {
    double SafetyFactor = 0.5;
    int ShortestDays = 30;
    int LongestDays = 1095;  // three years
    int MinDriftDays = 30;
};

// An interval set for a tag: the longest the suggestion may be for it.
struct TTagInterval {
    std::string Tag;
    int Days = 0;
};

// "calibration-intervals.json" in ConfigFolder:
// {"schema": "rq604-calibration-intervals", "schema_version": 1,
//  "intervals": [{"tag": "FT-101", "days": 180}]}.
std::filesystem::path TagIntervalsFile(const std::filesystem::path& ConfigFolder);
// A missing file gives none; false with Error when it cannot be read or a
// value is not one (a tag empty or twice, days not 1 to 3650).
bool ReadTagIntervals(const std::filesystem::path& File, std::vector<TTagInterval>& Intervals, std::string& Error);

enum class TDueBasis {
    NoRecord,     // no complete record: no date
    NoDrift,      // a single record, or no drift: the longest interval
    Drift,        // from the worst point's drift
    OutOfMargin,  // the last record left a point at or beyond the tolerance: due now
    TagInterval,  // the tag's interval is shorter than the suggestion
};
const char* DueBasisName(TDueBasis Basis);  // "no-record", "no-drift", "drift", "out-of-margin", "tag-interval"

struct TDue {
    TDueBasis Basis = TDueBasis::NoRecord;
    std::string LastUtc;  // the latest complete record's time
    double TolerancePercent = 0;
    // The worst point: its % of the range, its largest drift in size over the
    // history, its margin (tolerance - |last final error|) and the years
    // until the drift uses it up.
    std::optional<double> WorstPercent, WorstDriftPerYear, MarginPercent, YearsToLimit;
    int IntervalDays = 0;
    std::string NextDate;  // "2027-06-30" (UTC date), empty for NoRecord
};

struct THistory {
    std::string Identity;                // OutputIdentity
    std::vector<THistoryEntry> Entries;  // by UTC time, then file name
    TDue Due;
    const TRecord& Latest() const { return Entries.back().Record; }
};

// The histories of Folder's records (those that read as records), ordered
// by identity; each with its drift and its due date by Rules and Intervals.
// Progress as ListRecords' (RecordStore.h): stopped, the histories of the
// records read so far.
std::vector<THistory> ReadHistories(const std::filesystem::path& Folder, const TDueRules& Rules = {},
                                    const std::vector<TTagInterval>& Intervals = {},
                                    const TReadProgress& Progress = {});

// The history's drift (each entry's points) from its entries, and its due
// date (ReadHistories does both).
void ComputeDrift(THistory& History, const TDueRules& Rules = {});
TDue DueDate(const THistory& History, const TDueRules& Rules, const std::vector<TTagInterval>& Intervals);

// Seconds since 1970 of a record's UTC time ("2026-12-17T00:12:03Z"); none
// when it is not one. The UTC date of a time, "2026-12-17".
std::optional<long long> UtcSeconds(const std::string& Utc);
std::string UtcDate(long long Seconds);
// Whether the history's last loop check (that of the latest record holding
// one) failed: the output is on the punch list (LoopPunchList).
bool LastLoopCheckFailed(const THistory& History);

// Whether a due date is on or before Today plus WithinDays (dates as "YYYY-MM-DD").
bool DueBy(const TDue& Due, const std::string& Today, int WithinDays);

}  // namespace rqrecords
