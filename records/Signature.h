// Sign-offs of a record: a signature never edits the record. It is a file
// beside it, "RECORD.json.sig-N.json", binding the record's hash, the
// signer's name, the time and the meaning ("provedl", "ověřil", "schválil")
// with the signer's Ed25519 key (OpenSSL). Each person's key pair is kept in
// the user's configuration folder, the private key encrypted by a passphrase
// (PKCS#8, AES-256-CBC, key from scrypt), the file private to the user; the
// trusted-signers file lists the public keys a check accepts
// (docs/records.md -> Signatures). Plain C++.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace rqrecords {

// The meanings a signature may carry, in order.
extern const char* const SignatureMeanings[3];  // "provedl", "ověřil", "schválil"
bool IsSignatureMeaning(const std::string& Meaning);

// The folder of the keys: "keys" in ConfigFolder. The trusted-signers file:
// "trusted-signers.json" in ConfigFolder.
std::filesystem::path KeysFolder(const std::filesystem::path& ConfigFolder);
std::filesystem::path TrustedSignersFile(const std::filesystem::path& ConfigFolder);

// A key's files: "<file name>.key.pem" (the encrypted private key, mode 0600)
// and "<file name>.pub.json" (the signer's name and the public key as 64 hex
// digits) in KeysFolder. The file name: the signer's name with every
// character other than an ASCII letter, digit or "-" as "_".
std::filesystem::path PrivateKeyFile(const std::filesystem::path& ConfigFolder, const std::string& Name);

struct TSigner {
    std::string Name;
    std::string PublicKey;  // raw Ed25519 public key, 64 hex digits
};

// Makes a new key pair for Name, the private key encrypted by Passphrase
// (not empty), and adds the public key to the trusted-signers file. Refuses
// to replace a key of that name. The public key in Signer; false with Error.
bool NewKey(const std::filesystem::path& ConfigFolder, const std::string& Name, const std::string& Passphrase,
            TSigner& Signer, std::string& Error);

// The keys in ConfigFolder (name, public key).
std::vector<TSigner> ListKeys(const std::filesystem::path& ConfigFolder);

// The trusted signers (missing file: none); false with Error when the file
// cannot be read.
bool ReadTrustedSigners(const std::filesystem::path& File, std::vector<TSigner>& Signers, std::string& Error);

// One signature file as read.
struct TSignature {
    std::filesystem::path File;
    std::string RecordFile;  // the record's file name, as signed
    std::string RecordHash, Signer, Meaning, Utc, PublicKey, Value;
    bool Read = false;
    bool Valid = false;  // Value is PublicKey's Ed25519 signature of the signed content
};

// Signs the record File (sealed: its stored hash must hold) as Name with
// Meaning; the signature file is the next free "File.sig-N.json". A wrong
// passphrase signs nothing. The signature file, or empty with Error.
std::filesystem::path SignRecord(const std::filesystem::path& ConfigFolder, const std::string& Name,
                                 const std::string& Passphrase, const std::filesystem::path& File,
                                 const std::string& Meaning, std::string& Error);

// The signature files beside the record File, in the order of N, each read
// and checked against its own public key.
std::vector<TSignature> ReadSignatures(const std::filesystem::path& File);

// Whether a signature file's name is one ("….json.sig-N.json").
bool IsSignatureFile(const std::filesystem::path& File);

// The signatures of every record of Folder checked: each is of the record's
// hash as it stands, verifies with its public key, and that key is among
// Trusted under the signer's name; a signature whose record is gone is named
// too. Faults are added to Result.
struct TVerifyResult;
struct TSealState;
void VerifySignatures(const std::filesystem::path& Folder, const std::vector<TSigner>& Trusted, TVerifyResult& Result);

// A folder audited as `rq604ctl records verify` does it, for the command line
// and the windows alike: every record's seal, every chain and verdict
// (VerifyRecords), and every signature against the trusted signers of
// TrustedFile (a file that cannot be read is a fault of its own).
TVerifyResult AuditFolder(const std::filesystem::path& Folder, const std::filesystem::path& TrustedFile);

// The signatures of the record File as a report shows them, into State.
void AddSignatureStates(const std::filesystem::path& File, const std::vector<TSigner>& Trusted, TSealState& State);

}  // namespace rqrecords
