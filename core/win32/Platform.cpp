// The Windows side of core's platform interface (Platform.h).
#include "Platform.h"

#include <windows.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace rqplatform {

namespace {

// An absolute path from the environment, empty when the variable is unset or
// not absolute.
std::filesystem::path FromEnvironment(const wchar_t* name) {
    const wchar_t* value = ::_wgetenv(name);
    if (!value || !*value) return {};
    std::filesystem::path p(value);
    if (!p.is_absolute()) return {};
    return p;
}

}  // namespace

std::filesystem::path ExecutableDirectory() {
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return std::filesystem::path(buf).parent_path();
        }
        if (buf.size() >= 32768) return {};
        buf.resize(buf.size() * 2);
    }
}

std::filesystem::path HomeDirectory() { return FromEnvironment(L"USERPROFILE"); }

std::filesystem::path ConfigRoot() { return FromEnvironment(L"APPDATA"); }

// The records live beside the settings, in the roaming application data.
std::filesystem::path DataRoot() { return FromEnvironment(L"APPDATA"); }

// The journal of intended writes lives beside the settings and the records.
std::filesystem::path StateRoot() { return FromEnvironment(L"APPDATA"); }

// Windows keeps no per-login folder of this kind: the card sockets stay in
// the configuration folder.
std::filesystem::path RuntimeRoot() { return {}; }

bool MakeOneFolder(const std::filesystem::path& folder) {
    if (::CreateDirectoryW(folder.c_str(), nullptr) != 0) return true;
    // A drive ("C:") or a folder that is there already.
    std::error_code ec;
    return std::filesystem::is_directory(folder, ec);
}

bool IsCharDevice(const std::filesystem::path&) { return false; }

bool SameDevice(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec);
}

unsigned long ProcessId() { return ::GetCurrentProcessId(); }

bool ProcessRunning(unsigned long pid) {
    if (pid == 0) return false;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    // A process that is there but may not be opened is running.
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
    DWORD code = 0;
    const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    ::CloseHandle(h);
    return running;
}

}  // namespace rqplatform
