// Where the program, the command-line tool, the driver libraries and the
// simulator keep and find their files: one rule for all of them.
//
// Portable folder: one of the driver libraries stands beside the executable
// (the build tree's bin folder, or a folder the programs were copied into
// together with the libraries). Every file is beside the executable.
//
// A folder the Windows installer filled holds the driver libraries beside
// the executable too, and the installer's mark (InstallMarkName) beside
// them: that folder is installed, not portable (%APPDATA%\rq604 is the
// user's configuration folder there).
//
// Installed: everything else. The driver libraries are in the folder the
// install put them in: beside the executable on Windows (Program Files),
// elsewhere found relative to the executable (for example
// <exe dir>/../lib/x86_64-linux-gnu/rq604, fixed when the tree is
// configured); the settings file and the user's COM<n> links are in the
// user's configuration folder (UserConfigDirectory); the card sockets in
// $XDG_RUNTIME_DIR/rq604, or in the configuration folder without one.
//
// COM<n> links and card sockets are made in the layout's folder and looked
// for there first, then in the user's folder for them (UserFileCandidates),
// the same order for both.
//
// Whether a folder is writable decides nothing, and the current directory is
// never used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

enum class TUserFile {
    DriverLibrary,  // "DSER380.DLL" ...
    Settings,       // "W_rq604.ini"
    ComLink,        // "COM<n>"
    CardSocket,     // "KX-3380.sock" ...
    Record,         // a commissioning record "<module>_<time>_AOUT<n>.json" ...
};

// What the rule looks at. Current() is this process's: the folder of its
// executable, UserConfigDirectory(), $XDG_RUNTIME_DIR/rq604 (when
// XDG_RUNTIME_DIR holds an absolute path), UserDataDirectory() and
// UserStateDirectory().
struct TUserFileContext {
    std::filesystem::path ExeDir;
    std::filesystem::path ConfigDir;
    std::filesystem::path RuntimeDir;
    std::filesystem::path DataDir;
    std::filesystem::path StateDir;
    static TUserFileContext Current();
};

// The user's configuration folder for this program: $XDG_CONFIG_HOME/rq604
// when XDG_CONFIG_HOME holds an absolute path, else ~/.config/rq604 (the home
// folder from $HOME, or from the user database). Empty when no home folder is
// known. The folder need not exist.
std::filesystem::path UserConfigDirectory();

// The user's data folder for this program: $XDG_DATA_HOME/rq604 (else
// ~/.local/share/rq604) on POSIX, %APPDATA%\rq604 on Windows. Empty when no
// home folder is known. The folder need not exist.
std::filesystem::path UserDataDirectory();

// The folder of the commissioning records: "records" beside the executable
// in a portable folder, else "records" in UserDataDirectory(). Empty when it
// is not known.
std::filesystem::path RecordsDirectory(const TUserFileContext& where);
std::filesystem::path RecordsDirectory();

// The user's state folder for this program: $XDG_STATE_HOME/rq604 (else
// ~/.local/state/rq604) on POSIX, %APPDATA%\rq604 on Windows. Empty when no
// home folder is known. The folder need not exist.
std::filesystem::path UserStateDirectory();

// The folder of the journal of intended writes (ops/WriteJournal.h):
// "journal" beside the executable in a portable folder, else "journal" in
// UserStateDirectory(). Empty when it is not known.
std::filesystem::path JournalDirectory(const TUserFileContext& where);
std::filesystem::path JournalDirectory();

// The file the Windows installer leaves beside the programs it installed.
inline constexpr std::string_view InstallMarkName = "rq604-installed.txt";

// True when one of the seven driver libraries stands in the folder and the
// installer's mark does not.
bool IsPortableFolder(const std::filesystem::path& exeDir);

// The folder that a file of this kind named `name` is kept in or looked for
// in. A driver library is taken from the executable's folder when it is
// there, else from the installed driver folder. Empty when the folder is not
// known (no home folder).
std::filesystem::path UserFileFolder(TUserFile kind, std::string_view name, const TUserFileContext& where);

// Where the file is: UserFileFolder(...) / name, or empty.
std::filesystem::path UserFilePath(TUserFile kind, std::string_view name, const TUserFileContext& where);
std::filesystem::path UserFilePath(TUserFile kind, std::string_view name);

// Makes the folder and its missing parents, each new one with mode 0700.
// True when the folder exists afterwards.
bool MakePrivateFolder(const std::filesystem::path& folder);

// Makes the folder for files of this kind when it is one of the user's own
// folders (each new level with mode 0700); never the executable's folder.
// True when the folder exists afterwards.
bool MakeUserFileFolder(TUserFile kind, const TUserFileContext& where);

// The places a COM<n> link or a card socket named `name` is looked for in,
// in order: the layout's folder (UserFileFolder: the executable's folder when
// portable), then the user's own folder for the kind when that is another
// one (the configuration folder for COM links; $XDG_RUNTIME_DIR/rq604 for
// card sockets, the configuration folder without it). So a technician's own
// link, or a simulator started with --dir at the user's folder, serves a
// portable copy too. Settings files and driver libraries have the one place
// of UserFilePath. Places that are not known (no home folder) are left out.
std::vector<std::filesystem::path> UserFileCandidates(TUserFile kind, std::string_view name,
                                                      const TUserFileContext& where);

// The first of UserFileCandidates that exists as a file, socket or link (a
// link that leads nowhere counts: it is the one the user meant), else the
// first of them (where it would be); empty when none is known.
std::filesystem::path FindUserFile(TUserFile kind, std::string_view name, const TUserFileContext& where);
std::filesystem::path FindUserFile(TUserFile kind, std::string_view name);

// The places COM port n may lead to, in the order they are tried: the
// UserFileCandidates of the link COM<n>, then /dev/ttyS<n-1>. Empty for
// n = 0.
std::vector<std::filesystem::path> ComPortCandidates(std::uint32_t n, const TUserFileContext& where);

// The device path COM port n opens: the first of ComPortCandidates that
// exists as a file or a link (a link that leads nowhere counts: it is the port
// the user meant), else /dev/ttyS<n-1>. Empty for n = 0.
std::filesystem::path ResolveComPort(std::uint32_t n, const TUserFileContext& where);
std::filesystem::path ResolveComPort(std::uint32_t n);
