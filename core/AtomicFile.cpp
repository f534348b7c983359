// The reason of a failed file operation and the temporary file's name, the
// same on every system.
#include "AtomicFile.h"

#include <cerrno>
#include <cstring>

namespace {

constexpr std::string_view TempMark = ".tmp-";

// A decimal number of at most nine digits that fills the text.
std::optional<unsigned long> Decimal(std::string_view text) {
    if (text.empty() || text.size() > 9) return std::nullopt;
    unsigned long n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    return n;
}

}  // namespace

std::filesystem::path TemporaryFilePath(const std::filesystem::path& file, unsigned long process, unsigned number) {
    std::filesystem::path dir = file.parent_path();
    if (dir.empty()) dir = ".";
    const std::string name = "." + rqplatform::PathText(file.filename()) + std::string(TempMark) +
                             std::to_string(process) + "-" + std::to_string(number);
    return dir / rqplatform::PathFromText(name);
}

std::optional<TTemporaryFile> TemporaryFileOf(const std::filesystem::path& temp) {
    const std::string name = rqplatform::PathText(temp.filename());
    const auto mark = name.rfind(TempMark);
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return std::nullopt;
    const std::string_view tail = std::string_view(name).substr(mark + TempMark.size());
    const auto dash = tail.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto process = Decimal(tail.substr(0, dash));
    if (!process || !Decimal(tail.substr(dash + 1))) return std::nullopt;
    return TTemporaryFile{temp.parent_path() / rqplatform::PathFromText(name.substr(1, mark - 1)), *process};
}

namespace {

// Each errno value's reason, Czech and its English beside it.
struct TFileErrorText {
    int Error;
    const char* Czech;
    const char* English;
};

constexpr TFileErrorText FileErrorTexts[] = {
    {EACCES, "přístup odepřen", "access denied"},
    {EPERM, "přístup odepřen", "access denied"},
    {ENOENT, "složka neexistuje", "the folder does not exist"},
    {ENOTDIR, "část cesty není složka", "a part of the path is not a folder"},
    {EISDIR, "na místě souboru je složka", "a folder stands where the file is to be"},
    {ENOSPC, "na disku není dost místa", "not enough space on the disk"},
#ifdef EDQUOT  // no disk quotas on Windows
    {EDQUOT, "na disku není dost místa", "not enough space on the disk"},
#endif
    {EFBIG, "na disku není dost místa", "not enough space on the disk"},
    {EROFS, "systém souborů je jen pro čtení", "the file system is read-only"},
    {EIO, "chyba vstupu a výstupu", "input/output error"},
    {ENAMETOOLONG, "cesta je příliš dlouhá", "the path is too long"},
};

}  // namespace

std::string FileErrorReason(int err) {
    for (const TFileErrorText& t : FileErrorTexts)
        if (t.Error == err) return t.Czech;
    return std::string("systémová chyba: ") + std::strerror(err);
}

std::string FileErrorReasonEnglish(int err) {
    for (const TFileErrorText& t : FileErrorTexts)
        if (t.Error == err) return t.English;
    return "system error " + std::to_string(err);
}
