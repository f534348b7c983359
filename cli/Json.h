// rq604ctl: the JSON it writes with --json, through nlohmann-json. Objects
// keep their members in the order they were added (ordered_json); a document
// goes out as one compact line. Nothing here reads JSON yet.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace rqcli {

using TJson = nlohmann::ordered_json;

// A number with six significant digits; a whole number without a fraction.
TJson JsonNumber(double v);

// The error object: {"code":..,"kind":..,"text":..}. Kinds: "link" (a result
// code of the module link), "usage" (a refused value, code -1), "module" (a
// failure without a result code, -2).
TJson ErrorJson(int code, const char* kind, const std::string& text);

// The document as one line, newline ended; bytes of a text that are not
// UTF-8 (a file name, say) become U+FFFD.
std::string JsonLine(const TJson& doc);

}  // namespace rqcli
