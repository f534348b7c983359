// The byte stream to a bench meter: a TCP connection or a serial port. One
// file per system (posix/MeterPort.cpp, win32/MeterPort.cpp) holds the socket
// calls and the serial device's name; the serial port itself is the shared
// one (SerialPort.h, SerialMeterPort.cpp). What is said over the stream is
// ScpiMeter.cpp's.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "MeterEndpoint.h"

namespace rqmeter {

using TClock = std::chrono::steady_clock;

enum class TReadResult { Data, Timeout, Closed, Failed };

class TMeterPort {
public:
    virtual ~TMeterPort() = default;
    // Sends all of Bytes before Deadline. Empty on success, else the reason.
    virtual std::string Write(std::string_view Bytes, TClock::time_point Deadline) = 0;
    // Waits for bytes until Deadline and appends what arrived to Into.
    // Failed leaves the reason in Reason.
    virtual TReadResult Read(std::string& Into, TClock::time_point Deadline, std::string& Reason) = 0;
};

// The reasons of a TCP connection that was not made: refused or failed, and
// not made before the deadline.
// In the run's language (core/Language.h): Czech in the windows, English in
// an English run of the command line; so is a system error (SystemReason).
const char* NotConnectedText();
const char* NotConnectedInTimeText();
std::string SystemReason(int error);

// A TCP connection to Host:Port made before Deadline; nothing, with Reason,
// when it cannot be made.
std::unique_ptr<TMeterPort> OpenTcpPort(const std::string& Host, std::uint16_t Port, TClock::time_point Deadline,
                                        std::string& Reason);
// The serial port of an scpi-serial target, set to its speed and parity, 8
// data bits, 1 stop bit, no handshake; nothing, with Reason, when it cannot
// be opened or set.
std::unique_ptr<TMeterPort> OpenSerialPort(const TMeterEndpoint& Target, std::string& Reason);
// The device of an scpi-serial target: COM<n> as the modules' COM ports are
// found, else the device as given (one file per system).
std::filesystem::path MeterDevicePath(const TMeterEndpoint& Target);

}  // namespace rqmeter
