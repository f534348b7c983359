// A serial port on POSIX systems: termios on a non-blocking descriptor.
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "SerialPort.h"

namespace rqio {

namespace {

struct TSpeed {
    std::uint32_t Baud;
    speed_t Code;
};

// The one table of speeds and their termios codes.
constexpr TSpeed Speeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Built from Speeds at compile time, so the list SerialSpeeds hands out cannot drift from the
// termios codes and keeps their order.
constexpr auto BaudList = [] {
    std::array<std::uint32_t, std::size(Speeds)> list{};
    for (std::size_t i = 0; i < list.size(); ++i) list[i] = Speeds[i].Baud;
    return list;
}();

const TSpeed* FindBaud(std::uint32_t baud) {
    for (const auto& s : Speeds)
        if (s.Baud == baud) return &s;
    return nullptr;
}

int Fd(TNativeHandle handle) { return static_cast<int>(handle); }

// USB adapters hold received bytes for up to 16 ms unless asked not to. Ports
// without the request (ptys) simply keep their behaviour.
void AskLowLatency(int fd) {
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &ss);
}

}  // namespace

// The span views a constant with static storage, so callers may keep it.
std::span<const std::uint32_t> SerialSpeeds() { return BaudList; }

bool IsSerialSpeed(std::uint32_t baud) { return FindBaud(baud) != nullptr; }

int InvalidSettingError() { return EINVAL; }
int NotSerialError() { return ENOTTY; }
int PortBusyError() { return EBUSY; }

int SetLine(TNativeHandle handle, const TLineSettings& settings) {
    const TSpeed* speed = FindBaud(settings.Baud);
    // Checked before the terminal is touched, so refused settings leave the line as it was.
    if (!speed || settings.StopBits < 1 || settings.StopBits > 2) return EINVAL;
    termios t{};
    if (::tcgetattr(Fd(handle), &t) != 0) return errno;
    ::cfmakeraw(&t);
    // Cleared first because the line may carry earlier settings: going from odd to even parity, a
    // PARODD left set would keep it odd.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    // CLOCAL ignores the modem status lines, so a missing carrier does not matter; CREAD turns the
    // receiver on.
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (settings.StopBits == 2) t.c_cflag |= CSTOPB;
    if (settings.Parity == TParity::Even) t.c_cflag |= PARENB;
    if (settings.Parity == TParity::Odd) t.c_cflag |= PARENB | PARODD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    // With both at 0 a read returns at once with what is queued; the waiting is left to WaitReady,
    // which knows the deadline.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed->Code);
    ::cfsetospeed(&t, speed->Code);
    return ::tcsetattr(Fd(handle), TCSANOW, &t) == 0 ? 0 : errno;
}

std::uint32_t LineBaud(TNativeHandle handle) {
    termios t{};
    if (::tcgetattr(Fd(handle), &t) != 0) return 0;
    const speed_t code = ::cfgetospeed(&t);
    for (const auto& s : Speeds)
        if (s.Code == code) return s.Baud;
    return 0;
}

int TSerialPort::Open(const std::filesystem::path& device, const TLineSettings& settings, bool exclusive) {
    Close();
    // O_NONBLOCK keeps the open from waiting for a carrier and lets Read and Write do their own
    // timed waits; O_NOCTTY keeps the device from becoming the controlling terminal.
    const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    // Stored before the checks, so that each failure below can release the descriptor through
    // Close.
    Handle = fd;
    if (!::isatty(fd)) {
        Close();
        return ENOTTY;
    }
    if (exclusive) {
        // The lock serial programs take on the device: it binds the superuser
        // too, whom the exclusive mode lets through. Closing releases it.
        int locked;
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        // Only a lock held elsewhere refuses the port; after another flock failure the open goes
        // on to TIOCEXCL.
        if (locked != 0 && errno == EWOULDBLOCK) {
            Close();
            return EBUSY;
        }
        (void)::ioctl(fd, TIOCEXCL);
        // Set before SetLine, so that a Close after its failure also takes the exclusive mode
        // back.
        Exclusive = true;
    }
    if (const int error = SetLine(Handle, settings); error != 0) {
        Close();
        return error;
    }
    AskLowLatency(fd);
    (void)::tcflush(fd, TCIOFLUSH);
    return 0;
}

