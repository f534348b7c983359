// --port DEVICE on POSIX systems: a COM<n> link to the device in a
// configuration folder of the tool's own (Ports.h).
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "Cli.h"
#include "Language.h"
#include "Ports.h"
#include "SerialPorts.h"
#include "Values.h"

namespace rqcli {

namespace fs = std::filesystem;

TPortLink::TPortLink(const std::string& device) {
    const fs::path path = DevicePath(device, SerialRoots());
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw TUsageError(rqcore::Fill(rqcore::Tr("--port %1: no such device"), {rqcore::Shown(device)}));
    if (!S_ISCHR(st.st_mode))
        throw TUsageError(rqcore::Fill(rqcore::Tr("--port %1: not a serial device"), {rqcore::Shown(device)}));

    std::string pattern = (fs::temp_directory_path() / "rq604ctl-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw TUsageError(rqcore::Tr("--port: cannot make a temporary folder"));
    Folder = pattern;
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) OldConfigHome = old;
    ::setenv("XDG_CONFIG_HOME", Folder.c_str(), 1);

    const TUserFileContext where = TUserFileContext::Current();
    std::error_code ec;
    fs::create_directory(where.ConfigDir, ec);
    for (unsigned n = 255; n >= 1 && LinkNumber == 0; --n) {
        const fs::path link = where.ConfigDir / ("COM" + std::to_string(n));
        fs::create_symlink(path, link, ec);
        if (!ec && ResolveComPort(n, where) == link)
            LinkNumber = static_cast<std::uint8_t>(n);
        else
            fs::remove(link, ec);
    }
    if (LinkNumber == 0) {
        Release();
        throw TUsageError(rqcore::Fill(rqcore::Tr("--port %1: every COM number is taken by a link in the program's "
                                                  "folder"),
                                       {rqcore::Shown(device)}));
    }
    DeviceText = path.string();
    NamedText = "COM" + std::to_string(LinkNumber) + " = " + DeviceText;
}

TPortLink::~TPortLink() { Release(); }

void TPortLink::Release() {
    if (Folder.empty()) return;
    NamedText.clear();
    DeviceText.clear();
    if (OldConfigHome)
        ::setenv("XDG_CONFIG_HOME", OldConfigHome->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
    std::error_code ec;
    fs::remove_all(Folder, ec);
    Folder.clear();
}

}  // namespace rqcli
