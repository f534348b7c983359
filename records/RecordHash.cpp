// The record's hash and the output's history it is chained in.
#include "RecordHash.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#ifdef RQ_HAVE_OPENSSL
#include <openssl/evp.h>
#endif

namespace rqrecords {

namespace {

// Reduces a record's JSON text to a canonical form, hashes it and writes the hash and the
// predecessor's hash back into the text. Sealing and recomputing go through the same canonical
// form, so member order and spacing do not change the hash. The previous hash is itself hashed,
// which links each record to the one before it.
constexpr const char* HashMember = "hash";
constexpr const char* PreviousHashMember = "previous_hash";

}  // namespace

const char* const SealUnavailableText = "not available in this build (no OpenSSL)";

bool SealAvailable() {
#ifdef RQ_HAVE_OPENSSL
    return true;
#else
    return false;
#endif
}

std::string Sha256Hex(const std::string& Bytes) {
#ifdef RQ_HAVE_OPENSSL
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(Bytes.data(), Bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
#else
    (void)Bytes;
    return {};
#endif
}

std::string CanonicalRecordText(const std::string& RecordJson) {
    // nlohmann::json keeps an object's members in a sorted map: its compact
    // dump is the canonical form.
    nlohmann::json doc = nlohmann::json::parse(RecordJson, nullptr, false);
    // Parsing runs with exceptions off: broken text gives a discarded value, which is no object
    // and ends here too.
    if (!doc.is_object()) return {};
    doc.erase(HashMember);
    // The replace handler puts U+FFFD for invalid UTF-8, where the default would throw.
    return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string RecordHash(const std::string& RecordJson) {
    const std::string canonical = CanonicalRecordText(RecordJson);
    // Without this test, text that is no JSON object would get the digest of zero bytes.
    return canonical.empty() ? std::string() : Sha256Hex(canonical);
}

std::string SealRecordJson(const std::string& RecordJson, const std::string& PreviousHash) {
    if (!SealAvailable()) return RecordJson;
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(RecordJson, nullptr, false);
    if (!doc.is_object()) return RecordJson;
    doc.erase(HashMember);
    // Set before the dump below, because the hash has to cover it.
    doc[PreviousHashMember] = PreviousHash;
    // Hashing the dumped text rather than doc gives the value a reader will recompute, replaced
    // bytes included.
    const std::string text = doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    doc[HashMember] = RecordHash(text);
    return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

TSealMembers ReadSealMembers(const std::string& RecordJson) {
    const nlohmann::json doc = nlohmann::json::parse(RecordJson, nullptr, false);
    TSealMembers m;
    if (!doc.is_object()) return m;
    const auto text = [&](const char* key) {
        const auto it = doc.find(key);
        return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    m.Hash = text(HashMember);
    m.PreviousHash = text(PreviousHashMember);
    return m;
}

std::string OutputIdentity(const TRecord& Record) {
    // Tag "FV-1" on output 0 gives "tag|FV-1|AOUT0".
    const std::string output = "|AOUT" + std::to_string(Record.Run.Output);
    if (!Record.Tag.empty()) return "tag|" + Record.Tag + output;
    return "module|" + Record.Module.Interface + "|" + Record.Module.Port + "|" +
           std::to_string(Record.Module.Address) + "|" + Record.Module.Identification + output;
}

std::string ShortHash(const std::string& Hash) { return Hash.substr(0, 16); }

}  // namespace rqrecords
