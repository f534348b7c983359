// Loading a driver library and finding its symbols: the one place where the
// module link meets the system's loader, one file per system
// (link/posix/DriverLibrary.cpp with dlopen, link/win32/DriverLibrary.cpp with
// LoadLibraryExW), chosen by CMake. Neither ever searches the current
// directory.
#pragma once

#include <filesystem>
#include <string>

namespace rqlink {

// Loads the library at an absolute path; null when it cannot be loaded.
void* OpenLibraryAt(const std::filesystem::path& path);

// Loads a library by its bare file name through the system's library search
// (LD_LIBRARY_PATH and the system folders; on Windows the system folder and
// the folders added with AddDllDirectory); null when none is found.
void* OpenLibraryByName(const char* fileName);

// The address of an exported symbol; null when the library lacks it.
void* LibrarySymbol(void* library, const std::string& name);

// Releases a library loaded by OpenLibraryAt or OpenLibraryByName.
void CloseLibrary(void* library);

}  // namespace rqlink
