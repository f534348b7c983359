#include "SerialLine.h"

#include <thread>

#include "LineTiming.h"
#include "SimTransport.h"

namespace rqsim {

TSerialLine::TSerialLine(Simulator& sim, const SerialPortOptions& options, TPort port)
    : sim_(sim), options_(options), port_(std::move(port)) {}

std::optional<TSerialLine::Clock::time_point> TSerialLine::Deadline() const {
    if (options_.protocol == SerialProtocol::Modbus) return modbus_.deadline();
    if (tarnet_.Buffered()) return lastRead_ + TarnetFrameGap;
    return std::nullopt;
}

bool TSerialLine::Receive(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    return options_.protocol == SerialProtocol::Modbus ? ReceiveModbus(bytes, now) : ReceiveTarnet(bytes, now);
}

// ---- Tarnet-2: frames found by their start byte and length -----------------

bool TSerialLine::ReceiveTarnet(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (bytes.empty()) {
        // Silence longer than a frame gap ends a broken frame: start over.
        if (tarnet_.Buffered() && now >= lastRead_ + TarnetFrameGap) tarnet_.Reset();
        return true;
    }
    if (tarnet_.Buffered() == 0) firstByte_ = now;
    tarnet_.Push(bytes);
    while (auto frame = tarnet_.Next()) {
        std::vector<std::uint8_t> copy(frame->begin(), frame->end());
        if (!AnswerTarnet(copy, firstByte_)) return false;
        firstByte_ = Clock::now();
    }
    lastRead_ = Clock::now();
    return true;
}

bool TSerialLine::AnswerTarnet(const std::vector<std::uint8_t>& frame, Clock::time_point firstByte) {
    const auto request = rqproto::DecodeTarnetRequest(frame);
    if (!request) return true;
    const auto baud = HeardAt(request->Address);
    if (!baud) return true;
    // The request takes its time on the line.
    if (options_.pace && !SleepUntil(firstByte + std::chrono::microseconds(rqproto::FrameTimeUs(frame.size(), *baud))))
        return false;
    const auto out = AnswerT2Frame(sim_, frame, port_.Pause);
    return out.empty() || Send(out, *baud);
}

// ---- Modbus RTU: frames found as a slave on the line finds them -------------

RtuSlaveReceiver::Line TSerialLine::ModbusLine() const {
    std::uint32_t baud = port_.Baud();
    if (baud == 0) baud = rqproto::BaudFromSpeedIndex(sim_.bus().at(0).speedCode());
    return {options_.pace, baud};
}

bool TSerialLine::ReceiveModbus(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (!bytes.empty()) modbus_.push(bytes, now, ModbusLine());
    while (auto frame = modbus_.next(Clock::now()))
        if (!AnswerModbus(frame->bytes)) return false;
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
        auto reply = sim_.serve(rqproto::TarnetRequestBytes(request->Request));
        if (!reply) return true;
        if (int ms = sim_.faults().delayMs(); ms > 0 && !port_.Pause(ms)) return false;
        const auto e = rqproto::EncodeMbAnswer(
            reply->address, {reply->address, reply->command, reply->answer.status, reply->answer.data});
        out.assign(e.begin(), e.end());
        if (reply->senders > 1) GarbleCollision(out);
    }
    sim_.faults().corrupt(out);
    return Send(out, *baud);
}

// ---- Both ---------------------------------------------------------------------

std::optional<std::uint32_t> TSerialLine::HeardAt(std::uint8_t address) {
    Module* m = sim_.bus().find(address);
    if (!m) return std::nullopt;
    const std::uint32_t baud = rqproto::BaudFromSpeedIndex(m->speedCode());
    if (options_.pace) {
        const std::uint32_t line = port_.Baud();
        if (line != 0 && line != baud) return std::nullopt;
    }
    return baud;
}

bool TSerialLine::SleepUntil(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(t - Clock::now()).count();
    if (left <= 0) return true;
    // Long waits can be cut short by a stop; the last millisecond is slept exactly.
    if (left >= 2000 && !port_.Pause(static_cast<int>(left / 1000) - 1)) return false;
    std::this_thread::sleep_until(t);
    return true;
}

// The answer leaves one character time per byte on a paced line.
bool TSerialLine::Send(const std::vector<std::uint8_t>& out, std::uint32_t baud) {
    if (!options_.pace) {
        port_.Write(out);
        return true;
    }
    const auto start = Clock::now();
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (!SleepUntil(start + std::chrono::microseconds(rqproto::FrameTimeUs(i, baud)))) return false;
        port_.Write({&out[i], 1});
    }
    return SleepUntil(start + std::chrono::microseconds(rqproto::FrameTimeUs(out.size(), baud)));
}

}  // namespace rqsim
