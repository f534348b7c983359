/*
 * The constructor binds two UDP sockets to loopback, then connects each to the other's address, so
 * that a byte sent from the first makes the second readable. Made turns true only after the last
 * connect. A failed step returns early, and the destructor closes what the slots hold.
 */
#include "LoopbackPair.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
using TSocket = SOCKET;
using TLength = int;
void CloseSocket(TSocket s) { ::closesocket(s); }
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
using TSocket = int;
using TLength = socklen_t;
void CloseSocket(TSocket s) { ::close(s); }
#endif

#include "Sockets.h"

namespace rqtest {

TLoopbackPair::TLoopbackPair() {
    if (rqio::StartSockets() != 0) return;
    sockaddr_in address[2]{};
    for (int i = 0; i < 2; ++i) {
        const TSocket s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        Sockets[i] = static_cast<rqio::TNativeHandle>(s);
        address[i].sin_family = AF_INET;
        address[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        TLength length = sizeof address[i];
        // The zeroed port lets the system pick a free one, and getsockname writes it back into the
        // address. The connect loop needs both ports, so it can start only after this one ends.
        if (::bind(s, reinterpret_cast<sockaddr*>(&address[i]), sizeof address[i]) != 0 ||
            ::getsockname(s, reinterpret_cast<sockaddr*>(&address[i]), &length) != 0)
            return;
    }
    for (int i = 0; i < 2; ++i)
        if (::connect(static_cast<TSocket>(Sockets[i]), reinterpret_cast<sockaddr*>(&address[1 - i]),
                      sizeof address[1 - i]) != 0)
            return;
    Made = true;
}

TLoopbackPair::~TLoopbackPair() {
    for (const auto s : Sockets)
        if (s != -1) CloseSocket(static_cast<TSocket>(s));
}

bool TLoopbackPair::Send() {
    const char byte = 'x';
    return ::send(static_cast<TSocket>(Sockets[0]), &byte, 1, 0) == 1;
}

}  // namespace rqtest
