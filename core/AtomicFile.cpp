// Replacing a file whole, through a temporary file in the same folder.
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

TReplaceResult ReplaceFileAtomically(const std::filesystem::path& file, std::string_view content,
                                     std::optional<mode_t> mode) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    // A name no other save uses, in this process or another one.
    static unsigned counter = 0;
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        temp = dir / ("." + file.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter++));
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && (errno != EEXIST || attempt >= 100)) return {TReplaceStep::Write, errno};
    }
    auto fail = [&](TReplaceStep step, int err) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return TReplaceResult{step, err};
    };
    if (mode) ::fchmod(fd, *mode);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(TReplaceStep::Write, errno);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) return fail(TReplaceStep::Write, errno);
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail(TReplaceStep::Write, errno);
    if (::rename(temp.c_str(), file.c_str()) != 0) return fail(TReplaceStep::Rename, errno);
    // Make the rename itself durable.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return {};
}

std::string FileErrorReason(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return "přístup odepřen";
        case ENOENT: return "složka neexistuje";
        case ENOTDIR: return "část cesty není složka";
        case EISDIR: return "na místě souboru je složka";
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return "na disku není dost místa";
        case EROFS: return "systém souborů je jen pro čtení";
        case EIO: return "chyba vstupu a výstupu";
        case ENAMETOOLONG: return "cesta je příliš dlouhá";
        default: return std::string("systémová chyba: ") + std::strerror(err);
    }
}
