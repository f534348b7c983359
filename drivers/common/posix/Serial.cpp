// The serial line: a COM port through termios.
#include <fcntl.h>
#include <grp.h>
#include <linux/serial.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "DriverCodes.h"
#include "LineTiming.h"
#include "Posix.h"
#include "Transport.h"
#include "UserFiles.h"

namespace rqdrv {

namespace {

struct TSpeedEntry {
    std::uint32_t Baud;
    speed_t Code;
};

constexpr TSpeedEntry Speeds[] = {
    {300, B300},       {600, B600},       {1200, B1200},     {2400, B2400},   {4800, B4800},
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600}, {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

bool SpeedCode(std::uint32_t baud, speed_t& code) {
    for (const auto& s : Speeds)
        if (s.Baud == baud) {
            code = s.Code;
            return true;
        }
    return false;
}

// Raw 8-bit line: parity 0 none with two stop bits, 1 even, 2 odd.
bool SetLine(int fd, speed_t speed, std::uint32_t parity) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (parity == 0) t.c_cflag |= CSTOPB;
    if (parity == 1) t.c_cflag |= PARENB;
    if (parity == 2) t.c_cflag |= PARENB | PARODD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// USB adapters hold received bytes for up to 16 ms unless asked not to. Ports
// without the request (ptys) simply keep their behaviour.
void AskLowLatency(int fd) {
    serial_struct ss{};
    if (::ioctl(fd, TIOCGSERIAL, &ss) != 0) return;
    ss.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &ss);
}

class TSerialTransport final : public TTransport {
public:
    explicit TSerialTransport(TFd&& fd) : Fd(std::move(fd)), LastByte(TClock::now()) {}
    // The port is free again for others, even while another process (a
    // simulator holding the pty) keeps it open.
    ~TSerialTransport() override { (void)::ioctl(Fd.Get(), TIOCNXCL); }
    TSerialTransport(const TSerialTransport&) = delete;
    TSerialTransport& operator=(const TSerialTransport&) = delete;

    bool MessageOriented() const override { return false; }

    std::int32_t Configure(std::uint32_t baud, std::uint32_t parity) override {
        speed_t code{};
        if (!SpeedCode(baud, code) || parity > 2) return errParam;
        // A new time-out alone leaves the line as it is. (A pty keeps no
        // parity, and the C library reports a setting that changes nothing on
        // the line as refused.)
        if (Configured && baud == Baud && parity == Parity) return errOk;
        if (!SetLine(Fd.Get(), code, parity)) return errIo;
        Baud = baud;
        Parity = parity;
        Configured = true;
        return errOk;
    }

