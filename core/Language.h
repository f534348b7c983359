#pragma once
// The command line's language: one per run, chosen from the user's locale.
// Texts are written in English in the source and looked up in the message
// catalog of the run's language (text domain "rq604ctl", xgettext keyword:
// Tr; the catalogs are po/*.po, docs/cli.md -> Language).
//
// POSIX systems: gettext of the C library. LANGUAGE, LC_ALL, LC_MESSAGES and
// LANG choose the catalog as gettext does; LANGUAGE is honoured under the C
// locale too (LANG unset, C or C.UTF-8), so that "LANGUAGE=cs" alone gives a
// Czech run without the system's Czech locale. The catalogs are found
// relative to the executable (CatalogDirectory). Windows: English only (no
// gettext library of the cross build); the run's language is English.

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

namespace rqcore {

enum class TLanguage { English, Czech };

// The text domain of rq604ctl's catalogs: <dir>/<lang>/LC_MESSAGES/rq604ctl.mo.
inline constexpr const char* TextDomain = "rq604ctl";

// Where the catalogs are for a program in exeDir: <exeDir>/../share/locale
// (the build tree's <build>/share/locale; installed /usr/share/locale).
std::filesystem::path CatalogDirectory(const std::filesystem::path& exeDir);

// Chooses the run's language from the environment and binds the catalogs of
// catalogDir (by default CatalogDirectory of this executable). Called once
// at the start of a run, before any text is made; the tests call it before
// each in-process run. A run whose catalog is missing is English.
void InitLanguage();
void InitLanguage(const std::filesystem::path& catalogDir);

// The language InitLanguage chose (English before it is called): the one
// catalog's language, so that the link's texts (ops/Channel.h) and the
// system's error texts follow the same choice.
TLanguage RunLanguage();

// True when InitLanguage chose English: the result codes' and the system's
// texts are then the English ones of their tables (ops/Channel.h
// OperationText). False before InitLanguage: the windows, which never call
// it, keep the program's Czech texts.
bool EnglishRun();

// The text in the run's language: the English source text itself, or its
// translation from the catalog.
const char* Tr(const char* english);

// The pattern with %1 ... %9 replaced by the arguments (in any order, so that
// a translation may put them where its language needs them).
std::string Fill(std::string_view pattern, std::initializer_list<std::string_view> args);

}  // namespace rqcore
