// rq604ctl: a write of configuration bytes (the writer's report,
// ConfigWriter.h) as text, one line per byte of the plan; its JSON is in
// Json.h (AddWriteReport). Used by every command that writes bytes.
#pragma once

#include <string>
#include <vector>

#include "ConfigWriter.h"

namespace rqcli {

// "written", "same", "kept", "failed", "not written": the state's name in
// the text and in --json.
const char* ByteStateName(TByteState State);

// One line per byte of the report, in its order:
// "  aout0.init               page  0 address  64: 00 -> D2  written; now D2"
// (old and now "??" when unknown).
// After a failed write one line more per value (ReportValues: an initial
// value's three bytes, a calibration block's eight, a single byte):
// "  aout0.init               value now: neither (half written)".
std::vector<std::string> WriteReportLines(const TWriteReport& Report);

// "old (not written)", "new", "neither (half written)", "unknown (not read)":
// what a value is in the module now, as the text says it.
std::string ValueHeldText(TValueHeld Held);

// The heading of an as-found calibration block's write back after a failed
// block write (calibrate, commission): Ok when it was verified.
std::string BlockWriteBackText(bool Ok);

}  // namespace rqcli
