/*
 * Cuts a serial byte stream into Modbus RTU frames, by silence and, on an unpaced line, also by
 * length. Push() collects bytes and moves LineEnd, the time at which the last character ends.
 * Finish() closes the frame after the silence, CutByLength() as soon as its bytes are complete;
 * both put good frames into Done, and Next() hands them out oldest first. Push() and Next() both
 * test for the silence, so a frame ends whichever is called first.
 */
#include "RtuSlaveReceiver.h"

#include <algorithm>

namespace rqsim {

namespace {

// The shortest frame: slave address, function, CRC.
constexpr std::size_t MinFrame = 4;

std::chrono::microseconds Microseconds(std::uint64_t n) {
    return std::chrono::microseconds(static_cast<std::int64_t>(n));
}

}  // namespace

TRtuSlaveReceiver::Clock::duration TRtuSlaveReceiver::Silence(const TLine& line) {
    const Clock::duration t35 = Microseconds(rqproto::T35Us(line.Baud));
    return line.Paced ? t35 : std::max<Clock::duration>(t35, UnpacedSilenceFloor);
}

void TRtuSlaveReceiver::Push(std::span<const std::uint8_t> bytes, Clock::time_point now, const TLine& line) {
    if (bytes.empty()) return;
    // A silence of t3.5 before these bytes ended the frame in front of them.
    if (Receiving && now >= LineEnd + Silence(CurrentLine)) Finish();
    if (!Receiving) {
        Receiving = true;
        Broken = false;
        Buffer.clear();
    } else if (line.Paced && now - LineEnd > Microseconds(rqproto::T15Us(line.Baud))) {
        Broken = true;  // the line fell silent inside the frame
    }
    CurrentLine = line;
    // Paced bytes queue behind those still on the line: 8 characters of 11 bits at 9600 Bd move
    // LineEnd about 9.2 ms past the later of now and the old LineEnd.
    if (line.Paced)
        LineEnd = std::max(now, LineEnd) + Microseconds(rqproto::FrameTimeUs(bytes.size(), line.Baud));
    else
        LineEnd = now;
    for (std::uint8_t b : bytes) {
        if (Buffer.size() < rqproto::MbMaxFrame)
            Buffer.push_back(b);
        else
            Broken = true;  // longer than any RTU frame
    }
    if (!line.Paced) CutByLength(now);
}

// Loops because one burst can hold several requests; a partial one stays in Buffer for the next
// Push().
void TRtuSlaveReceiver::CutByLength(Clock::time_point now) {
    while (Receiving && !Broken) {
        const int len = rqproto::RtuRequestLength(Buffer);
        // Without a usable length the frame is left to the silence.
        if (len <= 0 || len > static_cast<int>(rqproto::MbMaxFrame)) return;
        const auto n = static_cast<std::size_t>(len);
        if (Buffer.size() < n) return;
        const std::span<const std::uint8_t> frame(Buffer.data(), n);
        if (!rqproto::CrcOk(frame)) {
            // Whatever follows without a silence belongs to this broken frame.
            Broken = true;
            return;
        }
        Done.push_back({std::vector<std::uint8_t>(frame.begin(), frame.end()), now});
        Buffer.erase(Buffer.begin(), Buffer.begin() + static_cast<std::ptrdiff_t>(n));
        if (Buffer.empty()) Receiving = false;
    }
}

void TRtuSlaveReceiver::Finish() {
    Receiving = false;
    if (!Broken && Buffer.size() >= MinFrame && rqproto::CrcOk(Buffer))
        Done.push_back({Buffer, LineEnd});
    else
        ++DroppedCount;
    Buffer.clear();
    Broken = false;
}

std::optional<TRtuSlaveReceiver::TFrame> TRtuSlaveReceiver::Next(Clock::time_point now) {
    if (Receiving && now >= LineEnd + Silence(CurrentLine)) Finish();
    if (Done.empty()) return std::nullopt;
    TFrame f = std::move(Done.front());
    Done.pop_front();
    return f;
}

std::optional<TRtuSlaveReceiver::Clock::time_point> TRtuSlaveReceiver::Deadline() const {
    if (!Receiving) return std::nullopt;
    return LineEnd + Silence(CurrentLine);
}

}  // namespace rqsim
