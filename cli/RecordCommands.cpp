// report and records: the stored records.
#include "RecordCommands.h"

#include <iostream>

#include "AtomicFile.h"
#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "Platform.h"
#include "RecordStore.h"
#include "Report.h"
#include "Signature.h"
#include "UserFiles.h"

namespace rqcli {

namespace {

bool WriteOut(const std::filesystem::path& file, const std::string& content, std::ostream& err) {
    const TReplaceResult r = ReplaceFileAtomically(file, content);
    if (r.Ok()) return true;
    err << "rq604ctl: "
        << rqcore::Fill(rqcore::Tr("cannot write %1: %2"), {rqplatform::PathText(file), FileErrorText(r.Error)})
        << "\n";
    return false;
}

}  // namespace

int ReportCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    const std::filesystem::path file = rqplatform::PathFromText(o.File);
    rqrecords::TRecord record;
    std::string error;
    // A record is checked, never trusted: one that cannot be read, or that
    // disagrees with itself, is refused naming the member.
    if (!rqrecords::ReadRecordFile(file, record, error)) {
        err << "rq604ctl: " << error << "\n";
        if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(UsageErrorCode, "usage", error)}});
        return ExitUsage;
    }
    std::filesystem::path html =
        o.Html.empty() ? std::filesystem::path(file).replace_extension(".html") : rqplatform::PathFromText(o.Html);
    const std::filesystem::path folder =
        o.RecordsFolder.empty() ? file.parent_path() : rqplatform::PathFromText(o.RecordsFolder);
    const auto previous = rqrecords::PreviousRecord(folder, record);
    rqrecords::TSealState seal = rqrecords::RecordSealState(file);
    std::vector<rqrecords::TSigner> trusted;
    std::string trustedError;
    rqrecords::ReadTrustedSigners(rqrecords::TrustedSignersFile(UserConfigDirectory()), trusted, trustedError);
    rqrecords::AddSignatureStates(file, trusted, seal);
    bool ok = WriteOut(html, rqrecords::ReportHtml(record, previous, &seal), err);
    if (ok && !o.Csv.empty()) ok = WriteOut(rqplatform::PathFromText(o.Csv), rqrecords::PointsCsv(record), err);
    if (o.Json) {
        out << JsonLine(TJson{{"ok", ok},
                              {"html", rqplatform::PathText(html)},
                              {"record", TJson::parse(rqrecords::RecordToJson(record))}});
    } else if (ok) {
        out << (previous ? rqcore::Fill(rqcore::Tr("report %1 (drift against %2)"),
                                        {rqplatform::PathText(html), previous->Id})
                         : rqcore::Fill(rqcore::Tr("report %1"), {rqplatform::PathText(html)}))
            << "\n";
    }
    return ok ? ExitOk : ExitFailure;
}

int RecordsCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    std::optional<int> address;
    if (!o.Addresses.empty()) address = static_cast<int>(ParseIntegerOption(o.Addresses, 0, 255, "--address"));
    const std::filesystem::path folder = RecordsFolderOption(o);
    std::error_code ec;
    if (!std::filesystem::is_directory(folder, ec)) {
        const std::string error =
            rqcore::Fill(rqcore::Tr("the records folder %1 does not exist"), {rqplatform::PathText(folder)});
        err << "rq604ctl: " << error << "\n";
        if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(UsageErrorCode, "usage", error)}});
        return ExitUsage;
    }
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
            out << rqcore::Fill(rqcore::Tr("%1  module %2 %3  AOUT%4  %5  %6  %7"),
                                {r.Local, std::to_string(r.Module.Address), r.Module.Identification,
                                 std::to_string(r.Run.Output), r.Run.Commission ? "commission" : "check     ", verdict,
                                 rqplatform::PathText(s.File)})
                << "\n";
        }
    }
    TJson skippedJson = TJson::array();
    for (const rqrecords::TSkippedRecord& s : skipped) {
        err << "rq604ctl: " << rqcore::Fill(rqcore::Tr("skipped %1"), {s.Error}) << "\n";
        skippedJson.push_back(TJson{{"file", rqplatform::PathText(s.File)}, {"error", s.Error}});
    }
    if (o.Json)
        out << JsonLine(TJson{{"ok", skipped.empty()},
                              {"folder", rqplatform::PathText(folder)},
                              {"records", list},
                              {"skipped", skippedJson}});
    return skipped.empty() ? ExitOk : ExitUsage;
}

}  // namespace rqcli
