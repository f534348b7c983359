// The address the simulator's UDP socket binds to, the same on every system:
// an IPv4 loopback address (127.x.x.x) and a port; anything else is refused,
// so the simulator never serves a network. IPv6, ::1 too, is refused: the LAN
// converter's driver speaks IPv4 only.
#pragma once

#include <cstdint>
#include <string>

struct sockaddr_storage;

namespace rqsim {

// What a socket serves, for the refusals of its address: the LAN converter
// (UDP, --udp) or the bench meter (TCP, --meter tcp:HOST:PORT).
enum class TServed { LanConverter, Meter };

// Fills ss with host:port and returns its length; throws std::runtime_error
// for a host that is no loopback address, naming the option and protocol.
int LoopbackAddress(const std::string& host, std::uint16_t port, sockaddr_storage& ss,
                    TServed served = TServed::LanConverter);

// The port of an address LoopbackAddress made (or getsockname filled in).
std::uint16_t PortOf(const sockaddr_storage& ss);

}  // namespace rqsim
