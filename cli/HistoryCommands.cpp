// records history, records due.
#include "HistoryCommands.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>

#include "AtomicFile.h"
#include "Cli.h"
#include "History.h"
#include "HistoryReport.h"
#include "Json.h"
#include "Language.h"
#include "MeterRegistry.h"
#include "Platform.h"
#include "UserFiles.h"
#include "Values.h"

namespace rqcli {

namespace {

using rqcore::Fill;
using rqcore::Tr;

// Fixed notation with the given number of decimals: 2.5 with 3 gives "2.500". Text longer than the
// buffer would be cut, not written past its end.
std::string Num(double v, int decimals) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// A missing value becomes null and its key stays, so a reader can tell "not known" from a measured
// 0.
TJson OptJson(const std::optional<double>& v) { return v ? TJson(*v) : TJson(); }

// For refusals met while the command runs: the message goes to err, and with --json a document
// goes to out as well, so a program reading it still gets JSON. The caller returns the code given
// here. Wrong option values are thrown as TUsageError instead.
int Refused(const TOptions& o, std::ostream& out, std::ostream& err, const std::string& error) {
    err << "rq604ctl: " << error << "\n";
    if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(UsageErrorCode, "usage", error)}});
    return ExitUsage;
}

// Starts from the defaults of TDueRules and replaces only what an option gives.
rqrecords::TDueRules DueRules(const TOptions& o) {
    rqrecords::TDueRules rules;
    if (!o.SafetyFactor.empty()) {
        rules.SafetyFactor = ParsePlainDecimal(o.SafetyFactor, "--safety-factor");
        // Written as the negation of the valid range, so that a value which compares false with
        // everything (NaN) would be refused as well. 1 is allowed, 0 is not.
        if (!(rules.SafetyFactor > 0 && rules.SafetyFactor <= 1))
            throw TUsageError(Tr("--safety-factor must be above 0 and at most 1"));
    }
    if (!o.ShortestDays.empty())
        rules.ShortestDays = static_cast<int>(ParseIntegerOption(o.ShortestDays, 0, 3650, "--shortest-days"));
    if (!o.LongestDays.empty())
        rules.LongestDays = static_cast<int>(ParseIntegerOption(o.LongestDays, 1, 3650, "--longest-days"));
    if (!o.MinDriftDays.empty())
        rules.MinDriftDays = static_cast<int>(ParseIntegerOption(o.MinDriftDays, 0, 3650, "--min-drift-days"));
    // Checked after all options are read, because one side may still be a default: a
    // --shortest-days alone can be too large for the default longest interval. Equal values are
    // allowed and fix the interval's length.
    if (rules.ShortestDays > rules.LongestDays)
        throw TUsageError(Tr("--shortest-days must not be above --longest-days"));
    return rules;
}

// The histories of the folder by the rules and the tags' intervals; false
// (after the message) when the folder or the intervals file cannot be used.
bool Histories(const TOptions& o, std::ostream& out, std::ostream& err, std::vector<rqrecords::THistory>& histories,
               int& code) {
    // The rules come first, so a bad option value throws before the folder or the intervals file
    // is looked at.
    const rqrecords::TDueRules rules = DueRules(o);
    const std::filesystem::path folder = RecordsFolderOption(o);
    std::error_code ec;
    // The overload with an error code does not throw; a folder that cannot be examined is refused
    // like one that is missing.
    if (!std::filesystem::is_directory(folder, ec)) {
        code = Refused(o, out, err, Fill(Tr("the records folder %1 does not exist"), {rqplatform::PathText(folder)}));
        return false;
    }
    std::vector<rqrecords::TTagInterval> intervals;
    std::string error;
    // The intervals set per tag come from the user's configuration folder, not from the records
    // folder. A failure ends the command, because going on would compute dates that ignore an
    // interval the user has set.
    if (!rqrecords::ReadTagIntervals(rqrecords::TagIntervalsFile(UserConfigDirectory()), intervals, error)) {
        code = Refused(o, out, err, error);
        return false;
    }
    histories = rqrecords::ReadHistories(folder, rules, intervals);
    return true;
}

// The keys are the same for every basis, with null for a figure that is not known. A reader should
// look at the basis first, since without a complete record there is no date to rely on.
TJson DueJson(const rqrecords::TDue& d) {
    return TJson{{"basis", rqrecords::DueBasisName(d.Basis)},
                 {"last_utc", d.LastUtc},
                 {"tolerance_percent_span", d.TolerancePercent},
                 {"worst_percent", OptJson(d.WorstPercent)},
                 {"worst_drift_percent_span_per_year", OptJson(d.WorstDriftPerYear)},
                 {"margin_percent_span", OptJson(d.MarginPercent)},
                 {"years_to_limit", OptJson(d.YearsToLimit)},
                 {"interval_days", d.IntervalDays},
                 {"next_date", d.NextDate}};
}

