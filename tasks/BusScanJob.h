// The scan of a bus: every address asked at every speed asked (ops
// ScanSpeed, one channel per speed with the short time-out), optionally
// with the status register of each module that answered; what is left of
// the longest it can take at each address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "BusChannel.h"
#include "BusScan.h"
#include "OutputValue.h"
#include "Task.h"

namespace rqtasks {

struct TScanPlan {
    std::vector<std::uint32_t> Speeds;    // in Bd, in the order asked
    std::vector<std::uint8_t> Addresses;  // in the order asked
    bool ReadStatus = false;              // the register of each module that identified itself
};

// The time-out of a scan's first request at each speed on the record's
// interface (ScanTimeoutMs).
std::vector<std::uint32_t> ScanTimeouts(const TData& Record, const std::vector<std::uint32_t>& Speeds);

// The longest the scan can take: every address without a module waiting
// its time-out (ScanLeftMs before the first).
std::uint64_t ScanLongestMs(const TData& Record, const TScanPlan& Plan);

// Before an address: where the scan is and the longest it can still take.
struct TScanAt {
    std::size_t Speed = 0;  // position in the plan's speeds
    std::uint32_t Baud = 0;
    std::uint8_t Address = 0;
    std::size_t DoneHere = 0;  // addresses asked at this speed before
    std::size_t Done = 0;      // addresses asked before, over every speed
    std::size_t Total = 0;     // addresses times speeds
    std::uint64_t LeftMs = 0;  // ScanLeftMs
};

// Something answered: what the scan found, and its status register.
struct TBusFound {
    TScanFound Found;
    int StatusCode = 0;  // of the register's read
    std::optional<TStatusBytes> Status;
};

// A speed done: its time-out, and the failure that stopped it (Code not 0).
struct TScanSpeedEnd {
    std::uint32_t Baud = 0;
    std::uint32_t TimeoutMs = 0;
    int Code = 0;
    std::string Error;
};

struct TScanEvents {
    std::function<void(const TScanAt&)> OnAddress;
    std::function<void(const TBusFound&)> OnFound;
    std::function<void(const TScanSpeedEnd&)> OnSpeed;
};

struct TScanSummary {
    std::vector<TBusFound> Found;
    std::vector<TScanSpeedEnd> Speeds;  // the speeds scanned, whole or cut short
    std::size_t Done = 0;               // addresses asked
    bool Cancelled = false;
    bool Failed() const;  // a speed stopped by a failure
};

// The scan on Record (its interface and port; a channel of its own is
// opened and closed at each speed).
TScanSummary ScanBus(TData& Record, const TConnectionInput& Input, const TScanPlan& Plan, const TScanEvents& Events,
                     const TCancelFlag* Cancel);

// The modules that identified themselves, at the speed they answered at.
std::vector<TBusAddress> IdentifiedModules(const TScanSummary& Summary);

}  // namespace rqtasks
