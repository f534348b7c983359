// The socket headers of Windows (Winsock 2), for the simulator's shared
// address code (LoopbackAddress.cpp).
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
