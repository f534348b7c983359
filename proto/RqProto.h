// Framing shared by the driver libraries and the module simulator: the
// CRC-16/MODBUS, the Tarnet-2 frames of a request and of an answer, the Modbus
// RTU frames (function 69 carrying a Tarnet-2 request/answer, exception
// answers, and any standard function) and a receiver that finds frames in a
// byte stream. Plain C++, no allocation, no I/O. docs/protocol.md describes
// the byte layouts; the line timing is in LineTiming.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace rqproto {

// ---- CRC-16/MODBUS -----------------------------------------------------------
// Polynomial 0xA001 (reflected 0x8005), initial value 0xFFFF, no final XOR.
// "123456789" gives 0x4B37. On the wire the low byte goes first.
std::uint16_t Crc16Modbus(std::span<const std::uint8_t> data, std::uint16_t crc = 0xFFFF);

// True when the last two bytes of frame are the CRC (low byte first) of the rest.
bool CrcOk(std::span<const std::uint8_t> frame);

// ---- Module status byte ------------------------------------------------------
// The module reports how it handled a request in the status byte of its
// answer; 0 = done. The drivers pass it on as the transaction's status.
enum : std::uint8_t {
    stOk = 0,
    stUnknownCommand = 20,  // command not known
    stBadAddress = 21,      // configuration page or address out of range
    stBadSubCode = 22,      // sub-code or data bytes not valid for the command
    stBusy = 23,            // module busy, request not done
    stMemoryWrite = 24,     // configuration memory could not be written
};

// ---- Tarnet-2 ----------------------------------------------------------------
// Request frame, 11 bytes: 0xA5, address, command, sub-code, D0..D4, CRC lo, CRC hi.
// Answer frame,  11 bytes: 0xA6, address, command echo, status, D0..D4, CRC lo, CRC hi.
// The CRC (CRC-16/MODBUS) covers everything from the start byte on.
constexpr std::uint8_t TarnetRequestStart = 0xA5;
constexpr std::uint8_t TarnetAnswerStart = 0xA6;
constexpr std::size_t TarnetRequestSize = 11;  // start + 8 request bytes + CRC
constexpr std::size_t TarnetAnswerSize = 11;   // start + address, command, status, D0..D4 + CRC

struct TTarnetRequest {
    std::uint8_t Address = 0;
    std::uint8_t Command = 0;
    std::uint8_t SubCode = 0;
    std::array<std::uint8_t, 5> Data{};  // D0..D4
};

struct TTarnetAnswer {
    std::uint8_t Address = 0;            // the answering module's address
    std::uint8_t Command = 0;            // echo of the request's command
    std::uint8_t Status = 0;             // module status byte (stOk, stUnknownCommand, ...)
    std::array<std::uint8_t, 5> Data{};  // D0..D4
};

using TTarnetRequestFrame = std::array<std::uint8_t, TarnetRequestSize>;
using TTarnetAnswerFrame = std::array<std::uint8_t, TarnetAnswerSize>;

TTarnetRequestFrame EncodeTarnetRequest(const TTarnetRequest& r);
TTarnetAnswerFrame EncodeTarnetAnswer(const TTarnetAnswer& a);
// A whole frame (start byte to CRC); nothing when length, start byte or CRC is wrong.
std::optional<TTarnetRequest> DecodeTarnetRequest(std::span<const std::uint8_t> frame);
std::optional<TTarnetAnswer> DecodeTarnetAnswer(std::span<const std::uint8_t> frame);

// The eight request bytes (address, command, sub-code, D0..D4) in the order
// of the program's request words, and back.
std::array<std::uint8_t, 8> TarnetRequestBytes(const TTarnetRequest& r);
TTarnetRequest TarnetRequestFromBytes(std::span<const std::uint8_t, 8> b);
// The eight carried answer bytes (address, command, status, D0..D4) and back.
std::array<std::uint8_t, 8> TarnetAnswerBytes(const TTarnetAnswer& a);
TTarnetAnswer TarnetAnswerFromBytes(std::span<const std::uint8_t, 8> b);

// True when the answer belongs to the request: same address and command, and
// for a request that the module carried out, what the module echoes of it:
// the configuration address in D1 and D2 of a configuration read or write,
// the part number + 1 in D0 of an identification. Requests are not numbered,
// so without the echo the late answer to an earlier read of another address
// (or another part) would pass for this one.
inline bool TarnetMatches(const TTarnetRequest& r, const TTarnetAnswer& a) {
    if (r.Address != a.Address || r.Command != a.Command) return false;
    if (a.Status != stOk) return true;
    constexpr std::uint8_t ReadConfig = 102, WriteConfig = 103, Identify = 200;
    if (r.Command == ReadConfig || r.Command == WriteConfig) return a.Data[1] == r.Data[1] && a.Data[2] == r.Data[2];
    if (r.Command == Identify) return a.Data[0] == static_cast<std::uint8_t>(r.SubCode + 1);
    return true;
}

// ---- Modbus RTU --------------------------------------------------------------
constexpr std::uint8_t MbFunctionTarnet = 69;   // user-defined function carrying Tarnet-2
constexpr std::uint8_t MbExceptionFlag = 0x80;  // function | 0x80 = exception answer
constexpr std::size_t MbMaxFrame = 256;         // RTU ADU limit
constexpr std::size_t MbTarnetFrameSize = 14;   // slave, 69, count hi, count lo, 8 bytes, CRC
constexpr std::size_t MbExceptionSize = 5;      // slave, function | 0x80, code, CRC

