// Windows: CreateProcessW with inheritable handles for the standard streams,
// an anonymous pipe for a piped stdout, a temporary file that is deleted when
// closed for Stdin::Text and an in-memory output, and the end through the
// process handle.
#include "ChildProcess.h"

#include <windows.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <thread>

namespace rqtest {

namespace {

using Clock = std::chrono::steady_clock;

void CloseHandleOf(void*& h) {
    if (h) ::CloseHandle(static_cast<HANDLE>(h));
    h = nullptr;
}

// The first call counts, the second converts: a letter of two UTF-8 bytes such as "é" becomes one
// wchar_t. Empty text returns early because the function treats a length of 0 as an error.
std::wstring Wide(const std::string& text) {
    if (text.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// One argument as the C runtime splits a command line: quoted when it holds
// a space, a tab or a quote, with the backslashes before a quote doubled.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t slashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++slashes;
            continue;
        }
        // Backslashes are held back until the next character shows what they mean. One before a
        // quote gives 1 * 2 + 1 = 3, which the runtime reads as one backslash and a literal quote;
        // before another character their number stays the same.
        out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
        slashes = 0;
        out += c;
    }
    // Trailing backslashes stand before the closing quote, so two become four and the quote still
    // ends the argument.
    out.append(slashes * 2, L'\\');
    return out + L'"';
}

// A temporary file, deleted when its last handle closes; inheritable.
HANDLE TemporaryFile() {
    wchar_t folder[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!::GetTempPathW(MAX_PATH + 1, folder) || !::GetTempFileNameW(folder, L"rqc", 0, name))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
}

std::string ReadWhole(void* file) {
    std::string text;
    char buf[4096];
    // Each read gives its own offset, since the child's writes share the file pointer and have
    // moved it away from the start.
    for (std::uint64_t at = 0;;) {
        OVERLAPPED where{};
        where.Offset = static_cast<DWORD>(at);
        where.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD n = 0;
        if (!::ReadFile(static_cast<HANDLE>(file), buf, sizeof buf, &n, &where) || n == 0) break;
        text.append(buf, n);
        at += n;
    }
    return text;
}

// The search starts at 1 because Windows keeps entries such as "=C:=C:\dir", whose name "=C:"
// begins with the sign itself.
std::wstring NameOf(const std::wstring& entry) { return entry.substr(0, entry.find(L'=', 1)); }

// The environment block: the test's own with Changes on top ("NAME=value"
// set, "NAME" removed); names compare without case, as Windows does.
std::wstring EnvironmentBlock(const std::vector<std::string>& changes) {
    auto key = [](std::wstring name) {
        std::transform(name.begin(), name.end(), name.begin(), ::towupper);
        return name;
    };
    std::set<std::wstring> names;
    for (const auto& e : changes) names.insert(key(NameOf(Wide(e))));
    std::wstring block;
    if (wchar_t* own = ::GetEnvironmentStringsW()) {
        for (const wchar_t* e = own; *e; e += wcslen(e) + 1)
            if (!names.count(key(NameOf(e)))) block.append(e).push_back(L'\0');
        ::FreeEnvironmentStringsW(own);
    }
    for (const auto& e : changes)
        if (e.find('=') != std::string::npos) block.append(Wide(e)).push_back(L'\0');
    block.push_back(L'\0');
    return block;
}

}  // namespace

ChildProcess::ChildProcess(ChildOptions options) : stopGrace_(options.stopGrace) { start(options, nullptr); }

ChildProcess::~ChildProcess() {
    stop();
    CloseHandleOf(process_);
    CloseHandleOf(outPipe_);
    CloseHandleOf(outMemory_);
    CloseHandleOf(errMemory_);
}

