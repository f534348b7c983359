// The texts of the result codes, one table for all seven libraries. The
// codes themselves, with their names and ranges, are part of the driver
// interface (DriverAbi.h); the libraries describe every code below 100, also
// 9 and 10, which the module link produces, because the link hands every
// code below 100 to Error.
#pragma once

#include <cstdint>
#include <string>

#include "DriverAbi.h"

namespace rqdrv {

// The status code for a Modbus exception answer.
std::int32_t ModbusExceptionStatus(std::uint8_t exceptionCode);

// The UTF-8 text of a code; for codes with a detail (port, address, card,
// protocol) the one noted last by NoteError.
std::string ErrorText(std::int32_t code);

// The English text of a code, from the same table (without the detail a
// failure noted): for the program's own texts in an English run; the
// libraries give the Czech ones.
const char* EnglishErrorText(std::int32_t code);

// Remembers the full text of a failure that names its object (port, card,
// address) and returns the code, so that Error describes exactly what failed.
std::int32_t NoteError(std::int32_t code, const std::string& text);

// The text of a code into a buffer of 1024 words (code page 1250, one
// character per word, from word 1 on). Returns errParam for a null buffer.
std::int32_t WriteErrorText(std::int32_t code, std::uint32_t* buffer);

}  // namespace rqdrv
