// The POSIX side of core's platform interface (Platform.h).
#include "Platform.h"

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <system_error>

namespace rqplatform {

std::filesystem::path ExecutableDirectory() {
    // The link is Linux's own record of the running binary, so neither argv[0] nor the working
    // directory matters. A failed read gives an empty path.
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return exe.parent_path();
}

std::filesystem::path HomeDirectory() {
    // A relative or empty HOME is passed over in favour of the password database.
    if (const char* h = std::getenv("HOME"); h && *h == '/') return h;
    passwd pw{};
    passwd* found = nullptr;
    std::string buf(16384, '\0');
    // A return of 0 with found still null means no entry for the user. The strings of pw lie in
    // buf, so pw_dir is turned into a path before buf goes.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        *found->pw_dir == '/')
        return found->pw_dir;
    return {};
}

std::filesystem::path ConfigRoot() {
    // A relative value counts as unset: "conf" leads to ~/.config.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') return xdg;
    const auto home = HomeDirectory();
    if (home.empty()) return {};
    return home / ".config";
}

std::filesystem::path DataRoot() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') return xdg;
    const auto home = HomeDirectory();
    if (home.empty()) return {};
    return home / ".local" / "share";
}

std::filesystem::path StateRoot() {
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') return xdg;
    const auto home = HomeDirectory();
    if (home.empty()) return {};
    return home / ".local" / "state";
}

std::filesystem::path RuntimeRoot() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') return runtime;
    return {};
}

bool MakeOneFolder(const std::filesystem::path& folder) {
    // Makes one level only, so a missing parent is a failure; a name that exists already counts as
    // success.
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool IsCharDevice(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

bool SameDevice(const std::filesystem::path& a, const std::filesystem::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    // Device nodes are compared by the device they stand for, so two nodes with different inodes
    // can match. Other files match by file system and inode.
    if (S_ISCHR(sa.st_mode) && S_ISCHR(sb.st_mode)) return sa.st_rdev == sb.st_rdev;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

unsigned long ProcessId() { return static_cast<unsigned long>(::getpid()); }

bool ProcessRunning(unsigned long pid) {
    // 0 and what does not fit a pid_t would name a process group or more.
    const auto id = static_cast<pid_t>(pid);
    // The cast back catches truncation: with a 32-bit pid_t, 4294967297 would become 1.
    if (id <= 0 || static_cast<unsigned long>(id) != pid) return false;
    // Signal 0 delivers nothing and only checks the target. EPERM still proves that the process
    // exists.
    return ::kill(id, 0) == 0 || errno == EPERM;
}

}  // namespace rqplatform
