// Winsock 2.2, started once for the process and never cleaned up: a driver
// library cannot know when the last user of its sockets is gone, and the
// process's end cleans up.
#include <winsock2.h>

#include <mutex>

#include "Sockets.h"

namespace rqio {

int StartSockets() {
    static std::once_flag once;
    static int result = 0;
    std::call_once(once, [] {
        WSADATA data{};
        result = ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    return result;
}

int LastSocketError() { return ::WSAGetLastError(); }

}  // namespace rqio
