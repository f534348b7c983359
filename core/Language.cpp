// The system-independent part of the run's language: Fill and the catalog's
// folder. The catalogs themselves: posix/Language.cpp, win32/Language.cpp.
#include "Language.h"

#include "Platform.h"

namespace rqcore {

std::filesystem::path CatalogDirectory(const std::filesystem::path& exeDir) {
    // Joining the subfolder to an empty path would give one relative to the current directory.
    if (exeDir.empty()) return {};
    return (exeDir / RQ_INSTALL_LOCALE_SUBDIR).lexically_normal();
}

void InitLanguage() { InitLanguage(CatalogDirectory(rqplatform::ExecutableDirectory())); }

std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args) {
    std::string text;
    text.reserve(pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // Arguments are inserted without being scanned again, so a "%1" inside one stays literal.
        // One digit is read: "%12" is the first argument followed by "2".
        if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] >= '1' && pattern[i + 1] <= '9') {
            const auto n = static_cast<std::size_t>(pattern[i + 1] - '1');
            // A placeholder without an argument vanishes: "%3" with two arguments adds nothing.
            if (n < args.size()) text += *(args.begin() + n);
            ++i;
            continue;
        }
        text += c;
    }
    return text;
}

}  // namespace rqcore
