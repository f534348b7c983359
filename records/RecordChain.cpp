// The records folder checked: hashes, chains, file names, verdicts.
#include "RecordChain.h"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "AtomicFile.h"
#include "Language.h"
#include "Platform.h"
#include "RecordHash.h"
#include "RecordStore.h"
#include "Signature.h"

namespace rqrecords {

namespace {

// A signature file beside a record ("RECORD.json.sig-1.json") is no record.
bool IsRecordFileName(const std::filesystem::path& file) {
    return file.extension() == ".json" && !IsSignatureFile(file);
}

// Parsing runs without exceptions: text that is not JSON gives a discarded value, for which
// is_object is false, so such a file makes no claim and ReadSealedRecords passes over it.
bool ClaimsToBeRecord(const std::string& text) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    return doc.is_object() && doc.value("schema", std::string()) == RecordSchemaName;
}

// The order of a history, shared by the sort in ReadSealedRecords and by PreviousHashFor, so that
// a link is written by the same order it is later checked by. UTC times in one fixed format
// compare as text in time order; equal times fall back to the file name.
bool Before(const TSealedRecord& a, const TSealedRecord& b) {
    if (a.Record.Utc != b.Record.Utc) return a.Record.Utc < b.Record.Utc;
    return a.File.filename() < b.File.filename();
}

// The file's name is the one its content gives, or that name with "_N".
bool NameMatches(const TSealedRecord& s) {
    const std::string expected = RecordFileName(s.Record);
    const std::string name = rqplatform::PathText(s.File.filename());
    if (name == expected) return true;
    // The 5 is the length of ".json": an expected "a.json" gives the stem "a_", and the name
    // "a_12.json" then leaves "12" to be tested for digits.
    const std::string stem = expected.substr(0, expected.size() - 5) + "_";
    // The length test comes first because the subtraction below is unsigned: "a_.json" is no
    // longer than stem and ending together and is turned away here.
    if (name.size() <= stem.size() + 5 || name.compare(0, stem.size(), stem) != 0) return false;
    const std::string n = name.substr(stem.size(), name.size() - stem.size() - 5);
    return name.ends_with(".json") && !n.empty() &&
           std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Relies on the order ReadSealedRecords gives: within one identity the records arrive oldest
// first, so each list is already the chain to walk.
void CheckChains(std::vector<TSealedRecord>& records, TVerifyResult& result) {
    std::map<std::string, std::vector<const TSealedRecord*>> histories;
    // The map holds pointers into records, so the vector must not grow or be reordered while the
    // histories are in use. A record that did not read has no identity to file it under and stays
    // out of the chain.
    for (const TSealedRecord& s : records)
        if (s.Read) histories[OutputIdentity(s.Record)].push_back(&s);
    result.Histories = static_cast<int>(histories.size());
    for (const auto& [identity, chain] : histories) {
        // Empty at the start of each history: the first record must name no previous hash.
        std::string expected;
        std::string expectedFrom;
        std::set<std::string> ids;
        for (const TSealedRecord* s : chain) {
            // A copy is reported and still walked as a link. With A, a copy of A, then B linked to
            // A: the copy names no previous hash where A's is expected, so it is also a broken
            // link, while B still follows the hash the copy repeats.
            if (!ids.insert(s->Record.Id).second)
                result.Faults.push_back(
                    {s->File, TVerifyFaultKind::Copy,
                     rqcore::Fill(rqcore::Tr("a second record with the id %1 (a copy inserted)"), {s->Record.Id})});
            if (s->PreviousHash != expected)
                result.Faults.push_back(
                    {s->File, TVerifyFaultKind::ChainBroken,
                     rqcore::Fill(
                         rqcore::Tr("the chain is broken: it follows the record with hash %1, but the record "
                                    "before it in its output's history is %2 (a record deleted, inserted or "
                                    "reordered)"),
                         {s->PreviousHash.empty() ? std::string(rqcore::Tr("(none)")) : ShortHash(s->PreviousHash),
                          expectedFrom.empty() ? std::string(rqcore::Tr("none")) : expectedFrom})});
            // The stored hash, not the computed one: a record whose content changed is reported
            // for itself and does not break the link of the next. Moving on after a broken link
            // also keeps one deleted record to one fault, at its successor.
            expected = s->Hash;
            expectedFrom = rqplatform::PathText(s->File.filename()) + " (" + ShortHash(s->Hash) + ")";
        }
    }
}

}  // namespace

std::vector<TSealedRecord> ReadSealedRecords(const std::filesystem::path& Folder) {
    std::vector<std::filesystem::path> files;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, ec))
        if (IsRecordFileName(entry.path())) files.push_back(entry.path());
    std::vector<TSealedRecord> records;
    for (const auto& file : files) {
        TSealedRecord s;
        s.File = file;
        int err = 0;
        if (ReadRegularFile(file, s.Text, err) != TReadResult::Ok) continue;
        std::string error;
        // Passing Disagreement lets a record that contradicts itself count as read, so it keeps
        // its place in the chain and its hash and name are still checked.
        s.Read = RecordFromJson(s.Text, s.Record, error, &s.Disagreement);
        if (!s.Read && !ClaimsToBeRecord(s.Text)) continue;
        // TRecord has no seal members, so they are taken from the text, also for a file that
        // claims to be a record but does not read.
        const TSealMembers m = ReadSealMembers(s.Text);
        s.Hash = m.Hash;
        s.PreviousHash = m.PreviousHash;
        s.ComputedHash = RecordHash(s.Text);
        records.push_back(std::move(s));
    }
    // Records that did not read sort under an empty identity. CheckChains and PreviousHashFor
    // depend on this order.
    std::stable_sort(records.begin(), records.end(), [](const TSealedRecord& a, const TSealedRecord& b) {
        const std::string ia = a.Read ? OutputIdentity(a.Record) : std::string();
        const std::string ib = b.Read ? OutputIdentity(b.Record) : std::string();
        if (ia != ib) return ia < ib;
        return Before(a, b);
    });
    return records;
}

