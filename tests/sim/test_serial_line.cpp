// The serial line's protocol side on its own (SerialLine.h), with the times
// given to it: on a Tarnet-2 line a partial frame survives a pause shorter
// than the frame gap and is discarded by a longer one.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "RqProto.h"
#include "SerialLine.h"
#include "Simulator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using rqsim::TSerialLine;

Bytes FrameOf(std::uint8_t command) {
    const auto f = rqproto::EncodeTarnetRequest(rqproto::TTarnetRequest{1, command, 0, {}});
    return Bytes(f.begin(), f.end());
}

// The commands of the answers in what the line wrote.
std::vector<std::uint8_t> AnsweredCommands(const Bytes& written) {
    rqproto::TFrameReceiver rx(rqproto::TarnetAnswerLength);
    rx.Push(written);
    std::vector<std::uint8_t> commands;
    while (auto f = rx.Next())
        if (auto a = rqproto::DecodeTarnetAnswer(*f)) commands.push_back(a->Command);
    return commands;
}

}  // namespace

TEST(SerialLine, TarnetFrameGapDiscardsAPartialFrame) {
    constexpr std::uint8_t Status = 100, Identify = 200;
    const Bytes first = FrameOf(Status), second = FrameOf(Identify);
    const Bytes head(first.begin(), first.begin() + 5);
    Bytes rest(first.begin() + 5, first.end());
    rest.insert(rest.end(), second.begin(), second.end());

    struct Case {
        const char* what;
        std::chrono::milliseconds pause;  // between the frame's head and the rest
        std::vector<std::uint8_t> answered;
    };
    const Case cases[] = {
        {"a pause within the gap keeps the frame", TSerialLine::TarnetFrameGap / 2, {Status, Identify}},
        {"a pause beyond the gap discards it", TSerialLine::TarnetFrameGap * 2, {Identify}},
    };
    for (const auto& c : cases) {
        rqsim::TSimulator sim;
        sim.Bus().Add(1);
        Bytes written;
        TSerialLine line(sim, {},
                         {[] { return 9600u; }, [](int) { return true; },
                          [&](std::span<const std::uint8_t> b) { written.insert(written.end(), b.begin(), b.end()); }});
        ASSERT_FALSE(line.Deadline()) << c.what << ": nothing buffered, no deadline";
        const auto t0 = std::chrono::steady_clock::now();
        ASSERT_TRUE(line.Receive(head, t0));
        ASSERT_TRUE(line.Deadline()) << c.what;
        // The thread's wake-ups: at the pause's end, with nothing read.
        ASSERT_TRUE(line.Receive({}, t0 + c.pause));
        ASSERT_TRUE(line.Receive(rest, t0 + c.pause));
        EXPECT_EQ(AnsweredCommands(written), c.answered) << c.what;
        EXPECT_FALSE(line.Deadline()) << c.what << ": everything answered";
    }
}
