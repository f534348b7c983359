// Replacing and reading a file whole with POSIX calls (AtomicFile.h).
#include "AtomicFile.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Tells a missing file (Missing) from one that cannot be read (Failed), with the reason in err;
// err is left alone on success. After a read error content may hold the part read so far, so it
// counts only with Ok.
TReadResult ReadRegularFile(const std::filesystem::path& file, std::string& content, int& err,
                            rqplatform::FileMode* mode) {
    content.clear();
    // O_NONBLOCK keeps the open from waiting for a writer when the name is a FIFO; the file type
    // is checked on the open descriptor afterwards.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        err = errno;
        return err == ENOENT ? TReadResult::Missing : TReadResult::Failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        err = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return TReadResult::Failed;
    }
    if (mode) *mode = st.st_mode & 07777;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n > 0) {
            content.append(chunk, static_cast<std::size_t>(n));
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            err = errno;
            ::close(fd);
            return TReadResult::Failed;
        }
    }
    ::close(fd);
    return TReadResult::Ok;
}

// Writes a temporary file in full, flushes it and renames it over the target, so a reader of the
// name sees the old content or the new, never a part. On failure the result names the step and the
// errno value.
TReplaceResult ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                                     std::optional<rqplatform::FileMode> mode) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    // A name no other save uses, in this process or another one.
    static unsigned counter = 0;
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = TemporaryFilePath(file, static_cast<unsigned long>(::getpid()), counter++);
        // O_EXCL refuses a name already taken, so no existing file is overwritten. A taken name is
        // retried with the next counter value; any other error ends at once.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return {TReplaceStep::Write, errno};
    }
    // The error comes in as a value, read from errno before close and unlink can change it.
    auto fail = [&](TReplaceStep step, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return TReplaceResult{step, err};
    };
    // The mode given to open is narrowed by the umask; fchmod sets the wanted bits exactly.
    if (mode) ::fchmod(fd, static_cast<mode_t>(*mode));
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(TReplaceStep::Write, errno);
        }
        // A write may take only part of the data; the next round continues after it.
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the new name on an
    // incomplete file.
    if (::fsync(fd) != 0) return fail(TReplaceStep::Write, errno);
    const int closed = ::close(fd);
    // Cleared even when close failed, so that fail does not close the descriptor a second time.
    fd = -1;
    if (closed != 0) return fail(TReplaceStep::Write, errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(TReplaceStep::Rename, errno);
    // Make the rename itself durable.
    FlushFolder(dir);
    return {};
}

int FlushFolder(const std::filesystem::path& folder) {
    // A bare file name has an empty parent path, which stands for the current directory.
    const int dirFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return errno;
    const int flushed = ::fsync(dirFd) == 0 ? 0 : errno;
    ::close(dirFd);
    return flushed;
}

// Returns 0 or an errno value. A value from the flush means the name is already gone but its
// removal may not survive a crash.
int RemoveFileDurably(const std::filesystem::path& file) {
    if (::unlink(file.c_str()) != 0) return errno;
    return FlushFolder(file.parent_path());
}
