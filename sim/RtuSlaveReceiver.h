// The receiving side of the simulated module as a Modbus RTU slave: it cuts
// the byte stream of its serial line into frames as the Modbus serial line
// rules do, so that a frame of any function, known or not, is found whole.
//
// A frame ends when the line has been silent for t3.5 after its last
// character. Without that silence a slave cannot tell where a frame of an
// unknown function ends; the CRC is then checked over everything that came.
//
// Paced line (the simulator models 11-bit characters at the line's speed):
// bytes go onto the modelled line in the order they were written, one
// character time each, from the moment they are read (bytes read while the
// line is still busy queue behind). A gap longer than t1.5 between two
// characters of a frame makes the frame invalid; it is dropped when it ends.
// Every frame, whatever its function, ends by the t3.5 silence.
//
// Unpaced pty: bytes come in bursts and the pauses between them are the
// writer's and the scheduler's, not the line's; so no gap is judged, a frame
// of a function whose length its header gives (1-6, 15, 16, 69 with a count
// of 8) ends with its last byte, and any other frame ends after a silence of
// t3.5, but at least UnpacedSilenceFloor.
//
// Plain logic over given times, no I/O; one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "LineTiming.h"

namespace rqsim {

class TRtuSlaveReceiver {
public:
    using Clock = std::chrono::steady_clock;

    struct TLine {
        bool Paced = false;
        std::uint32_t Baud = rqproto::DefaultBaud;  // the line's speed; its t1.5 and t3.5
    };

    struct TFrame {
        std::vector<std::uint8_t> Bytes;  // slave address, function, data, CRC (good)
        Clock::time_point End;            // when its last character ended on the line
    };

    static constexpr std::chrono::milliseconds UnpacedSilenceFloor{20};

    // Bytes read from the line at `now`.
    void Push(std::span<const std::uint8_t> bytes, Clock::time_point now, const TLine& line);
    // The next frame that is whole at `now` and passed the line's checks (no
    // gap beyond t1.5, at most 256 bytes, at least 4, CRC good); frames that
    // did not are dropped and counted.
    std::optional<TFrame> Next(Clock::time_point now);
    // When the frame being received ends unless more bytes come; nothing when
    // no frame is being received.
    std::optional<Clock::time_point> Deadline() const;

    // Frames dropped since construction.
    std::size_t Dropped() const { return DroppedCount; }

    // t3.5 of the line (with the floor when unpaced).
    static Clock::duration Silence(const TLine& line);

private:
    void Finish();
    void CutByLength(Clock::time_point now);

    std::deque<TFrame> Done;
    std::vector<std::uint8_t> Buffer;
    bool Receiving = false;
    bool Broken = false;  // a gap beyond t1.5, an overrun, or a bad CRC: dropped at its end
    Clock::time_point LineEnd{};
    TLine CurrentLine;
    std::size_t DroppedCount = 0;
};

}  // namespace rqsim
