/*
 * Shapes numbers and errors into JSON values and prints a document as one line.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace rqcli {

TJson JsonNumber(double v) {
    char buf[32];
    // Whole or not is decided after the rounding to six digits: 19.99996 becomes "20" here and
    // goes out as the integer 20.
    std::snprintf(buf, sizeof buf, "%.6g", v);
    const double rounded = std::strtod(buf, nullptr);
    // A whole number is written as one ("20", not "20.0").
    if (std::isfinite(rounded) && std::fabs(rounded) < 1e15 && rounded == std::trunc(rounded))
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

TJson ErrorJson(int code, const char* kind, const std::string& text) {
    return TJson{{"code", code}, {"kind", kind}, {"text", text}};
}

std::string JsonLine(const TJson& doc) { return doc.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n"; }

}  // namespace rqcli
