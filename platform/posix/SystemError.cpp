// The Czech texts of errno values.
#include <cerrno>
#include <cstring>
#include <string>

#include "SystemError.h"

namespace rqio {

namespace {

struct TErrorText {
    int Error;
    const char* Text;
};

constexpr TErrorText Texts[] = {
    {ENOENT, "zařízení neexistuje"},
    {ENODEV, "zařízení neexistuje"},
    {ENXIO, "zařízení neexistuje"},
    {EBUSY, "port používá jiný program"},
    {ENOTTY, "není sériové zařízení"},
    {EACCES, "přístup odepřen"},
    {EPERM, "přístup odepřen"},
    {EIO, "chyba vstupu a výstupu"},
    {EINVAL, "neplatný parametr"},
    {ETIMEDOUT, "čas vypršel"},
    {ECONNREFUSED, "spojení odmítnuto"},
    {ECONNRESET, "spojení přerušeno"},
    {EPIPE, "spojení přerušeno"},
    {EADDRINUSE, "adresa se již používá"},
    {EADDRNOTAVAIL, "adresa není k dispozici"},
    {ENETUNREACH, "síť je nedostupná"},
    {EHOSTUNREACH, "cíl je nedostupný"},
};

}  // namespace

std::string SystemErrorText(int error) {
    for (const auto& t : Texts)
        if (t.Error == error) return t.Text;
    return "systémová chyba " + std::to_string(error) + " (" + std::strerror(error) + ")";
}

int LastSystemError() { return errno; }

}  // namespace rqio
