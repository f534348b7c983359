// The program's texts of system errors, each once, Czech with its English
// beside it: the table of each system (posix/SystemError.cpp,
// win32/SystemError.cpp) maps its own codes onto them. Inside rqplatformio
// only.
#pragma once

#include "SystemError.h"

namespace rqio::errtext {

struct TErrorWords {
    const char* Czech;
    const char* English;
};

struct TErrorText {
    int Error;
    TErrorWords Text;
};

inline constexpr TErrorWords NoDevice{"zařízení neexistuje", "no such device"};
inline constexpr TErrorWords PortBusy{"port používá jiný program", "the port is in use by another program"};
inline constexpr TErrorWords NotSerial{"není sériové zařízení", "not a serial device"};
inline constexpr TErrorWords AccessDenied{"přístup odepřen", "access denied"};
inline constexpr TErrorWords Io{"chyba vstupu a výstupu", "input/output error"};
inline constexpr TErrorWords InvalidParameter{"neplatný parametr", "invalid parameter"};
inline constexpr TErrorWords TimedOut{TimeoutText, "timed out"};
inline constexpr TErrorWords Refused{"spojení odmítnuto", "connection refused"};
inline constexpr TErrorWords Broken{BrokenText, "connection broken"};
inline constexpr TErrorWords AddressInUse{"adresa se již používá", "address already in use"};
inline constexpr TErrorWords AddressUnavailable{"adresa není k dispozici", "address not available"};
inline constexpr TErrorWords NetworkUnreachable{"síť je nedostupná", "network unreachable"};
inline constexpr TErrorWords HostUnreachable{"cíl je nedostupný", "host unreachable"};
inline constexpr TErrorWords NoWinsock{"Winsock nelze spustit", "Winsock cannot be started"};
// Followed by the code (and in Czech on POSIX systems the C library's text).
inline constexpr TErrorWords Unknown{"systémová chyba ", "system error "};

}  // namespace rqio::errtext
