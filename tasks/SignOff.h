// The sign-off of a record, once for rq604ctl records sign and the windows
// (Historie, the commissioning dialog): the signer's key chosen among the
// keys of the user's configuration folder, the meaning, the passphrase
// asked by the front end and wiped here whatever the outcome (never logged
// or stored), the record signed (records/Signature.h: a signature file
// beside it). Plain C++; the front ends word the outcome.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "Signature.h"

namespace rqtasks {

// The keys a signer may choose (name and public key), and the meanings in order.
std::vector<rqrecords::TSigner> SignOffKeys(const std::filesystem::path& ConfigFolder);

enum class TSignOffEnd {
    Signed,
    Unavailable,      // a build without OpenSSL
    BadMeaning,       // not one of provedl, ověřil, schválil
    NoKey,            // no key of that name
    NotSealed,        // the record is not sealed, or its content no longer gives its hash
    NoPassphrase,     // empty
    WrongPassphrase,  // it does not open the key (or OpenSSL failed): nothing signed
};

struct TSignOff {
    TSignOffEnd End = TSignOffEnd::Signed;
    std::filesystem::path Signature;  // Signed: the signature file
    std::string Error;                // otherwise: the records' message (English)
    bool Ok() const { return End == TSignOffEnd::Signed; }
};

// Signs Record as Signer with Meaning; Passphrase is overwritten and
// emptied before it returns.
TSignOff SignOff(const std::filesystem::path& ConfigFolder, const std::string& Signer, const std::string& Meaning,
                 std::string& Passphrase, const std::filesystem::path& Record);

}  // namespace rqtasks
