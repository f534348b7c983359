// The seal of a record: the SHA-256 of its canonical content and the hash of
// the record before it in the history of the same output, so that an edited,
// deleted, inserted or reordered record shows (docs/records.md -> Seal).
// The canonical content is the record's JSON without its "hash" member, keys
// sorted, no spaces, numbers as stored. SHA-256 is OpenSSL's; a build without
// OpenSSL (RQ_HAVE_OPENSSL undefined) writes records unsealed and says so.
// Plain C++.
#pragma once

#include <string>

#include "Record.h"

namespace rqrecords {

// True when this build can hash and sign (it has OpenSSL).
bool SealAvailable();
// The text said where sealing or signing is asked of a build without it.
extern const char* const SealUnavailableText;  // "not available in this build (no OpenSSL)"

// The SHA-256 of Bytes as 64 lower-case hex digits; empty without OpenSSL.
std::string Sha256Hex(const std::string& Bytes);

// The canonical content of a record's JSON text (see above); empty when the
// text is no JSON object.
std::string CanonicalRecordText(const std::string& RecordJson);

// The hash of a record's JSON text: Sha256Hex of its canonical content.
std::string RecordHash(const std::string& RecordJson);

// The record's JSON text with "previous_hash" set to PreviousHash (empty for
// the first record of an output) and "hash" to the hash of the rest; the
// text unchanged without OpenSSL.
std::string SealRecordJson(const std::string& RecordJson, const std::string& PreviousHash);

// The members the seal adds, as read back from a record's JSON text (empty
// when missing).
struct TSealMembers {
    std::string Hash, PreviousHash;
};
TSealMembers ReadSealMembers(const std::string& RecordJson);

// The history one record belongs to: its tag when it has one, else the
// interface, the port or endpoint of the bus (module.port), the bus address,
// the identification; and the output. Two records are of the same output's
// history when these are equal: the one identity of the chain, the drift's
// earlier record (PreviousRecord) and the history (History.h).
std::string OutputIdentity(const TRecord& Record);

// The hash in short form for a report: the first 16 hex digits.
std::string ShortHash(const std::string& Hash);

}  // namespace rqrecords
