// The entry points of a driver library. A library file defines its Init (the
// one entry whose arguments differ by interface) and expands one of the two
// macros below for the other six, under its own prefix. Each definition is
// checked against its type in the driver interface (DriverAbi.h).
#pragma once

#include <cstdint>
#include <type_traits>

#include "Channels.h"
#include "DriverAbi.h"
#include "DriverCodes.h"
#include "RequestExchange.h"

// The seven entries are the library's only exports.
#ifdef _WIN32
#define RQ_DRIVER_EXPORT extern "C" __declspec(dllexport)
#else
// extern "C" keeps the names unmangled, so a program can look up an entry by its plain name, such
// as DSER380_Init. Default visibility exports the symbol even when the library is built with
// hidden visibility, which is what lets all other functions stay internal. C linkage also rules
// out overloads: two entries of one library cannot share a name and differ only in their
// arguments.
#define RQ_DRIVER_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// major * 100 + minor
#define RQ_DRIVER_VERSION 100

// Defines the three entries whose signatures do not depend on the protocol; for the prefix DSER380
// these are DSER380_Version, DSER380_Done and DSER380_Error. Both protocol macros expand it, so a
// library must not expand it again. The closing static_assert has no semicolon because the place
// of use supplies it. Each line but the last needs its backslash, and a // comment inside would
// swallow the rest of the macro. Below, the Tarnet-2 entries fix parity at 0 and read it back as
// null, while the Modbus GetConfig rejects a null Parity itself, since GetConfigChannel accepts
// one.
#define RQ_DRIVER_COMMON_ENTRIES(PREFIX)                                                                    \
    RQ_DRIVER_EXPORT std::uint32_t RQ_DRIVER_CALL PREFIX##_Version() { return RQ_DRIVER_VERSION; }          \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_Done(std::int32_t* Handle) {                      \
        return rqdrv::DoneChannel(Handle);                                                                  \
    }                                                                                                       \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_Error(std::int32_t Code, std::uint32_t* Buffer) { \
        return rqdrv::WriteErrorText(Code, Buffer);                                                         \
    }                                                                                                       \
    static_assert(std::is_same_v<decltype(&PREFIX##_Version), TDrvVersion>);                                \
    static_assert(std::is_same_v<decltype(&PREFIX##_Done), TDrvDone>);                                      \
    static_assert(std::is_same_v<decltype(&PREFIX##_Error), TDrvError>)

// Tarnet-2 libraries (types 0..4, 6).
#define RQ_DRIVER_TARNET_ENTRIES(PREFIX)                                                                            \
    RQ_DRIVER_COMMON_ENTRIES(PREFIX);                                                                               \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_SetConfig(std::int32_t Handle, std::uint32_t Speed,       \
                                                                    std::uint32_t Timeout, std::uint32_t Value) {   \
        return rqdrv::SetConfigChannel(Handle, Speed, Timeout, Value, 0);                                           \
    }                                                                                                               \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_GetConfig(std::int32_t Handle, std::uint32_t* Speed,      \
                                                                    std::uint32_t* Timeout, std::uint32_t* Value) { \
        return rqdrv::GetConfigChannel(Handle, Speed, Timeout, Value, nullptr);                                     \
    }                                                                                                               \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_Send(std::int32_t Handle, const std::uint32_t* Request,   \
                                                               std::uint32_t* Answer, std::uint32_t* FirstValue,    \
                                                               std::uint32_t* Status) {                             \
        return rqdrv::SendTarnet(Handle, Request, Answer, FirstValue, Status);                                      \
    }                                                                                                               \
    static_assert(std::is_same_v<decltype(&PREFIX##_SetConfig), TDrvSetConfigT2>);                                  \
    static_assert(std::is_same_v<decltype(&PREFIX##_GetConfig), TDrvGetConfigT2>);                                  \
    static_assert(std::is_same_v<decltype(&PREFIX##_Send), TDrvSendT2>)

// The Modbus RTU library (type 5).
#define RQ_DRIVER_MODBUS_ENTRIES(PREFIX)                                                                              \
    RQ_DRIVER_COMMON_ENTRIES(PREFIX);                                                                                 \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_SetConfig(                                                  \
        std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout, std::uint32_t Value, std::uint32_t Parity) { \
        return rqdrv::SetConfigChannel(Handle, Speed, Timeout, Value, Parity);                                        \
    }                                                                                                                 \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_GetConfig(std::int32_t Handle, std::uint32_t* Speed,        \
                                                                    std::uint32_t* Timeout, std::uint32_t* Value,     \
                                                                    std::uint32_t* Parity) {                          \
        if (!Parity) return errParam;                                                                                 \
        return rqdrv::GetConfigChannel(Handle, Speed, Timeout, Value, Parity);                                        \
    }                                                                                                                 \
    RQ_DRIVER_EXPORT std::int32_t RQ_DRIVER_CALL PREFIX##_Send(std::int32_t Handle, const std::uint32_t* Request,     \
                                                               std::uint32_t Count, std::uint32_t* Answer,            \
                                                               std::uint32_t* AnswerLength, std::uint32_t* Status) {  \
        return rqdrv::SendModbus(Handle, Request, Count, Answer, AnswerLength, Status);                               \
    }                                                                                                                 \
    static_assert(std::is_same_v<decltype(&PREFIX##_SetConfig), TDrvSetConfigMb>);                                    \
    static_assert(std::is_same_v<decltype(&PREFIX##_GetConfig), TDrvGetConfigMb>);                                    \
    static_assert(std::is_same_v<decltype(&PREFIX##_Send), TDrvSendMb>)
