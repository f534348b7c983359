// records verify.
#include "AuditCommands.h"

#include <iostream>

#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "Platform.h"
#include "RecordChain.h"
#include "RecordHash.h"
#include "Signature.h"
#include "UserFiles.h"

namespace rqcli {

// Audits a folder of records and reports the verdict either as one JSON document or as translated
// text. The folder and the file of trusted signers are settled first, both go into a single
// AuditFolder call, and all the counts, faults and the exit code come from the result it returns.
// Without an available seal the command ends before either path is looked up.
int VerifyRecordsCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    if (!rqrecords::SealAvailable()) {
        err << "rq604ctl: records verify: " << rqrecords::SealUnavailableText << "\n";
        // The error also goes out as JSON, so a caller that parses out gets a document on this
        // path too.
        if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", rqrecords::SealUnavailableText}});
        return ExitFailure;
    }
    const std::filesystem::path folder = ExistingRecordsFolder(o);
    // A file named in the options replaces the one in the user's configuration directory; the two
    // are not merged.
    const std::filesystem::path trustedFile = o.TrustedSigners.empty()
                                                  ? rqrecords::TrustedSignersFile(UserConfigDirectory())
                                                  : rqplatform::PathFromText(o.TrustedSigners);
    const rqrecords::TVerifyResult result = rqrecords::AuditFolder(folder, trustedFile);
    if (o.Json) {
        // Made an array from the start, so an audit without faults prints [] and not null.
        TJson faults = TJson::array();
        for (const rqrecords::TVerifyFault& f : result.Faults)
            faults.push_back(TJson{{"file", rqplatform::PathText(f.File)}, {"fault", f.What}});
        out << JsonLine(TJson{{"ok", result.Ok()},
                              {"folder", rqplatform::PathText(folder)},
                              {"records", result.Records},
                              {"histories", result.Histories},
                              {"signatures", result.Signatures},
                              {"faults", faults}});
    } else {
        // The file name alone is enough here because the closing line names the folder; the JSON
        // gives the whole path.
        for (const rqrecords::TVerifyFault& f : result.Faults)
            out << rqcore::Fill(rqcore::Tr("FAULT  %1: %2"), {rqplatform::PathText(f.File.filename()), f.What}) << "\n";
        const std::string records = std::to_string(result.Records), histories = std::to_string(result.Histories),
                          signatures = std::to_string(result.Signatures), place = rqplatform::PathText(folder);
        out << (result.Ok()
                    ? rqcore::Fill(rqcore::Tr("%1 records in %2 output histories, %3 signatures, all hold (%4)"),
                                   {records, histories, signatures, place})
                    : rqcore::Fill(rqcore::Tr("%1 records in %2 output histories, %3 signatures, %4 faults (%5)"),
                                   {records, histories, signatures, std::to_string(result.Faults.size()), place}))
            << "\n";
    }
    return result.Ok() ? ExitOk : ExitFailure;
}

}  // namespace rqcli
