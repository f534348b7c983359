// Sign-offs: keys, signature files and their check.
#include "Signature.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>
#include <system_error>

#include <nlohmann/json.hpp>

#ifdef RQ_HAVE_OPENSSL
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#endif

#include "AtomicFile.h"
#include "Platform.h"
#include "RecordChain.h"
#include "RecordHash.h"
#include "Text.h"
#include "UserFiles.h"

namespace rqrecords {

// Makes signers' Ed25519 keys, signs sealed records with them, and later judges those signatures.
// NewKey writes an encrypted private key, a public key file and an entry in the trusted-signers
// list; SignRecord opens that private key and puts a numbered JSON signature file beside the
// record. On the way back, ReadSignatureFile rebuilds the signed bytes with the same SignedContent
// that signing used, so both directions depend on that one function. Whether a signature verifies,
// whether it belongs to the record's present hash and whether its signer is listed are three
// separate questions, answered by VerifySignatures for a folder and by AddSignatureStates for one
// record. State is kept in files, with no shared variables in memory.
const char* const SignatureMeanings[3] = {"provedl", "ověřil", "schválil"};

namespace {

using TJson = nlohmann::json;
// This string is checked when a signature file is read and is also part of the signed bytes, so
// changing it would make existing signatures unreadable as well as unverifiable.
constexpr const char* SignatureSchema = "rq604-record-signature";
constexpr const char* TrustedSchema = "rq604-trusted-signers";
// Read and write for the owner alone; NewKey passes it for the private key and for no other file.
// The helpers marked maybe_unused serve the OpenSSL branches, so a build without RQ_HAVE_OPENSSL
// would otherwise warn about them.
[[maybe_unused]] constexpr rqplatform::FileMode PrivateMode = 0600;

// Works byte by byte, so "A B" becomes "A_B" and a UTF-8 letter of two bytes becomes "__".
// Different names can therefore share a stem, which is why the real name is also stored inside the
// public key file. An empty name gives "_".
std::string FileStem(const std::string& name) {
    std::string out;
    for (char c : name) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
        out += plain ? c : '_';
    }
    return out.empty() ? "_" : out;
}

[[maybe_unused]] std::filesystem::path PublicKeyFile(const std::filesystem::path& config, const std::string& name) {
    return KeysFolder(config) / (FileStem(name) + ".pub.json");
}

// Folds an absent file and a failed read into one false. ReadTrustedSigners has to tell the two
// apart, so it calls ReadRegularFile itself.
bool ReadText(const std::filesystem::path& file, std::string& text) {
    int err = 0;
    return ReadRegularFile(file, text, err) == TReadResult::Ok;
}

[[maybe_unused]] bool WriteText(const std::filesystem::path& file, const std::string& text, std::string& error,
                                std::optional<rqplatform::FileMode> mode = std::nullopt) {
    const TReplaceResult r = ReplaceFileAtomically(file, text, mode);
    if (r.Ok()) return true;
    error = "cannot write " + rqplatform::PathText(file) + ": " + FileErrorReason(r.Error);
    return false;
}

[[maybe_unused]] std::string UtcNow() {
    const std::time_t now = std::time(nullptr);
    const std::tm utc = *std::gmtime(&now);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buf;
}

// Two lower-case digits per byte, with the leading zero kept: 10 becomes "0a". A 32-byte public
// key thus gives 64 characters and a 64-byte signature 128.
[[maybe_unused]] std::string Hex(const unsigned char* bytes, std::size_t size) {
    std::string hex;
    char two[3];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", bytes[i]);
        hex += two;
    }
    return hex;
}

// Reads two digits at a time, so "0aff" gives the bytes 10 and 255, and an odd length is refused
// at once. An empty string succeeds with no bytes, so the caller has to check the length, as
// VerifyBytes does.
[[maybe_unused]] bool FromHex(const std::string& hex, std::vector<unsigned char>& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        unsigned value = 0;
        if (std::sscanf(hex.substr(i, 2).c_str(), "%2x", &value) != 1) return false;
        bytes.push_back(static_cast<unsigned char>(value));
    }
    return true;
}

