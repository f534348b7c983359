// rq604ctl records verify: the records folder checked as an auditor would
// (records/RecordChain.h); no module is contacted.
#pragma once

#include <iosfwd>

#include "Options.h"

namespace rqcli {

// records verify [--records-folder DIR]: every record's hash, every output's
// chain, every file name and verdict; each fault named with its file. Exit
// code 0 when all hold, 1 when any does not (or the build has no OpenSSL).
int VerifyRecordsCommand(const TOptions& o, std::ostream& out, std::ostream& err);

}  // namespace rqcli
