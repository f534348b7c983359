#include "SerialLine.h"

#include <thread>

#include "LineTiming.h"
#include "SimTransport.h"

namespace rqsim {

TSerialLine::TSerialLine(TSimulator& sim, const TSerialPortOptions& options, TPort port)
    : Sim(sim), Options(options), Port(std::move(port)) {
    NextStuck = NextForeign = Clock::now();
}

namespace {

std::optional<TSerialLine::Clock::time_point> Earlier(std::optional<TSerialLine::Clock::time_point> a,
                                                      std::optional<TSerialLine::Clock::time_point> b) {
    if (!a) return b;
    if (!b) return a;
    return std::min(*a, *b);
}

}  // namespace

std::optional<TSerialLine::Clock::time_point> TSerialLine::Deadline() const {
    std::optional<Clock::time_point> frame;
    if (Options.Protocol == TSerialProtocol::Modbus)
        frame = Modbus.Deadline();
    else if (Tarnet.Buffered())
        frame = LastRead + TarnetFrameGap;
    return Earlier(frame, NextLineEvent());
}

bool TSerialLine::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // A 2-wire adapter without echo suppression hears its own request.
    if (!bytes.empty() && Sim.Faults().Settings().Echo) Port.Write(bytes);
    if (!LineEvents(now)) return false;
    return Options.Protocol == TSerialProtocol::Modbus ? ReceiveModbus(bytes, now) : ReceiveTarnet(bytes, now);
}

// ---- The line's faults that come by time --------------------------------------

std::optional<TSerialLine::Clock::time_point> TSerialLine::NextLineEvent() const {
    const TFaultSettings f = Sim.Faults().Settings();
    std::optional<Clock::time_point> next;
    if (f.StuckLine != TStuckLine::None) next = NextStuck;
    if (f.ForeignMasterMs > 0) next = Earlier(next, NextForeign);
    return next;
}

bool TSerialLine::LineEvents(Clock::time_point now) {
    const TFaultSettings f = Sim.Faults().Settings();
    if (f.StuckLine != TStuckLine::None && now >= NextStuck) {
        NextStuck = now + std::chrono::milliseconds(StuckPeriodMs);
        const auto bytes = Sim.Faults().StuckBytes();
        Port.Write(bytes);
    }
    if (f.ForeignMasterMs > 0 && now >= NextForeign) {
        NextForeign = now + std::chrono::milliseconds(f.ForeignMasterMs);
        return ForeignRequest();
    }
    return true;
}

// Another master asks a module for its status register; the module there
// answers it, as it would answer this line's master.
bool TSerialLine::ForeignRequest() {
    const std::uint8_t address = Sim.Faults().Settings().ForeignMasterAddress;
    const rqproto::TTarnetRequest request{address, cmdReadStatus, 0, {}};
    const bool modbus = Options.Protocol == TSerialProtocol::Modbus;
    std::vector<std::uint8_t> frame;
    if (modbus) {
        const auto f = rqproto::EncodeMbRequest(address, request);
        frame.assign(f.begin(), f.end());
    } else {
        const auto f = rqproto::EncodeTarnetRequest(request);
        frame.assign(f.begin(), f.end());
    }
    Port.Write(frame);
    return modbus ? AnswerModbus(frame) : AnswerTarnet(frame, Clock::now());
}

// ---- Tarnet-2: frames found by their start byte and length -----------------

bool TSerialLine::ReceiveTarnet(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.empty()) {
        // Silence longer than a frame gap ends a broken frame: start over.
        if (Tarnet.Buffered() && now >= LastRead + TarnetFrameGap) Tarnet.Reset();
        return true;
    }
    if (Tarnet.Buffered() == 0) FirstByte = now;
    Tarnet.Push(bytes);
    while (auto frame = Tarnet.Next()) {
        std::vector<std::uint8_t> copy(frame->begin(), frame->end());
        if (!AnswerTarnet(copy, FirstByte)) return false;
        FirstByte = Clock::now();
    }
    LastRead = Clock::now();
    return true;
}

bool TSerialLine::AnswerTarnet(const std::vector<std::uint8_t>& frame, Clock::time_point firstByte) {
    const auto request = rqproto::DecodeTarnetRequest(frame);
    if (!request) return true;
    const auto baud = HeardAt(request->Address);
    if (!baud) return true;
    // The request takes its time on the line.
    if (Options.Pace && !SleepUntil(firstByte + std::chrono::microseconds(rqproto::FrameTimeUs(frame.size(), *baud))))
        return false;
    const auto out = AnswerT2Frame(Sim, frame, Port.Pause);
    return out.empty() || Send(out, *baud);
}

