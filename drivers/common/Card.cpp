// The emulated cards (KX-380, KX-3380, VX-3380, KX-3384E): a Unix-domain
// SOCK_SEQPACKET socket in the executable's folder, one message per frame.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "DriverCodes.h"
#include "Posix.h"
#include "Transport.h"

namespace rqdrv {

namespace {

// Owns the connected socket of one card. Sends and receives are all non-blocking; waiting is left
// to WaitFd, so the caller's deadline bounds it.
class CardTransport final : public Transport {
public:
    explicit CardTransport(Fd&& fd) : fd_(std::move(fd)) {}

    // Makes Exchange start a fresh frame with each message and skip its search for the other
    // protocol.
    bool MessageOriented() const override { return true; }

    std::int32_t BeforeRequest(std::uint32_t) override {
        // Late answers to an earlier request must not be taken for this one.
        std::uint8_t buf[512];
        // Each recv takes one whole message; the loop stops at the first call that finds none or
        // fails.
        while (::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        return errOk;
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, Clock::time_point deadline) override {
        for (;;) {
            // Without MSG_NOSIGNAL, writing after the card's end has closed would raise SIGPIPE
            // and by default kill the host process.
            const ssize_t n = ::send(fd_.get(), frame.data(), frame.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n == static_cast<ssize_t>(frame.size())) return errOk;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                const int ev = WaitFd(fd_.get(), POLLOUT, deadline);
                if (ev == 0) return errTimeout;
                if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return errIo;
                // The socket has room again, so the whole frame is sent anew; a refused send has
                // queued nothing.
                continue;
            }
            return errIo;
        }
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, Clock::time_point deadline) override {
        for (;;) {
            const int ev = WaitFd(fd_.get(), POLLIN, deadline);
            if (ev == 0) return errTimeout;
            // POLLHUP is not treated as an error here: messages queued before the other end closed
            // can still be read, and recv then reports the close with 0.
            if (ev < 0 || (ev & (POLLERR | POLLNVAL))) return errIo;
            const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                return errOk;
            }
            // Readiness can prove false by the time of recv, so these cases go back to waiting
            // under the same deadline.
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            return errIo;  // 0: the card's end closed the connection
        }
    }

private:
    Fd fd_;
};

}  // namespace

std::int32_t OpenCard(const std::string& socketName, const std::string& cardName, std::unique_ptr<Transport>& out) {
    const std::string notFound = "Karta nenalezena: " + cardName;
    const std::string path = (ExeDirectory() / socketName).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit too: with the 108 bytes of sun_path on Linux, the longest
    // usable path has 107 characters.
    if (path.size() >= sizeof addr.sun_path) return NoteError(errCardNotFound, notFound);
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!fd.valid()) return errIo;
    int rc;
    do {
        rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    } while (rc != 0 && errno == EINTR);
    // Whatever the reason connect failed, the caller sees a missing card. The Fd closes the socket
    // on return, and out stays untouched.
    if (rc != 0) return NoteError(errCardNotFound, notFound);
    out = std::make_unique<CardTransport>(std::move(fd));
    return errOk;
}

}  // namespace rqdrv
