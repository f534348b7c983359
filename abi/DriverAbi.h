// The interface between the program and its driver libraries, and nothing
// else: word buffers, the configuration words of Init, the seven entry points
// with every signature variant, the binding of one library's entry points,
// and the result codes that cross the interface. Only the standard library is
// used here, so that the module link, the drivers, the tests and the fuzz
// targets all take the interface from this one header.
//
// Each library exports seven entry points under its own prefix:
// PREFIX_Version, _Init, _SetConfig, _GetConfig, _Send, _Done and _Error.
// Every result is a result code, 0 for success; codes below 100 belong to the
// library and its Error describes them.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>

// The interface types: library names, Init variants and line protocols.
#include "InterfaceTypes.h"

// The calling convention of the entry points, stated here once for the
// declarations of both sides. 32-bit Windows: __stdcall, the convention of
// Windows libraries (the exports keep their plain names, without "@n").
// 64-bit Windows and Linux have one C convention each and the macro is empty.
#if defined(_WIN32) && !defined(_WIN64)
#define RQ_DRIVER_CALL __stdcall
#else
#define RQ_DRIVER_CALL
#endif

// ---- Buffers ------------------------------------------------------------------

// One character per word (low 8 bits, code page 1250), ended by a zero word.
// Texts pass to and from the libraries in these, and Send's request and answer
// areas have the same size.
using TWordBuf = std::array<std::uint32_t, 1024>;

// Words handed to a driver library's Init. Pointer-sized, so that word 0 of
// the LAN converter's configuration can carry the address of the IP text
// whole on a 64-bit build (32-bit words on a 32-bit build).
using TDriverConfig = std::array<std::uintptr_t, 16>;

// ---- The configuration words --------------------------------------------------
// What the words hold, by the type's connection field (InterfaceTypes.h);
// every word not named is 0:
//   ComPort, IsaBase  word 0: the COM port number or the ISA base address,
//                     which Init of variant Param gets as its parameter
//   Lan               word 0: the address of the IP address text (zero-ended,
//                     valid during Init), 1: the UDP port, 2: the UDP
//                     time-out in ms (0: the driver's own), 3: the IP version
//   Euart             word 3: the EUART controller 0..3
//   None              no word
// PackDriverConfig fills them, the drivers read them by these indexes
// (drivers/common/LanConfig.h for the LAN converter).
inline constexpr std::size_t DriverWordParam = 0;
inline constexpr std::size_t DriverWordIpText = 0;
inline constexpr std::size_t DriverWordUdpPort = 1;
inline constexpr std::size_t DriverWordUdpTimeout = 2;
inline constexpr std::size_t DriverWordIpVersion = 3;
inline constexpr std::size_t DriverWordEuart = 3;

// The connection's values as the words carry them; only those of the type's
// field are used.
struct TDriverConnection {
    std::uint32_t ComPort = 0;
    std::uint32_t IsaBase = 0;
    const char* IpText = nullptr;  // must stay valid until Init returns
    std::uint32_t UdpPort = 0;
    std::uint32_t UdpTimeout = 0;
    std::uint32_t IpVersion = 0;
    std::uint32_t Euart = 0;
};

// The configuration words of an interface type; all 0 for a number that is
// no type.
inline TDriverConfig PackDriverConfig(std::uint8_t Type, const TDriverConnection& Values) {
    TDriverConfig words{};
    switch (ConnectionFieldOf(Type)) {
        case TConnectionField::ComPort: words[DriverWordParam] = Values.ComPort; break;
        case TConnectionField::IsaBase: words[DriverWordParam] = Values.IsaBase; break;
        case TConnectionField::Lan:
            words[DriverWordIpText] = reinterpret_cast<std::uintptr_t>(Values.IpText);
            words[DriverWordUdpPort] = Values.UdpPort;
            words[DriverWordUdpTimeout] = Values.UdpTimeout;
            words[DriverWordIpVersion] = Values.IpVersion;
            break;
        case TConnectionField::Euart: words[DriverWordEuart] = Values.Euart; break;
        case TConnectionField::None: break;
    }
    return words;
}

// ---- Entry points ---------------------------------------------------------------

