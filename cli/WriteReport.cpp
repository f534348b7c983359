#include "WriteReport.h"

#include <cstdio>

#include "Language.h"
#include "Text.h"

namespace rqcli {
namespace {

std::string HexOrUnknown(const std::optional<std::uint8_t>& value) {
    return value ? rqcore::HexByte(*value) : std::string("??");
}

}  // namespace

const char* ByteStateName(TByteState State) {
    switch (State) {
        case TByteState::Written: return "written";
        case TByteState::Same: return "same";
        case TByteState::Kept: return "kept";
        case TByteState::Failed: return "failed";
        case TByteState::NotReached: return "not written";
    }
    return "";
}

std::vector<std::string> WriteReportLines(const TWriteReport& Report) {
    std::vector<std::string> lines;
    for (const TByteReport& b : Report.Bytes) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-24s page %2u address %3u: %s -> %s  %s; now %s", b.Byte.Field.c_str(),
                      b.Byte.Page, b.Byte.Address, HexOrUnknown(b.Old).c_str(), rqcore::HexByte(b.Byte.Value).c_str(),
                      ByteStateName(b.State), HexOrUnknown(b.Now).c_str());
        lines.push_back(line);
    }
    if (Report.Code == 0) return lines;
    for (const TValueState& v : ReportValues(Report)) {
        char line[160];
        std::snprintf(line, sizeof line, "  %-24s value now: %s", v.Field.c_str(), ValueHeldText(v.Held).c_str());
        lines.push_back(line);
    }
    return lines;
}

std::string ValueHeldText(TValueHeld Held) {
    switch (Held) {
        case TValueHeld::Old: return "old (not written)";
        case TValueHeld::New: return "new";
        case TValueHeld::Neither: return "neither (half written)";
        case TValueHeld::Unknown: return "unknown (not read)";
    }
    return "unknown (not read)";
}

std::string BlockWriteBackText(bool Ok) {
    return rqcore::Tr(Ok ? " the as-found block, written back:" : " the as-found block's write back:");
}

}  // namespace rqcli
