// --port DEVICE on Windows: the device is the system's COM port itself
// ("COM3" or "\\.\COM3"), which the drivers open by its number (Ports.h).
#include <string>

#include "Cli.h"
#include "Language.h"
#include "Numbers.h"
#include "Ports.h"
#include "Values.h"

namespace rqcli {

TPortLink::TPortLink(const std::string& device) {
    std::string digits = device;
    if (digits.compare(0, 4, "\\\\.\\") == 0) digits.erase(0, 4);
    if (digits.size() > 3 && (digits.compare(0, 3, "COM") == 0 || digits.compare(0, 3, "com") == 0)) {
        digits.erase(0, 3);
        std::int64_t n = 0;
        if (ParseIntegerInRange(digits, 1, 255, n)) {
            LinkNumber = static_cast<std::uint8_t>(n);
            // The device is the COM port: its name is all there is to name.
            DeviceText = NamedText = "COM" + std::to_string(n);
            return;
        }
    }
    throw TUsageError(
        rqcore::Fill(rqcore::Tr("--port %1: expected a COM port, COM1 to COM255"), {rqcore::Shown(device)}));
}

TPortLink::~TPortLink() { Release(); }

void TPortLink::Release() {
    NamedText.clear();
    DeviceText.clear();
}

}  // namespace rqcli