// The module's data and the tag come from the latest record, while the entries carry only what
// belongs to a single calibration. The address shown can therefore differ from that of an older
// entry.
TJson HistoryJson(const rqrecords::THistory& h) {
    const rqrecords::TRecord& r = h.Latest();
    TJson records = TJson::array();
    for (const rqrecords::THistoryEntry& e : h.Entries) {
        TJson points = TJson::array();
        for (const rqrecords::THistoryPoint& p : e.Points)
            points.push_back(TJson{{"percent", p.Percent},
                                   {"found_percent_span", OptJson(p.Found)},
                                   {"left_percent_span", OptJson(p.Left)},
                                   {"drift_percent_span_per_year", OptJson(p.DriftPerYear)}});
        records.push_back(TJson{{"file", rqplatform::PathText(e.File)},
                                {"utc", e.Record.Utc},
                                {"local", e.Record.Local},
                                {"verdict", rqrecords::VerdictName(e.Record.Run)},
                                {"drift_against", e.DriftAgainst},
                                {"years", e.Years},
                                {"points", points}});
    }
    return TJson{{"identity", h.Identity},
                 {"address", r.Module.Address},
                 {"identification", r.Module.Identification},
                 {"interface", r.Module.Interface},
                 {"port", r.Module.Port},
                 {"output", r.Run.Output},
                 {"tag", r.Tag},
                 {"records", records},
                 {"due", DueJson(h.Due)}};
}

// The reason behind the next date, in the run's language. The default branch is the interval set
// for a tag, so a basis added later would get that text until it has a case of its own.
const char* BasisText(rqrecords::TDueBasis basis) {
    switch (basis) {
        case rqrecords::TDueBasis::NoRecord: return Tr("no complete record: no date");
        case rqrecords::TDueBasis::NoDrift: return Tr("no drift known yet: the longest interval");
        case rqrecords::TDueBasis::Drift: return Tr("from the worst point's drift");
        case rqrecords::TDueBasis::OutOfMargin: return Tr("a point was left at or beyond the tolerance: due now");
        default: return Tr("the interval set for the tag");
    }
}

// Names the output by its latest record. An empty port is shown as "-", and without a tag the
// whole ", tag ..." part disappears instead of leaving an empty label.
std::string OutputText(const rqrecords::THistory& h) {
    const rqrecords::TRecord& r = h.Latest();
    return Fill(Tr("AOUT%1 of module %2 %3 (%4 %5)%6"),
                {std::to_string(r.Run.Output), std::to_string(r.Module.Address), r.Module.Identification,
                 r.Module.Interface, r.Module.Port.empty() ? std::string("-") : r.Module.Port,
                 r.Tag.empty() ? std::string() : Fill(Tr(", tag %1"), {r.Tag})});
}

// The text report's counterpart of OptJson: three decimals, or "-" for a value that is not known.
std::string Opt(const std::optional<double>& v) { return v ? Num(*v, 3) : std::string("-"); }

void HistoryText(const rqrecords::THistory& h, std::ostream& out) {
    out << Fill(Tr("history of %1: %2 records"), {OutputText(h), std::to_string(h.Entries.size())}) << "\n";
    for (const rqrecords::THistoryEntry& e : h.Entries) {
        out << e.Record.Local << "  " << rqrecords::VerdictName(e.Record.Run) << "  "
            << rqplatform::PathText(e.File.filename()) << "\n";
        // As found, as left and drift are separate optional values, so one point can show figures
        // beside dashes.
        for (const rqrecords::THistoryPoint& p : e.Points)
            out << "  "
                << Fill(Tr("%1 %: as found %2, as left %3, drift %4 % of span per year"),
                        {Num(p.Percent, 1), Opt(p.Found), Opt(p.Left), Opt(p.DriftPerYear)})
                << "\n";
    }
    const rqrecords::TDue& d = h.Due;
    // The line depends on there being a worst point; its drift and its margin can still be unknown
    // and then show as "-".
    if (d.WorstPercent)
        out << Fill(Tr("worst point %1 %: drift %2 % of span per year, margin %3 % of span (tolerance %4)"),
                    {Num(*d.WorstPercent, 1), Opt(d.WorstDriftPerYear), Opt(d.MarginPercent),
                     Num(d.TolerancePercent, 3)})
            << "\n";
    // Without a complete record there is no date or interval to print, only the reason.
    if (d.Basis == rqrecords::TDueBasis::NoRecord)
        out << Fill(Tr("next calibration: unknown (%1)"), {BasisText(d.Basis)}) << "\n";
    else
        out << Fill(Tr("next calibration: %1 (interval %2 days: %3)"),
                    {d.NextDate, std::to_string(d.IntervalDays), BasisText(d.Basis)})
            << "\n";
}

}  // namespace

