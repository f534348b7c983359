// Two UDP sockets on 127.0.0.1 connected to each other, for waits on a socket
// that does or does not get data.
#pragma once

#include "Deadline.h"

namespace rqtest {

class TLoopbackPair {
public:
    TLoopbackPair();
    ~TLoopbackPair();
    TLoopbackPair(const TLoopbackPair&) = delete;
    TLoopbackPair& operator=(const TLoopbackPair&) = delete;

    bool Ok() const { return Made; }
    // The receiving socket.
    rqio::TNativeHandle Receiver() const { return Sockets[1]; }
    // A datagram of one byte from the sender to the receiver.
    bool Send();

private:
    rqio::TNativeHandle Sockets[2] = {-1, -1};
    bool Made = false;
};

}  // namespace rqtest
