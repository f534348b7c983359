// report and records: the stored records.
#include "RecordCommands.h"

#include <iostream>

#include "AtomicFile.h"
#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "LoopCheck.h"
#include "ModuleRun.h"
#include "Platform.h"
#include "RecordStore.h"
#include "Report.h"
#include "Signature.h"
#include "UserFiles.h"

namespace rqcli {

namespace {

// A failed write is told on err and returned as false instead of thrown, so the caller can still
// print its JSON document with "ok" false.
bool WriteOut(const std::filesystem::path& file, const std::string& content, std::ostream& err) {
    const TReplaceResult r = ReplaceFileAtomically(file, content);
    if (r.Ok()) return true;
    err << "rq604ctl: "
        << rqcore::Fill(rqcore::Tr("cannot write %1: %2"), {rqplatform::PathText(file), FileErrorText(r.Error)})
        << "\n";
    return false;
}

}  // namespace

// Reads one record, writes its HTML report and, if asked, a CSV of its points. A refused record
// ends with ExitUsage before anything is written; a failed write ends with ExitFailure.
int ReportCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    const std::filesystem::path file = rqplatform::PathFromText(o.File);
    rqrecords::TRecord record;
    std::string error;
    // A record is checked, never trusted: one that cannot be read, or that
    // disagrees with itself, is refused naming the member.
    if (!rqrecords::ReadRecordFile(file, record, error)) {
        err << "rq604ctl: " << error << "\n";
        // The error text goes to err in both modes; JSON mode repeats it on out, so a reader of
        // out gets a document for a refusal too.
        if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(UsageErrorCode, "usage", error)}});
        return ExitUsage;
    }
    // replace_extension changes the path it is called on, hence the copy: "run1.json" yields
    // "run1.html" while file stays usable for the folder and the seal below.
    std::filesystem::path html =
        o.Html.empty() ? std::filesystem::path(file).replace_extension(".html") : rqplatform::PathFromText(o.Html);
    // Without a records folder, the earlier record to compare with is looked for beside the record
    // itself.
    const std::filesystem::path folder =
        o.RecordsFolder.empty() ? file.parent_path() : rqplatform::PathFromText(o.RecordsFolder);
    const auto previousStored = rqrecords::PreviousStoredRecord(folder, record);
    // ReportHtml takes the bare record, while the message below also needs the name of its file,
    // so both forms are kept. previous is set exactly when previousStored is, which is what lets
    // the message dereference it.
    std::optional<rqrecords::TRecord> previous;
    if (previousStored) previous = previousStored->Record;
    const rqrecords::TSealState seal = rqrecords::ReportSealState(file, UserConfigDirectory());
    bool ok = WriteOut(html, rqrecords::ReportHtml(record, previous, &seal), err);
    const std::filesystem::path csv = rqplatform::PathFromText(o.Csv);
    // The CSV is tried only after the HTML was written. If the CSV fails, the HTML stays on disk
    // and the command still reports failure.
    if (ok && !o.Csv.empty()) ok = WriteOut(csv, rqrecords::PointsCsv(record), err);
    if (o.Json) {
        // Printed after a failed write as well: "html" and "csv" then name the intended paths, and
        // "ok" tells whether they were written.
        TJson doc{{"ok", ok}, {"html", rqplatform::PathText(html)}};
        if (!o.Csv.empty()) doc["csv"] = rqplatform::PathText(csv);
        // The record is serialized and parsed again so that it nests as an object; the text put in
        // directly would become one quoted string.
        doc["record"] = TJson::parse(rqrecords::RecordToJson(record));
        out << JsonLine(doc);
    } else if (ok) {
        out << rqcore::Fill(rqcore::Tr("report %1"), {rqplatform::PathText(html)});
        if (previousStored)
            out << rqcore::Fill(rqcore::Tr(" (drift against %1 of %2)"),
                                {rqplatform::PathText(previousStored->File.filename()), previous->Local});
        out << "\n";
        if (!o.Csv.empty()) out << rqcore::Fill(rqcore::Tr("points CSV %1"), {rqplatform::PathText(csv)}) << "\n";
    }
    return ok ? ExitOk : ExitFailure;
}

namespace {

// Besides building the list, this prints a line on err for each skipped record, so a second call
// would repeat the warnings.
TJson SkippedJson(const std::vector<rqrecords::TSkippedRecord>& skipped, std::ostream& err) {
    TJson list = TJson::array();
    for (const rqrecords::TSkippedRecord& s : skipped) {
        err << "rq604ctl: " << rqcore::Fill(rqcore::Tr("skipped %1"), {s.Error}) << "\n";
        list.push_back(TJson{{"file", rqplatform::PathText(s.File)}, {"error", s.Error}});
    }
    return list;
}

// The end of a listing of the records folder: what was skipped named on
// stderr, the JSON document under Member; exit 2 when a record was skipped.
int EndListing(const TOptions& o, std::ostream& out, std::ostream& err, const std::filesystem::path& folder,
               const char* member, TJson list, const std::vector<rqrecords::TSkippedRecord>& skipped) {
    // Called outside the JSON branch because the warnings on err belong to the text listing too.
    const TJson skippedJson = SkippedJson(skipped, err);
    if (o.Json)
        out << JsonLine(TJson{{"ok", skipped.empty()},
                              {"folder", rqplatform::PathText(folder)},
                              {member, std::move(list)},
                              {"skipped", skippedJson}});
    // The exit code speaks only of unreadable records: failed loops in the list don't change it,
    // while one skipped record gives ExitUsage even though the rest was listed.
    return skipped.empty() ? ExitOk : ExitUsage;
}

}  // namespace

int PunchListCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    const std::filesystem::path folder = ExistingRecordsFolder(o);
    std::vector<rqrecords::TSkippedRecord> skipped;
    TJson list = TJson::array();
    // ListRecords fills skipped while the loop's range is being built, so it is complete before
    // EndListing reads it.
    for (const rqrecords::TStoredRecord& s : rqrecords::LoopPunchList(rqrecords::ListRecords(folder, {}, &skipped))) {
        const rqrecords::TRecord& r = s.Record;
        TJson points = TJson::array();
        int outside = 0;
        for (const TCheckPoint& p : r.Run.FinalPoints()) {
            // A point without a loop reading is passed over like one within tolerance; only given
            // readings outside it are counted and listed.
            if (!p.Loop.Given || p.Loop.Within) continue;
            ++outside;
            points.push_back(TJson{{"percent", p.Percent},
                                   {"reading_percent_span", p.Loop.ReadingPercent},
                                   {"error_percent_span", p.Loop.ErrorPercent}});
        }
        if (o.Json) {
            list.push_back(TJson{{"tag", r.Tag},
                                 {"address", r.Module.Address},
                                 {"identification", r.Module.Identification},
                                 {"output", r.Run.Output},
                                 {"utc", r.Utc},
                                 {"id", r.Id},
                                 {"tolerance_percent_span", r.Run.LoopTolerancePercent.value_or(0)},
                                 {"failed_points", points},
                                 {"file", rqplatform::PathText(s.File)}});
            // JSON entries are collected and printed as one document at the end, whereas text
            // lines go out record by record.
            continue;
        }
        // A record without a tag is named by its module's address and identification instead.
        const std::string loop =
            r.Tag.empty()
                ? rqcore::Fill(rqcore::Tr("module %1 %2"), {std::to_string(r.Module.Address), r.Module.Identification})
                : r.Tag;
        out << rqcore::Fill(
                   rqcore::Tr("%1  %2  %3  loop check failed: %4 of %5 reading(s) outside %6 % of the span  %7"),
                   {loop, OutputName(r.Run.Output), r.Local, std::to_string(outside),
                    std::to_string(r.Run.FinalPoints().size()), Fixed(r.Run.LoopTolerancePercent.value_or(0), 3),
                    rqplatform::PathText(s.File)})
            << "\n";
    }
    return EndListing(o, out, err, folder, "loops", std::move(list), skipped);
}

int RecordsCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    // An optional rather than a number, because 0 is a valid address and couldn't also mean "no
    // filter".
    std::optional<int> address;
    if (!o.Addresses.empty()) address = static_cast<int>(ParseIntegerOption(o.Addresses, 0, 255, "--address"));
    const std::filesystem::path folder = ExistingRecordsFolder(o);
    // This listing can change the folder: leftover temporaries are removed before the records are
    // read. PunchListCommand leaves them alone.
    rqrecords::RemoveLeftoverTemporaries(folder);
    std::vector<rqrecords::TSkippedRecord> skipped;
    TJson list = TJson::array();
    for (const rqrecords::TStoredRecord& s : rqrecords::ListRecords(folder, address, &skipped)) {
        const rqrecords::TRecord& r = s.Record;
        const char* verdict = rqrecords::VerdictName(r.Run);
        if (o.Json) {
            list.push_back(TJson{{"file", rqplatform::PathText(s.File)},
                                 {"id", r.Id},
                                 {"utc", r.Utc},
                                 {"address", r.Module.Address},
                                 {"identification", r.Module.Identification},
                                 {"output", r.Run.Output},
                                 {"kind", r.Run.Commission ? "commission" : "check"},
                                 {"verdict", verdict}});
        } else {
            // "check" is padded with five spaces to the ten characters of "commission", which
            // keeps the verdicts in one column. The JSON "kind" above carries the bare word.
            out << rqcore::Fill(rqcore::Tr("%1  module %2 %3  AOUT%4  %5  %6  %7"),
                                {r.Local, std::to_string(r.Module.Address), r.Module.Identification,
                                 std::to_string(r.Run.Output), r.Run.Commission ? "commission" : "check     ", verdict,
                                 rqplatform::PathText(s.File)})
                << "\n";
        }
    }
    return EndListing(o, out, err, folder, "records", std::move(list), skipped);
}

}  // namespace rqcli
