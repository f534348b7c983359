// A serial port on Windows: a COM port through the communications calls. The
// line is raw 8-bit; every wait is bounded by COMMTIMEOUTS set for the time
// that is left (at the millisecond resolution of the time-outs, rounded up).
#include <windows.h>

#include <thread>

#include "SerialPort.h"

namespace rqio {

namespace {

// The speeds a COM port is set to (the DCB takes them in Bd).
constexpr std::uint32_t Speeds[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                    38400, 57600, 115200, 230400, 460800, 921600};

HANDLE ComHandle(TNativeHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// MAXDWORD, MAXDWORD, n: the documented mode "return at once with what is
// there, else wait up to n ms for the first byte"; n ms for a whole write.
bool SetTimeouts(HANDLE h, DWORD readMs, DWORD writeMs) {
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = readMs;
    t.WriteTotalTimeoutConstant = writeMs;
    return ::SetCommTimeouts(h, &t) != 0;
}

}  // namespace

std::span<const std::uint32_t> SerialSpeeds() { return Speeds; }

bool IsSerialSpeed(std::uint32_t baud) {
    for (const auto s : Speeds)
        if (s == baud) return true;
    return false;
}

int InvalidSettingError() { return ERROR_INVALID_PARAMETER; }
int NotSerialError() { return ERROR_INVALID_FUNCTION; }
int PortBusyError() { return ERROR_SHARING_VIOLATION; }

int SetLine(TNativeHandle handle, const TLineSettings& settings) {
    if (!IsSerialSpeed(settings.Baud) || settings.StopBits < 1 || settings.StopBits > 2) return ERROR_INVALID_PARAMETER;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(ComHandle(handle), &dcb)) return static_cast<int>(::GetLastError());
    dcb.BaudRate = settings.Baud;
    dcb.ByteSize = 8;
    dcb.fBinary = TRUE;
    dcb.fParity = settings.Parity != TParity::None;
    dcb.Parity = settings.Parity == TParity::Even ? EVENPARITY : settings.Parity == TParity::Odd ? ODDPARITY : NOPARITY;
    dcb.StopBits = settings.StopBits == 2 ? TWOSTOPBITS : ONESTOPBIT;
    // No flow control; DTR and RTS on, as a port opened on Linux has them.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    return ::SetCommState(ComHandle(handle), &dcb) ? 0 : static_cast<int>(::GetLastError());
}

std::uint32_t LineBaud(TNativeHandle handle) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(ComHandle(handle), &dcb)) return 0;
    return IsSerialSpeed(dcb.BaudRate) ? dcb.BaudRate : 0;
}

int TSerialPort::Open(const std::filesystem::path& device, const TLineSettings& settings, bool exclusive) {
    Close();
    // Never shared: a COM port opens once at a time for every user,
    // administrators included, so it needs no lock of its own.
    const HANDLE h = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return static_cast<int>(::GetLastError());
    Handle = reinterpret_cast<TNativeHandle>(h);
    Exclusive = exclusive;
    if (::GetFileType(h) != FILE_TYPE_CHAR) {
        Close();
        return ERROR_INVALID_FUNCTION;
    }
    if (const int error = SetLine(Handle, settings); error != 0) {
        Close();
        return error;
    }
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    return 0;
}

int TSerialPort::Set(const TLineSettings& settings) { return SetLine(Handle, settings); }

TIoResult TSerialPort::Read(std::span<std::uint8_t> buffer, TClock::time_point deadline) {
    for (;;) {
        const DWORD ms = MsLeft(deadline);
        if (ms == 0) return {TIoStatus::Timeout};
        DWORD n = 0;
        if (!SetTimeouts(ComHandle(Handle), ms, 0) ||
            !::ReadFile(ComHandle(Handle), buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr))
            return {TIoStatus::Failed, 0, static_cast<int>(::GetLastError())};
        if (n > 0) return {TIoStatus::Ok, n};
    }
}

TIoResult TSerialPort::Write(std::span<const std::uint8_t> data, TClock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const DWORD ms = MsLeft(deadline);
        if (ms == 0) return {TIoStatus::Timeout, sent};
        DWORD n = 0;
        if (!SetTimeouts(ComHandle(Handle), 0, ms) ||
            !::WriteFile(ComHandle(Handle), data.data() + sent, static_cast<DWORD>(data.size() - sent), &n, nullptr))
            return {TIoStatus::Failed, sent, static_cast<int>(::GetLastError())};
        sent += n;
    }
    return {TIoStatus::Ok, sent};
}

TIoResult TSerialPort::Drain(TClock::time_point deadline) {
    for (;;) {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(ComHandle(Handle), &errors, &stat))
            return {TIoStatus::Failed, 0, static_cast<int>(::GetLastError())};
        if (stat.cbOutQue == 0) return {TIoStatus::Ok};
        const auto now = TClock::now();
        if (now >= deadline) return {TIoStatus::Timeout};
        std::this_thread::sleep_for(std::min<TClock::duration>(deadline - now, std::chrono::milliseconds(1)));
    }
}

bool TSerialPort::DiscardInput() {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(ComHandle(Handle), &errors, &stat)) return false;
    if (stat.cbInQue == 0) return false;
    ::PurgeComm(ComHandle(Handle), PURGE_RXCLEAR);
    return true;
}

void TSerialPort::Close() {
    if (Handle == -1) return;
    ::CloseHandle(ComHandle(Handle));
    Handle = -1;
    Exclusive = false;
}

}  // namespace rqio