// Modbus exception codes.
enum : std::uint8_t {
    mbxIllegalFunction = 1,
    mbxIllegalDataAddress = 2,
    mbxIllegalDataValue = 3,
    mbxSlaveDeviceFailure = 4,
    mbxAcknowledge = 5,
    mbxSlaveDeviceBusy = 6,
    mbxMemoryParityError = 8,
    mbxGatewayPathUnavailable = 10,
    mbxGatewayTargetFailed = 11,
};

struct TRtuFrame {
    std::array<std::uint8_t, MbMaxFrame> Bytes{};
    std::size_t Size = 0;
    std::span<const std::uint8_t> View() const { return {Bytes.data(), Size}; }
};

// Any RTU frame: the given bytes (slave address, function, data) and their CRC.
// Nothing when the bytes do not fit into 254.
std::optional<TRtuFrame> EncodeRtu(std::span<const std::uint8_t> adu);

// Function 69: slave, 69, 0, 8, the eight Tarnet-2 request bytes, CRC.
std::array<std::uint8_t, MbTarnetFrameSize> EncodeMbRequest(std::uint8_t slave, const TTarnetRequest& r);
// Function 69 answer: slave, 69, 0, 8, address, command, status, D0..D4, CRC.
std::array<std::uint8_t, MbTarnetFrameSize> EncodeMbAnswer(std::uint8_t slave, const TTarnetAnswer& a);
// Exception answer: slave, function | 0x80, code, CRC.
std::array<std::uint8_t, MbExceptionSize> EncodeMbException(std::uint8_t slave, std::uint8_t function,
                                                            std::uint8_t code);

struct TMbTarnetRequest {
    std::uint8_t Slave = 0;
    TTarnetRequest Request;
};
// A whole function-69 request frame with a count of 8 and a good CRC.
std::optional<TMbTarnetRequest> DecodeMbRequest(std::span<const std::uint8_t> frame);

struct TMbAnswer {
    std::uint8_t Slave = 0;
    std::uint8_t Function = 0;       // 69, or 69 | 0x80 for an exception
    std::uint8_t ExceptionCode = 0;  // 0 unless an exception
    TTarnetAnswer Answer;            // valid when ExceptionCode == 0
    bool IsException() const { return (Function & MbExceptionFlag) != 0; }
};
// A whole function-69 answer (count 8) or exception answer with a good CRC.
std::optional<TMbAnswer> DecodeMbAnswer(std::span<const std::uint8_t> frame);

// ---- Frame lengths from the header -------------------------------------------
// A length rule looks at the first bytes of a candidate frame and returns
// 0 when it needs more bytes, -1 when these bytes cannot start a frame, or the
// whole frame's length (CRC included).
using TLengthRule = int (*)(std::span<const std::uint8_t> head);
int TarnetRequestLength(std::span<const std::uint8_t> head);
int TarnetAnswerLength(std::span<const std::uint8_t> head);
// RTU frames a server receives: functions 1-6 (8 bytes), 15/16 (by byte count),
// 69 (count must be 8: 14 bytes).
int RtuRequestLength(std::span<const std::uint8_t> head);
// RTU frames a client receives: exceptions (5), functions 1-4 (by byte count),
// 5/6/15/16 (8), 69 (count must be 8: 14 bytes).
int RtuAnswerLength(std::span<const std::uint8_t> head);
// Only the answers to a function-69 request: function 69 (14 bytes) or its
// exception (5 bytes). A client that waits for such an answer uses this rule,
// so that data bytes that look like the header of some other function (with a
// long byte count) cannot hold the search up.
int MbTarnetAnswerLength(std::span<const std::uint8_t> head);

// ---- Receiver ------------------------------------------------------------------
// Collects bytes and hands out whole frames with a good CRC. Bytes that cannot
// start a frame are skipped; when a frame's CRC is wrong only its first byte is
// dropped and the search goes on from the next one, so a good frame hidden
// behind garbage or a broken frame is still found.
//
//   TFrameReceiver rx(TarnetAnswerLength);
//   rx.Push(bytes);
//   while (auto f = rx.Next()) use(*f);
class TFrameReceiver {
public:
    explicit TFrameReceiver(TLengthRule rule) : Rule(rule) {}

    // Appends as many bytes as fit; returns how many were taken. Calling
    // Next() until it gives nothing always frees room for a whole frame.
    std::size_t Push(std::span<const std::uint8_t> bytes);
    // The next whole frame with a good CRC, or nothing (more bytes needed).
    // The returned view stays valid until the next Push/Next/Reset.
    std::optional<std::span<const std::uint8_t>> Next();
    void Reset();

    std::size_t Buffered() const { return Size; }
    // Frames dropped for a bad CRC since construction or Reset.
    std::size_t BadCrcCount() const { return BadCrc; }
    // Bytes skipped because they could not start a frame (CRC failures included).
    std::size_t SkippedBytes() const { return Skipped; }

private:
    void DropFront(std::size_t n);

    TLengthRule Rule;
    std::array<std::uint8_t, 2 * MbMaxFrame> Buffer{};
    std::size_t Size = 0;
    std::array<std::uint8_t, MbMaxFrame> Frame{};
    std::size_t BadCrc = 0;
    std::size_t Skipped = 0;
};

}  // namespace rqproto