// What a signature binds, as the bytes signed: the signature file's members
// but "signature", keys sorted, no spaces.
[[maybe_unused]] std::string SignedContent(const TSignature& s) {
    // These bytes must come out identical at signing and at checking. Adding, renaming or retyping
    // a member here, or changing the version number, makes the signatures already on disk fail to
    // verify. Value is left out because it is the result of signing these bytes.
    return TJson{{"schema", SignatureSchema},
                 {"schema_version", 1},
                 {"record_file", s.RecordFile},
                 {"record_hash", s.RecordHash},
                 {"signer", s.Signer},
                 {"meaning", s.Meaning},
                 {"utc", s.Utc},
                 {"public_key", s.PublicKey}}
        .dump();
}

// Reads the whole list, appends the signer and writes it all back. An absent file counts as an
// empty list, so the first key creates it; a file that cannot be read or has another schema stops
// the call before anything is overwritten.
[[maybe_unused]] bool AddTrusted(const std::filesystem::path& file, const TSigner& signer, std::string& error) {
    std::vector<TSigner> signers;
    if (!ReadTrustedSigners(file, signers, error)) return false;
    signers.push_back(signer);
    TJson list = TJson::array();
    for (const TSigner& s : signers) list.push_back(TJson{{"name", s.Name}, {"public_key", s.PublicKey}});
    return WriteText(file, TJson{{"schema", TrustedSchema}, {"signers", list}}.dump(2) + "\n", error);
}

#ifdef RQ_HAVE_OPENSSL
using TKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using TMdContext = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;
using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The private key PEM encrypted by the passphrase: PKCS#8, AES-256-CBC, the
// key from scrypt (N = 2^14, r = 8, p = 1: 16 MiB).
std::string EncryptedPem(EVP_PKEY* key, const std::string& passphrase) {
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(EVP_PKEY2PKCS8(key),
                                                                                   &PKCS8_PRIV_KEY_INFO_free);
    // With no salt and no IV given, OpenSSL draws random ones, so encrypting the same key twice
    // with one passphrase gives different PEM text.
    X509_ALGOR* algorithm = PKCS5_pbe2_set_scrypt(EVP_aes_256_cbc(), nullptr, 0, nullptr, 1 << 14, 8, 1);
    if (!info || !algorithm) return {};
    std::unique_ptr<X509_SIG, decltype(&X509_SIG_free)> sealed(
        PKCS8_set0_pbe(passphrase.data(), static_cast<int>(passphrase.size()), info.get(), algorithm), &X509_SIG_free);
    // PKCS8_set0_pbe takes over the algorithm only when it succeeds. It is freed by hand on
    // failure, and freeing it after success would be a double free.
    if (!sealed) {
        X509_ALGOR_free(algorithm);
        return {};
    }
    TBio bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || PEM_write_bio_PKCS8(bio.get(), sealed.get()) != 1) return {};
    // The data pointer refers to memory inside the BIO, so the bytes are copied into the returned
    // string before the BIO is released.
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

// Gives a null key when the PEM cannot be parsed or the passphrase does not decrypt it; the two
// cases are not told apart.
TKey OpenKey(const std::string& pem, const std::string& passphrase) {
    TBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    std::string pass = passphrase;  // the reader wants it writable and ended by a zero
    // With a null callback, OpenSSL takes the last argument as the zero-terminated passphrase.
    // Passing null there instead would make it fall back to prompting on the terminal.
    TKey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, pass.data()) : nullptr, &EVP_PKEY_free);
    std::fill(pass.begin(), pass.end(), '\0');
    // A failed decryption leaves entries in OpenSSL's per-thread error queue, which a later,
    // unrelated call could mistake for its own.
    ERR_clear_error();
    return key;
}

std::string PublicKeyHex(EVP_PKEY* key) {
    unsigned char raw[32];
    std::size_t size = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &size) != 1) return {};
    return Hex(raw, size);
}

