#include "LoopbackAddress.h"

#include <stdexcept>

// The system's socket headers (posix/ or win32/ SocketApi.h): the address
// structures, inet_pton and the byte order are the same on both.
#include "SocketApi.h"

namespace rqsim {

int LoopbackAddress(const std::string& host, std::uint16_t port, sockaddr_storage& ss, TServed served) {
    const std::string what = served == TServed::Meter ? "--meter tcp: TCP" : "--udp: UDP";
    ss = {};
    auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
    if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127)
            throw std::runtime_error(what + ": only loopback addresses are served, not " + host);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        return static_cast<int>(sizeof *v4);
    }
    // The LAN converter's driver speaks IPv4 only, so an IPv6 address (even
    // ::1) would serve nothing a driver reaches; the meter is served on IPv4
    // alike.
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6))
            throw std::runtime_error(what + ": only loopback addresses are served, not " + host);
        throw std::runtime_error(what + ": " + host + " is not served: " +
                                 (served == TServed::Meter ? std::string("the meter is served on IPv4")
                                                           : std::string("the LAN converter's driver speaks IPv4")) +
                                 "; give 127.x.x.x");
    }
    throw std::runtime_error(what + ": not an IP address: " + host);
}

std::uint16_t PortOf(const sockaddr_storage& ss) {
    return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<const sockaddr_in*>(&ss)->sin_port
                                         : reinterpret_cast<const sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace rqsim
