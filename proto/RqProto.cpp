/*
 * Builds and checks Tarnet-2 and Modbus RTU frames and finds them in a stream of bytes. An encoder
 * lays out the fields in a fixed array and PutCrc then fills the last two bytes; a decoder tests
 * length, header and CRC before it takes a field. For a stream, Push collects bytes and Next asks
 * the length rule how long the frame at the front is, then lets CrcOk confirm it. The length rules
 * see unchecked bytes, so what they return is a candidate until the CRC agrees.
 */
#include "RqProto.h"

#include <algorithm>
#include <cstring>

namespace rqproto {

// Passing an earlier result as crc continues the sum, so data can be summed in pieces:
// Crc16Modbus(b, Crc16Modbus(a)) equals the CRC of a followed by b. Empty data returns crc
// unchanged.
std::uint16_t Crc16Modbus(std::span<const std::uint8_t> data, std::uint16_t crc) {
    for (std::uint8_t b : data) {
        crc ^= b;
        // The low bit goes first: 0x0001 shifts to 0 and becomes 0xA001, while 0x0002 just shifts
        // to 0x0001.
        for (int i = 0; i < 8; ++i) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
    }
    return crc;
}

bool CrcOk(std::span<const std::uint8_t> frame) {
    // With fewer than two bytes size - 2 would wrap, and the two bytes 0xFF 0xFF would pass as the
    // CRC of nothing, since the sum starts at 0xFFFF.
    if (frame.size() < 3) return false;
    const std::uint16_t crc = Crc16Modbus(frame.first(frame.size() - 2));
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

namespace {

// Writes the CRC of frame[0 .. n-2) into the last two bytes.
void PutCrc(std::span<std::uint8_t> frame) {
    // Needs at least two bytes, and the rest of the frame must be filled in already, as later
    // changes are not in the CRC.
    const std::uint16_t crc = Crc16Modbus(frame.first(frame.size() - 2));
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc & 0xFF);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc >> 8);
}

}  // namespace

std::array<std::uint8_t, 8> TarnetRequestBytes(const TTarnetRequest& r) {
    return {r.Address, r.Command, r.SubCode, r.Data[0], r.Data[1], r.Data[2], r.Data[3], r.Data[4]};
}

TTarnetRequest TarnetRequestFromBytes(std::span<const std::uint8_t, 8> b) {
    return {b[0], b[1], b[2], {b[3], b[4], b[5], b[6], b[7]}};
}

std::array<std::uint8_t, 8> TarnetAnswerBytes(const TTarnetAnswer& a) {
    return {a.Address, a.Command, a.Status, a.Data[0], a.Data[1], a.Data[2], a.Data[3], a.Data[4]};
}

TTarnetAnswer TarnetAnswerFromBytes(std::span<const std::uint8_t, 8> b) {
    return {b[0], b[1], b[2], {b[3], b[4], b[5], b[6], b[7]}};
}

TTarnetRequestFrame EncodeTarnetRequest(const TTarnetRequest& r) {
    TTarnetRequestFrame f{};
    f[0] = TarnetRequestStart;
    const auto body = TarnetRequestBytes(r);
    std::copy(body.begin(), body.end(), f.begin() + 1);
    PutCrc(f);
    return f;
}

TTarnetAnswerFrame EncodeTarnetAnswer(const TTarnetAnswer& a) {
    TTarnetAnswerFrame f{};
    f[0] = TarnetAnswerStart;
    const auto body = TarnetAnswerBytes(a);
    std::copy(body.begin(), body.end(), f.begin() + 1);
    PutCrc(f);
    return f;
}

std::optional<TTarnetRequest> DecodeTarnetRequest(std::span<const std::uint8_t> frame) {
    // The length is tested first, so frame[0] is not read from an empty span and the eight bytes
    // taken below exist.
    if (frame.size() != TarnetRequestSize || frame[0] != TarnetRequestStart || !CrcOk(frame)) return std::nullopt;
    return TarnetRequestFromBytes(frame.subspan<1, 8>());
}

