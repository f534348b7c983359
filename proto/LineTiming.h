// Line timing of the module's lines, in one place: the nine speeds the module
// knows and their numbering, character and frame times, the Modbus RTU
// silences t1.5 and t3.5, the time-out a channel gets at each speed, the LAN
// converter's own time-out and the short time-out of a bus scan. The
// connection, the scan, the drivers, the simulator and the benchmarks all take
// their figures from here. Plain C++, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "RqProto.h"

namespace rqproto {

// ---- Speeds --------------------------------------------------------------------
// The module's speeds in Bd by speed index 0..8. The index is both the entry
// of the connection dialog's speed list and the speed code the module keeps
// in its configuration memory.
constexpr std::array<std::uint32_t, 9> LineSpeeds{600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
constexpr std::uint8_t SpeedCount = static_cast<std::uint8_t>(LineSpeeds.size());
// What an index outside the table or a speed not in it stands for: 9600 Bd.
constexpr std::uint8_t DefaultSpeedIndex = 4;
constexpr std::uint32_t DefaultBaud = LineSpeeds[DefaultSpeedIndex];

// Speed in Bd of an index; an index outside 0..8 gives 9600 Bd.
constexpr std::uint32_t BaudFromSpeedIndex(std::uint8_t index) {
    return index < SpeedCount ? LineSpeeds[index] : DefaultBaud;
}
// Index of a speed in Bd; a speed not in the table gives index 4 (9600 Bd).
constexpr std::uint8_t SpeedIndexFromBaud(std::uint32_t baud) {
    for (std::uint8_t i = 0; i < SpeedCount; ++i)
        if (LineSpeeds[i] == baud) return i;
    return DefaultSpeedIndex;
}
constexpr bool IsLineSpeed(std::uint32_t baud) { return BaudFromSpeedIndex(SpeedIndexFromBaud(baud)) == baud; }
// Index of a speed as the user types it: the speed in Bd as plain digits
// ("9600"), optionally followed by "Bd" in any case ("9600 Bd"), blanks and
// tabs around either. Nothing for a text that is none of the nine speeds.
std::optional<std::uint8_t> SpeedIndexFromText(std::string_view text);
// The speeds of the indexes first..last as a message lists them: "600, 1200, ...".
std::string SpeedListText(std::uint8_t first = 0, std::uint8_t last = SpeedCount - 1);

// ---- Character and frame times (Modbus over serial line V1.02) -----------------
// Bits per character: start + 8 data + parity or second stop + stop = 11.
// Tarnet-2 lines use the same character.
constexpr unsigned MbBitsPerChar = 11;
// One character in microseconds (rounded up).
constexpr std::uint32_t CharTimeUs(std::uint32_t baud, unsigned bitsPerChar = MbBitsPerChar) {
    return baud == 0 ? 0 : static_cast<std::uint32_t>((1000000ull * bitsPerChar + baud - 1) / baud);
}
// One character in nanoseconds (rounded down), for pacing a line byte by byte.
constexpr std::uint64_t CharTimeNs(std::uint32_t baud, unsigned bitsPerChar = MbBitsPerChar) {
    return baud == 0 ? 0 : 1000000000ull * bitsPerChar / baud;
}
// t1.5 and t3.5: 1.5 and 3.5 characters; fixed 750 us and 1750 us above 19200 Bd.
constexpr std::uint32_t T15Us(std::uint32_t baud, unsigned bitsPerChar = MbBitsPerChar) {
    return baud > 19200 ? 750
                        : static_cast<std::uint32_t>(baud == 0 ? 0 : (1500000ull * bitsPerChar + baud - 1) / baud);
}
constexpr std::uint32_t T35Us(std::uint32_t baud, unsigned bitsPerChar = MbBitsPerChar) {
    return baud > 19200 ? 1750
                        : static_cast<std::uint32_t>(baud == 0 ? 0 : (3500000ull * bitsPerChar + baud - 1) / baud);
}
// Time on the line for n characters, in microseconds (rounded up).
constexpr std::uint64_t FrameTimeUs(std::size_t n, std::uint32_t baud, unsigned bitsPerChar = MbBitsPerChar) {
    return baud == 0 ? 0 : (1000000ull * bitsPerChar * n + baud - 1) / baud;
}

// ---- Channel time-outs ---------------------------------------------------------
// Time-out of a channel in ms for a speed index: 1000 ms at 600 and 1200 Bd
// (index 0 and 1), 500 ms at every other speed and for an index outside the table.
constexpr std::uint32_t ChannelTimeoutMs(std::uint8_t speedIndex) { return speedIndex <= 1 ? 1000 : 500; }
// A driver's channel waits this long until it is configured: the longest of them.
constexpr std::uint32_t UnconfiguredTimeoutMs = ChannelTimeoutMs(0);

// The LAN converter's own time-out (UDP time-out) in ms: its driver takes
// 1000 ms when it is given none, and opening a connection raises anything
// below 1000 ms to 1000 ms.
constexpr std::uint32_t LanMinTimeoutMs = 1000;
constexpr std::uint32_t LanTimeoutMs(std::uint32_t udpTimeoutMs) {
    return udpTimeoutMs < LanMinTimeoutMs ? LanMinTimeoutMs : udpTimeoutMs;
}

// ---- Bus scan ------------------------------------------------------------------
// How a module is reached, as far as the timing of a request goes.
enum class TLineKind : std::uint8_t {
    Tarnet2,       // a serial line or a card: Tarnet-2 frames at the line's speed
    ModbusRtu,     // a serial line with Modbus RTU frames (function 69)
    LanConverter,  // the LAN converter: its own time-out, whatever the line's speed
};

// Time on the line of one request and its answer, in microseconds:
// Tarnet-2 11 + 11 characters; Modbus RTU 14 + 14 characters and `silences`
// t3.5 silences (the master's before its request, the slave's before its
// answer). 0 for the LAN converter, whose line is not seen.
constexpr std::uint64_t TransactionLineUs(TLineKind kind, std::uint32_t baud, unsigned silences = 2) {
    switch (kind) {
        case TLineKind::Tarnet2: return FrameTimeUs(TarnetRequestSize + TarnetAnswerSize, baud);
        case TLineKind::ModbusRtu:
            return FrameTimeUs(2 * MbTarnetFrameSize, baud) + std::uint64_t{silences} * T35Us(baud);
        case TLineKind::LanConverter: return 0;
    }
    return 0;
}

// What the time-out of a scan request allows beyond the line's own time, in
// microseconds: the module's turnaround (from the last character of the
// request to the first of the answer, beyond the t3.5 silence a Modbus RTU
// slave keeps) and a margin for the host (scheduling, the serial port handing
// bytes on). docs/benchmarks.md gives the measurement behind them.
constexpr std::uint32_t ScanTurnaroundUs = 2000;
constexpr std::uint32_t ScanMarginUs = 50000;

// The time-out of one request of a bus scan, in ms, for a line kind, a speed
// in Bd and the LAN converter's own time-out (UDP time-out in ms):
// - a serial line or a card: TransactionLineUs with both silences, plus
//   ScanTurnaroundUs and ScanMarginUs, rounded up to whole ms, at least 1 ms
//   (the drivers count time-outs in whole ms and refuse 0);
// - the LAN converter: LanTimeoutMs of its own time-out, because its driver
//   never waits less (the longer of the configured and its own time-out applies);
// - a speed that is none of the nine: the channel's time-out (ChannelTimeoutMs).
std::uint32_t ScanTimeoutMs(TLineKind kind, std::uint32_t baud, std::uint32_t udpTimeoutMs);

}  // namespace rqproto
