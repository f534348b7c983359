// --port DEVICE on POSIX systems: a COM<n> link to the device in a
// configuration folder of the tool's own (Ports.h).
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "Cli.h"
#include "Ports.h"
#include "SerialPorts.h"
#include "Values.h"

namespace rqcli {

namespace fs = std::filesystem;

TPortLink::TPortLink(const std::string& device) {
    const fs::path path = DevicePath(device, SerialRoots());
    struct stat st {};
    // stat follows symbolic links, so a link to a character device is accepted.
    if (::stat(path.c_str(), &st) != 0) throw TUsageError("--port " + Shown(device) + ": no such device");
    if (!S_ISCHR(st.st_mode)) throw TUsageError("--port " + Shown(device) + ": not a serial device");

    std::string pattern = (fs::temp_directory_path() / "rq604ctl-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw TUsageError("--port: cannot make a temporary folder");
    folder_ = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) oldConfigHome_ = old;
    ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);

    // Has to come after setenv: the folder it gives must be the one inside folder_, where the
    // links are made.
    const TUserFileContext where = TUserFileContext::Current();
    std::error_code ec;
    fs::create_directory(where.ConfigDir, ec);
    // Tries 255 first and goes down. A number is kept only when ResolveComPort leads to the new
    // link; otherwise the link is removed again and the next number tried.
    for (unsigned n = 255; n >= 1 && number_ == 0; --n) {
        const fs::path link = where.ConfigDir / ("COM" + std::to_string(n));
        fs::create_symlink(path, link, ec);
        if (!ec && ResolveComPort(n, where) == link)
            number_ = static_cast<std::uint8_t>(n);
        else
            fs::remove(link, ec);
    }
    if (number_ == 0) {
        // The destructor does not run for an object whose constructor throws, so the environment
        // and the folder are put back here.
        Release();
        throw TUsageError("--port " + Shown(device) + ": every COM number is taken by a link in the program's folder");
    }
    device_ = path.string();
    named_ = "COM" + std::to_string(number_) + " = " + device_;
}

TPortLink::~TPortLink() { Release(); }

void TPortLink::Release() {
    // An empty folder_ means there is nothing to undo, which makes a second call do nothing.
    if (folder_.empty()) return;
    named_.clear();
    device_.clear();
    if (oldConfigHome_)
        ::setenv("XDG_CONFIG_HOME", oldConfigHome_->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
}

}  // namespace rqcli