std::optional<TTarnetAnswer> DecodeTarnetAnswer(std::span<const std::uint8_t> frame) {
    if (frame.size() != TarnetAnswerSize || frame[0] != TarnetAnswerStart || !CrcOk(frame)) return std::nullopt;
    return TarnetAnswerFromBytes(frame.subspan<1, 8>());
}

std::optional<TRtuFrame> EncodeRtu(std::span<const std::uint8_t> adu) {
    // At least slave and function; at most 254 bytes, as 254 + 2 CRC bytes fill the 256 of a
    // TRtuFrame.
    if (adu.size() < 2 || adu.size() > MbMaxFrame - 2) return std::nullopt;
    TRtuFrame f;
    std::copy(adu.begin(), adu.end(), f.Bytes.begin());
    f.Size = adu.size() + 2;
    // The span stops at Size, not at the end of the 256-byte array, because PutCrc writes into the
    // last two bytes of what it is given.
    PutCrc(std::span<std::uint8_t>(f.Bytes.data(), f.Size));
    return f;
}

namespace {

std::array<std::uint8_t, MbTarnetFrameSize> MbTarnetFrame(std::uint8_t slave, const std::array<std::uint8_t, 8>& body) {
    std::array<std::uint8_t, MbTarnetFrameSize> f{};
    f[0] = slave;
    f[1] = MbFunctionTarnet;
    f[2] = 0;
    f[3] = 8;
    std::copy(body.begin(), body.end(), f.begin() + 4);
    PutCrc(f);
    return f;
}

bool IsMbTarnetFrame(std::span<const std::uint8_t> frame) {
    return frame.size() == MbTarnetFrameSize && frame[1] == MbFunctionTarnet && frame[2] == 0 && frame[3] == 8 &&
           CrcOk(frame);
}

}  // namespace

std::array<std::uint8_t, MbTarnetFrameSize> EncodeMbRequest(std::uint8_t slave, const TTarnetRequest& r) {
    return MbTarnetFrame(slave, TarnetRequestBytes(r));
}

std::array<std::uint8_t, MbTarnetFrameSize> EncodeMbAnswer(std::uint8_t slave, const TTarnetAnswer& a) {
    return MbTarnetFrame(slave, TarnetAnswerBytes(a));
}

std::array<std::uint8_t, MbExceptionSize> EncodeMbException(std::uint8_t slave, std::uint8_t function,
                                                            std::uint8_t code) {
    // The two zeros hold the place of the CRC. Function 69 (0x45) goes out as 0xC5.
    std::array<std::uint8_t, MbExceptionSize> f{slave, static_cast<std::uint8_t>(function | MbExceptionFlag), code, 0,
                                                0};
    PutCrc(f);
    return f;
}

std::optional<TMbTarnetRequest> DecodeMbRequest(std::span<const std::uint8_t> frame) {
    if (!IsMbTarnetFrame(frame)) return std::nullopt;
    return TMbTarnetRequest{frame[0], TarnetRequestFromBytes(frame.subspan<4, 8>())};
}

std::optional<TMbAnswer> DecodeMbAnswer(std::span<const std::uint8_t> frame) {
    // The size test goes first, so frame[1] exists. Answer keeps its zeros here, and its status 0
    // would read as stOk, so callers must look at IsException() first.
    if (frame.size() == MbExceptionSize && (frame[1] & MbExceptionFlag) && CrcOk(frame)) {
        TMbAnswer a;
        a.Slave = frame[0];
        a.Function = frame[1];
        a.ExceptionCode = frame[2];
        return a;
    }
    if (!IsMbTarnetFrame(frame)) return std::nullopt;
    TMbAnswer a;
    a.Slave = frame[0];
    a.Function = frame[1];
    a.Answer = TarnetAnswerFromBytes(frame.subspan<4, 8>());
    return a;
}

// ---- Length rules ------------------------------------------------------------

int TarnetRequestLength(std::span<const std::uint8_t> head) {
    if (head.empty()) return 0;
    return head[0] == TarnetRequestStart ? static_cast<int>(TarnetRequestSize) : -1;
}

int TarnetAnswerLength(std::span<const std::uint8_t> head) {
    if (head.empty()) return 0;
    return head[0] == TarnetAnswerStart ? static_cast<int>(TarnetAnswerSize) : -1;
}

