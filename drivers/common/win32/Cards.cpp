// The emulated cards on Windows: a message-mode named pipe
// \\.\pipe\rq604-<card> (the Linux socket's name without ".sock"), one frame
// per message, served by a process that owns the card or emulates it. Every
// wait is an overlapped call bounded by the request's deadline.
#include <windows.h>

#include <string>

#include "Deadline.h"
#include "DriverCodes.h"
#include "Transport.h"

namespace rqdrv {

namespace {

class TPipeTransport final : public TTransport {
public:
    explicit TPipeTransport(HANDLE pipe) : Pipe(pipe), Event(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~TPipeTransport() override {
        ::CloseHandle(Pipe);
        if (Event) ::CloseHandle(Event);
    }
    TPipeTransport(const TPipeTransport&) = delete;
    TPipeTransport& operator=(const TPipeTransport&) = delete;

    bool Ready() const { return Event != nullptr; }
    bool MessageOriented() const override { return true; }

    std::int32_t DiscardInput(bool& discarded) override {
        // Late answers to an earlier request must not be taken for this one.
        discarded = false;
        for (;;) {
            DWORD available = 0;
            if (!::PeekNamedPipe(Pipe, nullptr, 0, nullptr, &available, nullptr)) return errIo;
            if (available == 0) return errOk;
            std::uint8_t buf[512];
            std::size_t got = 0;
            const std::int32_t rc = Transfer(false, buf, sizeof buf, got, TClock::now() + std::chrono::seconds(1));
            if (rc != errOk) return rc;
            discarded = true;
        }
    }

    std::int32_t Write(std::span<const std::uint8_t> frame, TClock::time_point deadline) override {
        std::size_t done = 0;
        const std::int32_t rc = Transfer(true, const_cast<std::uint8_t*>(frame.data()), frame.size(), done, deadline);
        if (rc != errOk) return rc;
        return done == frame.size() ? errOk : errIo;
    }

    std::int32_t Read(std::span<std::uint8_t> buffer, std::size_t& got, TClock::time_point deadline) override {
        for (;;) {
            got = 0;
            const std::int32_t rc = Transfer(false, buffer.data(), buffer.size(), got, deadline);
            if (rc != errOk) return rc;
            if (got > 0) return errOk;  // an empty message is no frame
        }
    }

private:
    // One overlapped read or write, waited for until the deadline and
    // cancelled after it. A message longer than the buffer gives its
    // beginning; the rest is thrown away.
    std::int32_t Transfer(bool write, std::uint8_t* data, std::size_t size, std::size_t& done,
                          TClock::time_point deadline) {
        OVERLAPPED ov{};
        ov.hEvent = Event;
        ::ResetEvent(Event);
        DWORD n = 0;
        const DWORD want = static_cast<DWORD>(size);
        const BOOL started = write ? ::WriteFile(Pipe, data, want, &n, &ov) : ::ReadFile(Pipe, data, want, &n, &ov);
        DWORD error = started ? ERROR_SUCCESS : ::GetLastError();
        if (!started && error == ERROR_IO_PENDING) {
            if (rqio::WaitSignalled(reinterpret_cast<rqio::TNativeHandle>(Event), deadline) != 1) {
                ::CancelIo(Pipe);
                ::GetOverlappedResult(Pipe, &ov, &n, TRUE);
                return errTimeout;
            }
            error = ::GetOverlappedResult(Pipe, &ov, &n, FALSE) ? ERROR_SUCCESS : ::GetLastError();
        }
        if (error == ERROR_MORE_DATA) {
            done = n;
            std::uint8_t rest[512];
            std::size_t ignored = 0;
            // The rest of the message is there already.
            while (Transfer(false, rest, sizeof rest, ignored, TClock::now() + std::chrono::seconds(1)) == errOk &&
                   ignored == sizeof rest) {
            }
            return errOk;
        }
        if (error != ERROR_SUCCESS) return errIo;  // the card's end closed the pipe
        done = n;
        return errOk;
    }

    HANDLE Pipe;
    HANDLE Event;
};

}  // namespace

std::int32_t OpenCard(const std::string& socketName, const std::string& cardName, std::unique_ptr<TTransport>& out) {
    const std::wstring path =
        L"\\\\.\\pipe\\rq604-" + std::wstring(socketName.begin(), socketName.end());  // ASCII names
    const HANDLE pipe = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OVERLAPPED, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) return NoteError(errCardNotFound, "Karta nenalezena: " + cardName);
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!::SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
        ::CloseHandle(pipe);
        return NoteError(errCardNotFound, "Karta nenalezena: " + cardName);
    }
    auto transport = std::make_unique<TPipeTransport>(pipe);
    if (!transport->Ready()) return errIo;
    out = std::move(transport);
    return errOk;
}

}  // namespace rqdrv
