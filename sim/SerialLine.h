// A serial line of the simulator as its modules hear it: the request frames
// found in the byte stream (Tarnet-2 by their start byte and length, Modbus
// RTU as a slave finds them, RtuSlaveReceiver.h), the answers with their
// faults, the Modbus slave's exceptions and, on a paced line, the line's
// timing and parity; and the line's own faults (Faults.h): the master's bytes
// echoed, noise growing with the speed, bytes on a silent line, an adapter's
// latency timer, another master's requests. The system gives the line's
// bytes, its speed and parity, the writing and a pause that a stop cuts short
// (sim/posix/Transports.cpp: a pty).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "RqProto.h"
#include "RtuSlaveReceiver.h"
#include "SimulatorOptions.h"

namespace rqsim {

class TSimulator;

class TSerialLine {
public:
    using Clock = std::chrono::steady_clock;

    // What the line needs of its system.
    struct TPort {
        // The speed the other end set on the line, 0 when not one of the nine.
        std::function<std::uint32_t()> Baud;
        // Sleeps for ms or until a stop is requested; false when stopping.
        std::function<bool(int)> Pause;
        // Writes the bytes out; bytes nobody takes are lost, as on a line.
        std::function<void(std::span<const std::uint8_t>)> Write;
        // The parity the other end set (Any when unknown or not given).
        std::function<TLineParity()> Parity = {};
    };

    // Silence on a Tarnet-2 line that discards a partial frame.
    static constexpr std::chrono::milliseconds TarnetFrameGap{50};

    TSerialLine(TSimulator& sim, const TSerialPortOptions& options, TPort port);

    // When the line is to be looked at again though no byte came (the end of
    // a frame's silence); nothing when only bytes matter.
    std::optional<Clock::time_point> Deadline() const;
    // Bytes read from the line at `now` (none when the deadline passed or the
    // line hung up): every frame that is whole gets its answer. False when
    // stopping.
    bool Receive(std::span<const std::uint8_t> bytes, Clock::time_point now);

private:
    bool ReceiveTarnet(std::span<const std::uint8_t> bytes, Clock::time_point now);
    bool ReceiveModbus(std::span<const std::uint8_t> bytes, Clock::time_point now);
    bool AnswerTarnet(const std::vector<std::uint8_t>& frame, Clock::time_point firstByte);
    bool AnswerModbus(const std::vector<std::uint8_t>& frame);
    // The module at the bus address and its speed, or nothing when none
    // answers there or, paced, the line runs at another speed than the
    // module's (the module hears only noise).
    std::optional<std::uint32_t> HeardAt(std::uint8_t address);
    // The Modbus line's timing: the speed the other end set, or the first
    // module's speed when it is none of the nine.
    TRtuSlaveReceiver::TLine ModbusLine() const;
    bool SleepUntil(Clock::time_point t);
    bool Send(std::vector<std::uint8_t> out, std::uint32_t baud);
    // The faults that come by time, not by a request: a stuck line's bytes,
    // another master's request and its answer. False when stopping.
    bool LineEvents(Clock::time_point now);
    std::optional<Clock::time_point> NextLineEvent() const;
    bool ForeignRequest();

    TSimulator& Sim;
    TSerialPortOptions Options;
    TPort Port;
    rqproto::TFrameReceiver Tarnet{rqproto::TarnetRequestLength};
    Clock::time_point FirstByte{};  // arrival of the first byte of what is buffered
    Clock::time_point LastRead{};
    TRtuSlaveReceiver Modbus;
    Clock::time_point NextStuck{};
    Clock::time_point NextForeign{};
};

}  // namespace rqsim
