// Where the simulator's Modbus RTU slave finds the frames of its line, with
// the times given to it: by the header's length on an unpaced pty, by the
// t3.5 silence for unknown functions and on a paced line, and which frames
// the line's rules make invalid.
#include <gtest/gtest.h>

#include <vector>

#include "LineTiming.h"
#include "RqProto.h"
#include "RtuSlaveReceiver.h"

namespace {

using rqsim::TRtuSlaveReceiver;
using Bytes = std::vector<std::uint8_t>;
using Clock = TRtuSlaveReceiver::Clock;
using std::chrono::microseconds;

// Adds the CRC to address, function and data. The encoder's buffer can be longer than the frame,
// so only the first Size bytes are copied.
Bytes rtu(const Bytes& adu) {
    const auto f = rqproto::EncodeRtu(adu);
    return Bytes(f->Bytes.begin(), f->Bytes.begin() + static_cast<std::ptrdiff_t>(f->Size));
}

Bytes cat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// head and tail cut a frame at the same n into two pieces that make up the whole again; n must not
// exceed the size.
Bytes head(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n)); }
Bytes tail(const Bytes& b, std::size_t n) { return Bytes(b.begin() + static_cast<std::ptrdiff_t>(n), b.end()); }

// With the CRC these are 14, 8 and 7 bytes long. The length of the first two can be told from
// their start, while function 65 is unknown to the receiver and ends only by silence.
const Bytes f69 = rtu({1, 69, 0, 8, 1, 200, 0, 0, 0, 0, 0, 0});
const Bytes f3 = rtu({1, 3, 0, 0, 0, 1});
const Bytes f65 = rtu({1, 65, 1, 2, 3});
// One flipped bit in the last byte spoils the CRC but leaves function and length readable. It is
// built from f3 and so has to stay below it.
const Bytes f3Bad = [] {
    Bytes b = f3;
    b.back() ^= 1;
    return b;
}();

constexpr TRtuSlaveReceiver::TLine Unpaced{false, 9600};
constexpr TRtuSlaveReceiver::TLine Paced600{true, 600};
// At 600 Bd a character takes about 18.3 ms, t1.5 is 27.5 ms and t3.5 is 64.2 ms.
const auto C600 = microseconds(rqproto::CharTimeUs(600));
const auto T15 = microseconds(rqproto::T15Us(600));
const auto T35 = microseconds(rqproto::T35Us(600));

// Bytes handed over together, and when, counted from the start of the case.
struct Push {
    Clock::duration at;
    Bytes bytes;
};

}  // namespace

TEST(RtuSlaveReceiver, FindsFramesAsTheLineRulesSay) {
    struct Case {
        const char* what;
        TRtuSlaveReceiver::TLine line;
        std::vector<Push> pushes;
        std::vector<Bytes> frames;
        std::size_t dropped;
    };
    const Case cases[] = {
        {"unpaced: known lengths part a burst", Unpaced, {{{}, cat(f69, f3)}}, {f69, f3}, 0},
        {"unpaced: an unknown function in two pieces",
         Unpaced,
         {{{}, head(f65, 2)}, {microseconds(5000), tail(f65, 2)}},
         {f65},
         0},
        {"unpaced: frames of unknown functions apart by silence",
         Unpaced,
         {{{}, f65}, {std::chrono::milliseconds(30), f65}},
         {f65, f65},
         0},
        {"unpaced: a bad CRC takes what follows without silence", Unpaced, {{{}, cat(f3Bad, f65)}}, {}, 1},
        {"unpaced: after the silence the next frame counts",
         Unpaced,
         {{{}, cat(f3Bad, f65)}, {std::chrono::milliseconds(30), f65}},
         {f65},
         1},
        {"unpaced: longer than 256 bytes", Unpaced, {{{}, Bytes(300, 0x41)}}, {}, 1},
        {"paced: pieces that queue behind the busy line",
         Paced600,
         {{{}, head(f69, 5)}, {C600, tail(f69, 5)}},
         {f69},
         0},
        {"paced: a pause shorter than t1.5",
         Paced600,
         {{{}, head(f69, 5)}, {5 * C600 + T15 - microseconds(500), tail(f69, 5)}},
         {f69},
         0},
        {"paced: a gap beyond t1.5",
         Paced600,
         {{{}, head(f69, 5)}, {5 * C600 + T15 + microseconds(500), tail(f69, 5)}},
         {},
         1},
        {"paced: a gap beyond t3.5 makes two frames",
         Paced600,
         {{{}, head(f65, 2)}, {2 * C600 + T35 + microseconds(500), tail(f65, 2)}},
         {},
         2},
        {"paced: the header's length does not end a frame", Paced600, {{{}, cat(f3, {0x55})}}, {}, 1},
        {"paced: frames apart by t3.5", Paced600, {{{}, f3}, {8 * C600 + T35, f65}}, {f3, f65}, 0},
    };
    for (const auto& c : cases) {
        TRtuSlaveReceiver rx;
        const Clock::time_point t0{};
        std::vector<Bytes> frames;
        for (const auto& p : c.pushes) {
            while (auto f = rx.Next(t0 + p.at)) frames.push_back(f->Bytes);
            rx.Push(p.bytes, t0 + p.at, c.line);
        }
        while (auto f = rx.Next(t0 + std::chrono::seconds(10))) frames.push_back(f->Bytes);
        EXPECT_EQ(frames, c.frames) << c.what;
        EXPECT_EQ(rx.Dropped(), c.dropped) << c.what;
        EXPECT_FALSE(rx.Deadline()) << c.what;
    }
}

// When a frame is whole: an unpaced frame of known length at once, one of an
// unknown function after the silence, a paced frame t3.5 after its last
// character left the line.
TEST(RtuSlaveReceiver, FrameIsWholeWhenItsEndIsKnown) {
    const Clock::time_point t0{};
    {
        TRtuSlaveReceiver rx;
        rx.Push(f69, t0, Unpaced);
        EXPECT_TRUE(rx.Next(t0));
        EXPECT_FALSE(rx.Deadline());
    }
    {
        TRtuSlaveReceiver rx;
        rx.Push(f65, t0, Unpaced);
        const auto end = t0 + TRtuSlaveReceiver::UnpacedSilenceFloor;
        EXPECT_EQ(rx.Deadline(), end);
        EXPECT_FALSE(rx.Next(end - microseconds(1)));
        EXPECT_TRUE(rx.Next(end));
    }
    {
        TRtuSlaveReceiver rx;
        rx.Push(f69, t0, Paced600);
        const auto lineEnd = t0 + microseconds(rqproto::FrameTimeUs(f69.size(), 600));
        EXPECT_EQ(rx.Deadline(), lineEnd + T35);
        EXPECT_FALSE(rx.Next(lineEnd + T35 - microseconds(1)));
        const auto f = rx.Next(lineEnd + T35);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->End, lineEnd);
    }
}
