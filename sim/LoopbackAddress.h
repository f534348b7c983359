// The address the simulator's UDP socket binds to, the same on every system:
// an IPv4 or IPv6 loopback address and a port; anything else is refused, so
// the simulator never serves a network. Included by each system's
// Transports.cpp after its socket headers (sockaddr_storage, inet_pton).
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace rqsim {

// Fills ss with host:port and returns its length.
inline int LoopbackAddress(const std::string& host, std::uint16_t port, sockaddr_storage& ss) {
    ss = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127)
            throw std::runtime_error("UDP: only loopback addresses are served, not " + host);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return static_cast<int>(sizeof *v4);
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
            throw std::runtime_error("UDP: only loopback addresses are served, not " + host);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        return static_cast<int>(sizeof *v6);
    }
    throw std::runtime_error("UDP: not an IP address: " + host);
}

// The port of an address LoopbackAddress made (or getsockname filled in).
inline std::uint16_t PortOf(const sockaddr_storage& ss) {
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace rqsim
