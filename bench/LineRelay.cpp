#include "LineRelay.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace rqbench {

namespace {

using Clock = std::chrono::steady_clock;

// A timer wakes the relay some 20-30 us after the moment asked for (measured:
// docs/benchmarks.md), a line hands a character on when its last bit is in.
// So the relay sleeps until this long before a character is due and spends
// the rest looking at both ends without sleeping.
constexpr std::chrono::microseconds SpinAhead{50};

[[noreturn]] void Fail(const std::string& what) {
    throw std::runtime_error(what + ": " + std::system_category().message(errno));
}

void MakeRaw(int fd) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return;
    ::cfmakeraw(&t);
    ::tcsetattr(fd, TCSANOW, &t);
}

void WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, 10);
        } else {
            return;  // nobody listens: the bytes are lost, as on a line
        }
    }
}

// One direction of the line: bytes with the moment their last bit arrives.
struct Direction {
    int from, to;
    std::deque<std::pair<Clock::time_point, std::uint8_t>> queue;
    Clock::time_point lineFree{};
};

}  // namespace

LineRelay::Side LineRelay::Open(const RelayEnd& end) {
    Side s;
    if (!end.create) {
        s.fd = ::open(end.path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (s.fd < 0) Fail("open " + end.path.string());
        MakeRaw(s.fd);
        return s;
    }
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(end.path, ec))) {
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(end.path, ec)) ||
            std::filesystem::exists(end.path, ec))
            throw std::runtime_error("in use, left alone: " + end.path.string());
        std::filesystem::remove(end.path, ec);  // a link left by an ended run
    }
    s.fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (s.fd < 0) Fail("posix_openpt");
    if (::grantpt(s.fd) != 0 || ::unlockpt(s.fd) != 0) Fail("pty unlock");
    const char* name = ::ptsname(s.fd);
    if (!name) Fail("ptsname");
    s.slaveFd = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s.slaveFd < 0) Fail(std::string("open ") + name);
    MakeRaw(s.slaveFd);  // nothing echoed before the program sets the port up
    std::filesystem::create_symlink(name, end.path, ec);
    if (ec) throw std::runtime_error("cannot link " + end.path.string() + ": " + ec.message());
    s.link = end.path;
    return s;
}

LineRelay::LineRelay(RelayEnd a, RelayEnd b, std::uint32_t baud, unsigned bitsPerChar) {
    auto closeAll = [this] {
        for (Side* s : {&a_, &b_}) {
            if (s->fd >= 0) ::close(s->fd);
            if (s->slaveFd >= 0) ::close(s->slaveFd);
            std::error_code ec;
            if (!s->link.empty()) std::filesystem::remove(s->link, ec);
        }
    };
    try {
        a_ = Open(a);
        b_ = Open(b);
        if (::pipe2(stopPipe_, O_CLOEXEC) != 0) Fail("pipe");
    } catch (...) {
        closeAll();
        throw;
    }
    charTime_ = std::chrono::nanoseconds(rqproto::CharTimeNs(baud, bitsPerChar));
    thread_ = std::thread([this] { Run(); });
    // The line is hardware: where allowed, it does not wait behind other
    // work for the CPU (the programs on both ends get no such help). Set
    // here, so that realtime() tells it as soon as the relay exists.
    sched_param sp{};
    sp.sched_priority = 10;
    realtime_ = ::pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &sp) == 0;
}

LineRelay::~LineRelay() {
    if (thread_.joinable()) {
        const char c = 0;
        (void)!::write(stopPipe_[1], &c, 1);
        thread_.join();
    }
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
    for (Side* s : {&a_, &b_}) {
        if (s->fd >= 0) ::close(s->fd);
        if (s->slaveFd >= 0) ::close(s->slaveFd);
        std::error_code ec;
        if (!s->link.empty()) std::filesystem::remove(s->link, ec);
    }
}

void LineRelay::Run() {
    // Wake at the moment asked for, not up to 50 us later (the timer slack).
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
    std::array<Direction, 2> dirs{Direction{a_.fd, b_.fd, {}, {}}, Direction{b_.fd, a_.fd, {}, {}}};
    std::array<std::uint8_t, 512> buf{};
    std::array<std::uint8_t, 512> out{};
    for (;;) {
        // Hand on every character whose last bit has arrived.
        const auto now = Clock::now();
        Clock::time_point next = Clock::time_point::max();
        for (auto& d : dirs) {
            std::size_t n = 0;
            while (!d.queue.empty() && d.queue.front().first <= now && n < out.size()) {
                out[n++] = d.queue.front().second;
                d.queue.pop_front();
            }
            if (n > 0) {
                WriteAll(d.to, out.data(), n);
                bytes_ += n;
            }
            if (!d.queue.empty() && d.queue.front().first < next) next = d.queue.front().first;
        }
        std::array<pollfd, 3> pfd{pollfd{a_.fd, POLLIN, 0}, pollfd{b_.fd, POLLIN, 0}, pollfd{stopPipe_[0], POLLIN, 0}};
        timespec ts{};
        timespec* timeout = nullptr;
        if (next != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::nanoseconds>(next - SpinAhead - Clock::now()).count();
            ts.tv_sec = left > 0 ? left / 1000000000 : 0;
            ts.tv_nsec = left > 0 ? left % 1000000000 : 0;
            timeout = &ts;
        }
        if (::ppoll(pfd.data(), pfd.size(), timeout, nullptr) < 0 && errno != EINTR) return;
        if (pfd[2].revents) return;
        for (int i = 0; i < 2; ++i) {
            if (!(pfd[i].revents & POLLIN)) {
                // A made pty never hangs up (its slave is held); an opened end
                // that did is waited for without spinning.
                if (pfd[i].revents & (POLLHUP | POLLERR)) ::usleep(1000);
                continue;
            }
            const ssize_t n = ::read(dirs[i].from, buf.data(), buf.size());
            if (n <= 0) continue;
            const auto arrived = Clock::now();
            auto& d = dirs[i];
            for (ssize_t k = 0; k < n; ++k) {
                // The character starts when it was written or when the line is
                // free, whichever is later, and arrives one character time on.
                const auto start = d.lineFree > arrived ? d.lineFree : arrived;
                d.lineFree = start + charTime_;
                d.queue.emplace_back(d.lineFree, buf[static_cast<std::size_t>(k)]);
            }
        }
    }
}

}  // namespace rqbench
