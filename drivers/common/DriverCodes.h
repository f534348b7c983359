// Result codes of the driver libraries and their Czech texts, one table for
// all seven libraries. Codes below 100 belong to the libraries and the module:
//   0..19   the driver itself (9 and 10 are produced by the module link but
//           described here, because the link hands every code below 100 to Error)
//   20..29  the module's status byte (rqproto::stUnknownCommand ...)
//   30..42  Modbus exception answers: 30 + exception code
#pragma once

#include <cstdint>
#include <string>

namespace rqdrv {

inline constexpr std::int32_t errOk = 0;
inline constexpr std::int32_t errTimeout = 1;    // no fitting answer within the time-out
inline constexpr std::int32_t errChecksum = 2;   // only answers with a bad checksum arrived
inline constexpr std::int32_t errBadAnswer = 3;  // malformed answer, or one from another module / for another request
inline constexpr std::int32_t errPortOpen = 4;   // serial port cannot be opened (text names the port)
inline constexpr std::int32_t errHandle = 5;     // handle not open
inline constexpr std::int32_t errParam = 6;      // invalid parameter
inline constexpr std::int32_t errIpAddress = 7;  // IP address text not valid
inline constexpr std::int32_t errCardNotFound = 8;      // card or converter not found (text names it)
inline constexpr std::int32_t errLinkRequest = 9;       // the module link could not build the request
inline constexpr std::int32_t errLinkEntry = 10;        // the module link lacks the entry point
inline constexpr std::int32_t errIo = 11;               // sending or receiving failed, connection lost
inline constexpr std::int32_t errTooManyChannels = 12;  // channel table full
inline constexpr std::int32_t errModbusBase = 30;       // + Modbus exception code 1..11
inline constexpr std::int32_t errModbusOther = 42;      // any other Modbus exception code

// The status code for a Modbus exception answer.
std::int32_t ModbusExceptionStatus(std::uint8_t exceptionCode);

// The UTF-8 text of a code; for codes with a detail (port, address, card) the
// one noted last by NoteError.
std::string ErrorText(std::int32_t code);

// Remembers the full text of a failure that names its object (port, card,
// address) and returns the code, so that Error describes exactly what failed.
std::int32_t NoteError(std::int32_t code, const std::string& text);

// The text of a code into a buffer of 1024 words (code page 1250, one
// character per word, from word 1 on). Returns errParam for a null buffer.
std::int32_t WriteErrorText(std::int32_t code, std::uint32_t* buffer);

}  // namespace rqdrv
