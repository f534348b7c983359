// The records folder, the record files and the earlier record of a module.
#include "RecordStore.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "AtomicFile.h"
#include "Language.h"
#include "Platform.h"
#include "RecordChain.h"
#include "RecordHash.h"
#include "UserFiles.h"

namespace rqrecords {
namespace {

std::string Sanitized(const std::string& text) {
    std::string out;
    for (char c : text) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        // An underscore is replaced too, which keeps it as the separator between the parts of the
        // file name. The test is per byte, so a two-byte UTF-8 letter becomes two dashes.
        out += plain ? c : '-';
    }
    return out.empty() ? "-" : out;
}

// "2026-12-17T00:12:03Z" becomes "20261217T001203Z": Windows allows no colon in a file name, and
// the digits still sort by time.
std::string Compact(const std::string& utc) {
    std::string out;
    for (char c : utc)
        if (c != '-' && c != ':') out += c;
    return out;
}

}  // namespace

std::string RecordFileName(const TRecord& Record) {
    char address[8];
    // Padding to three digits makes names sort by address: A002 comes before A010.
    std::snprintf(address, sizeof address, "A%03d", Record.Module.Address);
    return std::string(address) + "_" + Sanitized(Record.Module.Name) + "_" + Sanitized(Record.Module.Version) + "_" +
           Compact(Record.Utc) + "_AOUT" + std::to_string(Record.Run.Output) + ".json";
}

bool WriteRecordFile(const TRecord& Record, const std::filesystem::path& File, std::string& Error) {
    const TReplaceResult result =
        ReplaceFileAtomically(File, SealRecordJson(RecordToJson(Record), PreviousHashFor(Record, File)));
    if (result.Ok()) return true;
    Error =
        rqcore::Fill(rqcore::Tr("cannot write %1: %2"), {rqplatform::PathText(File), FileErrorReason(result.Error)});
    return false;
}

bool ReadRecordFile(const std::filesystem::path& File, TRecord& Record, std::string& Error) {
    std::string content;
    int err = 0;
    switch (ReadRegularFile(File, content, err)) {
        case TReadResult::Ok: break;
        case TReadResult::Missing:
            Error = rqcore::Fill(rqcore::Tr("%1 does not exist"), {rqplatform::PathText(File)});
            return false;
        default:
            Error = rqcore::Fill(rqcore::Tr("cannot read %1: %2"), {rqplatform::PathText(File), FileErrorReason(err)});
            return false;
    }
    if (RecordFromJson(content, Record, Error)) return true;
    // The reader's own message is wrapped here, so Error is both an input and the result.
    Error = rqcore::Fill(rqcore::Tr("%1: %2"), {rqplatform::PathText(File), Error});
    return false;
}

std::filesystem::path SaveRecord(const TRecord& Record, const std::filesystem::path& Folder, std::string& Error) {
    if (Folder.empty() || !MakePrivateFolder(Folder)) {
        Error = rqcore::Fill(rqcore::Tr("cannot make the records folder %1"), {rqplatform::PathText(Folder)});
        return {};
    }
    const std::string name = RecordFileName(Record);
    // Cuts the five characters of ".json", which RecordFileName puts at the end.
    const std::string stem = name.substr(0, name.size() - 5);
    std::filesystem::path file = Folder / name;
    std::error_code ec;
    // A failing exists call answers false through ec and ends the search, leaving the write to
    // report the problem. "_" sorts after ".", so "x_2.json" follows "x.json".
    for (int n = 2; std::filesystem::exists(file, ec); ++n) file = Folder / (stem + "_" + std::to_string(n) + ".json");
    return WriteRecordFile(Record, file, Error) ? file : std::filesystem::path{};
}

