// The serial line's transport over the shared serial port (SerialPort.h),
// the same on every system; posix/Serial.cpp and win32/Serial.cpp open the
// port and say why it cannot be opened.
#pragma once

#include <cstdint>
#include <memory>

#include "SerialPort.h"
#include "Transport.h"

namespace rqdrv {

// The line of a channel's parity word: 0 none with two stop bits, 1 even, 2
// odd (one stop bit).
rqio::TLineSettings SerialLine(std::uint32_t baud, std::uint32_t parity);

// A transport on an open port, set to 9600 Bd, no parity, two stop bits.
std::unique_ptr<TTransport> NewSerialTransport(rqio::TSerialPort&& port);

}  // namespace rqdrv
