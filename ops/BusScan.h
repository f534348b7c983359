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

// The time-out of one request of a scan, in ms, for an interface type, a line
// speed in Bd and the LAN converter's own time-out (UDP time-out in ms):
// rqproto::ScanTimeoutMs for the interface's line, that is Modbus RTU on the
// Modbus COM port, the LAN converter's own time-out on the LAN converter and
// Tarnet-2 frames at the speed on every other interface.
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
