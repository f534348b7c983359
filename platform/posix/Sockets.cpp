// Sockets on POSIX systems need no start.
#include <cerrno>

#include "Sockets.h"

namespace rqio {

int StartSockets() { return 0; }

int LastSocketError() { return errno; }

}  // namespace rqio
