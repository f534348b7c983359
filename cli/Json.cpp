/*
 * Turns numbers, failures and configuration write reports into JSON values that a command gathers
 * into one document, which JsonLine then makes into the text to print.
 */
#include "Json.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "WriteReport.h"

namespace rqcli {

TJson JsonNumber(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", v);
    // Reading the six digits back drops floating-point noise: 19.9999996 prints as "20" and leaves
    // as the integer 20, while 1234567 becomes 1234570. The 1e15 bound keeps the cast within int64
    // range, and NaN or infinity stays a double, which the library dumps as null.
    const double rounded = std::strtod(buf, nullptr);
    // A whole number is written as one ("20", not "20.0").
    if (std::isfinite(rounded) && std::fabs(rounded) < 1e15 && rounded == std::trunc(rounded))
        return static_cast<std::int64_t>(rounded);
    return rounded;
}

TJson ErrorJson(int code, const char* kind, const std::string& text) {
    return TJson{{"code", code}, {"kind", kind}, {"text", text}};
}

void AddWriteReport(TJson& Object, const TWriteReport& Report) {
    // An unknown byte must become null, since 0 is a valid byte value.
    const auto known = [](const std::optional<std::uint8_t>& value) { return value ? TJson(*value) : TJson(nullptr); };
    TJson bytes = TJson::array();
    for (const TByteReport& b : Report.Bytes)
        bytes.push_back(TJson{{"field", b.Byte.Field},
                              {"page", b.Byte.Page},
                              {"address", b.Byte.Address},
                              {"old", known(b.Old)},
                              {"new", b.Byte.Value},
                              {"state", ByteStateName(b.State)},
                              {"now", known(b.Now)}});
    Object["bytes"] = std::move(bytes);
    TJson values = TJson::array();
    for (const TValueState& v : ReportValues(Report))
        values.push_back(TJson{{"field", v.Field}, {"held", ValueHeldName(v.Held)}});
    Object["values"] = std::move(values);
    Object["written"] = Report.Written;
    // The key is left out, not set to null, when there is no journal id.
    if (!Report.JournalId.empty()) Object["unfinished"] = Report.JournalId;
}

std::string JsonLine(const TJson& doc) { return doc.dump(-1, ' ', false, TJson::error_handler_t::replace) + "\n"; }

}  // namespace rqcli
