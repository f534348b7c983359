/*
 * Decides where each kind of file lives from a TUserFileContext, which Current() fills from the
 * platform's folders. IsPortableFolder makes the main choice and UserFileFolder turns it into one
 * folder per kind; the path, candidate and find functions build on that. An empty path means "not
 * known" all the way through and is passed on, never joined with a name. The overloads without a
 * context take a fresh one at each call, so nothing is cached here.
 */
#include "UserFiles.h"

#include <array>
#include <cstdlib>
#include <string>
#include <system_error>

#include "InterfaceTypes.h"
#include "Platform.h"

#ifndef RQ_INSTALL_DRIVER_SUBDIR
#error "RQ_INSTALL_DRIVER_SUBDIR: the driver folder relative to the installed executables"
#endif

namespace {

// Looks at the name itself and does not follow a link, so a link whose target is gone still
// exists. An error such as a refused folder counts as not there, and nothing is thrown.
bool Exists(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::filesystem::path UserConfigDirectory() {
    const auto root = rqplatform::ConfigRoot();
    if (root.empty()) return {};
    return root / "rq604";
}

std::filesystem::path UserDataDirectory() {
    const auto root = rqplatform::DataRoot();
    if (root.empty()) return {};
    return root / "rq604";
}

std::filesystem::path UserStateDirectory() {
    const auto root = rqplatform::StateRoot();
    if (root.empty()) return {};
    return root / "rq604";
}

TUserFileContext TUserFileContext::Current() {
    TUserFileContext c;
    c.ExeDir = rqplatform::ExecutableDirectory();
    c.ConfigDir = UserConfigDirectory();
    // Joined only when the root is known: an empty root would give the relative path "rq604",
    // which depends on the current directory. RuntimeDir left empty sends card sockets to
    // ConfigDir.
    if (const auto runtime = rqplatform::RuntimeRoot(); !runtime.empty()) c.RuntimeDir = runtime / "rq604";
    c.DataDir = UserDataDirectory();
    c.StateDir = UserStateDirectory();
    return c;
}

std::filesystem::path RecordsDirectory(const TUserFileContext& where) {
    if (IsPortableFolder(where.ExeDir)) return where.ExeDir / "records";
    if (where.DataDir.empty()) return {};
    return where.DataDir / "records";
}

std::filesystem::path RecordsDirectory() { return RecordsDirectory(TUserFileContext::Current()); }

std::filesystem::path JournalDirectory(const TUserFileContext& where) {
    if (IsPortableFolder(where.ExeDir)) return where.ExeDir / "journal";
    if (where.StateDir.empty()) return {};
    return where.StateDir / "journal";
}

std::filesystem::path JournalDirectory() { return JournalDirectory(TUserFileContext::Current()); }

bool IsPortableFolder(const std::filesystem::path& exeDir) {
    // An empty folder must be refused first, since the names joined to it would be looked up in
    // the current directory. The installer's mark outweighs any driver library beside it.
    if (exeDir.empty() || Exists(exeDir / InstallMarkName)) return false;
    // One library of any type from 0 to DriverLastType is enough; the folder need not hold the
    // full set.
    for (std::uint8_t type = 0; type <= DriverLastType; ++type)
        if (Exists(exeDir / DriverFileName(type))) return true;
    return false;
}

std::filesystem::path UserFileFolder(TUserFile kind, std::string_view name, const TUserFileContext& where) {
    // Driver libraries are settled before the portable test, because they are found relative to
    // the executable in both layouts. With an empty name the folder beside the executable is not
    // tried and the answer is the installed driver folder.
    if (kind == TUserFile::DriverLibrary) {
        if (where.ExeDir.empty()) return {};
        if (!name.empty() && Exists(where.ExeDir / name)) return where.ExeDir;
        // The subfolder may climb with "..": /opt/a/bin joined with ../lib/x becomes /opt/a/lib/x.
        // This works on the text alone and does not resolve links.
        return (where.ExeDir / RQ_INSTALL_DRIVER_SUBDIR).lexically_normal();
    }
    if (kind == TUserFile::Record) return RecordsDirectory(where);
    if (IsPortableFolder(where.ExeDir)) return where.ExeDir;
    if (kind == TUserFile::CardSocket && !where.RuntimeDir.empty()) return where.RuntimeDir;
    return where.ConfigDir;
}

std::filesystem::path UserFilePath(TUserFile kind, std::string_view name, const TUserFileContext& where) {
    const auto folder = UserFileFolder(kind, name, where);
    if (folder.empty()) return {};
    return folder / name;
}

std::filesystem::path UserFilePath(TUserFile kind, std::string_view name) {
    return UserFilePath(kind, name, TUserFileContext::Current());
}

bool MakePrivateFolder(const std::filesystem::path& folder) {
    if (folder.empty()) return false;
    // Missing levels from the top down, each private to the user as the XDG
    // folders are. The root ("/", a drive "C:" and its "C:\") is there and
    // is not one of them: Windows does not even call "C:" a folder.
    std::filesystem::path level;
    // For /home/u/.config/rq604 the levels are /, /home, /home/u and so on. The root has no
    // relative part and is skipped; levels already there count as made, so the walk goes on to the
    // first missing one.
    for (const auto& part : folder) {
        level /= part;
        if (!level.has_relative_path()) continue;
        if (!rqplatform::MakeOneFolder(level)) return false;
    }
    std::error_code ec;
    // Asked at the end because the answer must be that a folder stands there, not merely that each
    // step reported success.
    return std::filesystem::is_directory(folder, ec);
}

bool MakeUserFileFolder(TUserFile kind, const TUserFileContext& where) {
    const auto folder = UserFileFolder(kind, {}, where);
    // The driver folder and the executable's folder are only checked, never created. When both
    // folder and ExeDir are empty they compare equal, and the empty test gives false.
    if (kind == TUserFile::DriverLibrary || folder == where.ExeDir) {
        std::error_code ec;
        return !folder.empty() && std::filesystem::is_directory(folder, ec);
    }
    return MakePrivateFolder(folder);
}

std::vector<std::filesystem::path> UserFileCandidates(TUserFile kind, std::string_view name,
                                                      const TUserFileContext& where) {
    std::vector<std::filesystem::path> places;
    if (const auto layout = UserFileFolder(kind, name, where); !layout.empty()) places.push_back(layout / name);
    if (kind != TUserFile::ComLink && kind != TUserFile::CardSocket) return places;
    // The user's folder for the kind, as the installed layout has it.
    TUserFileContext installed = where;
    // Without an executable folder IsPortableFolder is false, so the same rule now gives the
    // user's own folder even for a portable copy.
    installed.ExeDir.clear();
    if (const auto own = UserFileFolder(kind, name, installed); !own.empty()) {
        const auto place = own / name;
        // In the installed layout both answers are the same path, which is listed once. A portable
        // copy gets two places, its own first.
        if (places.empty() || places.front() != place) places.push_back(place);
    }
    return places;
}

std::filesystem::path FindUserFile(TUserFile kind, std::string_view name, const TUserFileContext& where) {
    const auto places = UserFileCandidates(kind, name, where);
    for (const auto& p : places)
        if (Exists(p)) return p;
    return places.empty() ? std::filesystem::path() : places.front();
}

std::filesystem::path FindUserFile(TUserFile kind, std::string_view name) {
    return FindUserFile(kind, name, TUserFileContext::Current());
}

std::vector<std::filesystem::path> ComPortCandidates(std::uint32_t n, const TUserFileContext& where) {
    if (n == 0) return {};
    auto places = UserFileCandidates(TUserFile::ComLink, "COM" + std::to_string(n), where);
    // System numbers start at 0, so COM3 falls back to /dev/ttyS2. It stands last, so a link of
    // the user's wins over it.
    places.push_back("/dev/ttyS" + std::to_string(n - 1));
    return places;
}

std::filesystem::path ResolveComPort(std::uint32_t n, const TUserFileContext& where) {
    const auto places = ComPortCandidates(n, where);
    if (places.empty()) return {};
    for (const auto& p : places)
        if (Exists(p)) return p;
    // The last place is the system's device, returned even when it does not exist, so that opening
    // it reports the error. FindUserFile falls back to the first place instead.
    return places.back();
}

std::filesystem::path ResolveComPort(std::uint32_t n) { return ResolveComPort(n, TUserFileContext::Current()); }
