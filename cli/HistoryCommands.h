// rq604ctl records history and records due: an output's records with each
// point's drift and the suggested next calibration date, and the outputs due
// (records/History.h, docs/records.md -> History and due date); no module
// is contacted.
#pragma once

#include <iosfwd>

#include "Options.h"

namespace rqcli {

// records history -a A --output N [--tag TAG] [--html FILE]: every record of
// that output (one history per bus when several buses have such a module),
// its points' errors and drift, the next date. Exit code 0; 2 when the
// folder does not exist or holds no record of that output; 1 when the HTML
// page cannot be written.
int RecordsHistoryCommand(const TOptions& o, std::ostream& out, std::ostream& err);

// records due [--within DAYS]: the outputs whose next date is on or before
// today plus DAYS (UTC), the overdue ones marked. Exit code 0 when none is
// due, 1 when some are, 2 for a folder that does not exist.
int RecordsDueCommand(const TOptions& o, std::ostream& out, std::ostream& err);

}  // namespace rqcli