extern "C" {

// Version: never called by the program; returns the library's version as
// major * 100 + minor.
typedef std::uint32_t(RQ_DRIVER_CALL* TDrvVersion)();

// Init, three variants (TInitVariant of the type, InterfaceTypes.h):
//   Param:  (handle, one parameter: COM port number or ISA base)
//   Plain:  (handle)
//   Config: (handle, the sixteen configuration words, valid only during the call)
typedef std::int32_t(RQ_DRIVER_CALL* TDrvInitParam)(std::int32_t* Handle, std::uint32_t Param);
typedef std::int32_t(RQ_DRIVER_CALL* TDrvInitPlain)(std::int32_t* Handle);
typedef std::int32_t(RQ_DRIVER_CALL* TDrvInitConfig)(std::int32_t* Handle, const TDriverConfig* Config);

// SetConfig: Tarnet-2 and Modbus RTU (with parity code 0 none, 1 even, 2 odd),
// by the type's line protocol.
typedef std::int32_t(RQ_DRIVER_CALL* TDrvSetConfigT2)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                                      std::uint32_t Value);
typedef std::int32_t(RQ_DRIVER_CALL* TDrvSetConfigMb)(std::int32_t Handle, std::uint32_t Speed, std::uint32_t Timeout,
                                                      std::uint32_t Value, std::uint32_t Parity);

// GetConfig: never called by the program; gives back what SetConfig set.
typedef std::int32_t(RQ_DRIVER_CALL* TDrvGetConfigT2)(std::int32_t Handle, std::uint32_t* Speed, std::uint32_t* Timeout,
                                                      std::uint32_t* Value);
typedef std::int32_t(RQ_DRIVER_CALL* TDrvGetConfigMb)(std::int32_t Handle, std::uint32_t* Speed, std::uint32_t* Timeout,
                                                      std::uint32_t* Value, std::uint32_t* Parity);

// Send. Request and answer are arrays of 1024 words, one byte value per word.
//   Tarnet-2: request words 0..7; on success FirstValue and Answer words 0..3
//   hold the answer's five data bytes; Status is the module's status.
//   Modbus RTU: request words 0..Count-1 (the function-69 frame without CRC);
//   on success Answer holds the received frame without CRC, one byte per word,
//   AnswerLength its length in words.
typedef std::int32_t(RQ_DRIVER_CALL* TDrvSendT2)(std::int32_t Handle, const std::uint32_t* Request,
                                                 std::uint32_t* Answer, std::uint32_t* FirstValue,
                                                 std::uint32_t* Status);
typedef std::int32_t(RQ_DRIVER_CALL* TDrvSendMb)(std::int32_t Handle, const std::uint32_t* Request, std::uint32_t Count,
                                                 std::uint32_t* Answer, std::uint32_t* AnswerLength,
                                                 std::uint32_t* Status);

// Done: ends the channel; may change the handle variable.
typedef std::int32_t(RQ_DRIVER_CALL* TDrvDone)(std::int32_t* Handle);

// Error: writes a zero-terminated text for Code (any code below 100, 0
// included) into a buffer of 1024 words, one code page 1250 character per word.
typedef std::int32_t(RQ_DRIVER_CALL* TDrvError)(std::int32_t Code, std::uint32_t* Buffer);

}  // extern "C"

// The entry points of one library, one pointer per signature variant; only
// the variants of the library's interface type are set. A null pointer counts
// as not bound.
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

// Finds one exported symbol of a loaded library by its full name
// ("DSER380_Init"); null when the library lacks it.
using TDriverSymbolLookup = std::function<void*(const std::string& name)>;

