// A serial port as a raw 8-bit line: the one table of the speeds a port is
// set to, and the port itself (open, line settings, read and write against a
// deadline, drain, discard, close). One file per system: posix/SerialPort.cpp
// (termios, a non-blocking descriptor), win32/SerialPort.cpp (a COM port,
// DCB and COMMTIMEOUTS). Failures are the system's error codes
// (SystemErrorText gives their texts).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>

#include "Deadline.h"

namespace rqio {

// The speeds in Bd a serial port is set to, slowest first.
std::span<const std::uint32_t> SerialSpeeds();
bool IsSerialSpeed(std::uint32_t baud);

enum class TParity : std::uint8_t { None, Even, Odd };

// 8 data bits, no handshake; DTR and RTS on.
struct TLineSettings {
    std::uint32_t Baud = 9600;
    TParity Parity = TParity::None;
    std::uint8_t StopBits = 1;  // 1 or 2
};

// The outcome of a read or a write: Count bytes moved (Ok), nothing before
// the deadline (Timeout; a write may have moved some), the other end gone
// (Closed: a hang-up, an unplugged adapter) or the system's Error (Failed).
enum class TIoStatus : std::uint8_t { Ok, Timeout, Closed, Failed };
struct TIoResult {
    TIoStatus Status = TIoStatus::Ok;
    std::size_t Count = 0;
    int Error = 0;
};

// The error a speed outside SerialSpeeds, a parity or a stop bit count the
// line cannot take is refused with (EINVAL, ERROR_INVALID_PARAMETER).
int InvalidSettingError();
// The error of a device that is no serial port (ENOTTY,
// ERROR_INVALID_FUNCTION): SystemErrorText says "není sériové zařízení".
int NotSerialError();
// The error of a port another program holds (EBUSY, ERROR_SHARING_VIOLATION):
// "port používá jiný program".
int PortBusyError();

// Sets the line of a terminal's handle (the simulator's pty too): raw, 8 data
// bits, the settings' speed, parity and stop bits. 0 or the error.
int SetLine(TNativeHandle handle, const TLineSettings& settings);
// The speed in Bd the line of a handle is set to (on a pty's master, what its
// other end set), 0 when it is none of SerialSpeeds or cannot be read.
std::uint32_t LineBaud(TNativeHandle handle);

class TSerialPort {
public:
    TSerialPort() = default;
    ~TSerialPort() { Close(); }
    TSerialPort(const TSerialPort&) = delete;
    TSerialPort& operator=(const TSerialPort&) = delete;
    TSerialPort(TSerialPort&& other) noexcept : Handle(other.Handle), Exclusive(other.Exclusive) { other.Handle = -1; }
    TSerialPort& operator=(TSerialPort&& other) noexcept {
        if (this != &other) {
            Close();
            Handle = other.Handle;
            Exclusive = other.Exclusive;
            other.Handle = -1;
        }
        return *this;
    }

    // Opens the device as a raw line with the settings, its buffers emptied.
    // Exclusive: nobody else opens it while this one has it (POSIX: the lock
    // serial programs take, flock, and TIOCEXCL, which Close gives free; a
    // Windows COM port is never shared). 0 or the error: NotSerialError for
    // a device that is no terminal, PortBusyError for another program's lock.
    int Open(const std::filesystem::path& device, const TLineSettings& settings, bool exclusive);
    bool IsOpen() const { return Handle != -1; }
    TNativeHandle Native() const { return Handle; }

    // New settings; 0 or the error (InvalidSettingError for a speed that is
    // none of SerialSpeeds).
    int Set(const TLineSettings& settings);

    // Waits until deadline for input and reads what is there, at least one
    // byte (Ok) or none (Timeout).
    TIoResult Read(std::span<std::uint8_t> buffer, TClock::time_point deadline);
    // Writes all of data, waiting for room until deadline.
    TIoResult Write(std::span<const std::uint8_t> data, TClock::time_point deadline);
    // Waits until what was written has left the port, or the deadline
    // passes (no unbounded tcdrain: some USB adapters never finish it).
    TIoResult Drain(TClock::time_point deadline);
    // Throws away what was received and not read; true when anything was.
    bool DiscardInput();

    void Close();

private:
    TNativeHandle Handle = -1;
    bool Exclusive = false;
};

}  // namespace rqio
