// A program started from a test or a benchmark as a child process: its
// arguments, environment and working folder, where its standard streams come
// from and go, a wait with a bound, and its end by its process id (SIGTERM,
// then SIGKILL), never by its name. The system's calls are in posix/ and
// win32/ ChildProcess.cpp. On Windows the process is ended through its
// handle (TerminateProcess; there are no signals), a wait status is the exit
// code, and a forked body and kept descriptors do not exist.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace rqtest {

// How a child ended and what it wrote. A program that could not be started
// counts as one that exited with 127.
struct ChildResult {
    int status = 0;         // the wait status
    int code = -1;          // the exit code; -1 when it ended by a signal or was stopped
    bool timedOut = false;  // it did not end within the bound and was stopped
    std::string out, err;   // Output::Pipe or Output::Memory streams
};

// Stdin: the test's own, /dev/null, or ChildOptions::input as a whole.
enum class Stdin { Inherit, Null, Text };
// Stdout or stderr: the test's own, /dev/null, a pipe read while the child
// runs (stdout only: readLine, readToEnd), or an in-memory file read at any
// time, also after the end.
enum class Output { Inherit, Null, Pipe, Memory };

struct ChildOptions {
    std::vector<std::string> argv;  // argv[0] is the program's path (no search)
    std::vector<std::string> env;   // "NAME=value" set on top of the test's environment, "NAME" removed from it
    std::filesystem::path cwd;      // the child's working folder; empty: the test's
    Stdin in = Stdin::Inherit;
    std::string input;  // the whole of stdin for Stdin::Text
    Output out = Output::Inherit;
    Output err = Output::Inherit;
#ifndef _WIN32
    std::vector<int> keepFds;  // further descriptors the program keeps open
#endif
    std::chrono::milliseconds stopGrace = std::chrono::seconds(5);  // from SIGTERM to SIGKILL in stop()
};

class ChildProcess {
public:
    // Starts the program; started() tells whether it was executed.
    explicit ChildProcess(ChildOptions options);
#ifndef _WIN32
    // Runs Body in a forked copy of this process (streams as in Options,
    // argv unused); its result is the exit code.
    explicit ChildProcess(const std::function<int()>& body, ChildOptions options = {});
#endif
    // stop()
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False when the program could not be executed; it then counts as
    // ended with exit code 127.
    bool started() const { return pid_ > 0; }
    // The process id, also after the end; -1 when it did not start.
    pid_t pid() const { return pid_; }
    // True until it ended (its end is then collected).
    bool running();
    // Sends Sig to the process id; false when it did not start or has ended.
    bool signal(int sig);
    // Waits at most Bound for the end: the wait status, or none while it runs.
    std::optional<int> wait(std::chrono::milliseconds bound);
    // Sends Sig, waits stopGrace for the end, then SIGKILL; the wait status.
    // Once it ended, returns the same status without a signal.
    int stop(int sig = SIGTERM);

    // Output::Pipe stdout: the next line without its end, none at the end of
    // the output or after Timeout.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);
    // Output::Pipe stdout: reads until the end of the output (true) or Timeout.
    bool readToEnd(std::chrono::milliseconds timeout);
    // Stdout read from the pipe so far, or what Output::Memory holds.
    std::string out() const;
    // What Output::Memory stderr holds.
    std::string err() const;

    // Reads the piped stdout to its end and waits for the end of the
    // process, both within Bound; stops it when that passes.
    ChildResult finish(std::chrono::milliseconds bound);

    // The exit code of a wait status, -1 when the process did not exit.
    static int ExitCode(int status);

private:
    void start(const ChildOptions& options, const std::function<int()>* body);
    bool readSome(std::chrono::steady_clock::time_point deadline);
    // True while the piped stdout has not reached its end.
    bool outOpen() const;

    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = 0;
    std::chrono::milliseconds stopGrace_;
#ifdef _WIN32
    void* process_ = nullptr;  // HANDLEs
    void* outPipe_ = nullptr;
    void* outMemory_ = nullptr;
    void* errMemory_ = nullptr;
#else
    int outPipe_ = -1;
    int outMemory_ = -1;
    int errMemory_ = -1;
#endif
    std::string outText_;
    std::size_t lineStart_ = 0;
};

// Runs a program to its end, stopped when it takes longer than Bound.
ChildResult Run(ChildOptions options, std::chrono::milliseconds bound);

}  // namespace rqtest
