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
        case TByteState::Written: return rqcore::Tr("written");
        case TByteState::Same: return rqcore::Tr("same");
        case TByteState::Kept: return rqcore::Tr("kept");
        case TByteState::Failed: return rqcore::Tr("failed");
        case TByteState::NotReached: return rqcore::Tr("not written");
    }
    return "";
}

std::vector<std::string> WriteReportLines(const TWriteReport& Report) {
    std::vector<std::string> lines;
    for (const TByteReport& b : Report.Bytes) {
        char field[32], page[4], address[4];
        std::snprintf(field, sizeof field, "  %-24s ", b.Byte.Field.c_str());
        std::snprintf(page, sizeof page, "%2u", b.Byte.Page);
        std::snprintf(address, sizeof address, "%3u", b.Byte.Address);
        lines.push_back(field + rqcore::Fill(rqcore::Tr("page %1 address %2: %3 -> %4  %5; now %6"),
                                             {page, address, HexOrUnknown(b.Old), rqcore::HexByte(b.Byte.Value),
                                              ByteStateName(b.State), HexOrUnknown(b.Now)}));
    }
    if (Report.Code == 0) return lines;
    for (const TValueState& v : ReportValues(Report)) {
        char field[32];
        std::snprintf(field, sizeof field, "  %-24s ", v.Field.c_str());
        lines.push_back(field + rqcore::Fill(rqcore::Tr("value now: %1"), {ValueHeldText(v.Held)}));
    }
    return lines;
}

std::string ValueHeldText(TValueHeld Held) {
    switch (Held) {
        case TValueHeld::Old: return rqcore::Tr("old (not written)");
        case TValueHeld::New: return rqcore::Tr("new");
        case TValueHeld::Neither: return rqcore::Tr("neither (half written)");
        case TValueHeld::Unknown: break;
    }
    return rqcore::Tr("unknown (not read)");
}

std::string BlockWriteBackText(bool Ok) {
    return Ok ? rqcore::Tr(" the as-found block, written back:") : rqcore::Tr(" the as-found block's write back:");
}

}  // namespace rqcli
