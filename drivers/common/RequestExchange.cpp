#include "RequestExchange.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <span>

#include "Channels.h"
#include "Deadline.h"
#include "DriverCodes.h"
#include "LineTiming.h"
#include "RqProto.h"

namespace rqdrv {

namespace {

using rqproto::TFrameReceiver;
using TAccept = std::function<bool(std::span<const std::uint8_t>)>;

// A line protocol that the serial libraries recognise when it answers
// instead of their own.
struct TOtherProtocol {
    // Lets a second TFrameReceiver cut the incoming bytes by the other protocol's frame lengths.
    rqproto::TLengthRule Rule;
    const char* Text;  // says which interface to choose
};

const TOtherProtocol ModbusOnTarnetLine{
    rqproto::RtuAnswerLength,
    "Odpověď přišla v protokolu Modbus RTU: zvolte rozhraní Standardní COMx (protokol Modbus RTU)"};
const TOtherProtocol TarnetOnModbusLine{
    rqproto::TarnetAnswerLength,
    "Odpověď přišla v protokolu Tarnet-2: zvolte rozhraní Standardní COMx (protokol Tarnet-2)"};

// Before a request: stale input is dropped and, on a byte stream, the request
// waits until the line has been silent for silenceUs (t3.5 for Modbus RTU,
// LineTiming.h) since its last byte, sent or received. Only what is left of
// the silence is waited for; a byte arriving meanwhile is thrown away and the
// silence starts again from it. A line that is never silent ends the request
// at its deadline.
std::int32_t AwaitSilence(TChannel& ch, std::uint32_t silenceUs, TClock::time_point deadline) {
    bool discarded = false;
    std::int32_t rc = ch.Link->DiscardInput(discarded);
    if (rc != errOk || ch.Link->MessageOriented()) return rc;
    if (discarded) ch.LastByte = TClock::now();
    const auto silence = std::chrono::microseconds(silenceUs);
    std::array<std::uint8_t, 256> buf{};
    // The silence ends at a time on the line: the wait keeps no timer slack
    // (taken only when it waits at all, so Tarnet-2 makes no extra call).
    std::optional<rqio::TExactTimers> exact;
    for (;;) {
        const auto quietUntil = ch.LastByte + silence;
        const auto now = TClock::now();
        if (now >= quietUntil) return errOk;
        if (now >= deadline) return errTimeout;
        if (!exact) exact.emplace();
        std::size_t got = 0;
        rc = ch.Link->Read(buf, got, std::min(quietUntil, deadline));
        if (rc == errTimeout) continue;
        if (rc != errOk) return rc;
        ch.LastByte = TClock::now();
    }
}

// Sends frame and waits for the first frame that accept takes; copies it into
// answer. When the deadline passes, the code tells what came instead: frames
// with a bad checksum (errChecksum), frames that were not the answer
// (errBadAnswer), or nothing at all (errTimeout). On a byte stream whole
// frames of the other protocol, and none of this one, give errWrongProtocol.
std::int32_t Exchange(TChannel& ch, std::span<const std::uint8_t> frame, std::uint32_t silenceUs,
                      rqproto::TLengthRule rule, const TOtherProtocol& other, const TAccept& accept,
                      rqproto::TRtuFrame& answer) {
    const auto deadline = TClock::now() + std::chrono::milliseconds(ch.EffectiveTimeoutMs());
    std::int32_t rc = AwaitSilence(ch, silenceUs, deadline);
    if (rc != errOk) return rc;
    rc = ch.Link->Write(frame, deadline);
    if (rc != errOk) return rc;
    const bool stream = !ch.Link->MessageOriented();
    // The silence before the next request counts from the last bit sent: the
    // frame leaves the line one character time per byte from now.
    if (stream) ch.LastByte = TClock::now() + std::chrono::microseconds(rqproto::FrameTimeUs(frame.size(), ch.Speed));

    TFrameReceiver rx(rule);
    TFrameReceiver otherRx(other.Rule);
    bool badCrc = false;
    bool badAnswer = false;
    bool otherFrame = false;
    std::array<std::uint8_t, 512> buf{};
    for (;;) {
        std::size_t got = 0;
        rc = ch.Link->Read(buf, got, deadline);
        if (rc == errTimeout) {
            if (otherFrame && !badAnswer) return NoteError(errWrongProtocol, other.Text);
            return badCrc ? errChecksum : badAnswer ? errBadAnswer : errTimeout;
        }
        if (rc != errOk) return rc;
        if (stream) ch.LastByte = TClock::now();
        if (!stream) rx.Reset();
        std::span<const std::uint8_t> rest(buf.data(), got);
        bool framed = false;
        while (!rest.empty()) {
            rest = rest.subspan(rx.Push(rest));
            while (auto f = rx.Next()) {
                framed = true;
                if (accept(*f)) {
                    std::copy(f->begin(), f->end(), answer.Bytes.begin());
                    answer.Size = f->size();
                    return errOk;
                }
                badAnswer = true;
            }
        }
        if (rx.BadCrcCount() > 0) badCrc = true;
        // A message that holds no frame at all is malformed.
        if (!stream && !framed && rx.BadCrcCount() == 0) badAnswer = true;
        for (rest = {buf.data(), got}; stream && !otherFrame && !rest.empty();) {
            rest = rest.subspan(otherRx.Push(rest));
            while (otherRx.Next()) otherFrame = true;
        }
    }
}

// Request words must carry byte values.
bool ToBytes(const std::uint32_t* words, std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n; ++i) {
        // A word such as 0x100 is refused rather than cut to 0. The bytes before it have already
        // been written to out.
        if (words[i] > 0xFF) return false;
        out[i] = static_cast<std::uint8_t>(words[i]);
    }
    return true;
}

// A failed Send reports its code as the status too.
std::int32_t Failed(std::uint32_t* Status, std::int32_t code) {
    // Status may be null here, because a bad handle is reported before the pointers are checked.
    if (Status) *Status = static_cast<std::uint32_t>(code);
    return code;
}

}  // namespace

