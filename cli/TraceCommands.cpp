/*
 * Records the tries of a run while a trace option object lives, and reads a saved trace back for
 * display. The constructor picks one sink for the session, decoded text on the error stream or a
 * writer on a file, and the destructor ends the session before it reports how the file went. The
 * show command filters the records by module, counts them, and prints text or one JSON document.
 */
#include "TraceCommands.h"

#include <algorithm>
#include <ostream>
#include <vector>

#include "Cli.h"
#include "ConfigVocabulary.h"
#include "Json.h"
#include "Language.h"
#include "Platform.h"
#include "Values.h"

namespace rqcli {

TTraceOption::TTraceOption(const std::string& target, std::ostream& err) : Target(target), Err(err) {
    if (Target == "-") {
        // The first record's Monotonic is kept inside the callback as the reference for it and all
        // later ones, hence the mutable lambda.
        Session.emplace([this, origin = std::optional<TTraceRecord::TMicroseconds>()](const TTraceRecord& r) mutable {
            if (!origin) origin = r.Monotonic;
            Err << TraceText(r, *origin) << std::flush;
        });
        return;
    }
    File.open(FileOption(Target), std::ios::binary | std::ios::trunc);
    // Checked before the session starts, so a throw leaves no session behind.
    if (!File)
        throw TUsageError(rqcore::Fill(rqcore::Tr("--trace %1: the file cannot be made"), {rqcore::Shown(Target)}));
    Writer.emplace(File, std::string("rq604ctl ") + RQ_VERSION);
    // The callback uses Writer, which therefore has to exist before the session.
    Session.emplace([this](const TTraceRecord& r) { Writer->Write(r); });
}

TTraceOption::~TTraceOption() {
    // Ended first so that no record can reach Writer after its state is examined below.
    Session.reset();
    if (Writer && Writer->Failed())
        Err << "rq604ctl: " << rqcore::Fill(rqcore::Tr("--trace %1: the trace could not be written whole"), {Target})
            << "\n";
    else if (Writer)
        Err << "rq604ctl: " << rqcore::Fill(rqcore::Tr("trace %1"), {rqplatform::PathText(FileOption(Target))}) << "\n";
}

namespace {

TJson CountsJson(std::uint8_t address, const TTraceCounts& c) {
    return {{"address", address},
            {"requests", c.Requests},
            {"answers", c.Answers},
            {"timeouts", c.Timeouts},
            {"checksum_errors", c.ChecksumErrors},
            {"foreign_answers", c.ForeignAnswers},
            {"retries", c.Retries},
            {"failures", c.Failures}};
}

}  // namespace

int TraceShowCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    const std::vector<std::uint8_t> addresses =
        o.Addresses.empty() ? std::vector<std::uint8_t>{} : ParseAddressList(o.Addresses);
    std::ifstream in(FileOption(o.File), std::ios::binary);
    TTraceFile file;
    std::string error;
    if (!in) error = rqcore::Fill(rqcore::Tr("cannot read %1"), {o.File});
    // A stream that did not open skips the parse and keeps its own message; a parse error gets the
    // file name in front.
    if (error.empty() && !ReadTrace(in, file, error)) error = rqcore::Fill("%1: %2", {o.File, error});
    if (!error.empty()) {
        err << "rq604ctl: " << error << "\n";
        if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", ErrorJson(ModuleErrorCode, "module", error)}});
        return ExitFailure;
    }
    const auto shown = [&](const TTraceRecord& r) {
        // An empty list lets every module through.
        return addresses.empty() || std::find(addresses.begin(), addresses.end(), r.ModuleAddress) != addresses.end();
    };
    TModuleCounts counts;
    std::size_t records = 0;
    for (const TTraceRecord& r : file.Records) {
        if (!shown(r)) continue;
        ++records;
        CountRecord(counts, r);
        // The reference is the file's first record, not the first one shown, so filtering by
        // address does not shift the times.
        if (!o.Json) out << TraceText(r, file.Records.front().Monotonic);
    }
    if (o.Json) {
        TJson modules = TJson::array();
        for (const auto& [address, c] : counts) modules.push_back(CountsJson(address, c));
        out << JsonLine(TJson{{"ok", true},
                              {"program", file.Program},
                              {"version", file.Version},
                              {"records", records},
                              {"modules", std::move(modules)}});
    } else {
        // The blank line separates the records from the counts and is dropped when no record was
        // printed.
        out << (records == 0 ? "" : "\n") << CountsText(counts);
    }
    return ExitOk;
}

}  // namespace rqcli