int RemoveLeftoverTemporaries(const std::filesystem::path& Folder) {
    int removed = 0;
    std::error_code ec;
    // With ec a folder that cannot be opened gives an empty range, so the result is 0.
    for (const auto& entry : std::filesystem::directory_iterator(Folder, ec)) {
        const auto temp = TemporaryFileOf(entry.path());
        // A temporary of this process or of one still running may be in the middle of a write, so
        // it stays.
        if (!temp || temp->Process == rqplatform::ProcessId() || rqplatform::ProcessRunning(temp->Process)) continue;
        if (RemoveFileDurably(entry.path()) == 0) ++removed;
    }
    return removed;
}

bool PrepareFolder(const std::filesystem::path& Folder, bool Make, std::string& Error) {
    std::error_code ec;
    if (Make ? !MakePrivateFolder(Folder) : !std::filesystem::is_directory(Folder, ec)) {
        Error = rqcore::Fill(Make ? rqcore::Tr("the records folder %1 cannot be made")
                                  : rqcore::Tr("the records folder %1 does not exist"),
                             {rqplatform::PathText(Folder)});
        return false;
    }
    // The count is ignored: a leftover that cannot be removed does not stop the run.
    RemoveLeftoverTemporaries(Folder);
    // The process id keeps two running programs from sharing a probe. The extension is ".tmp", so
    // ListRecords passes over it.
    const std::filesystem::path probe =
        Folder / (".rq604-write-test-" + std::to_string(rqplatform::ProcessId()) + ".json.tmp");
    // Uses the same atomic replace as the records, so the probe meets the same obstacles they
    // would.
    const TReplaceResult written = ReplaceFileAtomically(probe, "{}\n");
    if (!written.Ok()) {
        Error = rqcore::Fill(rqcore::Tr("the records folder %1 cannot be written: %2"),
                             {rqplatform::PathText(Folder), FileErrorReason(written.Error)});
        return false;
    }
    RemoveFileDurably(probe);
    return true;
}

std::vector<TStoredRecord> ListRecords(const std::filesystem::path& Folder, std::optional<int> Address,
                                       std::vector<TSkippedRecord>* Skipped, const TReadProgress& Progress) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, ec))
        if (entry.path().extension() == ".json") files.push_back(entry.path());
    // Directory iteration has no defined order.
    std::sort(files.begin(), files.end());
    std::vector<TStoredRecord> records;
    // Runs one step past the last file so that Progress also hears the final count: two files give
    // 0, 1 and 2 of 2, an empty folder 0 of 0.
    for (std::size_t done = 0; done <= files.size(); ++done) {
        if (Progress && !Progress(done, files.size())) break;
        if (done == files.size()) break;
        const std::filesystem::path& file = files[done];
        TStoredRecord stored{file, {}};
        std::string error;
        if (!ReadRecordFile(file, stored.Record, error)) {
            if (Skipped) Skipped->push_back({file, error});
            continue;
        }
        // The address is known only after reading, so Skipped also receives unreadable files when
        // one module is asked for.
        if (Address && stored.Record.Module.Address != *Address) continue;
        records.push_back(std::move(stored));
    }
    return records;
}

std::optional<TStoredRecord> PreviousStoredRecord(const std::filesystem::path& Folder, const TRecord& Record) {
    const std::string identity = OutputIdentity(Record);
    std::optional<TStoredRecord> best;
    for (TStoredRecord& s : ListRecords(Folder)) {
        const TRecord& r = s.Record;
        // UTC texts of one fixed format compare as times. The id test keeps a record already
        // stored in the folder from being its own predecessor.
        if (r.Id == Record.Id || OutputIdentity(r) != identity || !r.Run.Complete() || !(r.Utc <= Record.Utc)) continue;
        // With equal times the later file name wins, because the list is sorted by name.
        if (!best || best->Record.Utc <= r.Utc) best = std::move(s);
    }
    return best;
}

std::optional<TRecord> PreviousRecord(const std::filesystem::path& Folder, const TRecord& Record) {
    std::optional<TStoredRecord> stored = PreviousStoredRecord(Folder, Record);
    if (!stored) return std::nullopt;
    return std::move(stored->Record);
}

}  // namespace rqrecords