// Ed25519 does its own hashing, so the digest argument is null and the content goes in as a whole
// in a single call. Returns the 64-byte signature as 128 hex digits, or an empty string on
// failure, which SignRecord tests for.
std::string SignBytes(EVP_PKEY* key, const std::string& content) {
    TMdContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    unsigned char value[64];
    std::size_t size = sizeof value;
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key) != 1 ||
        EVP_DigestSign(ctx.get(), value, &size, reinterpret_cast<const unsigned char*>(content.data()),
                       content.size()) != 1)
        return {};
    return Hex(value, size);
}

// Both lengths are checked before OpenSSL sees the bytes: 32 for the key, 64 for the signature.
// True means that the content was signed by the holder of this public key; who that is must be
// settled by the trusted list.
bool VerifyBytes(const std::string& publicKey, const std::string& value, const std::string& content) {
    std::vector<unsigned char> raw, signature;
    if (!FromHex(publicKey, raw) || raw.size() != 32 || !FromHex(value, signature) || signature.size() != 64)
        return false;
    TKey key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, raw.data(), raw.size()), &EVP_PKEY_free);
    TMdContext ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    const bool ok = key && ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                    EVP_DigestVerify(ctx.get(), signature.data(), signature.size(),
                                     reinterpret_cast<const unsigned char*>(content.data()), content.size()) == 1;
    ERR_clear_error();
    return ok;
}
#endif

}  // namespace

// An exact comparison of bytes, so "Provedl" with a capital is refused. SignRecord's error text
// spells the three words out again and has to change along with the array.
bool IsSignatureMeaning(const std::string& Meaning) {
    return std::find(std::begin(SignatureMeanings), std::end(SignatureMeanings), Meaning) !=
           std::end(SignatureMeanings);
}

std::filesystem::path KeysFolder(const std::filesystem::path& ConfigFolder) { return ConfigFolder / "keys"; }

std::filesystem::path TrustedSignersFile(const std::filesystem::path& ConfigFolder) {
    return ConfigFolder / "trusted-signers.json";
}

std::filesystem::path PrivateKeyFile(const std::filesystem::path& ConfigFolder, const std::string& Name) {
    return KeysFolder(ConfigFolder) / (FileStem(Name) + ".key.pem");
}

// Signers is emptied first, so it holds nothing from before, even on failure. An absent file is
// success with an empty list; a failed read or a file of another form sets Error and returns
// false.
bool ReadTrustedSigners(const std::filesystem::path& File, std::vector<TSigner>& Signers, std::string& Error) {
    Signers.clear();
    std::string text;
    int err = 0;
    switch (ReadRegularFile(File, text, err)) {
        case TReadResult::Missing: return true;
        case TReadResult::Failed: Error = "cannot read " + rqplatform::PathText(File); return false;
        case TReadResult::Ok: break;
    }
    // Parsing without exceptions gives a discarded value for broken JSON, and that is not an
    // object, so the check below catches it too.
    const TJson doc = TJson::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("schema", std::string()) != TrustedSchema || !doc.contains("signers") ||
        !doc.at("signers").is_array()) {
        Error = rqplatform::PathText(File) + " is not a trusted-signers file";
        return false;
    }
    // Entries that are not objects are skipped, and an absent name or key is read as an empty
    // string.
    for (const TJson& s : doc.at("signers"))
        if (s.is_object()) Signers.push_back({s.value("name", std::string()), s.value("public_key", std::string())});
    return true;
}