// The function parameter is unnamed and unused: Windows has no fork to run it in.
void ChildProcess::start(const ChildOptions& o, const std::function<int()>*) {
    if (o.err == Output::Pipe) throw std::invalid_argument("stderr cannot be a pipe");
    if (o.argv.empty()) throw std::invalid_argument("no program to start");

    std::wstring commandLine;
    // Quoted() does not return an empty string, even for an empty argument, so an empty
    // commandLine reliably marks the first word.
    for (const auto& a : o.argv) commandLine += (commandLine.empty() ? L"" : L" ") + Quoted(Wide(a));
    // Given apart from the command line, the program is not searched for in PATH and gets no
    // ".exe" added.
    const std::wstring program = Wide(o.argv[0]);
    const std::wstring cwd = o.cwd.wstring();
    std::wstring environment;
    if (!o.env.empty()) environment = EnvironmentBlock(o.env);

    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr, childErr = nullptr;
    auto closeChildEnds = [&] {
        for (HANDLE* h : {&childIn, &childOut, &childErr}) {
            if (*h && *h != INVALID_HANDLE_VALUE && *h != outMemory_ && *h != errMemory_) ::CloseHandle(*h);
            *h = nullptr;
        }
    };
    auto fail = [&](const char* what) {
        closeChildEnds();
        CloseHandleOf(outPipe_);
        CloseHandleOf(outMemory_);
        CloseHandleOf(errMemory_);
        throw std::runtime_error(std::string("child process: ") + what);
    };
    auto nul = [&](DWORD access) {
        HANDLE h =
            ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) fail("NUL");
        return h;
    };
    if (o.in == Stdin::Null) {
        childIn = nul(GENERIC_READ);
    } else if (o.in == Stdin::Text) {
        childIn = TemporaryFile();
        DWORD written = 0;
        if (childIn == INVALID_HANDLE_VALUE ||
            (!o.input.empty() &&
             !::WriteFile(childIn, o.input.data(), static_cast<DWORD>(o.input.size()), &written, nullptr)) ||
            ::SetFilePointer(childIn, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
            fail("stdin");
    } else {
        childIn = ::GetStdHandle(STD_INPUT_HANDLE);
    }
    auto output = [&](Output kind, void*& memory, void** pipeEnd, DWORD own) -> HANDLE {
        switch (kind) {
            case Output::Inherit: return ::GetStdHandle(own);
            case Output::Null: return nul(GENERIC_WRITE);
            case Output::Pipe: {
                HANDLE readEnd = nullptr, writeEnd = nullptr;
                // Both ends come out inheritable, so the flag of the read end is cleared: a copy
                // of it in the child would keep the pipe writable after the test had closed its
                // own.
                if (!::CreatePipe(&readEnd, &writeEnd, &inherit, 0)) fail("pipe");
                ::SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
                *pipeEnd = readEnd;
                return writeEnd;
            }
            case Output::Memory: {
                HANDLE file = TemporaryFile();
                if (file == INVALID_HANDLE_VALUE) fail("temporary file");
                memory = file;
                return file;
            }
        }
        return nullptr;
    };
    childOut = output(o.out, outMemory_, &outPipe_, STD_OUTPUT_HANDLE);
    childErr = output(o.err, errMemory_, nullptr, STD_ERROR_HANDLE);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = childErr;
    PROCESS_INFORMATION info{};
    // The command line must be a writable buffer, as CreateProcessW may change it. TRUE lets the
    // inheritable handles pass to the child, and the flag says that the environment block is in
    // wide characters; a null block gives the child the test's own environment.
    const BOOL started = ::CreateProcessW(
        program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
        environment.empty() ? nullptr : environment.data(), cwd.empty() ? nullptr : cwd.c_str(), &startup, &info);
    // The test's own handles stay; only what was made for the child closes.
    if (o.in == Stdin::Inherit) childIn = nullptr;
    if (o.out == Output::Inherit) childOut = nullptr;
    if (o.err == Output::Inherit) childErr = nullptr;
    // This includes the write end of the pipe: while the test held it, readSome() would not see
    // the end of the output.
    closeChildEnds();
    // A program that cannot be started is not an exception but an ended child with code 127,
    // stored plain because ExitCode() returns the status unchanged.
    if (!started) {
        ended_ = true;
        status_ = 127;
        return;
    }
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    pid_ = static_cast<pid_t>(info.dwProcessId);
}

bool ChildProcess::running() {
    if (!process_ || ended_) return false;
    // The handle is asked first, as GetExitCodeProcess gives STILL_ACTIVE, 259, for a live process
    // and a real exit code could be the same number.
    if (::WaitForSingleObject(static_cast<HANDLE>(process_), 0) == WAIT_OBJECT_0) {
        DWORD code = 0;
        ::GetExitCodeProcess(static_cast<HANDLE>(process_), &code);
        ended_ = true;
        status_ = static_cast<int>(code);
    }
    return !ended_;
}

// There are no signals: any of them ends the process.
bool ChildProcess::signal(int) {
    if (!running()) return false;
    // TerminateProcess returns before the process is gone, so stop() still has to wait; the exit
    // code becomes 1.
    return ::TerminateProcess(static_cast<HANDLE>(process_), 1) != 0;
}

// running() refreshes status_ first, so a child that ended by itself keeps its own code. After
// stopGrace_ there is nothing stronger left to try, and status_ is returned as it stands.
int ChildProcess::stop(int sig) {
    if (!running()) return status_;
    signal(sig);
    if (const auto status = wait(stopGrace_)) return *status;
    ended_ = true;
    return status_;
}

// ReadFile would block on an empty pipe and takes no time limit here, so the pipe is peeked at and
// read when it holds something. With 10000 bytes waiting, three calls take 4096, 4096 and 1808.
// The end of the output also returns true.
bool ChildProcess::readSome(Clock::time_point deadline) {
    for (;;) {
        if (!outPipe_) return false;
        DWORD available = 0;
        if (!::PeekNamedPipe(static_cast<HANDLE>(outPipe_), nullptr, 0, nullptr, &available, nullptr)) {
            CloseHandleOf(outPipe_);  // the writing end is closed: the end of the output
            return true;
        }
        if (available > 0) {
            char buf[4096];
            DWORD n = 0;
            if (!::ReadFile(static_cast<HANDLE>(outPipe_), buf, std::min<DWORD>(available, sizeof buf), &n, nullptr) ||
                n == 0)
                CloseHandleOf(outPipe_);
            else
                outText_.append(buf, n);
            return true;
        }
        // Checked after the peek, so a call whose deadline has already passed still hands over
        // waiting text.
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool ChildProcess::outOpen() const { return outPipe_ != nullptr; }

// For a pipe this is just what readSome() has collected so far; an inherited or discarded stdout
// gives an empty string.
std::string ChildProcess::out() const { return outMemory_ ? ReadWhole(outMemory_) : outText_; }

std::string ChildProcess::err() const { return errMemory_ ? ReadWhole(errMemory_) : std::string(); }

int ChildProcess::ExitCode(int status) { return status; }

}  // namespace rqtest
