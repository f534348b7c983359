// What core needs of the operating system, behind one small interface: one
// source file per system (core/posix/Platform.cpp, core/win32/Platform.cpp),
// chosen by CMake. Paths cross as std::filesystem::path; a path's text is
// UTF-8 on every system (u8string).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace rqplatform {

// A path's text in UTF-8, and the path of a UTF-8 text, the same on every
// system. (A path's string() and a path made from a std::string use the
// ANSI code page on Windows: Czech letters are lost there, and string()
// throws on a letter the code page lacks.)
inline std::string PathText(const std::filesystem::path& p) {
    const std::u8string text = p.u8string();
    return {text.begin(), text.end()};
}
inline std::filesystem::path PathFromText(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The folder of the running executable (not of a library it loaded); empty
// when it cannot be found.
std::filesystem::path ExecutableDirectory();

// The user's home folder: $HOME (POSIX, an absolute path) or the user
// database; %USERPROFILE% on Windows. Empty when none is known.
std::filesystem::path HomeDirectory();

// The user's own configuration root, under which the program keeps its
// folder: $XDG_CONFIG_HOME or ~/.config on POSIX, %APPDATA% on Windows.
// Empty when none is known.
std::filesystem::path ConfigRoot();

// The user's own data root, under which the program keeps the records it
// makes: $XDG_DATA_HOME or ~/.local/share on POSIX, %APPDATA% on Windows.
// Empty when none is known.
std::filesystem::path DataRoot();

// The user's own state root, under which the program keeps what must outlast
// a run but is neither a setting nor a document (the journal of intended
// writes): $XDG_STATE_HOME or ~/.local/state on POSIX, %APPDATA% on Windows.
// Empty when none is known.
std::filesystem::path StateRoot();

// The user's own folder for sockets and other files that last one login:
// $XDG_RUNTIME_DIR when it holds an absolute path (POSIX). Empty when there
// is none, and always on Windows.
std::filesystem::path RuntimeRoot();

// A file's permission bits: what ReadRegularFile reports and
// ReplaceFileAtomically gives a new file. The POSIX mode bits (07777);
// Windows has no such modes and reports 0666.
using FileMode = unsigned;

// Makes one folder whose parent exists, private to the user where the system
// has modes (0700). True when it was made or is there already.
bool MakeOneFolder(const std::filesystem::path& folder);

// True when the path leads (after every link) to a character device. Never
// on Windows, whose serial ports are no files in a folder.
bool IsCharDevice(const std::filesystem::path& p);

// Two paths name the same device (the same character device number) or the
// same file, after every link.
bool SameDevice(const std::filesystem::path& a, const std::filesystem::path& b);

// This process's id, for names no other process uses.
unsigned long ProcessId();

// True while a process of this id runs (also one of another user that may
// not be signalled or opened); false when there is none.
bool ProcessRunning(unsigned long pid);

}  // namespace rqplatform