bool NewKey(const std::filesystem::path& ConfigFolder, const std::string& Name, const std::string& Passphrase,
            TSigner& Signer, std::string& Error) {
#ifdef RQ_HAVE_OPENSSL
    // Trim serves this check alone: a name of blanks is refused, but an accepted name is kept as
    // typed. Signing under that name later needs the same spelling, since the trusted list is
    // compared exactly.
    if (rqcore::Trim(Name).empty()) {
        Error = "the signer's name is empty";
        return false;
    }
    if (Passphrase.empty()) {
        Error = "the passphrase is empty";
        return false;
    }
    // An existing private key is never replaced here, as its owner could then no longer sign with
    // it. Names that share a file stem, such as "A B" and "A_B", meet this check as well, and the
    // second is refused.
    const std::filesystem::path keyFile = PrivateKeyFile(ConfigFolder, Name);
    std::error_code ec;
    if (std::filesystem::exists(keyFile, ec)) {
        Error = "a key for " + Name + " exists already: " + rqplatform::PathText(keyFile);
        return false;
    }
    if (!MakePrivateFolder(KeysFolder(ConfigFolder))) {
        Error = "cannot make the keys folder " + rqplatform::PathText(KeysFolder(ConfigFolder));
        return false;
    }
    TKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free);
    const std::string pem = key ? EncryptedPem(key.get(), Passphrase) : std::string();
    Signer = {Name, key ? PublicKeyHex(key.get()) : std::string()};
    if (pem.empty() || Signer.PublicKey.empty()) {
        ERR_clear_error();
        Error = "OpenSSL could not make the key";
        return false;
    }
    // The steps run in order and stop at the first failure. The private key comes first, so no
    // public key is published or listed as trusted unless its private half has been stored.
    return WriteText(keyFile, pem, Error, PrivateMode) &&
           WriteText(PublicKeyFile(ConfigFolder, Name),
                     TJson{{"name", Name}, {"public_key", Signer.PublicKey}}.dump(2) + "\n", Error) &&
           AddTrusted(TrustedSignersFile(ConfigFolder), Signer, Error);
#else
    (void)ConfigFolder, (void)Name, (void)Passphrase, (void)Signer;
    Error = SealUnavailableText;
    return false;
#endif
}

// Looks at the ".pub.json" files alone, so no passphrase is needed. A keys folder that does not
// exist sets ec and gives an empty list, and files that do not read or parse are passed over.
std::vector<TSigner> ListKeys(const std::filesystem::path& ConfigFolder) {
    std::vector<TSigner> keys;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(KeysFolder(ConfigFolder), ec)) {
        const std::string name = rqplatform::PathText(entry.path().filename());
        std::string text;
        if (!name.ends_with(".pub.json") || !ReadText(entry.path(), text)) continue;
        const TJson doc = TJson::parse(text, nullptr, false);
        if (doc.is_object()) keys.push_back({doc.value("name", std::string()), doc.value("public_key", std::string())});
    }
    std::sort(keys.begin(), keys.end(), [](const TSigner& a, const TSigner& b) { return a.Name < b.Name; });
    return keys;
}

