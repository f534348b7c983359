// The LAN converter's connection as the driver's Init gets it, read the same
// way on every system from the configuration words as PackDriverConfig
// (DriverAbi.h) fills them: the IP address text, the UDP port, the time-out
// in ms (0: the driver's own) and the IP version (0 or 4).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "DriverAbi.h"

namespace rqdrv {

struct TLanConfig {
    std::string Ip;
    std::array<std::uint8_t, 4> Address{};  // Ip's bytes in network order (IpAddress.h)
    std::uint16_t Port = 0;
    std::uint32_t TimeoutMs = 0;  // the driver's own when the words gave 0
    // "address:port", as the failure texts name the converter.
    std::string Peer() const { return Ip + ":" + std::to_string(Port); }
};

// Reads and checks the words into Out; the address text is read by
// ParseIpv4Address (IpAddress.h), the one check rq604ctl makes of --ip too.
// Returns errOk, errIpAddress with its text noted, or errParam.
std::int32_t ReadLanConfig(const TDriverConfig* Config, TLanConfig& Out);

// The LAN failures that name the converter ("address:port"): no fitting
// answer within the time-out, and a port where nothing listens. Each notes
// its text and returns its code.
std::int32_t LanTimedOut(const std::string& Peer);
std::int32_t LanRefused(const std::string& Peer);

}  // namespace rqdrv
