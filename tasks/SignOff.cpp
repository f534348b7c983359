// The sign-off of a record.
#include "SignOff.h"

#include <algorithm>

#include "RecordChain.h"
#include "RecordHash.h"

namespace rqtasks {

namespace {

void Wipe(std::string& text) {
    std::fill(text.begin(), text.end(), '\0');
    text.clear();
}

TSignOff Refused(TSignOffEnd end, std::string error) {
    TSignOff refused;
    refused.End = end;
    refused.Error = std::move(error);
    return refused;
}

}  // namespace

std::vector<rqrecords::TSigner> SignOffKeys(const std::filesystem::path& ConfigFolder) {
    return rqrecords::ListKeys(ConfigFolder);
}

TSignOff SignOff(const std::filesystem::path& ConfigFolder, const std::string& Signer, const std::string& Meaning,
                 std::string& Passphrase, const std::filesystem::path& Record) {
    // A destructor does the wipe, so every return below, and an exception from a call, passes
    // through it. The reference makes it act on the caller's own string.
    struct TWipe {
        std::string& Text;
        ~TWipe() { Wipe(Text); }
    } wipe{Passphrase};
    if (!rqrecords::SealAvailable()) return Refused(TSignOffEnd::Unavailable, rqrecords::SealUnavailableText);
    if (!rqrecords::IsSignatureMeaning(Meaning))
        return Refused(TSignOffEnd::BadMeaning, "the meaning must be provedl, ověřil or schválil");
    const auto keys = SignOffKeys(ConfigFolder);
    // The signer is looked up before the passphrase is tested, so an unknown name with an empty
    // passphrase gives NoKey.
    if (std::none_of(keys.begin(), keys.end(), [&](const rqrecords::TSigner& k) { return k.Name == Signer; }))
        return Refused(TSignOffEnd::NoKey, "no key for " + Signer + " (rq604ctl key new --name NAME)");
    if (Passphrase.empty()) return Refused(TSignOffEnd::NoPassphrase, "the passphrase is empty");
    TSignOff done;
    done.Signature = rqrecords::SignRecord(ConfigFolder, Signer, Passphrase, Record, Meaning, done.Error);
    if (done.Signature.empty()) {
        // Why nothing was signed: the record, or else the passphrase.
        const rqrecords::TSealState seal = rqrecords::RecordSealState(Record);
        // The passphrase is blamed only when the record is sealed and its hash holds. An unsealed
        // record signed with a wrong passphrase therefore ends as NotSealed.
        done.End = seal.Sealed && seal.HashHolds ? TSignOffEnd::WrongPassphrase : TSignOffEnd::NotSealed;
    }
    return done;
}

}  // namespace rqtasks
