// The socket headers of POSIX systems, for the simulator's shared address
// code (LoopbackAddress.cpp).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
