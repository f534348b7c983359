// The Czech texts of Windows' error codes (GetLastError, Winsock).
#include <winsock2.h>

#include <string>

#include "SystemError.h"

namespace rqio {

namespace {

struct TErrorText {
    int Error;
    const char* Text;
};

constexpr TErrorText Texts[] = {
    {ERROR_FILE_NOT_FOUND, "zařízení neexistuje"},
    {ERROR_PATH_NOT_FOUND, "zařízení neexistuje"},
    // A COM port that another program has open is refused as access denied.
    {ERROR_ACCESS_DENIED, "port používá jiný program"},
    {ERROR_SHARING_VIOLATION, "port používá jiný program"},
    {ERROR_INVALID_FUNCTION, "není sériové zařízení"},
    {ERROR_INVALID_PARAMETER, "neplatný parametr"},
    {ERROR_GEN_FAILURE, "chyba vstupu a výstupu"},
    {ERROR_SEM_TIMEOUT, "čas vypršel"},
    {WSASYSNOTREADY, "Winsock nelze spustit"},
    {WSAVERNOTSUPPORTED, "Winsock nelze spustit"},
    {WSAEPROCLIM, "Winsock nelze spustit"},
    {WSAEINVAL, "neplatný parametr"},
    {WSAETIMEDOUT, "čas vypršel"},
    {WSAECONNREFUSED, "spojení odmítnuto"},
    {WSAECONNRESET, "spojení přerušeno"},
    {WSAECONNABORTED, "spojení přerušeno"},
    {WSAEADDRINUSE, "adresa se již používá"},
    {WSAEADDRNOTAVAIL, "adresa není k dispozici"},
    {WSAENETUNREACH, "síť je nedostupná"},
    {WSAEHOSTUNREACH, "cíl je nedostupný"},
    {WSAEACCES, "přístup odepřen"},
};

}  // namespace

std::string SystemErrorText(int error) {
    for (const auto& t : Texts)
        if (t.Error == error) return t.Text;
    return "systémová chyba " + std::to_string(error);
}

int LastSystemError() { return static_cast<int>(::GetLastError()); }

}  // namespace rqio
