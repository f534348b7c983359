// The watch of modules' status registers, round by round as WatchPacing
// paces it, each module with its counters and the bits that changed since
// its last answer (ops/BusWatch): the status sampler of rq604ctl status
// --watch (modules at one speed on an open channel) and the bus window's
// watch (modules at several speeds over the bus channel).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "BusChannel.h"
#include "BusWatch.h"
#include "WatchPacing.h"

namespace rqtasks {

// One read of a module: its position among the modules watched, its speed,
// its state after the read and the round it belongs to.
struct TWatchRead {
    std::size_t Index = 0;
    std::uint32_t Baud = 0;
    const TWatchModule* Module = nullptr;
    std::uint64_t Round = 0;
};

struct TWatchEvents {
    std::function<void(const TWatchRead&)> OnRead;      // after each read
    std::function<void(std::uint64_t Rounds)> OnRound;  // after each whole round
};

struct TWatchSummary {
    std::uint64_t Rounds = 0;  // whole rounds
    // 0, or the code with which the channel could not be set to a speed
    // (FailedBaud), its text in Error; the watch ended there.
    int Code = 0;
    std::string Error;
    std::uint32_t FailedBaud = 0;
    // Every module's state at the end, in the order watched.
    std::vector<TWatchModule> Modules;
};

// The verdict of a watch on one module: it fails when it was never read or
// when any of its reads did not bring its register (no answer, only a
// garbled or another module's answer, a refusal, a failure of the link),
// also when later reads were answered again. rq604ctl's summary and exit
// code and the bus window's rows take it from here.
bool WatchFailed(const TWatchModule& Module);
// The reads that did not bring the register.
std::uint64_t FailedReads(const TWatchModule& Module);

// The status sampler: Addresses read in turn over Channel (at one speed,
// open), round after round.
TWatchSummary SampleStatus(const TChannel& Channel, std::uint32_t Baud, const std::vector<std::uint8_t>& Addresses,
                           const TWatchPlan& Plan, const TWatchEvents& Events, const TCancelFlag* Cancel);

// The bus watch: the modules at their speeds over the bus channel (each
// request once), a round reading every module, the speeds in the order
// they first come in Modules.
TWatchSummary WatchBus(TBusChannel& Channel, const std::vector<TBusAddress>& Modules, const TWatchPlan& Plan,
                       const TWatchEvents& Events, const TCancelFlag* Cancel);

}  // namespace rqtasks