// Needs one address and one output, picks the matching histories, writes the HTML page if asked,
// and only then reports, so that the report and the exit code already know whether the page was
// written.
int RecordsHistoryCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    if (o.Addresses.empty()) throw TUsageError(Tr("records history needs the module's --address"));
    if (o.Output.empty()) throw TUsageError(Tr("records history needs --output"));
    // A single number is read here, not the address list that the connection commands accept.
    const int address = static_cast<int>(ParseIntegerOption(o.Addresses, 0, 255, "--address"));
    const int output = ParseOutput(o.Output);
    std::vector<rqrecords::THistory> all;
    int code = ExitOk;
    // Histories has already reported the problem and set the code, so nothing more is printed.
    if (!Histories(o, out, err, all, code)) return code;
    // Pointers into the vector above, which must not be changed while they are in use.
    std::vector<const rqrecords::THistory*> chosen;
    for (const rqrecords::THistory& h : all) {
        // Any entry may match, not just the latest, so a history is also found by an address that
        // only its older records carry. The tag, in contrast, is compared with the latest record
        // alone.
        const bool ofOutput = std::any_of(h.Entries.begin(), h.Entries.end(), [&](const rqrecords::THistoryEntry& e) {
            return e.Record.Module.Address == address && e.Record.Run.Output == output;
        });
        if (ofOutput && (o.Tag.empty() || h.Latest().Tag == o.Tag)) chosen.push_back(&h);
    }
    if (chosen.empty())
        return Refused(o, out, err,
                       Fill(Tr("no record of AOUT%1 of module %2%3 in the records folder"),
                            {std::to_string(output), std::to_string(address),
                             o.Tag.empty() ? std::string() : Fill(Tr(" with the tag %1"), {o.Tag})}));
    bool ok = true;
    if (!o.Html.empty()) {
        std::string page;
        // The pieces of all chosen histories go into one text, so several matches still make one
        // file.
        for (const rqrecords::THistory* h : chosen) page += rqrecords::HistoryHtml(*h);
        const TReplaceResult r = ReplaceFileAtomically(rqplatform::PathFromText(o.Html), page);
        // A failed write does not end the command: the histories are still reported, and the
        // failure shows in "ok" and in the exit code.
        if (!r.Ok()) {
            err << "rq604ctl: " << Fill(Tr("cannot write %1: %2"), {o.Html, FileErrorReason(r.Error)}) << "\n";
            ok = false;
        }
    }
    if (o.Json) {
        TJson list = TJson::array();
        for (const rqrecords::THistory* h : chosen) list.push_back(HistoryJson(*h));
        // Here "ok" stands for the writing of the page; without --html it is true.
        TJson doc{{"ok", ok}, {"histories", list}};
        if (!o.Html.empty()) doc["html"] = o.Html;
        out << JsonLine(doc);
    } else {
        for (const rqrecords::THistory* h : chosen) HistoryText(*h, out);
        if (ok && !o.Html.empty()) out << Fill(Tr("trend %1"), {o.Html}) << "\n";
    }
    return ok ? ExitOk : ExitFailure;
}

// Lists the outputs whose next date falls within the given number of days, 0 meaning up to today.
// It returns the failure code when at least one is due, so a scheduled script can act on the exit
// code alone.
int RecordsDueCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    const int within = o.Within.empty() ? 0 : static_cast<int>(ParseIntegerOption(o.Within, 0, 3650, "--within"));
    std::vector<rqrecords::THistory> all;
    int code = ExitOk;
    if (!Histories(o, out, err, all, code)) return code;
    // Read once, so that a run across midnight judges every output by the same day.
    const std::string today = rqrecords::TodayUtc();
    std::vector<const rqrecords::THistory*> due;
    for (const rqrecords::THistory& h : all)
        if (rqrecords::DueBy(h.Due, today, within)) due.push_back(&h);
    // The dates are compared as text, which sorts them in time only while the year comes first,
    // then month and day. Outputs with equal dates keep the order in which they were read.
    std::stable_sort(due.begin(), due.end(),
                     [](const auto* a, const auto* b) { return a->Due.NextDate < b->Due.NextDate; });
    TJson list = TJson::array();
    for (const rqrecords::THistory* h : due) {
        // A limit of -1 day moves the comparison to yesterday: an output due today is listed as
        // due, and one dated yesterday as overdue.
        const bool overdue = rqrecords::DueBy(h->Due, today, -1);
        if (o.Json) {
            TJson entry = HistoryJson(*h);
            // The list is about dates, so the past records are dropped from the entry; records
            // history gives them.
            entry.erase("records");
            entry["overdue"] = overdue;
            list.push_back(std::move(entry));
        } else {
            out << h->Due.NextDate << "  " << (overdue ? Tr("OVERDUE") : Tr("due")) << "  " << OutputText(*h) << "\n";
        }
    }
    // The text's closing date is today's UTC midnight plus whole days of 86400 seconds: 2024-01-30
    // with 3 days gives 2024-02-02. UTC has no summer time, so the sum stays on midnight.
    if (o.Json)
        out << JsonLine(TJson{{"ok", true}, {"today", today}, {"within_days", within}, {"due", list}});
    else
        out << Fill(Tr("%1 of %2 outputs due by %3"),
                    {std::to_string(due.size()), std::to_string(all.size()),
                     rqrecords::UtcDate(*rqrecords::UtcSeconds(today + "T00:00:00Z") + within * 86400LL)})
            << "\n";
    return due.empty() ? ExitOk : ExitFailure;
}

}  // namespace rqcli