// ---- Modbus RTU: frames found as a slave on the line finds them -------------

TRtuSlaveReceiver::TLine TSerialLine::ModbusLine() const {
    std::uint32_t baud = Port.Baud();
    if (baud == 0) baud = rqproto::BaudFromSpeedIndex(Sim.Bus().At(0).SpeedCode());
    return {Options.Pace, baud};
}

bool TSerialLine::ReceiveModbus(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (!bytes.empty()) Modbus.Push(bytes, now, ModbusLine());
    while (auto frame = Modbus.Next(Clock::now()))
        if (!AnswerModbus(frame->Bytes)) return false;
    return true;
}

// One frame with a good CRC.
bool TSerialLine::AnswerModbus(const std::vector<std::uint8_t>& frame) {
    const std::uint8_t slave = frame[0];
    const std::uint8_t function = frame[1];
    // A broadcast is neither answered nor carried out; another slave's
    // frame is not ours.
    if (slave == 0) return true;
    const auto baud = HeardAt(slave);
    if (!baud) return true;
    // 0 is no function and 128..255 are the exception answers' codes.
    if (function == 0 || (function & rqproto::MbExceptionFlag)) return true;

    std::vector<std::uint8_t> out;
    auto exception = [&](std::uint8_t code) {
        const auto e = rqproto::EncodeMbException(slave, function, code);
        out.assign(e.begin(), e.end());
    };
    const auto request = rqproto::DecodeMbRequest(frame);
    if (function != rqproto::MbFunctionTarnet) {
        // The module knows function 69 only.
        exception(rqproto::mbxIllegalFunction);
    } else if (!request) {
        // Function 69 with another count than 8 or a length that does not fit it.
        exception(rqproto::mbxIllegalDataValue);
    } else if (request->Request.Address != slave) {
        // The carried request names another module: refused, not carried out.
        exception(rqproto::mbxIllegalDataValue);
    } else {
        auto reply = Sim.Serve(rqproto::TarnetRequestBytes(request->Request));
        if (!reply) return true;
        if (int ms = Sim.Faults().DelayMs(); ms > 0 && !Port.Pause(ms)) return false;
        const auto e = rqproto::EncodeMbAnswer(
            reply->Address, {reply->Address, reply->Command, reply->Answer.Status, reply->Answer.Data});
        out.assign(e.begin(), e.end());
        if (reply->Senders > 1) GarbleCollision(out);
    }
    Sim.Faults().Corrupt(out);
    return Send(out, *baud);
}

// ---- Both ---------------------------------------------------------------------

std::optional<std::uint32_t> TSerialLine::HeardAt(std::uint8_t address) {
    TModule* m = Sim.Bus().Find(address);
    if (!m) return std::nullopt;
    const std::uint32_t baud = rqproto::BaudFromSpeedIndex(m->SpeedCode());
    if (Options.Pace) {
        const std::uint32_t line = Port.Baud();
        if (line != 0 && line != baud) return std::nullopt;
        const TLineParity parity = Port.Parity ? Port.Parity() : TLineParity::Any;
        if (Options.Parity != TLineParity::Any && parity != TLineParity::Any && parity != Options.Parity)
            return std::nullopt;
    }
    return baud;
}

bool TSerialLine::SleepUntil(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
    if (left <= 0) return true;
    // Long waits can be cut short by a stop; the last millisecond is slept exactly.
    if (left >= 2000 && !Port.Pause(static_cast<int>(left / 1000) - 1)) return false;
    std::this_thread::sleep_until(t);
    return true;
}

// The answer leaves one character time per byte on a paced line, with the
// line's noise at its speed. Behind a latency timer it reaches the master
// whole, that long after its last byte.
bool TSerialLine::Send(std::vector<std::uint8_t> out, std::uint32_t baud) {
    // The noise is the line's, at the speed it runs at.
    const std::uint32_t line = Port.Baud();
    Sim.Faults().CorruptAtSpeed(out, line != 0 ? line : baud);
    if (const int latency = Sim.Faults().Settings().LatencyTimerMs; latency > 0) {
        if (Options.Pace &&
            !SleepUntil(Clock::now() + std::chrono::microseconds(rqproto::FrameTimeUs(out.size(), baud))))
            return false;
        if (!Port.Pause(latency)) return false;
        Port.Write(out);
        return true;
    }
    if (!Options.Pace) {
        Port.Write(out);
        return true;
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!SleepUntil(start + std::chrono::microseconds(rqproto::FrameTimeUs(i, baud)))) return false;
        Port.Write({&out[i], 1});
    }
    return SleepUntil(start + std::chrono::microseconds(rqproto::FrameTimeUs(out.size(), baud)));
}

}  // namespace rqsim
