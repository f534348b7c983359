// Which reference meter a check reads, as the command line and the dialog
// name it, and the one way to make that meter:
//
//   typed                              the technician types each reading
//   scpi-tcp:HOST[:PORT]               a raw SCPI socket (port 5025 unless told;
//                                      an IPv6 address in brackets: [::1]:5025)
//   scpi-serial:DEVICE[:BAUD[:PARITY]] a serial port: a device path, a kernel
//                                      name (ttyUSB0) or COM<n>; 9600 Bd unless
//                                      told, parity N (none), E (even) or O
//                                      (odd), 8 data bits, 1 stop bit
//
// Plain C++.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ReferenceMeter.h"

enum class TMeterParity { None, Even, Odd };

constexpr std::uint16_t DefaultScpiPort = 5025;
constexpr std::uint32_t DefaultMeterBaud = 9600;
// How long an instrument may take to answer one query with its whole line,
// however the bytes come (a reading at a long integration time included),
// and to accept a connection.
constexpr int DefaultMeterTimeoutMs = 3000;

struct TMeterEndpoint {
    TMeterKind Kind = mkTyped;
    // scpi-tcp
    std::string Host;
    std::uint16_t Port = DefaultScpiPort;
    // scpi-serial: Device as given; ComNumber n when it is COM<n> (the port
    // COM n reaches, as for the modules' COM ports), else 0.
    std::string Device;
    unsigned ComNumber = 0;
    std::uint32_t Baud = DefaultMeterBaud;
    TMeterParity Parity = TMeterParity::None;
};

// Reads a meter argument. False with Error (which quotes Text and says what
// is expected) for anything else; Target is then unchanged.
bool ParseMeterEndpoint(const std::string& Text, TMeterEndpoint& Target, std::string& Error);

// The speeds a serial meter may be given, "1200, 2400, ... 115200".
std::string MeterBaudListText();

// Where the meter is, as its messages name it: "typed", "127.0.0.1:5025",
// "[::1]:5025", "/dev/ttyUSB0 9600 8N1", "COM3 19200 8E1".
std::string MeterEndpointText(const TMeterEndpoint& Target);

// The meter a target names, not yet opened: Prepare opens it. A typed meter
// takes the technician's description of it and Ask (TTypedMeter); an
// instrument waits up to TimeoutMs for each answer.
std::unique_ptr<TReferenceMeter> MakeReferenceMeter(const TMeterEndpoint& Target, const std::string& TypedDescription,
                                                    TTypedMeter::TAsk Ask, int TimeoutMs = DefaultMeterTimeoutMs);
