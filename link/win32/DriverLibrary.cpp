// Driver libraries through the Windows loader (DriverLibrary.h). The search
// is always restricted with LOAD_LIBRARY_SEARCH_* flags, which leave out the
// current directory and PATH.
#include "DriverLibrary.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace rqlink {

void* OpenLibraryAt(const std::filesystem::path& path) {
    // The library's own dependencies come from its folder and the system's.
    return ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The system folder and the folders added with AddDllDirectory; neither the
// current directory nor the application's folder, which the driver folder
// rule has looked at already (UserFiles.h), nor PATH.
void* OpenLibraryByName(const char* fileName) {
    const std::wstring name(fileName, fileName + std::strlen(fileName));  // the names are ASCII
    return ::LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_USER_DIRS);
}

void* LibrarySymbol(void* library, const std::string& name) {
    const FARPROC symbol = ::GetProcAddress(static_cast<HMODULE>(library), name.c_str());
    void* address = nullptr;
    static_assert(sizeof address == sizeof symbol);
    std::memcpy(&address, &symbol, sizeof address);
    return address;
}

void CloseLibrary(void* library) { ::FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace rqlink
