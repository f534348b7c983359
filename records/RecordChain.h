// The records folder checked as an auditor would: every record's own hash,
// the chain of every output's history (each record names the hash of the one
// before it), the file name the record's content gives, and the verdict
// recomputed from the points. Plain C++.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Record.h"

namespace rqrecords {

// One record file as the check read it.
struct TSealedRecord {
    std::filesystem::path File;
    std::string Text;          // the file's content
    bool Read = false;         // it reads as a record
    TRecord Record;            // when Read
    std::string Disagreement;  // read, but it disagrees with itself (RecordCheck.h)
    std::string Hash;          // as stored in the file
    std::string PreviousHash;  // as stored in the file
    std::string ComputedHash;  // of the content as it is now
};

// The record files of Folder (*.json that read as records, and the ones that
// do not but say they are: their schema member), in the order of the output's
// history: by identity (OutputIdentity), UTC time, file name.
std::vector<TSealedRecord> ReadSealedRecords(const std::filesystem::path& Folder);

// The hash the record about to be written to File links to: the stored hash
// of the latest record in File's folder of the same output's history made
// before it (another file, another id); empty when it is the first.
std::string PreviousHashFor(const TRecord& Record, const std::filesystem::path& File);

enum class TVerifyFaultKind {
    Unreadable,
    Unsealed,
    HashMismatch,
    NameMismatch,
    Verdict,
    ChainBroken,
    Copy,
    SignatureUnreadable,  // a signature file that does not read, or whose record is gone
    SignatureOtherHash,   // of another hash than the record's
    SignatureInvalid,     // does not verify with its public key
    SignatureUntrusted,   // by a key the trusted-signers file does not list under that name
};
struct TVerifyFault {
    std::filesystem::path File;
    TVerifyFaultKind Kind = TVerifyFaultKind::Unreadable;
    std::string What;  // for the command line (English)
};
struct TVerifyResult {
    int Records = 0, Histories = 0, Signatures = 0;
    std::vector<TVerifyFault> Faults;
    bool Ok() const { return Faults.empty(); }
};
// Every record of Folder: its hash, its link to the record before it in its
// output's history, its file name, its verdict.
TVerifyResult VerifyRecords(const std::filesystem::path& Folder);

// What a report says of one record's seal: the hash (short), whether it
// holds, and the state of its link in the chain ("neporušený" ...).
struct TSealState {
    bool Sealed = false, HashHolds = false, ChainHolds = false;
    std::string Hash;       // as stored
    std::string ChainText;  // Czech, for the report
    // The signatures beside the record (AddSignatureStates, Signature.h).
    struct TSignatureLine {
        std::string Signer, Meaning, Utc;
        bool Holds = false;  // of this hash, verifies, by a trusted key
        std::string State;   // Czech, for the report
    };
    std::vector<TSignatureLine> Signatures;
};
TSealState RecordSealState(const std::filesystem::path& File);

}  // namespace rqrecords
