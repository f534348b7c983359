// rq604ctl meters add|list|remove: the registry of reference meters
// (records/MeterRegistry.h) in the user's configuration folder; no module is
// contacted.
#pragma once

#include <iosfwd>

#include "Options.h"

namespace rqcli {

// Exit code 0; 1 when the registry cannot be read or written, or remove
// names no meter; 2 for an entry refused.
int MetersCommand(TCommand Command, const TOptions& o, std::ostream& out, std::ostream& err);

}  // namespace rqcli
