// The time-out of a scan request by interface: each interface type takes the
// timing of its line (rqproto::ScanTimeoutMs, tested with the line timing).
#include <gtest/gtest.h>

#include <utility>

#include "BusScan.h"
#include "LineTiming.h"

namespace {

using rqproto::TLineKind;

TEST(ScanTimeout, EachInterfaceTakesItsLine) {
    // The cards drive a Tarnet-2 line at the speed set; only the Modbus COM
    // port has Modbus RTU frames; the LAN converter waits its own time-out.
    const std::pair<std::uint8_t, TLineKind> rows[] = {
        {itComTarnet, TLineKind::Tarnet2},  {itIsaKx380, TLineKind::Tarnet2},       {itPciKx3380, TLineKind::Tarnet2},
        {itUsbVx3380, TLineKind::Tarnet2},  {itLanRq3380, TLineKind::LanConverter}, {itComModbus, TLineKind::ModbusRtu},
        {itPciKx3384E, TLineKind::Tarnet2},
    };
    // Speeds and UDP time-outs at which the three lines' time-outs all differ.
    for (auto [type, kind] : rows)
        for (std::uint32_t baud : {600u, 9600u, 115200u})
            for (std::uint32_t udp : {0u, 2500u})
                EXPECT_EQ(ScanTimeoutMs(type, baud, udp), rqproto::ScanTimeoutMs(kind, baud, udp))
                    << int(type) << " " << baud << " " << udp;
}

}  // namespace
