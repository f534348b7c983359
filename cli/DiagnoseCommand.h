// rq604ctl diagnose: the line's diagnosis (tasks/LineDiagnosis), its
// measurements per setting and the likely causes, ranked, in English.
#pragma once

#include <iosfwd>
#include <string>

#include "Connection.h"
#include "Dekl.h"
#include "LineDiagnosis.h"
#include "Options.h"

namespace rqcli {

// The cause's title, its evidence in the cause's figures and what to do: in
// English (english: the JSON's texts) or in the run's language.
std::string CauseTitle(const rqtasks::TCause& cause, bool english);
std::string CauseEvidence(const rqtasks::TCause& cause, bool english);
std::string CauseAdvice(const rqtasks::TCause& cause, bool english);

// Probes the record's serial line (COM Tarnet-2 or COM Modbus RTU) and
// lists what each setting gave and the causes; with Json one document.
// Returns the exit code: 0 when the line is healthy, 1 when a cause is
// named or the port could not be opened, 2 for an interface without a line
// of its own to probe.
int RunDiagnose(TData& data, const TPlan& plan, bool json, std::ostream& out, std::ostream& err, bool progressOn);

}  // namespace rqcli
