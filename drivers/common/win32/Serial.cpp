// The serial line on Windows: a COM port through the Win32 communications
// calls. COM port n is the system's \\.\COMn. The line is raw 8-bit; every
// wait is bounded by COMMTIMEOUTS set for the time that is left, so the
// per-request deadline and the silence before a request keep their meaning
// (at the millisecond resolution of the timeouts, rounded up).
#include <windows.h>

#include <string>

#include "DriverCodes.h"
#include "LineTiming.h"
#include "Transport.h"
#include "Win32.h"

namespace rqdrv {

namespace {

constexpr std::uint32_t Speeds[] = {300,   600,   1200,   2400,   4800,   9600,  19200,
                                    38400, 57600, 115200, 230400, 460800, 921600};

bool KnownSpeed(std::uint32_t baud) {
    for (const auto s : Speeds)
        if (s == baud) return true;
    return false;
}

// Raw 8-bit line: parity 0 none with two stop bits, 1 even, 2 odd. No flow
// control; DTR and RTS on, as a port opened on Linux has them.
bool SetLine(HANDLE h, std::uint32_t baud, std::uint32_t parity) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(h, &dcb)) return false;
    dcb.BaudRate = baud;
    dcb.ByteSize = 8;
    dcb.fBinary = TRUE;
    dcb.fParity = parity != 0;
    dcb.Parity = parity == 1 ? EVENPARITY : parity == 2 ? ODDPARITY : NOPARITY;
    dcb.StopBits = parity == 0 ? TWOSTOPBITS : ONESTOPBIT;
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
    return ::SetCommState(h, &dcb) != 0;
}

class TSerialTransport final : public TTransport {
public:
    explicit TSerialTransport(HANDLE h) : Handle(h), LastByte(TClock::now()) {}
    ~TSerialTransport() override { ::CloseHandle(Handle); }
    TSerialTransport(const TSerialTransport&) = delete;
    TSerialTransport& operator=(const TSerialTransport&) = delete;

    bool MessageOriented() const override { return false; }

    std::int32_t Configure(std::uint32_t baud, std::uint32_t parity) override {
        if (!KnownSpeed(baud) || parity > 2) return errParam;
        // A new time-out alone leaves the line as it is.
        if (Configured && baud == Baud && parity == Parity) return errOk;
        if (!SetLine(Handle, baud, parity)) return errIo;
        Baud = baud;
        Parity = parity;
        Configured = true;
        return errOk;
    }

    std::int32_t BeforeRequest(std::uint32_t silenceUs, TClock::time_point deadline) override {
        if (DiscardPending()) LastByte = TClock::now();
        // Wait only for what is left of the silence; a byte arriving meanwhile
        // is thrown away and the silence starts again from it. A line that is
        // never silent ends the request at its deadline.
        const auto silence = std::chrono::microseconds(silenceUs);
        std::uint8_t buf[256];
        for (;;) {
            const auto quietUntil = LastByte + silence;
            const auto now = TClock::now();
            if (now >= quietUntil) return errOk;
            if (now >= deadline) return errTimeout;
            std::size_t got = 0;
            if (!ReadWithin(buf, sizeof buf, quietUntil < deadline ? quietUntil : deadline, got)) return errIo;
            if (got > 0) LastByte = TClock::now();
        }
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, TClock::time_point deadline) override {
        const std::size_t sent = frame.size();
        while (!frame.empty()) {
            const DWORD ms = MsLeft(deadline);
            if (ms == 0) return errTimeout;
            COMMTIMEOUTS t{};
            t.WriteTotalTimeoutConstant = ms;
            if (!::SetCommTimeouts(Handle, &t)) return errIo;
            DWORD n = 0;
            if (!::WriteFile(Handle, frame.data(), static_cast<DWORD>(frame.size()), &n, nullptr)) return errIo;
            frame = frame.subspan(n);
        }
        // The silence before the next request counts from the last bit sent:
        // the frame leaves the line one character time per byte from now.
        LastByte = TClock::now() + std::chrono::microseconds(rqproto::FrameTimeUs(sent, Baud));
        return errOk;
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, TClock::time_point deadline) override {
        for (;;) {
            if (TClock::now() >= deadline) return errTimeout;
            got = 0;
            if (!ReadWithin(buffer.data(), buffer.size(), deadline, got)) return errIo;
            if (got > 0) {
                LastByte = TClock::now();
                return errOk;
            }
        }
    }

private:
    // Reads what arrives until the deadline: returns as soon as at least one
    // byte is there (with all that is), or with none at the deadline. False
    // when the port fails.
    bool ReadWithin(void* buffer, std::size_t size, TClock::time_point deadline, std::size_t& got) {
        got = 0;
        const DWORD ms = MsLeft(deadline);
        if (ms == 0) return true;
        // MAXDWORD, MAXDWORD, n: the documented mode "return at once with
        // what is there, else wait up to n ms for the first byte".
        COMMTIMEOUTS t{};
        t.ReadIntervalTimeout = MAXDWORD;
        t.ReadTotalTimeoutMultiplier = MAXDWORD;
        t.ReadTotalTimeoutConstant = ms;
        if (!::SetCommTimeouts(Handle, &t)) return false;
        DWORD n = 0;
        if (!::ReadFile(Handle, buffer, static_cast<DWORD>(size), &n, nullptr)) return false;
        got = n;
        return true;
    }

    // Throws away what was received and not read; true when anything was.
    bool DiscardPending() {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!::ClearCommError(Handle, &errors, &stat)) return false;
        if (stat.cbInQue == 0) return false;
        ::PurgeComm(Handle, PURGE_RXCLEAR);
        return true;
    }

    HANDLE Handle;
    std::uint32_t Baud = rqproto::DefaultBaud, Parity = 0;
    bool Configured = false;  // the line set by Configure: speed and parity hold
    // When the last byte on the line was received or will have been sent.
    TClock::time_point LastByte;
};

// Why the port could not be opened.
std::string OpenFailureText(const std::string& portName, DWORD error) {
    const std::string head = "Nelze otevřít sériový port " + portName + ": ";
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return head + "zařízení neexistuje";
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION: return head + "port používá jiný program";
        default: return head + "systémová chyba " + std::to_string(error);
    }
}

}  // namespace

std::int32_t OpenSerialPath(const std::filesystem::path& path, const std::string& portName,
                            std::unique_ptr<TTransport>& out) {
    // Not shared: the port is this channel's alone until it is closed. A COM
    // port opens once at a time for every user, administrators included, so
    // it needs no lock of its own as a POSIX device does.
    const HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return NoteError(errPortOpen, OpenFailureText(portName, ::GetLastError()));
    if (::GetFileType(h) != FILE_TYPE_CHAR) {
        ::CloseHandle(h);
        return NoteError(errPortOpen, "Nelze otevřít sériový port " + portName + ": není sériové zařízení");
    }
    if (!SetLine(h, 9600, 0)) {
        const DWORD error = ::GetLastError();
        ::CloseHandle(h);
        return NoteError(errPortOpen, OpenFailureText(portName, error));
    }
    ::PurgeComm(h, PURGE_RXCLEAR | PURGE_TXCLEAR);
    out = std::make_unique<TSerialTransport>(h);
    return errOk;
}

std::int32_t OpenSerial(std::uint32_t comPort, std::unique_ptr<TTransport>& out) {
    if (comPort == 0) return errParam;
    const std::string name = "COM" + std::to_string(comPort);
    return OpenSerialPath(std::filesystem::path(L"\\\\.\\" + std::wstring(name.begin(), name.end())), name, out);
}

}  // namespace rqdrv
