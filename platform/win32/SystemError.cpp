// The texts of Windows' error codes (GetLastError, Winsock), Czech and English.
#include <winsock2.h>

#include <string>

#include "SystemError.h"
#include "SystemErrorTexts.h"

namespace rqio {

namespace {

using namespace errtext;

// Rows are searched from the top and the first match wins. System and Winsock codes can share the
// table because Winsock's start at 10000, so ERROR_ACCESS_DENIED (5) and WSAEACCES (10013) keep
// different texts.
constexpr TErrorText Texts[] = {
    {ERROR_FILE_NOT_FOUND, NoDevice},
    {ERROR_PATH_NOT_FOUND, NoDevice},
    // A COM port that another program has open is refused as access denied.
    {ERROR_ACCESS_DENIED, PortBusy},
    {ERROR_SHARING_VIOLATION, PortBusy},
    {ERROR_INVALID_FUNCTION, NotSerial},
    {ERROR_INVALID_PARAMETER, InvalidParameter},
    {ERROR_GEN_FAILURE, Io},
    {ERROR_SEM_TIMEOUT, TimedOut},
    {WSASYSNOTREADY, NoWinsock},
    {WSAVERNOTSUPPORTED, NoWinsock},
    {WSAEPROCLIM, NoWinsock},
    {WSAEINVAL, InvalidParameter},
    {WSAETIMEDOUT, TimedOut},
    {WSAECONNREFUSED, Refused},
    {WSAECONNRESET, Broken},
    {WSAECONNABORTED, Broken},
    {WSAEADDRINUSE, AddressInUse},
    {WSAEADDRNOTAVAIL, AddressUnavailable},
    {WSAENETUNREACH, NetworkUnreachable},
    {WSAEHOSTUNREACH, HostUnreachable},
    {WSAEACCES, AccessDenied},
};

}  // namespace

std::string SystemErrorText(int error) {
    for (const auto& t : Texts)
        if (t.Error == error) return t.Text.Czech;
    // A code without a row still gives a usable message: the general text with the number put
    // after it.
    return Unknown.Czech + std::to_string(error);
}

std::string SystemErrorTextEnglish(int error) {
    for (const auto& t : Texts)
        if (t.Error == error) return t.Text.English;
    return Unknown.English + std::to_string(error);
}

// Windows keeps this code per thread and later calls may overwrite it, so read it right after the
// call that failed.
int LastSystemError() { return static_cast<int>(::GetLastError()); }

}  // namespace rqio
