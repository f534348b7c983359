// Replacing a file whole: a failure or an interruption at any point leaves
// either the old file or the new one, never a part of either; and reading one
// whole. The system calls are in one file per system (core/posix/AtomicFile.cpp,
// core/win32/AtomicFile.cpp); errors are reported as errno values on both.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Platform.h"

// Where a replacement stopped.
enum class TReplaceStep {
    Done,    // the file holds the new content
    Write,   // the temporary file could not be created, written or flushed
    Rename,  // the new content was written whole but could not take the file's place
};

struct TReplaceResult {
    TReplaceStep Step = TReplaceStep::Done;
    int Error = 0;  // errno of the call that failed, 0 when done
    bool Ok() const { return Step == TReplaceStep::Done; }
};

enum class TReadResult { Ok, Missing, Failed };

// Reads a regular file whole. Anything but a regular file counts as failed
// (a folder, a pipe that would block): err is EISDIR for a folder, EINVAL for
// anything else that is not a regular file, else the errno of the call that
// failed. mode: receives the file's permission bits (0666 on Windows).
TReadResult ReadRegularFile(const std::filesystem::path& file, std::string& content, int& err,
                            rqplatform::FileMode* mode = nullptr);

// Writes content into a temporary file of its own name in the file's folder,
// flushes it to the disk, renames it over the file and flushes the folder, so
// that the rename lasts too. mode: the permissions of the new file (pass the
// old file's to keep them); without it the process's umask decides (Windows
// has no such modes and ignores it). On failure the temporary file is gone
// and the file is as it was.
TReplaceResult ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                                     std::optional<rqplatform::FileMode> mode = std::nullopt);

// The temporary file of a replacement: "." + the file's name + ".tmp-" +
// the process id + "-" + a number, in the file's folder. One that is left
// over was written by a process that was killed while it wrote.
std::filesystem::path TemporaryFilePath(const std::filesystem::path& file, unsigned long process, unsigned number);
struct TTemporaryFile {
    std::filesystem::path File;  // the file it was to replace
    unsigned long Process = 0;   // the process that wrote it
};
// What a path of that form is the temporary file of; nothing for any other name.
std::optional<TTemporaryFile> TemporaryFileOf(const std::filesystem::path& temp);

// Flushes a folder's entries to the disk, so that a file made, renamed or
// removed in it lasts (nothing to do on Windows: the file system's journal
// keeps them). 0, or the errno of the call that failed.
int FlushFolder(const std::filesystem::path& folder);

// Removes a file so that its removal lasts: the folder is flushed after it
// (FlushFolder). 0 when
// it was removed, ENOENT when there was none, else the errno of the call that
// failed.
int RemoveFileDurably(const std::filesystem::path& file);

// The reason of a failed file operation as a short Czech phrase for the user
// ("přístup odepřen", "na disku není dost místa", ...).
std::string FileErrorReason(int err);
// The same reason in English, from the same table ("access denied", ...;
// "system error <errno>" for another value): for a command line that runs
// in English.
std::string FileErrorReasonEnglish(int err);
