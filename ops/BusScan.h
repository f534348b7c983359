// Finding the modules on a bus: every address at every speed asked gets the
// identification request. What a scan costs is the time-outs of the
// addresses where nobody answers, so it waits only as long as an answer can
// take on the line (ScanTimeoutMs); every other request of the program keeps
// the connection's long time-out. Plain C++, shared by the command-line tool
// and anything else that looks for modules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Connection.h"
#include "Dekl.h"

// What the time-out of a scan request allows beyond the line's own time, in
// microseconds: the module's turnaround (from the last character of the
// request to the first of the answer, beyond the t3.5 silence a Modbus RTU
// slave keeps) and a margin for the host (scheduling, the serial port handing
// bytes on). docs/benchmarks.md gives the measurement behind them.
constexpr std::uint32_t ScanTurnaroundUs = 2000;
constexpr std::uint32_t ScanMarginUs = 50000;

// The time-out of one request of a scan, in ms, for an interface type, a line
// speed in Bd and the LAN converter's own time-out (UDP time-out in ms):
// - serial line and cards (Tarnet-2): request and answer, 11 + 11 characters
//   of 11 bits at the speed;
// - Modbus RTU: request and answer, 14 + 14 characters, and two t3.5
//   silences: the one the driver keeps before its request (inside the
//   time-out of that request) and the one after which the slave answers;
// - plus ScanTurnaroundUs and ScanMarginUs, rounded up to whole ms, at
//   least 1 ms (the drivers count time-outs in whole ms and refuse 0);
// - the LAN converter: its own time-out as the connection takes it (at
//   least 1000 ms), because its driver never waits less (the longer of the
//   configured and its own time-out applies);
// - a speed that is none of the nine: the connection's long time-out.
std::uint32_t ScanTimeoutMs(std::uint8_t InterfaceType, std::uint32_t Baud, std::uint32_t UdpTimeoutMs);

// A module that answered the identification.
struct TScanFound {
    std::uint8_t Address = 0;
    std::uint32_t Baud = 0;
    // 0 with the 15 characters of the identification in Ident; otherwise the
    // code with which the module refused it, or with which a later part of
    // it failed after the module had answered the first.
    int Code = 0;
    std::string Ident;
};

// Scans Addresses, in the order given, at one speed over one channel: the
// connection of Input (its speed replaced by Baud) opened without
// identification, configured with TimeoutMs, closed at the end. Each address
// gets the identification; an address counts as empty when its first
// request gets no answer, only a garbled one or another module's (result
// codes 1, 2, 3). OnAddress, when set, runs before each address, OnFound for
// each module found, in order. Returns 0 when every address was asked;
// otherwise the failure of the connection or of the link that stopped the
// scan of this speed, its text in Error (modules found before stay reported).
int ScanSpeed(TData& Data, TConnectionInput Input, std::uint32_t Baud, std::uint32_t TimeoutMs,
              const std::vector<std::uint8_t>& Addresses, const std::function<void(std::uint8_t)>& OnAddress,
              const std::function<void(const TScanFound&)>& OnFound, std::string& Error);
