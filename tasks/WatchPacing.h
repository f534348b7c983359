// The one pacing of a watch, for the bus window and rq604ctl status
// --watch alike: a round starts one interval after the previous round's
// start, at once when that round took longer than the interval. The
// interval is 100 ms to 1 h.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "Task.h"

namespace rqtasks {

using TWatchClock = std::chrono::steady_clock;

constexpr int MinWatchIntervalMs = 100, MaxWatchIntervalMs = 3'600'000, DefaultWatchIntervalMs = 500;

// What a watch runs: its interval and how many rounds (0: until cancelled).
struct TWatchPlan {
    int IntervalMs = DefaultWatchIntervalMs;
    std::uint64_t Rounds = 0;
};

// When the round after the one that began at Began starts, asked at Now
// (that round's end).
TWatchClock::time_point NextRoundStart(TWatchClock::time_point Began, std::chrono::milliseconds Interval,
                                       TWatchClock::time_point Now);

// Runs Round again and again as the rule paces it, until Plan.Rounds rounds
// have run or Cancel is set (looked at while waiting, in steps of a few
// ms). Round gets the round's number from 1 and returns false when it could
// not be done whole: the watch ends there. Returns the whole rounds run (a
// round cancelled part-way is not one).
std::uint64_t PaceRounds(const TWatchPlan& Plan, const std::function<bool(std::uint64_t Round)>& Round,
                         const TCancelFlag* Cancel);

}  // namespace rqtasks
