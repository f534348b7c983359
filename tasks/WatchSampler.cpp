/*
 * Runs a status watch in two forms: over one open channel, or over a bus channel set to each speed
 * in turn. Both hand PaceRounds a lambda that does one round and passes the reads to the caller's
 * events. The TBusWatch objects are made before the first round and live through all of them, as
 * they carry the modules' states. WatchBus keeps one for each speed, and Summary puts their states
 * back into the caller's order.
 */
#include "WatchSampler.h"

#include "BusGroups.h"

namespace rqtasks {

namespace {

// One group of modules at one speed and its watch.
struct TWatchGroup {
    std::uint32_t Baud = 0;
    std::vector<std::size_t> Positions;  // in the modules watched
    TBusWatch Watch;
};

TWatchSummary Summary(std::uint64_t rounds, const std::vector<TWatchGroup>& groups, std::size_t count) {
    TWatchSummary summary;
    summary.Rounds = rounds;
    summary.Modules.resize(count);
    for (const TWatchGroup& g : groups)
        for (std::size_t k = 0; k < g.Positions.size(); ++k) summary.Modules[g.Positions[k]] = g.Watch.Modules()[k];
    return summary;
}

}  // namespace

std::uint64_t FailedReads(const TWatchModule& Module) {
    return Module.Timeouts + Module.FailedChecks + Module.Refusals + Module.LinkFailures;
}

bool WatchFailed(const TWatchModule& Module) { return !Module.Read || FailedReads(Module) != 0; }

TWatchSummary SampleStatus(const TChannel& Channel, std::uint32_t Baud, const std::vector<std::uint8_t>& Addresses,
                           const TWatchPlan& Plan, const TWatchEvents& Events, const TCancelFlag* Cancel) {
    TBusWatch watch(Addresses);
    const std::uint64_t rounds = PaceRounds(
        Plan,
        [&](std::uint64_t round) {
            std::size_t index = 0;
            watch.Round(
                Channel,
                [&](const TWatchModule& m) {
                    // The index counts this round's callbacks, so it fits Addresses only while the
                    // watch reports its modules in that order.
                    if (Events.OnRead) Events.OnRead({index, Baud, &m, round});
                    ++index;
                },
                Cancel);
            if (!Cancelled(Cancel) && Events.OnRound) Events.OnRound(round);
            // A cancelled round returns true as well; PaceRounds looks at the flag itself and does
            // not count it.
            return true;
        },
        Cancel);
    TWatchSummary summary;
    summary.Rounds = rounds;
    summary.Modules = watch.Modules();
    return summary;
}

TWatchSummary WatchBus(TBusChannel& Channel, const std::vector<TBusAddress>& Modules, const TWatchPlan& Plan,
                       const TWatchEvents& Events, const TCancelFlag* Cancel) {
    std::vector<TWatchGroup> groups;
    for (const TSpeedGroup& g : GroupBySpeed(Modules)) {
        groups.push_back({g.Baud, g.Positions, TBusWatch(AddressesAt(Modules, g.Positions))});
    }
    int code = 0;
    std::string error;
    std::uint32_t failedBaud = 0;
    const std::uint64_t rounds = PaceRounds(
        Plan,
        [&](std::uint64_t round) {
            for (TWatchGroup& g : groups) {
                if (Cancelled(Cancel)) return false;
                // PaceRounds carries back only a bool, so the code, text and speed of the failure
                // are kept in variables outside the lambda. Returning false ends the watch and
                // leaves this round uncounted.
                if ((code = Channel.At(g.Baud, error)) != 0) {
                    failedBaud = g.Baud;
                    return false;
                }
                std::size_t k = 0;
                g.Watch.Round(
                    Channel.Once(0),
                    [&](const TWatchModule& m) {
                        if (Events.OnRead) Events.OnRead({g.Positions[k], g.Baud, &m, round});
                        ++k;
                    },
                    Cancel);
            }
            if (!Cancelled(Cancel) && Events.OnRound) Events.OnRound(round);
            return true;
        },
        Cancel);
    TWatchSummary summary = Summary(rounds, groups, Modules.size());
    summary.Code = code;
    summary.Error = error;
    summary.FailedBaud = failedBaud;
    return summary;
}

}  // namespace rqtasks
