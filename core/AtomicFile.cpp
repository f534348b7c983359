// The reason of a failed file operation, the same on every system.
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>

std::string FileErrorReason(int err) {
    switch (err) {
        case EACCES:
        case EPERM: return "přístup odepřen";
        case ENOENT: return "složka neexistuje";
        case ENOTDIR: return "část cesty není složka";
        case EISDIR: return "na místě souboru je složka";
        case ENOSPC:
#ifdef EDQUOT  // no disk quotas on Windows
        case EDQUOT:
#endif
        case EFBIG: return "na disku není dost místa";
        case EROFS: return "systém souborů je jen pro čtení";
        case EIO: return "chyba vstupu a výstupu";
        case ENAMETOOLONG: return "cesta je příliš dlouhá";
        default: return std::string("systémová chyba: ") + std::strerror(err);
    }
}
