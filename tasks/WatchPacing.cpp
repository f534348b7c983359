/*
 * Repeats a caller's round at an interval measured from start to start, sleeping in short steps so
 * that a cancel is seen during the wait.
 */
#include "WatchPacing.h"

#include <algorithm>
#include <thread>

namespace rqtasks {

namespace {

// How often a wait looks at the cancel flag.
constexpr std::chrono::milliseconds CancelStep{5};

}  // namespace

TWatchClock::time_point NextRoundStart(TWatchClock::time_point Began, std::chrono::milliseconds Interval,
                                       TWatchClock::time_point Now) {
    // With an interval of 500 ms, a round begun at 0 and ended at 200 is followed at 500; one
    // ended at 700 is followed at 700.
    return std::max(Began + Interval, Now);
}

std::uint64_t PaceRounds(const TWatchPlan& Plan, const std::function<bool(std::uint64_t Round)>& Round,
                         const TCancelFlag* Cancel) {
    const std::chrono::milliseconds interval{Plan.IntervalMs};
    std::uint64_t done = 0;
    TWatchClock::time_point start = TWatchClock::now();
    while (!Cancelled(Cancel) && (Plan.Rounds == 0 || done < Plan.Rounds)) {
        const TWatchClock::time_point began = start;
        if (!Round(done + 1) || Cancelled(Cancel)) break;
        ++done;
        // Leaves before the wait, so the last round is not followed by an idle interval.
        if (Plan.Rounds != 0 && done >= Plan.Rounds) break;
        start = NextRoundStart(began, interval, TWatchClock::now());
        while (!Cancelled(Cancel) && TWatchClock::now() < start)
            std::this_thread::sleep_for(std::min<TWatchClock::duration>(CancelStep, start - TWatchClock::now()));
    }
    return done;
}

}  // namespace rqtasks
