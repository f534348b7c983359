// The run's language on POSIX systems: the C library's gettext.
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "Language.h"

namespace rqcore {
namespace {

TLanguage Chosen = TLanguage::English;
bool Initialised = false;

// The language of the catalog gettext found: the "Language:" field of its
// header (the translation of ""); English when none was found.
TLanguage CatalogLanguage() {
    const std::string_view header = ::dgettext(TextDomain, "");
    const std::size_t at = header.find("Language: ");
    if (at == std::string_view::npos) return TLanguage::English;
    return header.substr(at + 10, 2) == "cs" ? TLanguage::Czech : TLanguage::English;
}

}  // namespace

void InitLanguage(const std::filesystem::path& catalogDir) {
    // Only the messages' category: numbers and times stay as the program
    // writes them. gettext ignores LANGUAGE under the C locale, which is
    // what an unset, unknown or not installed locale gives; C.UTF-8 keeps
    // the C locale's rules and lets LANGUAGE choose.
    const char* locale = std::setlocale(LC_MESSAGES, "");
    if (!locale || std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0)
        std::setlocale(LC_MESSAGES, "C.UTF-8");
    ::bindtextdomain(TextDomain, catalogDir.empty() ? "/nonexistent" : catalogDir.c_str());
    ::bind_textdomain_codeset(TextDomain, "UTF-8");
    Chosen = CatalogLanguage();
    Initialised = true;
}

TLanguage RunLanguage() { return Chosen; }

bool EnglishRun() { return Initialised && Chosen == TLanguage::English; }

const char* Tr(const char* english) { return Chosen == TLanguage::English ? english : ::dgettext(TextDomain, english); }

}  // namespace rqcore