std::int32_t SendTarnet(std::int32_t handle, const std::uint32_t* Request, std::uint32_t* Answer,
                        std::uint32_t* FirstValue, std::uint32_t* Status) {
    TChannel* ch = FindChannel(handle);
    if (!ch) return Failed(Status, errHandle);
    if (!Request || !Answer || !FirstValue || !Status) return Failed(Status, errParam);
    std::array<std::uint8_t, 8> body{};
    if (!ToBytes(Request, body.size(), body.data())) return Failed(Status, errParam);
    const auto request = rqproto::TarnetRequestFromBytes(body);
    const auto frame = rqproto::EncodeTarnetRequest(request);

    rqproto::TRtuFrame got;
    const std::int32_t rc = Exchange(
        *ch, frame, 0, rqproto::TarnetAnswerLength, ModbusOnTarnetLine,
        [&](std::span<const std::uint8_t> f) {
            // Late or foreign answers decode correctly too, so the answer must also match this
            // request; otherwise Exchange goes on reading.
            const auto a = rqproto::DecodeTarnetAnswer(f);
            return a && rqproto::TarnetMatches(request, *a);
        },
        got);
    if (rc != errOk) return Failed(Status, rc);
    // The optional can be dereferenced untested: accept has already decoded these same bytes.
    const auto answer = *rqproto::DecodeTarnetAnswer(got.View());
    *FirstValue = answer.Data[0];
    // The first data byte went to FirstValue, so Answer[0] to Answer[3] receive Data[1] to
    // Data[4].
    for (int i = 0; i < 4; ++i) Answer[i] = answer.Data[i + 1];
    *Status = answer.Status;
    // errOk means that a matching answer arrived; whether the module carried out the command is
    // told by *Status.
    return errOk;
}

std::int32_t SendModbus(std::int32_t handle, const std::uint32_t* Request, std::uint32_t Count, std::uint32_t* Answer,
                        std::uint32_t* AnswerLength, std::uint32_t* Status) {
    TChannel* ch = FindChannel(handle);
    if (!ch) return Failed(Status, errHandle);
    if (!Request || !Answer || !AnswerLength || !Status) return Failed(Status, errParam);
    std::array<std::uint8_t, rqproto::MbMaxFrame> adu{};
    // At least the slave address and the function are needed, and the upper limit leaves two bytes
    // of the frame for the CRC, which the caller does not supply.
    if (Count < 2 || Count > rqproto::MbMaxFrame - 2 || !ToBytes(Request, Count, adu.data()))
        return Failed(Status, errParam);
    const auto frame = rqproto::EncodeRtu(std::span<const std::uint8_t>(adu.data(), Count));
    const std::uint8_t slave = adu[0];
    const std::uint8_t function = adu[1];
    const bool tarnet = function == rqproto::MbFunctionTarnet;
    // Also protects the comparison below, which reads eight request bytes from offset 4: a shorter
    // request would be compared by the zeros that fill adu.
    if (tarnet && !rqproto::DecodeMbRequest(frame->View())) return Failed(Status, errParam);

    rqproto::TRtuFrame got;
    const std::int32_t rc = Exchange(
        *ch, frame->View(), rqproto::T35Us(ch->Speed),
        tarnet ? rqproto::MbTarnetAnswerLength : rqproto::RtuAnswerLength, TarnetOnModbusLine,
        [&](std::span<const std::uint8_t> f) {
            // An exception answer repeats the function with its top bit set, so for request
            // function 0x03 both 0x03 and 0x83 pass.
            if (f[0] != slave || (f[1] & 0x7F) != function) return false;
            // Must precede the Tarnet-2 decoding, because an exception carries no Tarnet-2 answer
            // to match.
            if (f[1] & rqproto::MbExceptionFlag) return true;
            if (!tarnet) return true;
            const auto a = rqproto::DecodeMbAnswer(f);
            // The carried answer must belong to the carried request.
            return a &&
                   rqproto::TarnetMatches(
                       rqproto::TarnetRequestFromBytes(std::span<const std::uint8_t, 8>(adu.data() + 4, 8)), a->Answer);
        },
        got);
    if (rc != errOk) return Failed(Status, rc);
    // Answer must have room for the whole frame without its CRC: a five-byte exception frame gives
    // three words, the slave, the function and the exception code.
    const std::size_t n = got.Size - 2;  // without CRC
    for (std::size_t i = 0; i < n; ++i) Answer[i] = got.Bytes[i];
    *AnswerLength = static_cast<std::uint32_t>(n);
    // The exception code is the third byte of the frame. An exception still returns errOk, as the
    // device did answer, and shows only in *Status.
    if (got.Bytes[1] & rqproto::MbExceptionFlag)
        *Status = static_cast<std::uint32_t>(ModbusExceptionStatus(got.Bytes[2]));
    else
        *Status = tarnet ? got.Bytes[6] : 0;
    return errOk;
}

}  // namespace rqdrv
