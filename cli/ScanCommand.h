// rq604ctl scan: the modules that answer, at every speed asked, found over
// one channel per speed with the shortest time-out that is safe for the line
// (ops/BusScan).
#pragma once

#include <iosfwd>

#include "Connection.h"
#include "Dekl.h"
#include "Options.h"

namespace rqcli {

// Asks every address of the plan at each of its speeds (none given: the
// record's BaudRate) over the connection of the record and Input, and lists
// each module that answered, as it is found, then a summary line; with Json
// one document instead. Progress on err when ProgressOn. Returns the exit
// code: 0 when a module answered and every speed could be scanned, else 1.
int RunScan(TData& data, const TConnectionInput& input, const TPlan& plan, bool json, std::ostream& out,
            std::ostream& err, bool progressOn);

}  // namespace rqcli