std::string PreviousHashFor(const TRecord& Record, const std::filesystem::path& File) {
    const std::string identity = OutputIdentity(Record);
    TSealedRecord self;
    self.File = File;
    self.Record = Record;
    std::string hash;
    for (const TSealedRecord& s : ReadSealedRecords(File.parent_path())) {
        // Skipping the same id and the same file name keeps a record that is written again from
        // linking to itself.
        if (!s.Read || s.Record.Id == Record.Id || s.File.filename() == File.filename()) continue;
        // The list runs oldest first within an identity, so the last assignment wins: with records
        // at 10:00 and 11:00 and a new one at 12:00, the hash of 11:00 remains.
        if (OutputIdentity(s.Record) == identity && Before(s, self)) hash = s.Hash;
    }
    return hash;
}

TVerifyResult VerifyRecords(const std::filesystem::path& Folder) {
    TVerifyResult result;
    std::vector<TSealedRecord> records = ReadSealedRecords(Folder);
    result.Records = static_cast<int>(records.size());
    for (const TSealedRecord& s : records) {
        // The remaining tests need the parsed content, so an unreadable record gets this one
        // fault, though it is counted in Records. A readable one can collect several.
        if (!s.Read) {
            result.Faults.push_back({s.File, TVerifyFaultKind::Unreadable, rqcore::Tr("it does not read as a record")});
            continue;
        }
        if (s.Hash.empty())
            result.Faults.push_back({s.File, TVerifyFaultKind::Unsealed, rqcore::Tr("it is not sealed (no hash)")});
        else if (s.Hash != s.ComputedHash)
            result.Faults.push_back({s.File, TVerifyFaultKind::HashMismatch,
                                     rqcore::Tr("its content was changed: it no longer gives its hash")});
        if (!NameMatches(s))
            result.Faults.push_back({s.File, TVerifyFaultKind::NameMismatch,
                                     rqcore::Fill(rqcore::Tr("its file name is not the one its content gives (%1)"),
                                                  {RecordFileName(s.Record)})});
        // Every point's error and verdict and the run's verdict, recomputed
        // by the reader's one check (RecordCheck.h).
        if (!s.Disagreement.empty()) result.Faults.push_back({s.File, TVerifyFaultKind::Verdict, s.Disagreement});
    }
    CheckChains(records, result);
    return result;
}

TSealState RecordSealState(const std::filesystem::path& File) {
    TSealState state;
    const std::filesystem::path folder = File.parent_path();
    // A file that is not among the folder's records matches nothing here and is reported as
    // unsealed.
    for (const TSealedRecord& s : ReadSealedRecords(folder)) {
        if (s.File.filename() != File.filename()) continue;
        state.Sealed = !s.Hash.empty();
        state.Hash = s.Hash;
        state.HashHolds = state.Sealed && s.Hash == s.ComputedHash;
    }
    // An unsealed record cannot hold a link; a sealed one holds it until a chain or copy fault
    // names its file. The whole folder is verified because the link depends on the neighbouring
    // records.
    state.ChainHolds = state.Sealed;
    for (const TVerifyFault& f : VerifyRecords(folder).Faults)
        if (f.File.filename() == File.filename() &&
            (f.Kind == TVerifyFaultKind::ChainBroken || f.Kind == TVerifyFaultKind::Copy))
            state.ChainHolds = false;
    // The first state that applies gives the text, so changed content is named before a broken
    // chain.
    if (!state.Sealed)
        state.ChainText = "záznam není zapečetěn (bez otisku)";
    else if (!state.HashHolds)
        state.ChainText = "obsah záznamu byl změněn: otisk nesouhlasí";
    else if (!state.ChainHolds)
        state.ChainText = "řetěz historie výstupu je porušen (záznam smazán, vložen nebo přeházen)";
    else
        state.ChainText = "otisk i řetěz historie výstupu souhlasí";
    return state;
}

}  // namespace rqrecords