// Binds the seven entry points of the library of an interface type (0..6),
// each into the pointer of the variant that fits the type (its Init variant
// and line protocol, InterfaceTypes.h). They are looked up
// by prefix + "_" + entry name, always all seven and always in this order:
// Version, Init, SetConfig, GetConfig, Send, Done, Error. All or nothing:
// Entries is filled only when all seven are present, otherwise it is left
// with no pointer set; the result says which.
inline bool BindDriverEntries(const std::string& Prefix, std::uint8_t Type, const TDriverSymbolLookup& Lookup,
                              TDriverEntries& Entries) {
    Entries = TDriverEntries{};
    if (Type > DriverLastType) return false;
    void* found[7] = {};
    const char* const names[7] = {"Version", "Init", "SetConfig", "GetConfig", "Send", "Done", "Error"};
    bool all = true;
    for (int i = 0; i < 7; ++i) {
        found[i] = Lookup(Prefix + "_" + names[i]);
        all = all && found[i] != nullptr;
    }
    if (!all) return false;

    // A symbol's address becomes the entry of its signature variant.
    const auto as = [](void* symbol, auto& entry) { entry = reinterpret_cast<std::decay_t<decltype(entry)>>(symbol); };
    as(found[0], Entries.Version);
    switch (InterfaceTypes[Type].Init) {
        case TInitVariant::Param: as(found[1], Entries.InitParam); break;
        case TInitVariant::Plain: as(found[1], Entries.InitPlain); break;
        case TInitVariant::Config: as(found[1], Entries.InitConfig); break;
    }
    if (IsModbusType(Type)) {
        as(found[2], Entries.SetConfigMb);
        as(found[3], Entries.GetConfigMb);
        as(found[4], Entries.SendMb);
    } else {
        as(found[2], Entries.SetConfigT2);
        as(found[3], Entries.GetConfigT2);
        as(found[4], Entries.SendT2);
    }
    as(found[5], Entries.Done);
    as(found[6], Entries.Error);
    return true;
}

// ---- Result codes ---------------------------------------------------------------
// One name per code. Codes below 100 belong to the libraries and the module,
// and the bound library's Error gives their texts (also of 9 and 10, which
// the module link itself produces):
//   0..19   the libraries
//   20..29  the module's status byte (Tarnet-2 status, rqproto::stUnknownCommand ...)
//   30..42  Modbus exception answers: 30 + exception code
// From 100 on the codes are the module link's own and it has their texts.

inline constexpr std::int32_t errOk = 0;
inline constexpr std::int32_t errTimeout = 1;    // no fitting answer within the time-out
inline constexpr std::int32_t errChecksum = 2;   // only answers with a bad checksum arrived
inline constexpr std::int32_t errBadAnswer = 3;  // malformed answer, or one from another module / for another request
inline constexpr std::int32_t errPortOpen = 4;   // serial port cannot be opened (text names the port)
inline constexpr std::int32_t errHandle = 5;     // handle not open
inline constexpr std::int32_t errParam = 6;      // invalid parameter
inline constexpr std::int32_t errIpAddress = 7;  // IP address text not valid
inline constexpr std::int32_t errCardNotFound = 8;  // card or converter not found (text names it)
// Code 9 has two meanings. The module link reserves it for a request that
// cannot be built (the request is built from bytes and that never fails, so
// the code is never produced for it), and it reports a configuration byte
// that reads back different from the byte written with the same number, as
// the program always has; callers and the drivers' text take it in this
// second meaning.
inline constexpr std::int32_t errBuildRequest = 9;      // reserved: the request could not be built
inline constexpr std::int32_t errReadBack = 9;          // the byte read back differs from the byte written
inline constexpr std::int32_t errNoEntry = 10;          // entry point not bound, or type outside 0..6
inline constexpr std::int32_t errIo = 11;               // sending or receiving failed, connection lost
inline constexpr std::int32_t errTooManyChannels = 12;  // channel table full
inline constexpr std::int32_t errRefused = 13;          // nothing listens at the converter's address (text names it)
inline constexpr std::int32_t errWrongProtocol = 14;    // answer in the other line protocol (text names the interface)
inline constexpr std::int32_t errModbusBase = 30;       // + Modbus exception code 1..11
inline constexpr std::int32_t errModbusOther = 42;      // any other Modbus exception code
inline constexpr std::int32_t errLibraryLoad = 100;     // + interface type: library could not be loaded
inline constexpr std::int32_t errLibraryEntry = 110;    // + interface type: library lacks an entry point
// A request over a channel that is not open (handle 0): nothing is sent. The
// operations' checked request (ModuleRequest, ops/Channel.h) reports it where
// ModuleTransaction returns without a result; its text is "připojení k
// modulu není inicializováno".
inline constexpr std::int32_t errNotOpen = 118;
// An operation stopped by its cancel flag between two requests (ops/: the
// bus operations, the configuration writer, commissioning). No driver
// library or module produces it: their codes are 0..255, and rq604ctl's own
// codes in --json are negative. Its text is "zrušeno" (OperationText,
// ops/Channel.h).
inline constexpr std::int32_t errCancelled = 1000;
