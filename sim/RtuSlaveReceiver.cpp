/*
 * Cuts received bytes into Modbus RTU frames, using only the times it is given. push collects
 * bytes in buf_ and moves lineEnd_, the moment the line falls silent. A frame reaches the done_
 * queue through finish once the silence has passed or, on an unpaced line, through cutByLength as
 * soon as its length is there. next also closes a frame whose silence is over, so without new
 * bytes it has to be called again at deadline.
 */
#include "RtuSlaveReceiver.h"

#include <algorithm>

namespace rqsim {

namespace {

// The shortest frame: slave address, function, CRC.
constexpr std::size_t MinFrame = 4;

std::chrono::microseconds us(std::uint64_t n) { return std::chrono::microseconds(static_cast<std::int64_t>(n)); }

}  // namespace

RtuSlaveReceiver::Clock::duration RtuSlaveReceiver::silence(const Line& line) {
    const Clock::duration t35 = us(rqproto::T35Us(line.baud));
    return line.paced ? t35 : std::max<Clock::duration>(t35, UnpacedSilenceFloor);
}

void RtuSlaveReceiver::push(std::span<const std::uint8_t> bytes, Clock::time_point now, const Line& line) {
    if (bytes.empty()) return;
    // A silence of t3.5 before these bytes ended the frame in front of them.
    if (receiving_ && now >= lineEnd_ + silence(line_)) finish();
    if (!receiving_) {
        receiving_ = true;
        broken_ = false;
        buf_.clear();
    } else if (line.paced && now - lineEnd_ > us(rqproto::T15Us(line.baud))) {
        broken_ = true;  // the line fell silent inside the frame
    }
    // Replaced only after the silence check above, which judges the earlier frame by the settings
    // it was received under.
    line_ = line;
    if (line.paced)
        lineEnd_ = std::max(now, lineEnd_) + us(rqproto::FrameTimeUs(bytes.size(), line.baud));
    else
        lineEnd_ = now;
    for (std::uint8_t b : bytes) {
        if (buf_.size() < rqproto::MbMaxFrame)
            buf_.push_back(b);
        else
            broken_ = true;  // longer than any RTU frame
    }
    if (!line.paced) cutByLength(now);
}

void RtuSlaveReceiver::cutByLength(Clock::time_point now) {
    while (receiving_ && !broken_) {
        const int len = rqproto::RtuRequestLength(buf_);
        // Without a usable length the bytes stay in buf_ until the silence ends the frame.
        if (len <= 0 || len > static_cast<int>(rqproto::MbMaxFrame)) return;
        const auto n = static_cast<std::size_t>(len);
        if (buf_.size() < n) return;
        const std::span<const std::uint8_t> frame(buf_.data(), n);
        if (!rqproto::CrcOk(frame)) {
            // Whatever follows without a silence belongs to this broken frame.
            broken_ = true;
            return;
        }
        done_.push_back({std::vector<std::uint8_t>(frame.begin(), frame.end()), now});
        buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(n));
        // Bytes left over begin the next frame at once: two 8-byte requests in one burst give two
        // frames.
        if (buf_.empty()) receiving_ = false;
    }
}

void RtuSlaveReceiver::finish() {
    receiving_ = false;
    if (!broken_ && buf_.size() >= MinFrame && rqproto::CrcOk(buf_))
        done_.push_back({buf_, lineEnd_});
    else
        ++dropped_;
    // The frame was copied into done_, so the buffer can be emptied for the next one.
    buf_.clear();
    broken_ = false;
}

std::optional<RtuSlaveReceiver::Frame> RtuSlaveReceiver::next(Clock::time_point now) {
    if (receiving_ && now >= lineEnd_ + silence(line_)) finish();
    if (done_.empty()) return std::nullopt;
    Frame f = std::move(done_.front());
    done_.pop_front();
    return f;
}

std::optional<RtuSlaveReceiver::Clock::time_point> RtuSlaveReceiver::deadline() const {
    if (!receiving_) return std::nullopt;
    return lineEnd_ + silence(line_);
}

}  // namespace rqsim
