// rq604ctl report and records: the stored commissioning records, read and
// shown; no module is contacted.
#pragma once

#include <iosfwd>

#include "Options.h"

namespace rqcli {

// report RECORD.json [--html FILE] [--csv FILE]: the HTML report (by default
// beside the record, with .html) and the CSV; with --json the record on
// stdout. Exit code 0, 1 when a file cannot be read or written.
int ReportCommand(const TOptions& o, std::ostream& out, std::ostream& err);

// records [--address A]: the records of the records folder, one line each
// (or a JSON list), sorted by module and time.
int RecordsCommand(const TOptions& o, std::ostream& out, std::ostream& err);

// records punch-list: the loops (outputs) whose last loop check failed
// (LoopPunchList, records/LoopCheck.h), one line each (or a JSON list). Exit
// code 0; 2 when a record was skipped or the folder does not exist.
int PunchListCommand(const TOptions& o, std::ostream& out, std::ostream& err);

}  // namespace rqcli
