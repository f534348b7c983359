// The program's Czech texts of system errors, each once: the table of each
// system (posix/SystemError.cpp, win32/SystemError.cpp) maps its own codes
// onto them. Inside rqplatformio only.
#pragma once

#include "SystemError.h"

namespace rqio::errtext {

struct TErrorText {
    int Error;
    const char* Text;
};

inline constexpr const char* NoDevice = "zařízení neexistuje";
inline constexpr const char* PortBusy = "port používá jiný program";
inline constexpr const char* NotSerial = "není sériové zařízení";
inline constexpr const char* AccessDenied = "přístup odepřen";
inline constexpr const char* Io = "chyba vstupu a výstupu";
inline constexpr const char* InvalidParameter = "neplatný parametr";
inline constexpr const char* TimedOut = TimeoutText;
inline constexpr const char* Refused = "spojení odmítnuto";
inline constexpr const char* Broken = BrokenText;
inline constexpr const char* AddressInUse = "adresa se již používá";
inline constexpr const char* AddressUnavailable = "adresa není k dispozici";
inline constexpr const char* NetworkUnreachable = "síť je nedostupná";
inline constexpr const char* HostUnreachable = "cíl je nedostupný";
inline constexpr const char* NoWinsock = "Winsock nelze spustit";
// Followed by the code (and on POSIX systems the C library's text).
inline constexpr const char* Unknown = "systémová chyba ";

}  // namespace rqio::errtext
