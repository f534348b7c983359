/*
 * Converts between speed texts and speed indexes, and works out how long a bus scan waits for one
 * answer.
 */
#include "LineTiming.h"

#include <string>

namespace rqproto {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    // An all-blank text must return early, because substr at npos would throw.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

std::optional<std::uint8_t> SpeedIndexFromText(std::string_view text) {
    text = TrimBlanks(text);
    // A bare "Bd" keeps its unit and so matches no speed; "9600 Bd" is cut to "9600 " and trimmed
    // again.
    if (text.size() > 2) {
        const std::string_view unit = text.substr(text.size() - 2);
        if ((unit[0] == 'B' || unit[0] == 'b') && (unit[1] == 'D' || unit[1] == 'd'))
            text = TrimBlanks(text.substr(0, text.size() - 2));
    }
    for (std::uint8_t i = 0; i < SpeedCount; ++i)
        if (text == std::to_string(LineSpeeds[i])) return i;
    return std::nullopt;
}

std::string SpeedListText(std::uint8_t first, std::uint8_t last) {
    std::string text;
    // The SpeedCount test also ends the loop for last = 255, which i could never exceed.
    for (std::uint8_t i = first; i <= last && i < SpeedCount; ++i)
        text += (text.empty() ? "" : ", ") + std::to_string(LineSpeeds[i]);
    return text;
}

std::uint32_t ScanTimeoutMs(TLineKind kind, std::uint32_t baud, std::uint32_t udpTimeoutMs) {
    if (kind == TLineKind::LanConverter) return LanTimeoutMs(udpTimeoutMs);
    if (!IsLineSpeed(baud)) return ChannelTimeoutMs(SpeedIndexFromBaud(baud));
    const std::uint64_t us = TransactionLineUs(kind, baud) + ScanTurnaroundUs + ScanMarginUs;
    // Rounds up: Tarnet-2 at 9600 Bd needs 25209 + 52000 = 77209 us, giving 78 ms.
    const std::uint64_t ms = (us + 999) / 1000;
    return static_cast<std::uint32_t>(ms < 1 ? 1 : ms);
}

}  // namespace rqproto
