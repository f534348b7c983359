/*
 * Runs a program, or a function in a forked copy of the test, and gives the test its output and
 * exit status. start() prepares descriptors, arguments and environment, forks, and learns over a
 * report pipe whether the exec worked. readSome() collects a piped stdout into outText_, while an
 * in-memory stream goes to a memfd that out() and err() read whole. running() and stop() reap the
 * child and set ended_; from then on pid_ is not used, since the system may give the number to
 * another process.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace rqtest {

namespace {

using Clock = std::chrono::steady_clock;

void CloseFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// pread leaves the file offset alone. The child writes through the same open file, so a plain read
// here would move the place of its next write.
std::string ReadWhole(int fd) {
    std::string text;
    char buf[4096];
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return text;
}

std::string NameOf(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) : stopGrace_(options.stopGrace) { start(options, nullptr); }

ChildProcess::ChildProcess(const std::function<int()>& body, ChildOptions options) : stopGrace_(options.stopGrace) {
    start(options, &body);
}

ChildProcess::~ChildProcess() {
    stop();
    CloseFd(outPipe_);
    CloseFd(outMemory_);
    CloseFd(errMemory_);
}

void ChildProcess::start(const ChildOptions& o, const std::function<int()>* body) {
    if (o.err == Output::Pipe) throw std::invalid_argument("stderr cannot be a pipe");
    if (!body && o.argv.empty()) throw std::invalid_argument("no program to start");

    // Everything the child needs is made here: between fork and exec it only
    // moves descriptors.
    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envText;
    std::vector<char*> envp;
    char** env = environ;
    // For the changes "A=1" and "B" the test's own A and B are both left out, then "A=1" is added,
    // so B is removed. With no changes the child gets environ as it is.
    if (!o.env.empty()) {
        std::set<std::string> names;
        for (const auto& e : o.env) names.insert(NameOf(e));
        for (char** e = environ; *e; ++e)
            if (!names.count(NameOf(*e))) envText.emplace_back(*e);
        for (const auto& e : o.env)
            if (e.find('=') != std::string::npos) envText.push_back(e);
        // The pointers are taken after the last push_back, because growing envText moves its
        // strings.
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        env = envp.data();
    }

    // The child's ends of its standard streams; -1 where it keeps the test's.
    int childIn = -1, childOut = -1, childErr = -1;
    int report[2] = {-1, -1};  // an exec that fails writes its errno here
    // For an in-memory stream childOut or childErr is the same descriptor as the member, which has
    // to stay open for out() and err().
    auto closeAll = [&] {
        CloseFd(childIn);
        if (childOut != outMemory_) CloseFd(childOut);
        if (childErr != errMemory_) CloseFd(childErr);
        CloseFd(report[0]);
        CloseFd(report[1]);
    };
    // Runs within the constructor, where a throw means that the destructor is not called, so the
    // members are closed here.
    auto fail = [&](const char* what) {
        closeAll();
        CloseFd(outPipe_);
        CloseFd(outMemory_);
        CloseFd(errMemory_);
        throw std::runtime_error(std::string("child process: ") + what);
    };
    if (o.in == Stdin::Null) {
        childIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (childIn < 0) fail("/dev/null");
    } else if (o.in == Stdin::Text) {
        childIn = ::memfd_create("rq-child-stdin", MFD_CLOEXEC);
        // The child shares the file offset; without the rewind it would start at the end of the
        // text and read nothing.
        if (childIn < 0 || !WriteAll(childIn, o.input) || ::lseek(childIn, 0, SEEK_SET) != 0) fail("stdin");
    }
    auto output = [&](Output kind, int& memory, int* pipeEnd) {
        switch (kind) {
            case Output::Inherit: return -1;
            case Output::Null: {
                const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
                if (fd < 0) fail("/dev/null");
                return fd;
            }
            case Output::Pipe: {
                int p[2];
                if (::pipe2(p, O_CLOEXEC) != 0) fail("pipe");
                *pipeEnd = p[0];
                return p[1];
            }
            case Output::Memory:
                memory = ::memfd_create("rq-child-output", MFD_CLOEXEC);
                if (memory < 0) fail("memfd");
                return memory;
        }
        return -1;
    };
    childOut = output(o.out, outMemory_, &outPipe_);
    childErr = output(o.err, errMemory_, nullptr);
    // A body does not exec, so its copy of the write end would stay open and the read below would
    // block until the body ended.
    if (!body && ::pipe2(report, O_CLOEXEC) != 0) fail("pipe");
    const char* cwd = o.cwd.empty() ? nullptr : o.cwd.c_str();

    pid_ = ::fork();
    if (pid_ < 0) fail("fork");
    if (pid_ == 0) {
        // A copy made by dup2 does not carry close-on-exec, so the streams stay open in the
        // program while the originals close.
        if (childIn >= 0) ::dup2(childIn, 0);
        if (childOut >= 0) ::dup2(childOut, 1);
        if (childErr >= 0) ::dup2(childErr, 2);
        for (int fd : o.keepFds) ::fcntl(fd, F_SETFD, 0);
        int error = 0;
        if (cwd && ::chdir(cwd) != 0) {
            error = errno;
        } else if (body) {
            // Stays the exit code when the body throws. _exit skips the exit handlers and stdio
            // buffers copied from the test, which would otherwise run and be written twice.
            int code = 126;
            try {
                code = (*body)();
            } catch (...) {
            }
            ::_exit(code);
        } else {
            ::execve(argv[0], argv.data(), env);
            error = errno;
        }
        if (report[1] >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(report[1], &error, sizeof error);
        }
        ::_exit(127);
    }

    // The report pipe closes at a successful exec; an errno on it means the
    // program did not start.
    CloseFd(report[1]);
    if (report[0] >= 0) {
        int error = 0;
        ssize_t n;
        do {
            n = ::read(report[0], &error, sizeof error);
        } while (n < 0 && errno == EINTR);
        // Nothing to read means that the exec closed the pipe. A whole errno means that the child
        // is about to exit, so it is reaped here, and -1 in pid_ keeps later calls off it.
        if (n == static_cast<ssize_t>(sizeof error)) {
            while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
            }
            pid_ = -1;
        }
    }
    closeAll();
    if (pid_ < 0) {
        ended_ = true;
        status_ = 127 << 8;  // exited with 127, as a shell reports it
    }
}

bool ChildProcess::running() {
    if (pid_ <= 0 || ended_) return false;
    int status = 0;
    const pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        ended_ = true;
        status_ = status;
    } else if (r < 0 && errno != EINTR) {
        ended_ = true;  // not our child any more
    }
    return !ended_;
}

bool ChildProcess::signal(int sig) {
    if (pid_ <= 0 || ended_) return false;
    return ::kill(pid_, sig) == 0;
}

// Tries sig first and, when stopGrace_ runs out, SIGKILL, which cannot be caught, so the blocking
// wait comes to an end. The result is a raw wait status for ExitCode().
int ChildProcess::stop(int sig) {
    if (pid_ <= 0 || ended_) return status_;
    ::kill(pid_, sig);
    if (const auto status = wait(stopGrace_)) return *status;
    ::kill(pid_, SIGKILL);
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    ended_ = true;
    if (r == pid_) status_ = status;
    return status_;
}

// True means that something changed: text was added or the pipe was closed, which outOpen() tells
// apart. False means that the deadline passed, poll failed or no pipe is open.
bool ChildProcess::readSome(Clock::time_point deadline) {
    for (;;) {
        if (outPipe_ < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{outPipe_, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buf[4096];
        const ssize_t n = ::read(outPipe_, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            CloseFd(outPipe_);
        else
            outText_.append(buf, static_cast<std::size_t>(n));
        return true;
    }
}

bool ChildProcess::outOpen() const { return outPipe_ >= 0; }

std::string ChildProcess::out() const { return outMemory_ >= 0 ? ReadWhole(outMemory_) : outText_; }

std::string ChildProcess::err() const { return errMemory_ >= 0 ? ReadWhole(errMemory_) : std::string(); }

// Status 768 is an exit with 3 and gives 3; status 9 is death by SIGKILL and gives -1.
int ChildProcess::ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace rqtest
