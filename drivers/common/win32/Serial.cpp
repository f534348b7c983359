// The serial line on Windows: COM port n is the system's \\.\COMn, opened
// through the shared serial port (SerialPort.h: DCB and COMMTIMEOUTS), not
// shared with any other program.
#include <string>

#include "DriverCodes.h"
#include "LineTiming.h"
#include "SerialPort.h"
#include "SerialTransport.h"
#include "SystemError.h"
#include "Transport.h"

namespace rqdrv {

std::int32_t OpenSerialPath(const std::filesystem::path& path, const std::string& portName,
                            std::unique_ptr<TTransport>& out) {
    rqio::TSerialPort port;
    if (const int error = port.Open(path, SerialLine(rqproto::DefaultBaud, 0), true); error != 0)
        return NoteError(errPortOpen, "Nelze otevřít sériový port " + portName + ": " + rqio::SystemErrorText(error));
    out = NewSerialTransport(std::move(port));
    return errOk;
}

std::int32_t OpenSerial(std::uint32_t comPort, std::unique_ptr<TTransport>& out) {
    if (comPort == 0) return errParam;
    const std::string name = "COM" + std::to_string(comPort);
    return OpenSerialPath(std::filesystem::path(L"\\\\.\\" + std::wstring(name.begin(), name.end())), name, out);
}

}  // namespace rqdrv
