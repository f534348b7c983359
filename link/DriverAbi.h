// The C entry points of a driver library. Each library exports seven of
// them under its own prefix: PREFIX_Version, _Init, _SetConfig, _GetConfig,
// _Send, _Done and _Error. Every result is a result code, 0 for success;
// codes below 100 belong to the library and its Error describes them.
#pragma once

#include <cstdint>

#include "Dekl.h"

extern "C" {

// Version: never called by the program; returns the library's version as
// major * 100 + minor.
typedef std::uint32_t (*TDrvVersion)();

// Init, three variants by interface type:
//   types 0, 1, 5: (handle, one parameter: COM port number or ISA base)
//   types 2, 3:    (handle)
//   types 4, 6:    (handle, the sixteen configuration words, valid only during the call)
typedef std::int32_t (*TDrvInitParam)(std::int32_t* Handle, std::uint32_t Param);
typedef std::int32_t (*TDrvInitPlain)(std::int32_t* Handle);
typedef std::int32_t (*TDrvInitConfig)(std::int32_t* Handle, const TDriverConfig* Config);

// SetConfig: Tarnet-2 (types 0..4, 6) and Modbus RTU (type 5, with parity code
// 0 none, 1 even, 2 odd).
typedef std::int32_t (*TDrvSetConfigT2)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                        std::uint32_t Value);
typedef std::int32_t (*TDrvSetConfigMb)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                        std::uint32_t Value, std::uint32_t Parity);

// GetConfig: never called by the program; gives back what SetConfig set.
typedef std::int32_t (*TDrvGetConfigT2)(std::int32_t Handle, std::uint32_t* Speed, std::uint32_t* Timeout,
                                        std::uint32_t* Value);
typedef std::int32_t (*TDrvGetConfigMb)(std::int32_t Handle, std::uint32_t* Speed, std::uint32_t* Timeout,
                                        std::uint32_t* Value, std::uint32_t* Parity);

// Send. Request and answer are arrays of 1024 words, one byte value per word.
//   Tarnet-2: request words 0..7; on success FirstValue and Answer words 0..3
//   hold the answer's five data bytes; Status is the module's status.
//   Modbus RTU: request words 0..Count-1 (the function-69 frame without CRC);
//   on success Answer holds the received frame without CRC, one byte per word,
//   AnswerLength its length in words.
typedef std::int32_t (*TDrvSendT2)(std::int32_t Handle, const std::uint32_t* Request, std::uint32_t* Answer,
                                   std::uint32_t* FirstValue, std::uint32_t* Status);
typedef std::int32_t (*TDrvSendMb)(std::int32_t Handle, const std::uint32_t* Request, std::uint32_t Count,
                                   std::uint32_t* Answer, std::uint32_t* AnswerLength, std::uint32_t* Status);

// Done: ends the channel; may change the handle variable.
typedef std::int32_t (*TDrvDone)(std::int32_t* Handle);

// Error: writes a zero-terminated text for Code (any code below 100, 0
// included) into a buffer of 1024 words, one code page 1250 character per word.
typedef std::int32_t (*TDrvError)(std::int32_t Code, std::uint32_t* Buffer);

}  // extern "C"

// The entry points of one library, one pointer per signature variant. A null
// pointer counts as not bound.
struct TDriverEntries {
    TDrvVersion Version = nullptr;
    TDrvInitParam InitParam = nullptr;
    TDrvInitPlain InitPlain = nullptr;
    TDrvInitConfig InitConfig = nullptr;
    TDrvSetConfigT2 SetConfigT2 = nullptr;
    TDrvSetConfigMb SetConfigMb = nullptr;
    TDrvGetConfigT2 GetConfigT2 = nullptr;
    TDrvGetConfigMb GetConfigMb = nullptr;
    TDrvSendT2 SendT2 = nullptr;
    TDrvSendMb SendMb = nullptr;
    TDrvDone Done = nullptr;
    TDrvError Error = nullptr;
};