int TSerialPort::Set(const TLineSettings& settings) { return SetLine(Handle, settings); }

// Each round polls before it reads, and the poll reports queued input even after the deadline, so
// bytes already there are still returned as Ok.
TIoResult TSerialPort::Read(std::span<std::uint8_t> buffer, TClock::time_point deadline) {
    for (;;) {
        const int ready = WaitReady(Handle, false, deadline);
        if (ready == 0) return {TIoStatus::Timeout};
        if (ready < 0) return {TIoStatus::Failed, 0, errno};
        // Even with an error or a hang-up reported, the read says what it is.
        const ssize_t n = ::read(Fd(Handle), buffer.data(), buffer.size());
        if (n > 0) return {TIoStatus::Ok, static_cast<std::size_t>(n)};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A poll keeps reporting a hang-up or an error at once, so waiting again here would
            // spin without ever reaching the deadline.
            if (ready & (ReadyError | ReadyHangUp)) return {TIoStatus::Closed};
            continue;
        }
        // A hang-up: the other end of a pty closed, an adapter was unplugged.
        if (n == 0 || errno == EIO) return {TIoStatus::Closed};
        return {TIoStatus::Failed, 0, errno};
    }
}

// Writes first and waits only when the queue is full, so data that fits goes out even after the
// deadline. Each outcome carries the bytes accepted so far: 6 of 10 taken and no more room in time
// gives Timeout with Count 6.
TIoResult TSerialPort::Write(std::span<const std::uint8_t> data, TClock::time_point deadline) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::write(Fd(Handle), data.data() + sent, data.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int ready = WaitReady(Handle, true, deadline);
            if (ready == 0) return {TIoStatus::Timeout, sent};
            if (ready < 0) return {TIoStatus::Failed, sent, errno};
            // The poll reports an error only as a bit and sets no errno, so EIO is given for it. A
            // hang-up alone goes round again and the next write tells what it is.
            if (ready & ReadyError) return {TIoStatus::Failed, sent, EIO};
            continue;
        }
        if (n < 0 && errno == EIO) return {TIoStatus::Closed, sent};
        // A write that returns 0 leaves errno unset, so its old value must not be reported.
        return {TIoStatus::Failed, sent, n < 0 ? errno : EIO};
    }
    return {TIoStatus::Ok, sent};
}

// Polls the count of bytes still in the output queue. It is read before the clock, so an empty
// queue is Ok even past the deadline.
TIoResult TSerialPort::Drain(TClock::time_point deadline) {
    for (;;) {
        int queued = 0;
        if (::ioctl(Fd(Handle), TIOCOUTQ, &queued) != 0) return {TIoStatus::Failed, 0, errno};
        if (queued == 0) return {TIoStatus::Ok};
        const auto now = TClock::now();
        if (now >= deadline) return {TIoStatus::Timeout};
        // Sleeps at most 1 ms and never past the deadline: with 0.3 ms left it asks for 0.3 ms.
        std::this_thread::sleep_for(std::min<TClock::duration>(deadline - now, std::chrono::milliseconds(1)));
    }
}

// Reads the input away instead of flushing it, since a flush would not tell whether anything was
// there. An empty queue, a hang-up or an error ends the loop.
bool TSerialPort::DiscardInput() {
    bool any = false;
    std::uint8_t buf[256];
    for (;;) {
        const ssize_t n = ::read(Fd(Handle), buf, sizeof buf);
        if (n > 0) {
            any = true;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return any;
    }
}

void TSerialPort::Close() {
    if (Handle == -1) return;
    // The port is free again for others, even while another process (a
    // simulator holding the pty) keeps it open.
    if (Exclusive) (void)::ioctl(Fd(Handle), TIOCNXCL);
    ::close(Fd(Handle));
    // Makes a second Close, such as the destructor's, do nothing; the system may already have
    // given the same number to another file.
    Handle = -1;
    Exclusive = false;
}

}  // namespace rqio
