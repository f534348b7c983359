// Driver libraries through the POSIX dynamic loader (DriverLibrary.h).
#include "DriverLibrary.h"

#include <dlfcn.h>

namespace rqlink {

void* OpenLibraryAt(const std::filesystem::path& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }

// A bare name never makes the loader look into the current working directory.
void* OpenLibraryByName(const char* fileName) { return dlopen(fileName, RTLD_NOW | RTLD_LOCAL); }

void* LibrarySymbol(void* library, const std::string& name) { return dlsym(library, name.c_str()); }

void CloseLibrary(void* library) { dlclose(library); }

}  // namespace rqlink