    std::int32_t BeforeRequest(std::uint32_t silenceUs, TClock::time_point deadline) override {
        if (DiscardPending(Fd.Get())) LastByte = TClock::now();
        // Wait only for what is left of the silence; a byte arriving meanwhile
        // is thrown away and the silence starts again from it. A line that is
        // never silent ends the request at its deadline. The wait ends when
        // the silence does, not a timer slack later (docs/benchmarks.md).
        const auto silence = std::chrono::microseconds(silenceUs);
        std::optional<TExactTimers> exact;
        for (;;) {
            const auto quietUntil = LastByte + silence;
            const auto now = TClock::now();
            if (now >= quietUntil) return errOk;
            if (now >= deadline) return errTimeout;
            if (!exact) exact.emplace();
            const int ev = WaitFd(Fd.Get(), POLLIN, quietUntil < deadline ? quietUntil : deadline);
            if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return errIo;
            if (ev == 0) continue;
            if (DiscardPending(Fd.Get()))
                LastByte = TClock::now();
            else if (ev & POLLHUP)
                return errIo;
        }
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, TClock::time_point deadline) override {
        const std::size_t sent = frame.size();
        while (!frame.empty()) {
            const ssize_t n = ::write(Fd.Get(), frame.data(), frame.size());
            if (n > 0) {
                frame = frame.subspan(static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (const std::int32_t rc = WaitWritable(Fd.Get(), deadline); rc != errOk) return rc;
                continue;
            }
            return errIo;
        }
        // The silence before the next request counts from the last bit sent:
        // the frame leaves the line one character time per byte from now.
        // (No tcdrain: it can block without a bound on some USB adapters.)
        LastByte = TClock::now() + std::chrono::microseconds(rqproto::FrameTimeUs(sent, Baud));
        return errOk;
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, TClock::time_point deadline) override {
        for (;;) {
            const int ev = WaitFd(Fd.Get(), POLLIN, deadline);
            if (ev == 0) return errTimeout;
            if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return errIo;
            const ssize_t n = ::read(Fd.Get(), buffer.data(), buffer.size());
            if (n > 0) {
                LastByte = TClock::now();
                got = static_cast<std::size_t>(n);
                return errOk;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            // Hang-up (the other end of a pty closed, an adapter unplugged).
            return errIo;
        }
    }

private:
    TFd Fd;
    std::uint32_t Baud = rqproto::DefaultBaud, Parity = 0;
    bool Configured = false;  // the line set by Configure: speed and parity hold
    // When the last byte on the line was received or will have been sent.
    TClock::time_point LastByte;
};

// What a word buffer carries of a text.
constexpr std::size_t MaxTextChars = 99;

std::size_t CharCount(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A path as the user knows it: the home folder as "~".
std::string Shown(const std::filesystem::path& path) {
    const std::string p = path.string();
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/' || home[1] == '\0') return p;
    std::string h = home;
    if (h.back() == '/') h.pop_back();
    if (p.size() > h.size() && p.compare(0, h.size(), h) == 0 && p[h.size()] == '/') return "~" + p.substr(h.size());
    return p;
}

// The ways to name the device, longest first: "link -> target" and the
// target for a link, else the path.
std::vector<std::string> Places(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        const auto target = std::filesystem::read_symlink(path, ec);
        if (!ec) return {Shown(path) + " -> " + Shown(target), Shown(target)};
    }
    return {Shown(path)};
}

// "Nelze otevřít sériový port COMn (place): reason" with the first reason and
// place that fit into a word buffer; without the place when none does.
std::string PortText(const std::string& portName, const std::filesystem::path& path,
                     const std::vector<std::string>& reasons) {
    const std::string head = "Nelze otevřít sériový port " + portName;
    std::string text;
    for (const auto& reason : reasons) {
        for (const auto& place : Places(path)) {
            text = head + " (" + place + "): " + reason;
            if (CharCount(text) <= MaxTextChars) return text;
        }
        text = head + ": " + reason;
        if (CharCount(text) <= MaxTextChars) return text;
    }
    return text;
}

// The group that may read and write the device, when there is one.
std::string DeviceGroup(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
    group gr{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) != 0 || !found || !found->gr_name) return {};
    return found->gr_name;
}

// Why the device could not be opened, and what the user can do about it.
std::string OpenFailureText(const std::string& portName, const std::filesystem::path& path, int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO: return PortText(portName, path, {"zařízení neexistuje"});
        case EBUSY: return PortText(portName, path, {"port používá jiný program"});
        case ENOTTY: return PortText(portName, path, {"není sériové zařízení"});
        case EACCES:
        case EPERM: {
            const std::string group = DeviceGroup(path);
            if (group.empty()) return PortText(portName, path, {"přístup odepřen"});
            return PortText(
                portName, path,
                {"jen pro skupinu " + group + " – přidejte se do ní a znovu se přihlaste", "jen pro skupinu " + group});
        }
        default: return PortText(portName, path, {std::strerror(error)});
    }
}

}  // namespace

std::int32_t OpenSerialPath(const std::filesystem::path& path, const std::string& portName,
                            std::unique_ptr<TTransport>& out) {
    TFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.Valid()) return NoteError(errPortOpen, OpenFailureText(portName, path, errno));
    if (!::isatty(fd.Get())) return NoteError(errPortOpen, OpenFailureText(portName, path, ENOTTY));
    // The lock serial programs take on the device: it binds the superuser
    // too, whom the exclusive mode below lets through. Another program's lock
    // means the port is in use. Closing the device releases it.
    int locked;
    do {
        locked = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0 && errno == EWOULDBLOCK) return NoteError(errPortOpen, OpenFailureText(portName, path, EBUSY));
    // Nobody else opens the port while this channel has it (the superuser
    // excepted); the destructor gives it free.
    (void)::ioctl(fd.Get(), TIOCEXCL);
    if (!SetLine(fd.Get(), B9600, 0)) {
        const int error = errno;
        (void)::ioctl(fd.Get(), TIOCNXCL);
        return NoteError(errPortOpen, OpenFailureText(portName, path, error));
    }
    AskLowLatency(fd.Get());
    ::tcflush(fd.Get(), TCIOFLUSH);
    out = std::make_unique<TSerialTransport>(std::move(fd));
    return errOk;
}

std::int32_t OpenSerial(std::uint32_t comPort, std::unique_ptr<TTransport>& out) {
    if (comPort == 0) return errParam;
    return OpenSerialPath(ResolveComPort(comPort), "COM" + std::to_string(comPort), out);
}

}  // namespace rqdrv
