#include "LineTiming.h"

namespace rqproto {

std::uint32_t ScanTimeoutMs(TLineKind kind, std::uint32_t baud, std::uint32_t udpTimeoutMs) {
    if (kind == TLineKind::LanConverter) return LanTimeoutMs(udpTimeoutMs);
    if (!IsLineSpeed(baud)) return ChannelTimeoutMs(SpeedIndexFromBaud(baud));
    const std::uint64_t us = TransactionLineUs(kind, baud) + ScanTurnaroundUs + ScanMarginUs;
    const std::uint64_t ms = (us + 999) / 1000;
    return static_cast<std::uint32_t>(ms < 1 ? 1 : ms);
}

}  // namespace rqproto
