// The run's language on Windows: English. The cross build has no gettext
// library, so the catalogs are not read there (docs/cli.md -> Language).
#include "Language.h"

namespace rqcore {

namespace {
bool Initialised = false;
}

void InitLanguage(const std::filesystem::path&) { Initialised = true; }

bool EnglishRun() { return Initialised; }

TLanguage RunLanguage() { return TLanguage::English; }

const char* Tr(const char* english) { return english; }

}  // namespace rqcore