namespace {

// slave, 69, 0, 8, eight bytes, CRC. Every function-69 frame of this system
// carries exactly eight bytes; any other count cannot start a frame, so a
// stray 69 in garbage does not hold the search up for a long phantom frame.
int Function69Length(std::span<const std::uint8_t> head) {
    if (head.size() < 4) return 0;
    return head[2] == 0 && head[3] == 8 ? static_cast<int>(MbTarnetFrameSize) : -1;
}

}  // namespace

int RtuRequestLength(std::span<const std::uint8_t> head) {
    if (head.size() < 2) return 0;
    switch (head[1]) {
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6: return 8;  // slave, function, address, value/quantity, CRC
        case 15:
        case 16:
            // The byte count is the seventh byte. With a count of 4 the frame has 7 + 4 + 2 = 13
            // bytes.
            if (head.size() < 7) return 0;
            return 7 + head[6] + 2;  // slave, function, address, quantity, byte count, data, CRC
        case MbFunctionTarnet: return Function69Length(head);
        default: return -1;
    }
}

int RtuAnswerLength(std::span<const std::uint8_t> head) {
    if (head.size() < 2) return 0;
    // Tested before the switch, where a function with the flag set would fall to default and be
    // refused.
    if (head[1] & MbExceptionFlag) return static_cast<int>(MbExceptionSize);
    switch (head[1]) {
        case 1:
        case 2:
        case 3:
        case 4:
            if (head.size() < 3) return 0;
            return 3 + head[2] + 2;  // slave, function, byte count, data, CRC
        case 5:
        case 6:
        case 15:
        case 16: return 8;
        case MbFunctionTarnet: return Function69Length(head);
        default: return -1;
    }
}

int MbTarnetAnswerLength(std::span<const std::uint8_t> head) {
    if (head.size() < 2) return 0;
    if (head[1] == (MbFunctionTarnet | MbExceptionFlag)) return static_cast<int>(MbExceptionSize);
    return head[1] == MbFunctionTarnet ? Function69Length(head) : -1;
}

// ---- Receiver ------------------------------------------------------------------

std::size_t TFrameReceiver::Push(std::span<const std::uint8_t> bytes) {
    // What does not fit is left to the caller, who must take frames out with Next() and push the
    // rest again.
    const std::size_t n = std::min(bytes.size(), Buffer.size() - Size);
    if (n == 0) return 0;  // an empty span may carry no pointer at all
    std::memcpy(Buffer.data() + Size, bytes.data(), n);
    Size += n;
    return n;
}

void TFrameReceiver::DropFront(std::size_t n) {
    // The two ranges may overlap, hence memmove. n must not exceed Size, or the count would wrap.
    std::memmove(Buffer.data(), Buffer.data() + n, Size - n);
    Size -= n;
}

std::optional<std::span<const std::uint8_t>> TFrameReceiver::Next() {
    while (Size > 0) {
        const int len = Rule(std::span<const std::uint8_t>(Buffer.data(), Size));
        if (len == 0) return std::nullopt;
        // A longer frame would not fit into Frame: a byte count of 255 in an answer to function 3
        // gives 3 + 255 + 2 = 260. Such a header counts as garbage and costs one byte.
        if (len < 0 || len < 3 || len > static_cast<int>(MbMaxFrame)) {
            DropFront(1);
            ++Skipped;
            continue;
        }
        const auto n = static_cast<std::size_t>(len);
        if (Size < n) return std::nullopt;
        if (!CrcOk(std::span<const std::uint8_t>(Buffer.data(), n))) {
            DropFront(1);
            ++Skipped;
            ++BadCrc;
            continue;
        }
        // Copied out first, because DropFront moves the following bytes over this place.
        std::memcpy(Frame.data(), Buffer.data(), n);
        DropFront(n);
        return std::span<const std::uint8_t>(Frame.data(), n);
    }
    return std::nullopt;
}

void TFrameReceiver::Reset() {
    Size = 0;
    BadCrc = 0;
    Skipped = 0;
}

}  // namespace rqproto
