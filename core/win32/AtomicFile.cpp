// Replacing and reading a file whole with Win32 calls (AtomicFile.h). The
// system's error codes are reported as the errno values they correspond to,
// so that FileErrorReason names them as on every other system.
#include "AtomicFile.h"

#include <windows.h>

#include <cerrno>
#include <string>

#include "Platform.h"

namespace {

// The functions below branch on two of these results: ENOENT turns a failed read into Missing, and
// EEXIST makes the save try another temporary name. A code without an entry becomes EIO.
int ErrnoOf(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return ENOTDIR;
        default: return EIO;
    }
}

// Owns a file handle.
class File {
public:
    explicit File(HANDLE h) : Handle(h) {}
    // A copy would close the same handle a second time.
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { Close(); }
    bool Valid() const { return Handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const { return Handle; }
    // The handle is forgotten even when CloseHandle fails, so the destructor or a second call does
    // nothing and returns true.
    bool Close() {
        if (!Valid()) return true;
        const bool ok = ::CloseHandle(Handle) != 0;
        Handle = INVALID_HANDLE_VALUE;
        return ok;
    }

private:
    HANDLE Handle;
};

}  // namespace

TReadResult ReadRegularFile(const std::filesystem::path& file, std::string& content, int& err,
                            rqplatform::FileMode* mode) {
    content.clear();
    // Asked before opening, because CreateFileW refuses a folder with a plain access error and
    // EISDIR would be lost.
    const DWORD attributes = ::GetFileAttributesW(file.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        err = ErrnoOf(::GetLastError());
        return err == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        err = EISDIR;
        return TReadResult::Failed;
    }
    // Sharing everything, deletion included, lets another process write, rename or replace the
    // file while it is being read.
    File f(::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // The file can vanish after the attribute check, so Missing is possible here too.
    if (!f.Valid()) {
        err = ErrnoOf(::GetLastError());
        return err == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    }
    // Device names such as NUL open like files but are not disk files.
    if (::GetFileType(f.Get()) != FILE_TYPE_DISK) {
        err = EINVAL;
        return TReadResult::Failed;
    }
    if (mode) *mode = 0666;
    char chunk[65536];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(f.Get(), chunk, sizeof chunk, &n, nullptr)) {
            err = ErrnoOf(::GetLastError());
            return TReadResult::Failed;
        }
        // A successful read of 0 bytes is the end of the file. An empty file thus gives Ok with
        // empty content.
        if (n == 0) break;
        content.append(chunk, n);
    }
    return TReadResult::Ok;
}

// The content goes to a temporary file, which is flushed, closed and then renamed over the target,
// so until the rename the old file stays whole. The file mode is ignored here.
TReplaceResult ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                                     std::optional<rqplatform::FileMode>) {
    // A name no other save uses, in this process or another one.
    static unsigned counter = 0;
    std::filesystem::path temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    for (int attempt = 0; h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = TemporaryFilePath(file, rqplatform::ProcessId(), counter++);
        // CREATE_NEW fails on a name that exists instead of truncating that file.
        h = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const int err = ErrnoOf(::GetLastError());
            // Only a taken name is tried again, each time with the next counter value, up to 101
            // names in all; another error ends the save at once.
            if (err != EEXIST || attempt >= 100) return {TReplaceStep::Write, err};
        }
    }
    File f(h);
    // The error code is an argument, so GetLastError is read before Close and DeleteFileW can
    // change it. The file is closed first because it was opened without sharing and could not be
    // deleted while open.
    auto fail = [&](TReplaceStep step, DWORD error) {
        f.Close();
        ::DeleteFileW(temp.c_str());
        return TReplaceResult{step, ErrnoOf(error)};
    };
    std::size_t done = 0;
    while (done < content.size()) {
        const std::size_t left = content.size() - done;
        // WriteFile counts in a DWORD, so large content goes in pieces of at most 1 GiB: 2.5 GiB
        // takes writes of 1, 1 and 0.5 GiB.
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::WriteFile(f.Get(), content.data() + done, chunk, &n, nullptr))
            return fail(TReplaceStep::Write, ::GetLastError());
        done += n;
    }
    if (!::FlushFileBuffers(f.Get())) return fail(TReplaceStep::Write, ::GetLastError());
    // The rename needs the handle closed, as it shares nothing.
    if (!f.Close()) return fail(TReplaceStep::Write, ::GetLastError());
    // Write-through: the call returns when the new name is on the disk.
    if (!::MoveFileExW(temp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return fail(TReplaceStep::Rename, ::GetLastError());
    return {};
}

// Nothing is flushed; the rename above already waits through its write-through flag.
int FlushFolder(const std::filesystem::path&) { return 0; }

// A file that is not there is reported as ENOENT, not as success.
int RemoveFileDurably(const std::filesystem::path& file) {
    // The removal is kept by NTFS's own journal (FlushFolder).
    if (!::DeleteFileW(file.c_str())) return ErrnoOf(::GetLastError());
    return 0;
}