bool IsSignatureFile(const std::filesystem::path& File) {
    const std::string name = rqplatform::PathText(File.filename());
    const auto at = name.rfind(".json.sig-");
    if (at == std::string::npos || !name.ends_with(".json")) return false;
    // The marker ".json.sig-" is 10 characters and the ending ".json" another 5, so what lies
    // between is the number. For "a.json.sig-12.json", at is 1 and the length 18, giving 2
    // characters from position 11: "12". With no digits the result is empty and the name is
    // refused.
    const std::string n = name.substr(at + 10, name.size() - at - 15);
    return !n.empty() && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::filesystem::path SignRecord(const std::filesystem::path& ConfigFolder, const std::string& Name,
                                 const std::string& Passphrase, const std::filesystem::path& File,
                                 const std::string& Meaning, std::string& Error) {
#ifdef RQ_HAVE_OPENSSL
    if (!IsSignatureMeaning(Meaning)) {
        Error = "the meaning must be provedl, ověřil or schválil";
        return {};
    }
    std::string record, pem;
    if (!ReadText(File, record)) {
        Error = "cannot read " + rqplatform::PathText(File);
        return {};
    }
    // The hash is recomputed from the content instead of being taken from the seal, so nobody
    // signs a record that was changed after sealing. This comes before the key is opened.
    const TSealMembers seal = ReadSealMembers(record);
    if (seal.Hash.empty() || seal.Hash != RecordHash(record)) {
        Error = rqplatform::PathText(File) + " is not sealed, or its content no longer gives its hash";
        return {};
    }
    if (!ReadText(PrivateKeyFile(ConfigFolder, Name), pem)) {
        Error = "no key for " + Name + " (rq604ctl key new --name NAME)";
        return {};
    }
    const TKey key = OpenKey(pem, Passphrase);
    if (!key) {
        Error = "the passphrase does not open the key of " + Name + "; nothing was signed";
        return {};
    }
    TSignature s;
    s.RecordFile = rqplatform::PathText(File.filename());
    s.RecordHash = seal.Hash;
    s.Signer = Name;
    s.Meaning = Meaning;
    s.Utc = UtcNow();
    s.PublicKey = PublicKeyHex(key.get());
    // Value has to be set last: SignedContent reads the other members, PublicKey among them, and
    // one filled in later would not be covered by the signature.
    s.Value = SignBytes(key.get(), SignedContent(s));
    if (s.Value.empty()) {
        ERR_clear_error();
        Error = "OpenSSL could not sign";
        return {};
    }
    std::filesystem::path out;
    std::error_code ec;
    // Takes the lowest free number, so several people can sign one record without replacing each
    // other: "r.json.sig-1.json", then "r.json.sig-2.json". The test for an empty path makes the
    // loop run at least once.
    for (int n = 1; out.empty() || std::filesystem::exists(out, ec); ++n)
        out = File.parent_path() / (s.RecordFile + ".sig-" + std::to_string(n) + ".json");
    // Building the file from the signed text itself keeps its members the same as those signed,
    // with the signature as the one addition.
    TJson doc = TJson::parse(SignedContent(s));
    doc["signature"] = s.Value;
    return WriteText(out, doc.dump(2) + "\n", Error) ? out : std::filesystem::path{};
#else
    (void)ConfigFolder, (void)Name, (void)Passphrase, (void)File, (void)Meaning;
    Error = SealUnavailableText;
    return {};
#endif
}

namespace {

// Returns early with File alone filled in when the file does not read, parse or carry the right
// schema. Callers must look at Read before relying on the other members.
TSignature ReadSignatureFile(const std::filesystem::path& file) {
    TSignature s;
    s.File = file;
    std::string text;
    if (!ReadText(file, text)) return s;
    const TJson doc = TJson::parse(text, nullptr, false);
    if (!doc.is_object() || doc.value("schema", std::string()) != SignatureSchema) return s;
    const auto get = [&](const char* key) { return doc.value(key, std::string()); };
    s.RecordFile = get("record_file");
    s.RecordHash = get("record_hash");
    s.Signer = get("signer");
    s.Meaning = get("meaning");
    s.Utc = get("utc");
    s.PublicKey = get("public_key");
    s.Value = get("signature");
    s.Read = true;
#ifdef RQ_HAVE_OPENSSL
    // The content is rebuilt from the members just read, so an edit to the signer, meaning, time
    // or hash makes this false. The key comes from the same file, so a true result says nothing
    // yet about trust.
    s.Valid = VerifyBytes(s.PublicKey, s.Value, SignedContent(s));
#endif
    return s;
}

}  // namespace

std::vector<TSignature> ReadSignatures(const std::filesystem::path& File) {
    std::vector<std::pair<int, std::filesystem::path>> files;
    const std::string prefix = rqplatform::PathText(File.filename()) + ".sig-";
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(File.parent_path(), ec)) {
        const std::string name = rqplatform::PathText(entry.path().filename());
        if (IsSignatureFile(entry.path()) && name.starts_with(prefix))
            files.emplace_back(std::atoi(name.c_str() + prefix.size()), entry.path());
    }
    // Sorting by the parsed number puts signature 2 before signature 10, which sorting by file
    // name would reverse.
    std::sort(files.begin(), files.end());
    std::vector<TSignature> signatures;
    for (const auto& [n, file] : files) signatures.push_back(ReadSignatureFile(file));
    return signatures;
}

