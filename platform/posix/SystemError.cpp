// The texts of errno values, Czech and English.
#include <cerrno>
#include <cstring>
#include <string>

#include "SystemError.h"
#include "SystemErrorTexts.h"

namespace rqio {

namespace {

using namespace errtext;

// Several codes may share one text, as EACCES and EPERM do, but each code stands once because the
// lookups take the first match.
constexpr TErrorText Texts[] = {
    {ENOENT, NoDevice},
    {ENODEV, NoDevice},
    {ENXIO, NoDevice},
    {EBUSY, PortBusy},
    {ENOTTY, NotSerial},
    {EACCES, AccessDenied},
    {EPERM, AccessDenied},
    {EIO, Io},
    {EINVAL, InvalidParameter},
    {ETIMEDOUT, TimedOut},
    {ECONNREFUSED, Refused},
    {ECONNRESET, Broken},
    {EPIPE, Broken},
    {EADDRINUSE, AddressInUse},
    {EADDRNOTAVAIL, AddressUnavailable},
    {ENETUNREACH, NetworkUnreachable},
    {EHOSTUNREACH, HostUnreachable},
};

}  // namespace

// A code outside the table keeps its number in the text: 33 gives "systémová chyba 33 (...)" with
// strerror's words inside.
std::string SystemErrorText(int error) {
    for (const auto& t : Texts)
        if (t.Error == error) return t.Text.Czech;
    return Unknown.Czech + std::to_string(error) + " (" + std::strerror(error) + ")";
}

std::string SystemErrorTextEnglish(int error) {
    for (const auto& t : Texts)
        if (t.Error == error) return t.Text.English;
    return Unknown.English + std::to_string(error);
}

// Later calls may overwrite errno, so read it right after the failure, before any cleanup.
int LastSystemError() { return errno; }

}  // namespace rqio
