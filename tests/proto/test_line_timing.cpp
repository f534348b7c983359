// The line timing at each of the module's speeds: the numbering of the
// speeds, character time, t1.5, t3.5, the channel time-out and the time-out
// of a scan request; the LAN converter's own time-out and its floor.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>

#include "LineTiming.h"

namespace {

using namespace rqproto;

TEST(LineTiming, EverySpeed) {
    // 11-bit characters, times rounded up to whole us. The scan's time-outs:
    // request and answer on the line (Tarnet-2 22 characters, Modbus RTU 28
    // characters and two t3.5) plus 2 ms turnaround and 50 ms margin, in
    // whole ms rounded up.
    struct Row {
        std::uint32_t baud;
        std::uint32_t charUs, t15Us, t35Us;
        std::uint32_t channelMs, scanTarnetMs, scanModbusMs;
    };
    const Row rows[] = {
        {600, 18334, 27500, 64167, 1000, 456, 694},  //
        {1200, 9167, 13750, 32084, 1000, 254, 373},  //
        {2400, 4584, 6875, 16042, 500, 153, 213},    //
        {4800, 2292, 3438, 8021, 500, 103, 133},     //
        {9600, 1146, 1719, 4011, 500, 78, 93},       //
        {19200, 573, 860, 2006, 500, 65, 73},        //
        {38400, 287, 750, 1750, 500, 59, 64},        // t1.5 and t3.5 fixed above 19200 Bd
        {57600, 191, 750, 1750, 500, 57, 61},        //
        {115200, 96, 750, 1750, 500, 55, 59},        //
    };
    ASSERT_EQ(std::size(rows), SpeedCount);
    for (std::uint8_t index = 0; index < SpeedCount; ++index) {
        const Row& r = rows[index];
        SCOPED_TRACE(r.baud);
        EXPECT_EQ(BaudFromSpeedIndex(index), r.baud);
        EXPECT_EQ(SpeedIndexFromBaud(r.baud), index);
        EXPECT_EQ(CharTimeUs(r.baud), r.charUs);
        EXPECT_EQ(T15Us(r.baud), r.t15Us);
        EXPECT_EQ(T35Us(r.baud), r.t35Us);
        EXPECT_EQ(ChannelTimeoutMs(index), r.channelMs);
        EXPECT_EQ(ScanTimeoutMs(TLineKind::Tarnet2, r.baud, 0), r.scanTarnetMs);
        EXPECT_EQ(ScanTimeoutMs(TLineKind::ModbusRtu, r.baud, 0), r.scanModbusMs);
    }
    EXPECT_EQ(FrameTimeUs(14, 9600), 16042u);
    EXPECT_EQ(CharTimeNs(9600), 1145833u);
}

TEST(LineTiming, OutsideTheTableStandsFor9600Bd) {
    for (std::uint8_t index : {9, 100, 255}) {
        EXPECT_EQ(BaudFromSpeedIndex(index), 9600u) << int(index);
        EXPECT_EQ(ChannelTimeoutMs(index), 500u) << int(index);
    }
    for (std::uint32_t baud : {0u, 300u, 601u, 9601u, 14400u, 230400u}) {
        EXPECT_EQ(SpeedIndexFromBaud(baud), 4) << baud;
        EXPECT_FALSE(IsLineSpeed(baud)) << baud;
        // No line time for a speed the module does not know: the channel's own.
        EXPECT_EQ(ScanTimeoutMs(TLineKind::Tarnet2, baud, 0), 500u) << baud;
        EXPECT_EQ(ScanTimeoutMs(TLineKind::ModbusRtu, baud, 0), 500u) << baud;
    }
}

// The speed as rq604ctl's and rq604-sim's --speed take it.
TEST(LineTiming, SpeedTypedInBd) {
    const std::pair<const char*, int> cases[] = {
        {"600", 0}, {"115200", 8}, {"9600 Bd", 4}, {"9600bd", 4},      {"9600BD", 4},  {" 19200\tBd ", 5},
        {"0", -1},  {"8", -1},     {"9601", -1},   {"09600", -1},      {"+9600", -1},  {"9600 Baud", -1},
        {"Bd", -1}, {"", -1},      {"96 00", -1},  {"9600 Bd Bd", -1}, {"230400", -1},
    };
    for (const auto& [text, index] : cases) {
        const auto got = SpeedIndexFromText(text);
        if (index < 0)
            EXPECT_FALSE(got) << '"' << text << '"';
        else
            EXPECT_EQ(got, std::optional<std::uint8_t>(static_cast<std::uint8_t>(index))) << '"' << text << '"';
    }
}

TEST(LineTiming, LanConverterTimeOutHasAFloorOf1000ms) {
    // Whatever the speed, a scan request over the LAN converter waits its own
    // time-out as the connection takes it.
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {{0, 1000},    {1, 1000},    {500, 1000},  {999, 1000},
                                                            {1000, 1000}, {1001, 1001}, {2500, 2500}, {65535, 65535}};
    for (auto [udp, ms] : rows) {
        EXPECT_EQ(LanTimeoutMs(udp), ms) << udp;
        for (std::uint32_t baud : {600u, 9600u, 115200u, 14400u})
            EXPECT_EQ(ScanTimeoutMs(TLineKind::LanConverter, baud, udp), ms) << udp << " " << baud;
    }
}

// At every speed a scan request waits at least as long as a request and its
// answer take on the line with the module's turnaround and the margin, and
// never longer than a channel's own time-out at that speed. The line time is
// worked out here without the library's rounding.
TEST(LineTiming, ScanTimeOutBetweenTheLineTimeAndTheChannelTimeOut) {
    for (std::uint8_t index = 0; index < SpeedCount; ++index)
        for (TLineKind kind : {TLineKind::Tarnet2, TLineKind::ModbusRtu}) {
            const std::uint32_t baud = LineSpeeds[index];
            const double charUs = 11e6 / baud;
            const double t35Us = baud > 19200 ? 1750 : 3.5 * charUs;
            const double lineUs = kind == TLineKind::ModbusRtu ? 28 * charUs + 2 * t35Us : 22 * charUs;
            const std::uint32_t ms = ScanTimeoutMs(kind, baud, 0);
            EXPECT_GE(ms * 1000.0, lineUs + ScanTurnaroundUs + ScanMarginUs) << baud;
            // Less than one ms more: whole ms, after rounding up to whole us
            // the frames and the two silences.
            EXPECT_LT(ms * 1000.0, lineUs + ScanTurnaroundUs + ScanMarginUs + 1000 + 3) << baud;
            EXPECT_LE(ms, ChannelTimeoutMs(index)) << baud;
        }
}

}  // namespace
