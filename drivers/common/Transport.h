// The transports of the driver libraries. A transport moves bytes; the framing
// (Tarnet-2 or Modbus RTU, RequestExchange.h) builds and recognises frames. Each
// transport is one class whose virtual functions are its table of operations.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "DriverAbi.h"

namespace rqdrv {

using TClock = std::chrono::steady_clock;

class TTransport {
public:
    virtual ~TTransport() = default;

    // True when one received message is exactly one frame (UDP datagram,
    // SOCK_SEQPACKET message); false for a byte stream (serial line).
    virtual bool MessageOriented() const = 0;

    // Line speed and parity (0 none with two stop bits, 1 even, 2 odd); only
    // the serial line uses them.
    virtual std::int32_t Configure(std::uint32_t /*baud*/, std::uint32_t /*parity*/) { return 0; }

    // Drops stale input: late answers of an earlier request (and, on UDP, the
    // refusal of an earlier datagram). discarded tells whether anything was
    // there. The silence a serial line keeps before a request is the
    // framing's (RequestExchange.cpp), built on this and Read.
    virtual std::int32_t DiscardInput(bool& discarded) = 0;

    // Sends one frame; bounded by deadline.
    virtual std::int32_t Write(std::span<const std::uint8_t> frame, TClock::time_point deadline) = 0;

    // Waits until deadline for input; on 0 got holds the number of bytes (one
    // whole message for a message-oriented transport, > 0). errTimeout when
    // the deadline passes.
    virtual std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, TClock::time_point deadline) = 0;
};

// The LAN converter: IP text (word 0, pointer to a zero-terminated IPv4
// address), UDP port (word 1), time-out in ms (word 2, 0 = default), IP
// version (word 3, 4 or 0). On 0 timeoutMs holds the time-out of word 2.
std::int32_t OpenUdp(const TDriverConfig* config, std::unique_ptr<TTransport>& out, std::uint32_t& timeoutMs);

// COM port n: the first of the COM<n> link in the layout's folder (the
// executable's when portable), the COM<n> link in the user's configuration
// folder and /dev/ttyS<n-1> that exists (ResolveComPort, UserFiles.h), opened
// for this channel alone (TIOCEXCL). 9600 Bd, 8 data bits, no parity, two stop
// bits until Configure. A failure's text says why the device cannot be opened.
// On Windows COM port n is the system's \\.\COMn, opened unshared.
std::int32_t OpenSerial(std::uint32_t comPort, std::unique_ptr<TTransport>& out);
// The same for an explicit device path (used by OpenSerial).
std::int32_t OpenSerialPath(const std::filesystem::path& path, const std::string& portName,
                            std::unique_ptr<TTransport>& out);

// An emulated card by its name (CardSocketName, InterfaceTypes.h): the
// SOCK_SEQPACKET socket <name>.sock, looked for as UserFiles.h says. cardName
// is what the "card not found" text names. On Windows the message-mode named
// pipe \\.\pipe\rq604-<name>.
std::int32_t OpenCard(const std::string& socketName, const std::string& cardName, std::unique_ptr<TTransport>& out);

}  // namespace rqdrv
