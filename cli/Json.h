// rq604ctl: the JSON it writes with --json, through nlohmann-json. Objects
// keep their members in the order they were added (ordered_json); a document
// goes out as one compact line. Nothing here reads JSON yet.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "ConfigWriter.h"

namespace rqcli {

using TJson = nlohmann::ordered_json;

// A number with six significant digits; a whole number without a fraction.
TJson JsonNumber(double v);

// The error object: {"code":..,"kind":..,"text":..}. Kinds: "link" (a result
// code of the module link), "usage" (a refused value, code -1), "module" (a
// failure without a result code, -2).
TJson ErrorJson(int code, const char* kind, const std::string& text);

// A write of configuration bytes (the writer's report), the one shape of
// every command that writes bytes: Object gets
//   "bytes": [{"field": "aout0.init", "page": 0, "address": 64, "old": 0,
//              "new": 210, "state": "written", "now": 210}, ...]
// one per byte of the plan in the order of writing ("old" and "now" null
// when unknown; "state" one of ByteStateName's),
//   "values": [{"field": "aout0.init", "held": "neither"}, ...]
// each value of the plan by what the module holds now ("old", "new",
// "neither", "unknown": ReportValues), "written": the count of bytes
// written, and "unfinished": the journal entry's id while the write is
// unfinished (a value half written or not known).
void AddWriteReport(TJson& Object, const TWriteReport& Report);

// The document as one line, newline ended; bytes of a text that are not
// UTF-8 (a file name, say) become U+FFFD.
std::string JsonLine(const TJson& doc);

}  // namespace rqcli
