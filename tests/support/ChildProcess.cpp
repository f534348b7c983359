// What starting and ending a child is on every system: waits, lines of the
// piped stdout, the end of a run. The system's calls: posix/, win32/.
#include "ChildProcess.h"

#include <algorithm>
#include <thread>

namespace rqtest {

using Clock = std::chrono::steady_clock;

std::optional<int> ChildProcess::wait(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (running()) {
        if (Clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return status_;
}

std::optional<std::string> ChildProcess::readLine(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        const auto eol = outText_.find('\n', lineStart_);
        if (eol != std::string::npos) {
            std::string line = outText_.substr(lineStart_, eol - lineStart_);
            lineStart_ = eol + 1;
#ifdef _WIN32
            // a program's text-mode stdout ends its lines with CR LF
            if (!line.empty() && line.back() == '\r') line.pop_back();
#endif
            return line;
        }
        if (!readSome(deadline)) return std::nullopt;
    }
}

bool ChildProcess::readToEnd(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (outOpen())
        if (!readSome(deadline)) return false;
    return true;
}

ChildResult ChildProcess::finish(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    readToEnd(bound);
    ChildResult r;
    const auto left = std::max(std::chrono::milliseconds(0),
                               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
    if (const auto status = wait(left)) {
        r.status = *status;
        r.code = ExitCode(r.status);
    } else {
        r.timedOut = true;
        r.status = stop();
    }
    r.out = out();
    r.err = err();
    return r;
}

ChildResult Run(ChildOptions options, std::chrono::milliseconds bound) {
    ChildProcess child(std::move(options));
    return child.finish(bound);
}

}  // namespace rqtest
