// The one pacing of a watch: a round starts one interval after the round
// before started, at once when that round took longer; a cancel ends the
// wait at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "WatchPacing.h"

using namespace std::chrono_literals;
using rqtasks::TWatchClock;

namespace {

TEST(BusWatchPacing, TheNextRoundStartsAtItsIntervalFromTheStartOfTheOneBefore) {
    const TWatchClock::time_point t0{};
    struct TCase {
        std::chrono::milliseconds Interval, Took, Next;
    };
    const TCase cases[] = {
        {500ms, 0ms, 500ms},    // a round of no time: the whole interval
        {500ms, 120ms, 500ms},  // not 620 ms: the interval counts from the start
        {500ms, 499ms, 500ms},  //
        {500ms, 500ms, 500ms},  // exactly the interval: at once
        {100ms, 350ms, 350ms},  // longer than the interval: at once, no wait
        {3'600'000ms, 2000ms, 3'600'000ms},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(rqtasks::NextRoundStart(t0, c.Interval, t0 + c.Took) - t0, c.Next)
            << c.Interval.count() << " ms, round of " << c.Took.count() << " ms";
}

// Rounds of 150 ms at an interval of 300 ms start 300 ms apart, not 450 ms;
// rounds of 300 ms at 100 ms follow each other without a wait (300 ms apart,
// not 400 ms).
TEST(BusWatchPacing, RoundsRunAsTheRulePacesThem) {
    struct TCase {
        int IntervalMs, RoundMs;
    };
    for (const TCase c : {TCase{300, 150}, TCase{100, 300}}) {
        std::vector<TWatchClock::time_point> starts, ends;
        const std::uint64_t rounds = rqtasks::PaceRounds(
            {c.IntervalMs, 4},
            [&](std::uint64_t round) {
                EXPECT_EQ(round, starts.size() + 1);
                starts.push_back(TWatchClock::now());
                std::this_thread::sleep_for(std::chrono::milliseconds(c.RoundMs));
                ends.push_back(TWatchClock::now());
                return true;
            },
            nullptr);
        ASSERT_EQ(rounds, 4u);
        ASSERT_EQ(starts.size(), 4u);
        const int paced = std::max(c.IntervalMs, c.RoundMs);
        for (std::size_t k = 1; k < starts.size(); ++k)
            EXPECT_GE(starts[k] - starts[k - 1], std::chrono::milliseconds(paced - 5)) << k;
        // Waiting the interval after each round would put them the round's
        // time (or the interval) further apart.
        const auto mean = std::chrono::duration_cast<std::chrono::milliseconds>(starts.back() - starts.front()) / 3;
        EXPECT_LT(mean.count(), paced + std::min(c.IntervalMs, c.RoundMs) / 2) << c.IntervalMs;
    }
}

// A round that cannot be done ends the watch, not counted; a cancel ends
// the wait for the next round at once.
TEST(BusWatchPacing, AFailedRoundAndACancelEndTheWatch) {
    EXPECT_EQ(rqtasks::PaceRounds(
                  {100, 0}, [](std::uint64_t round) { return round < 3; }, nullptr),
              2u);

    rqtasks::TCancelFlag cancel{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        cancel = true;
    });
    const auto began = TWatchClock::now();
    const std::uint64_t rounds = rqtasks::PaceRounds(
        {rqtasks::MaxWatchIntervalMs, 0}, [](std::uint64_t) { return true; }, &cancel);
    stopper.join();
    EXPECT_EQ(rounds, 1u);
    EXPECT_LT(TWatchClock::now() - began, 2s);
}

}  // namespace