// Adds to Result and does not reset it, so it can follow VerifyRecords. One signature can give
// several faults, since its hash, its validity and its signer are tested independently.
void VerifySignatures(const std::filesystem::path& Folder, const std::vector<TSigner>& Trusted, TVerifyResult& Result) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(Folder, ec)) {
        if (!IsSignatureFile(entry.path())) continue;
        ++Result.Signatures;
        const TSignature s = ReadSignatureFile(entry.path());
        const std::string name = rqplatform::PathText(entry.path().filename());
        // Cuts the name at the last ".sig-", so "a.json.sig-2.json" leads to "a.json". The name
        // inside the signature must agree, so a signature file renamed to sit beside another
        // record is reported.
        const std::filesystem::path record = Folder / name.substr(0, name.rfind(".sig-"));
        std::string text;
        if (!s.Read || s.RecordFile != rqplatform::PathText(record.filename()) || !ReadText(record, text)) {
            Result.Faults.push_back({entry.path(), TVerifyFaultKind::SignatureUnreadable,
                                     "the signature does not read, or its record is not there"});
            continue;
        }
        // Both comparisons are needed: the recomputed hash reveals content edited under an
        // unchanged seal, and the stored one reveals a seal that no longer carries the signed
        // hash.
        if (s.RecordHash != ReadSealMembers(text).Hash || s.RecordHash != RecordHash(text))
            Result.Faults.push_back({entry.path(), TVerifyFaultKind::SignatureOtherHash,
                                     "the signature is of another hash than its record's"});
        if (!s.Valid)
            Result.Faults.push_back(
                {entry.path(), TVerifyFaultKind::SignatureInvalid, "the signature does not verify with its key"});
        // Name and key must match in the same entry. A listed key used under another name, or a
        // listed name with a different key, counts as untrusted.
        const bool trusted = std::any_of(Trusted.begin(), Trusted.end(), [&](const TSigner& t) {
            return t.PublicKey == s.PublicKey && t.Name == s.Signer;
        });
        if (!trusted)
            Result.Faults.push_back({entry.path(), TVerifyFaultKind::SignatureUntrusted,
                                     "signed by " + s.Signer + " with a key the trusted-signers file does not list"});
    }
}

// State must already hold the record's Hash and HashHolds, because the lines are judged against
// them. Lines are appended in the order of the signature numbers.
void AddSignatureStates(const std::filesystem::path& File, const std::vector<TSigner>& Trusted, TSealState& State) {
    for (const TSignature& s : ReadSignatures(File)) {
        TSealState::TSignatureLine line{s.Signer, s.Meaning, s.Utc, false, {}};
        const bool trusted = std::any_of(Trusted.begin(), Trusted.end(), [&](const TSigner& t) {
            return t.PublicKey == s.PublicKey && t.Name == s.Signer;
        });
        // The first reason that applies wins, from the gravest down: a signature that does not
        // verify is shown as invalid even if its signer is also unlisted. Trust is questioned only
        // once the signature verifies and matches the record's hash.
        if (!s.Read || !s.Valid)
            line.State = "podpis neplatný";
        else if (!State.HashHolds || s.RecordHash != State.Hash)
            line.State = "podpis jiného obsahu záznamu";
        else if (!trusted)
            line.State = "platný, ale klíč není mezi důvěryhodnými";
        else
            line.State = "platný";
        // Holds depends on the exact text set above, so rewording that state means changing this
        // comparison too.
        line.Holds = line.State == "platný";
        State.Signatures.push_back(std::move(line));
    }
}

TVerifyResult AuditFolder(const std::filesystem::path& Folder, const std::filesystem::path& TrustedFile) {
    TVerifyResult result = VerifyRecords(Folder);
    std::vector<TSigner> trusted;
    std::string error;
    // An unreadable list is recorded as a fault and the audit goes on with no trusted signers, so
    // each signature that reads is then reported as untrusted as well. An absent list adds no
    // fault of its own but has the same effect on the signatures.
    if (!ReadTrustedSigners(TrustedFile, trusted, error))
        result.Faults.push_back({TrustedFile, TVerifyFaultKind::SignatureUnreadable, error});
    VerifySignatures(Folder, trusted, result);
    return result;
}

}  // namespace rqrecords
