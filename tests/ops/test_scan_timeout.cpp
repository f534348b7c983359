// The time-out of a scan request: the line's own time for a request and its
// answer at the speed, the module's turnaround and the margin, in whole ms;
// the LAN converter's own time-out; never below what a driver honours.
#include <gtest/gtest.h>

#include "BusScan.h"

namespace {

// Whole ms of the line time in us with the turnaround and the margin added.
std::uint32_t WithAllowance(std::uint32_t wireUs) { return (wireUs + ScanTurnaroundUs + ScanMarginUs + 999) / 1000; }

TEST(ScanTimeout, LineTimeByProtocolAndSpeed) {
    // Line time of one transaction with 11-bit characters, each figure rounded
    // up to whole us: Tarnet-2 11 + 11 characters; Modbus RTU 14 + 14
    // characters and two t3.5 (3.5 characters up to 19200 Bd, 1750 us above).
    struct Row {
        std::uint8_t type;
        std::uint32_t baud;
        std::uint32_t wireUs;
    };
    const Row rows[] = {
        {itComTarnet, 600, 403334},              // 242 bits
        {itComTarnet, 9600, 25209},              //
        {itComTarnet, 19200, 12605},             //
        {itComTarnet, 115200, 2101},             //
        {itComModbus, 600, 513334 + 2 * 64167},  // 308 bits, t3.5 = 38.5 bits
        {itComModbus, 9600, 32084 + 2 * 4011},   //
        {itComModbus, 19200, 16042 + 2 * 2006},  //
        {itComModbus, 38400, 8021 + 2 * 1750},   // t3.5 fixed above 19200 Bd
        {itComModbus, 115200, 2674 + 2 * 1750},  //
        // The cards drive a Tarnet-2 line at the speed set.
        {itIsaKx380, 9600, 25209},
        {itPciKx3380, 57600, 4202},
        {itUsbVx3380, 115200, 2101},
        {itPciKx3384E, 2400, 100834},
    };
    for (const Row& r : rows)
        EXPECT_EQ(ScanTimeoutMs(r.type, r.baud, 1000), WithAllowance(r.wireUs)) << int(r.type) << " " << r.baud;
}

TEST(ScanTimeout, LanConverterWaitsItsOwnTimeOut) {
    // Its driver waits the longer of the configured and its own time-out, and
    // the connection raises the user's below 1000 ms to 1000 ms.
    const std::pair<std::uint32_t, std::uint32_t> rows[] = {{0, 1000}, {500, 1000}, {1000, 1000}, {2500, 2500}};
    for (auto [udp, ms] : rows)
        for (std::uint32_t baud : {600u, 9600u, 115200u}) EXPECT_EQ(ScanTimeoutMs(itLanRq3380, baud, udp), ms) << udp;
}

TEST(ScanTimeout, SpeedWithoutALineTimeKeepsTheLongTimeOut) {
    for (std::uint32_t baud : {0u, 14400u, 230400u}) {
        EXPECT_EQ(ScanTimeoutMs(itComModbus, baud, 0), 500u) << baud;
        EXPECT_EQ(ScanTimeoutMs(itComTarnet, baud, 0), 500u) << baud;
    }
}

// At every speed and on every interface a scan request waits at least as long
// as a request and its answer take on the line with the module's turnaround,
// and never longer than the connection's own time-out at that speed.
TEST(ScanTimeout, BetweenTheLineTimeAndTheLongTimeOut) {
    const std::uint32_t bauds[] = {600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (std::uint8_t type : {itComTarnet, itIsaKx380, itPciKx3380, itUsbVx3380, itComModbus, itPciKx3384E})
        for (std::uint32_t baud : bauds) {
            const double charUs = 11e6 / baud;
            const double t35Us = baud > 19200 ? 1750 : 3.5 * charUs;
            const double lineUs = type == itComModbus ? 28 * charUs + 2 * t35Us : 22 * charUs;
            const std::uint32_t ms = ScanTimeoutMs(type, baud, 0);
            EXPECT_GE(ms * 1000.0, lineUs + ScanTurnaroundUs + ScanMarginUs) << int(type) << " " << baud;
            EXPECT_LE(ms, TimeoutFromSpeedIndex(SpeedIndexFromBaud(baud))) << int(type) << " " << baud;
        }
}

}  // namespace
