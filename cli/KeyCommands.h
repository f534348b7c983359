// rq604ctl key new|list and records sign: the signers' keys in the user's
// configuration folder and the signature files beside the records
// (records/Signature.h); no module is contacted.
#pragma once

#include <iosfwd>

#include "Options.h"

namespace rqcli {

// key new --name NAME [--passphrase-file FILE]: a new key pair; the public
// key is added to the trusted-signers file. Exit 0, 1 when it cannot be made.
int NewKeyCommand(const TOptions& o, std::ostream& out, std::ostream& err);
// key list: the keys' names and public keys.
int ListKeysCommand(const TOptions& o, std::ostream& out);
// records sign RECORD --meaning M --name NAME [--passphrase-file FILE].
int SignRecordCommand(const TOptions& o, std::ostream& out, std::ostream& err);

}  // namespace rqcli
