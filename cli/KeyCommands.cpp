// key new, key list, records sign.
#include "KeyCommands.h"

#include <algorithm>
#include <iostream>

#include "AtomicFile.h"
#include "Cli.h"
#include "Json.h"
#include "Language.h"
#include "Passphrase.h"
#include "Platform.h"
#include "RecordHash.h"
#include "SignOff.h"
#include "Signature.h"
#include "UserFiles.h"

namespace rqcli {

namespace {

// The passphrase from --passphrase-file (its first line, without the line
// end), else asked on the terminal (twice when Confirm).
bool Passphrase(const TOptions& o, bool confirm, std::string& passphrase, std::string& error) {
    // A given file settles it: when it cannot be read the command fails and does not fall back to
    // the terminal.
    if (!o.PassphraseFile.empty()) {
        std::string text;
        int err = 0;
        if (ReadRegularFile(rqplatform::PathFromText(o.PassphraseFile), text, err) != TReadResult::Ok) {
            error = rqcore::Fill(rqcore::Tr("cannot read the passphrase file %1"), {o.PassphraseFile});
            return false;
        }
        // Either line-end character stops the text, so "abc\r\nxyz" gives "abc". Without a line
        // end find_first_of returns npos and the whole text is taken; a file that starts with a
        // line end gives an empty passphrase.
        passphrase = text.substr(0, text.find_first_of("\r\n"));
        std::fill(text.begin(), text.end(), '\0');
        return true;
    }
    if (!AskPassphrase(rqcore::Tr("Passphrase: "), passphrase)) {
        error = rqcore::Tr("no terminal to ask the passphrase on; give --passphrase-file FILE");
        return false;
    }
    std::string again;
    // With confirm false the second prompt is skipped by the short circuit. A second prompt that
    // fails is reported like a mismatch.
    if (confirm && (!AskPassphrase(rqcore::Tr("Passphrase again: "), again) || again != passphrase)) {
        error = rqcore::Tr("the two passphrases differ");
        return false;
    }
    return true;
}

// Reports one failure on both channels: the text on err in every case, and with --json also an
// object on out, so that a reader of out still gets a document. Returns the exit code so that
// callers can end with it directly.
int Failed(const TOptions& o, std::ostream& out, std::ostream& err, const std::string& error) {
    err << "rq604ctl: " << error << "\n";
    if (o.Json) out << JsonLine(TJson{{"ok", false}, {"error", error}});
    return ExitFailure;
}

}  // namespace

// Checks that sealing is available before asking for anything, then gets the passphrase and makes
// the key. Success is told only after NewKey has returned true.
int NewKeyCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    if (!rqrecords::SealAvailable())
        return Failed(o, out, err, std::string("key new: ") + rqrecords::SealUnavailableText);
    const std::filesystem::path config = UserConfigDirectory();
    std::string passphrase, error;
    rqrecords::TSigner signer;
    // NewKey runs only when a passphrase was obtained. Whichever of the two fails leaves its text
    // in error, which is reported below.
    const bool ok =
        Passphrase(o, true, passphrase, error) && rqrecords::NewKey(config, o.SignerName, passphrase, signer, error);
    // Done before ok is tested, so the failure return passes through it as well.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (!ok) return Failed(o, out, err, error);
    const std::string file = rqplatform::PathText(rqrecords::PrivateKeyFile(config, o.SignerName));
    if (o.Json)
        out << JsonLine(TJson{{"ok", true}, {"name", signer.Name}, {"public_key", signer.PublicKey}, {"file", file}});
    else
        out << rqcore::Fill(rqcore::Tr("key of %1: %2"), {signer.Name, file}) << "\n"
            << rqcore::Fill(rqcore::Tr("public key %1 (added to %2)"),
                            {signer.PublicKey, rqplatform::PathText(rqrecords::TrustedSignersFile(config))})
            << "\n";
    return ExitOk;
}

// Text lines go out as the keys are read, while the JSON list is collected and written once at the
// end. With no keys the text form prints nothing, the JSON form gives an empty "keys" array, and
// both return ExitOk.
int ListKeysCommand(const TOptions& o, std::ostream& out) {
    TJson list = TJson::array();
    for (const rqrecords::TSigner& k : rqrecords::ListKeys(UserConfigDirectory())) {
        if (o.Json)
            list.push_back(TJson{{"name", k.Name}, {"public_key", k.PublicKey}});
        else
            out << k.PublicKey << "  " << k.Name << "\n";
    }
    if (o.Json) out << JsonLine(TJson{{"ok", true}, {"keys", list}});
    return ExitOk;
}

int SignRecordCommand(const TOptions& o, std::ostream& out, std::ostream& err) {
    if (!rqrecords::SealAvailable())
        return Failed(o, out, err, std::string("records sign: ") + rqrecords::SealUnavailableText);
    // A wrong meaning is refused before the passphrase is asked. It leaves as a TUsageError for
    // the caller to handle, not through Failed, so no JSON object is written here.
    if (!rqrecords::IsSignatureMeaning(o.Meaning))
        throw TUsageError(rqcore::Tr("--meaning must be provedl, ověřil or schválil"));
    std::string passphrase, error;
    // An empty path stands for "not signed": it stays empty when no passphrase was obtained, and
    // error then holds the reason given by Passphrase.
    std::filesystem::path signature;
    if (Passphrase(o, false, passphrase, error)) {
        // The one sign-off sequence of the windows too; it wipes the passphrase.
        const rqtasks::TSignOff signOff = rqtasks::SignOff(UserConfigDirectory(), o.SignerName, o.Meaning, passphrase,
                                                           rqplatform::PathFromText(o.File));
        signature = signOff.Signature;
        error = signOff.Error;
    }
    // Also covers the path on which SignOff was not called.
    std::fill(passphrase.begin(), passphrase.end(), '\0');
    if (signature.empty()) return Failed(o, out, err, error);
    if (o.Json)
        out << JsonLine(TJson{{"ok", true}, {"signature", rqplatform::PathText(signature)}});
    else
        out << rqcore::Fill(rqcore::Tr("signed (%1, %2): %3"),
                            {o.Meaning, o.SignerName, rqplatform::PathText(signature)})
            << "\n";
    return ExitOk;
}

}  // namespace rqcli
