/*
 * Times nothing itself but supplies the bare exchange that callers time. The constructor builds
 * the relay, opens both ptys and starts the echo thread; Transaction then writes at the client
 * end, while the thread collects the whole request at the server end and sends the answer back.
 * Frame contents are not checked, only their sizes.
 */
#include "RawEcho.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <span>
#include <stdexcept>

namespace rqbench {

namespace {

int OpenRaw(const std::filesystem::path& p) {
    const int fd = ::open(p.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("open " + p.string());
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
    return fd;
}

// The time-out starts anew for each piece read, so it bounds a pause between bytes, not the whole
// frame.
bool ReadFull(int fd, std::span<std::uint8_t> b, int timeoutMs) {
    std::size_t got = 0;
    while (got < b.size()) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        const ssize_t n = ::read(fd, b.data() + got, b.size() - got);
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

void WriteFull(int fd, std::span<const std::uint8_t> b) {
    std::size_t done = 0;
    while (done < b.size()) {
        const ssize_t n = ::write(fd, b.data() + done, b.size() - done);
        if (n <= 0) throw std::runtime_error("raw echo: write");
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

// relay_ is declared first and so built first: it creates the links that OpenRaw then opens.
RawEcho::RawEcho(const std::filesystem::path& client, const std::filesystem::path& server, std::uint32_t baud,
                 std::size_t requestSize, std::size_t answerSize)
    : relay_(RelayEnd{client, true}, RelayEnd{server, true}, baud),
      client_(OpenRaw(client)),
      server_(OpenRaw(server)),
      request_(requestSize, 0xA5),
      answer_(answerSize) {
    thread_ = std::thread([this] {
        std::vector<std::uint8_t> frame(request_.size());
        const std::vector<std::uint8_t> answer(answer_.size());
        while (!stop_)
            if (ReadFull(server_, frame, 100)) WriteFull(server_, answer);
    });
}

RawEcho::~RawEcho() {
    // The thread sees this after at most about 100 ms of silence; it must have ended before
    // server_, which it reads, is closed.
    stop_ = true;
    thread_.join();
    ::close(client_);
    ::close(server_);
}

void RawEcho::Transaction() {
    WriteFull(client_, request_);
    if (!ReadFull(client_, answer_, 500)) throw std::runtime_error("raw echo: no answer");
}

}  // namespace rqbench
