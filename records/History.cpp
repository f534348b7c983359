// An output's history, its drift and its next due date.
#include "History.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "LoopCheck.h"
#include "Platform.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "Report.h"

namespace rqrecords {
namespace {

// Mean length of a year with its leap days, so that a drift per year doesn't depend on whether the
// time between two records holds a 29 February.
constexpr double SecondsPerYear = 365.25 * 86400;
// The longest interval ReadTagIntervals accepts; its error text names the same 3650, so the two
// must change together.
constexpr int MaxTagIntervalDays = 3650;

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
long long DaysFromCivil(int y, int m, int d) {
    // The year is counted from March, which puts the leap day at its end: January and February
    // belong to the year before. 1970-01-01 becomes y 1969, era 4, yoe 369, doy 306 and doe
    // 135080; 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    // Division truncates towards zero, so a negative year is first moved down by 399 to get the
    // floor; yoe then stays in 0 to 399.
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The inverse of DaysFromCivil, through the same eras of 146097 days and years from March. For z =
// 0, doe is 135080, yoe 369, doy 306 and mp 10; mp counts months from March, so 10 is January, and
// the year goes up by one to 1970.
void CivilFromDays(long long z, int& y, int& m, int& d) {
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// Takes just ten characters as "YYYY-MM-DD". The trailing %c must find nothing: a count of 4 means
// that text was left over after the day. An empty date, as TDue.NextDate is without a complete
// record, gives none.
std::optional<long long> DateDays(const std::string& date) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    if (date.size() != 10 || std::sscanf(date.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return std::nullopt;
    if (m < 1 || m > 12 || d < 1 || d > 31) return std::nullopt;
    return DaysFromCivil(y, m, d);
}

// UTC times of the one fixed form sort as text in the order of time. The file name settles equal
// times, so the order doesn't hang on the order in which the records were listed.
bool Earlier(const THistoryEntry& a, const THistoryEntry& b) {
    if (a.Record.Utc != b.Record.Utc) return a.Record.Utc < b.Record.Utc;
    return a.File.filename() < b.File.filename();
}

// The points of one record: its as-found errors and its final ones.
std::vector<THistoryPoint> PointsOf(const TRecord& r) {
    // An unmeasured point still gets its entry, with its errors empty, so that index k means the
    // same point in Points and in Run.AsFound; ComputeDrift hands that k on to DriftPoint.
    std::vector<THistoryPoint> points;
    const auto& final = r.Run.FinalPoints();
    for (std::size_t k = 0; k < r.Run.AsFound.size(); ++k) {
        const TCheckPoint& p = r.Run.AsFound[k];
        THistoryPoint h;
        h.Percent = p.Percent;
        if (p.Measured) h.Found = p.ErrorPercentSpan;
        if (k < final.size() && final[k].Measured) h.Left = final[k].ErrorPercentSpan;
        points.push_back(h);
    }
    return points;
}

// The largest drift in size at a point of the range over the history.
std::optional<double> WorstDriftAt(const THistory& history, double percent) {
    // Reads the DriftPerYear values that ComputeDrift has set, so that must run first. The size
    // decides but the sign is kept: of 0.05 and -0.08 it returns -0.08. The percents are compared
    // exactly, and none comes back when no entry has a drift at this point.
    std::optional<double> worst;
    for (const THistoryEntry& e : history.Entries)
        for (const THistoryPoint& p : e.Points)
            if (p.Percent == percent && p.DriftPerYear && (!worst || std::fabs(*p.DriftPerYear) > std::fabs(*worst)))
                worst = p.DriftPerYear;
    return worst;
}

// A record without a tag matches no interval. The pointer leads into the caller's vector and holds
// only while that is unchanged.
const TTagInterval* IntervalOf(const std::vector<TTagInterval>& intervals, const std::string& tag) {
    for (const TTagInterval& i : intervals)
        if (!tag.empty() && i.Tag == tag) return &i;
    return nullptr;
}

}  // namespace

// The length and the places of T and Z are checked before the parts are read, so the offset 11
// lies within the text. "2026-12-17T00:12:03Z" is day 20804 plus 723 seconds, 1797466323.
std::optional<long long> UtcSeconds(const std::string& Utc) {
    int hh = 0, mm = 0, ss = 0;
    if (Utc.size() != 20 || Utc[10] != 'T' || Utc[19] != 'Z') return std::nullopt;
    const auto days = DateDays(Utc.substr(0, 10));
    if (!days || std::sscanf(Utc.c_str() + 11, "%2d:%2d:%2d", &hh, &mm, &ss) != 3) return std::nullopt;
    return *days * 86400 + hh * 3600 + mm * 60 + ss;
}

std::string UtcDate(long long Seconds) {
    // Rounds down for times before 1970 too: -1 gives day -1, 1969-12-31, where plain division
    // would give day 0.
    const long long days = Seconds >= 0 ? Seconds / 86400 : (Seconds - 86399) / 86400;
    int y = 0, m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
    return text;
}

const char* DueBasisName(TDueBasis Basis) {
    switch (Basis) {
        case TDueBasis::NoRecord: return "no-record";
        case TDueBasis::NoDrift: return "no-drift";
        case TDueBasis::Drift: return "drift";
        case TDueBasis::OutOfMargin: return "out-of-margin";
        default: return "tag-interval";
    }
}

std::filesystem::path TagIntervalsFile(const std::filesystem::path& ConfigFolder) {
    return ConfigFolder / "calibration-intervals.json";
}

// All or nothing: Intervals is emptied first and again at a bad entry, so a caller that gets false
// holds no partial list. A missing file is the normal case of no intervals set and succeeds.
bool ReadTagIntervals(const std::filesystem::path& File, std::vector<TTagInterval>& Intervals, std::string& Error) {
    Intervals.clear();
    std::string text;
    int err = 0;
    const TReadResult read = ReadRegularFile(File, text, err);
    if (read == TReadResult::Missing) return true;
    const std::string name = rqplatform::PathText(File);
    if (read != TReadResult::Ok) {
        Error = "cannot read " + name + ": " + FileErrorReason(err);
        return false;
    }
    // With exceptions off, text that is no JSON gives a discarded value, which fails the is_object
    // test below and ends in the same error as a wrong document.
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    // is_object has to come first, since value() throws on anything but an object.
    if (!doc.is_object() || doc.value("schema", std::string()) != "rq604-calibration-intervals" ||
        !doc.contains("intervals") || !doc["intervals"].is_array()) {
        Error = name + " is not a file of calibration intervals";
        return false;
    }
    std::set<std::string> tags;
    for (const nlohmann::json& i : doc["intervals"]) {
        // The types are tested before the values are taken out, because get() throws on a wrong
        // type; a failed entry goes on with an empty tag and 0 days.
        const bool ok = i.is_object() && i.contains("tag") && i["tag"].is_string() && i.contains("days") &&
                        i["days"].is_number_integer();
        const std::string tag = ok ? i["tag"].get<std::string>() : std::string();
        const long long days = ok ? i["days"].get<long long>() : 0;
        // The insert comes last and fails for a tag already seen, which catches duplicates. The
        // bound on days also makes the cast to int below lossless.
        if (!ok || tag.empty() || days < 1 || days > MaxTagIntervalDays || !tags.insert(tag).second) {
            Error = name + ": each interval needs a tag of its own and days from 1 to 3650";
            Intervals.clear();
            return false;
        }
        Intervals.push_back({tag, static_cast<int>(days)});
    }
    return true;
}

// Expects Entries in the order of time, as ReadHistories sorts them. The derived fields are reset
// first, so it can be run again after the entries or rules change. Entries passed over by a
// continue keep their points but have no drift.
void ComputeDrift(THistory& History, const TDueRules& Rules) {
    for (THistoryEntry& e : History.Entries) {
        e.Points = PointsOf(e.Record);
        e.DriftAgainst.clear();
        e.WorstPoint.reset();
        e.Years = 0;
        // Only a complete run's points count: a run stopped by a meter's
        // failure may hold a reading that is no measurement.
        const auto now = UtcSeconds(e.Record.Utc);
        if (!e.Record.Run.Complete() || !now) continue;
        const THistoryEntry* previous = nullptr;
        std::optional<long long> then;
        // Walks the earlier entries up to e itself and keeps overwriting previous, so the latest
        // one that qualifies stays.
        for (const THistoryEntry& p : History.Entries) {
            if (&p == &e) break;
            const auto t = UtcSeconds(p.Record.Utc);
            // The test for a later time matters when MinDriftDays is 0: it keeps Years above zero
            // for the division below.
            if (p.Record.Run.Complete() && t && *now - *t >= static_cast<long long>(Rules.MinDriftDays) * 86400 &&
                *now > *t)
                previous = &p, then = t;
        }
        if (!previous) continue;
        e.DriftAgainst = rqplatform::PathText(previous->File.filename());
        e.Years = static_cast<double>(*now - *then) / SecondsPerYear;
        for (std::size_t k = 0; k < e.Points.size(); ++k) {
            THistoryPoint& p = e.Points[k];
            const TCheckPoint* before = DriftPoint(e.Record, previous->Record, k);
            if (!p.Found || !before || !before->Measured) continue;
            // As found now minus as left then, so an adjustment made in between doesn't count as
            // drift. Left at 0.04 and found at 0.10 half a year later gives 0.12 % of the span per
            // year.
            p.DriftPerYear = (*p.Found - before->ErrorPercentSpan) / e.Years;
            // WorstPoint is set only after its point got a drift, so the inner dereference is
            // valid. Of equal sizes the first point stays.
            if (!e.WorstPoint || std::fabs(*p.DriftPerYear) > std::fabs(*e.Points[*e.WorstPoint].DriftPerYear))
                e.WorstPoint = k;
        }
    }
}

// Needs the entries sorted and ComputeDrift done. With tolerance 0.2, a point left at 0.05 and a
// worst drift of -0.1 a year, the margin 0.15 lasts 1.5 years; times 0.5 that is 273.9 days, cut
// to 273.
TDue DueDate(const THistory& History, const TDueRules& Rules, const std::vector<TTagInterval>& Intervals) {
    TDue due;
    const THistoryEntry* last = nullptr;
    for (const THistoryEntry& e : History.Entries)
        if (e.Record.Run.Complete()) last = &e;
    const auto lastSeconds = last ? UtcSeconds(last->Record.Utc) : std::nullopt;
    // The default TDue stands for this case: basis NoRecord and an empty NextDate.
    if (!lastSeconds) return due;
    due.LastUtc = last->Record.Utc;
    due.TolerancePercent = TolerancePercentOfSpan(last->Record.Run);
    // The worst point: the one whose margin its largest drift uses up first.
    double years = std::numeric_limits<double>::infinity();
    bool outOfMargin = false;
    for (const THistoryPoint& p : last->Points) {
        if (!p.Left) continue;
        const double margin = due.TolerancePercent - std::fabs(*p.Left);
        const std::optional<double> drift = WorstDriftAt(History, p.Percent);
        // A point without margin outranks whatever was found before it, and the break keeps later
        // points from replacing it. Its drift may be none.
        if (margin <= 0) {
            outOfMargin = true;
            due.WorstPercent = p.Percent, due.MarginPercent = margin, due.WorstDriftPerYear = drift,
            due.YearsToLimit = 0;
            break;
        }
        // Without drift the margin is never used up, and a zero would divide by zero.
        if (!drift || *drift == 0) continue;
        const double t = margin / std::fabs(*drift);
        if (t < years) {
            years = t;
            due.WorstPercent = p.Percent, due.MarginPercent = margin, due.WorstDriftPerYear = drift;
            due.YearsToLimit = t;
        }
    }
    double days = Rules.LongestDays;
    due.Basis = TDueBasis::NoDrift;
    if (outOfMargin) {
        days = 0;
        due.Basis = TDueBasis::OutOfMargin;
    } else if (due.YearsToLimit) {
        // std::clamp requires ShortestDays not to exceed LongestDays.
        days = std::clamp(Rules.SafetyFactor * *due.YearsToLimit * 365.25, static_cast<double>(Rules.ShortestDays),
                          static_cast<double>(Rules.LongestDays));
        due.Basis = TDueBasis::Drift;
    }
    // A tag's interval can only shorten the result; an equal one leaves the basis as it was. Days
    // of 0 from OutOfMargin stay, as read intervals are at least 1.
    if (const TTagInterval* tag = IntervalOf(Intervals, last->Record.Tag); tag && tag->Days < days) {
        days = tag->Days;
        due.Basis = TDueBasis::TagInterval;
    }
    due.IntervalDays = static_cast<int>(std::floor(days));
    due.NextDate = UtcDate(*lastSeconds + static_cast<long long>(due.IntervalDays) * 86400);
    return due;
}

std::vector<THistory> ReadHistories(const std::filesystem::path& Folder, const TDueRules& Rules,
                                    const std::vector<TTagInterval>& Intervals, const TReadProgress& Progress) {
    // The map groups the records by output and gives the histories their order by identity. A
    // group arises only with a record, so Latest() is valid on each history returned.
    std::map<std::string, THistory> byIdentity;
    for (TStoredRecord& s : ListRecords(Folder, {}, nullptr, Progress)) {
        THistory& h = byIdentity[OutputIdentity(s.Record)];
        h.Identity = OutputIdentity(s.Record);
        h.Entries.push_back({s.File, std::move(s.Record), {}, {}, 0, {}});
    }
    std::vector<THistory> histories;
    for (auto& [identity, h] : byIdentity) {
        // The order of these steps is fixed: ComputeDrift looks back through sorted entries, and
        // DueDate reads the drifts it leaves.
        std::stable_sort(h.Entries.begin(), h.Entries.end(), Earlier);
        ComputeDrift(h, Rules);
        h.Due = DueDate(h, Rules, Intervals);
        histories.push_back(std::move(h));
    }
    return histories;
}

// A date already past counts as due as well. For 2027-01-10 and today 2027-01-01, WithinDays 9 is
// enough and 8 is not. If either date can't be read the answer is false, which covers outputs
// without a complete record.
bool DueBy(const TDue& Due, const std::string& Today, int WithinDays) {
    const auto next = DateDays(Due.NextDate), today = DateDays(Today);
    return next && today && *next <= *today + WithinDays;
}

bool LastLoopCheckFailed(const THistory& History) {
    // LoopPunchList works on stored records, so the entries are copied into that form; as they all
    // belong to one output, a list that isn't empty means this output.
    std::vector<TStoredRecord> records;
    records.reserve(History.Entries.size());
    for (const THistoryEntry& e : History.Entries) records.push_back({e.File, e.Record});
    return !LoopPunchList(records).empty();
}

}  // namespace rqrecords
