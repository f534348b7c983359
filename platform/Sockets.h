// The start of the system's sockets: Winsock 2.2, started once for the
// process and never cleaned up (the process ends with it); nothing to do on
// POSIX systems. One file per system.
#pragma once

namespace rqio {

// 0 when sockets can be used, else the system's error (SystemErrorText). The
// first call starts them; every call after it gives the first one's result.
int StartSockets();

// The error of the last failed socket call of this thread (errno,
// WSAGetLastError).
int LastSocketError();

}  // namespace rqio
