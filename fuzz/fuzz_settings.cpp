// The settings file reader on any file content: it never fails on content
// (garbage, long lines, NUL bytes, any code page bytes), leaves the record
// valid, and a record read from a file saves into that file and reads back
// the same.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Dekl.h"
#include "FuzzCheck.h"

namespace fs = std::filesystem;

namespace {

// A folder of this process's own on a memory file system when there is one,
// so that the save's flushes cost nothing.
const fs::path& WorkDir() {
    static const fs::path dir = [] {
        fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        fs::path d = base / ("rq604-fuzz-settings-" + std::to_string(::getpid()));
        fs::create_directories(d);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(WorkDir(), ec);
        });
        return d;
    }();
    return dir;
}

void WriteFile(const fs::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Windows reads a value's blanks and one pair of enclosing quotes away, and
// writes it as it is; such a value cannot travel through the file unchanged.
bool TravelsUnchanged(const std::string& v) {
    if (v.empty()) return true;
    const char f = v.front(), b = v.back();
    return f != ' ' && f != '\t' && b != ' ' && b != '\t' && f != '"' && f != '\'' && b != '"' && b != '\'';
}

void CheckSame(const TData& a, const TData& b) {
    FUZZ_CHECK(a.InterfaceType == b.InterfaceType);
    FUZZ_CHECK(a.ModuleAddress == b.ModuleAddress);
    FUZZ_CHECK(a.BaudRate == b.BaudRate);
    FUZZ_CHECK(a.Parity == b.Parity);
    FUZZ_CHECK(a.IsaBaseAddress == b.IsaBaseAddress);
    FUZZ_CHECK(a.ComPort == b.ComPort);
    // The writer ends a value at a line break (it would start another key);
    // an address it did not write stays in the file as it was.
    auto cut = [](const std::string& v) { return v.substr(0, v.find_first_of("\r\n")); };
    if (TravelsUnchanged(cut(a.IpAddress))) FUZZ_CHECK(cut(a.IpAddress) == cut(b.IpAddress));
    FUZZ_CHECK(a.UdpPort == b.UdpPort);
    FUZZ_CHECK(a.UdpTimeout == b.UdpTimeout);
    FUZZ_CHECK(a.EuartChannel == b.EuartChannel);
    FUZZ_CHECK(a.IpVersion == b.IpVersion);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path file = WorkDir() / "W_rq604.ini";
    WriteFile(file, data, size);

    TData first;
    SetDefaults(&first);
    const bool loaded = LoadSettings(&first, file);
    FUZZ_CHECK(first.InterfaceType <= itPciKx3384E);
    FUZZ_CHECK(first.IpVersion == 4 || first.IpVersion == 6);
    FUZZ_CHECK(first.LinkHandle == 0 && !first.Connected);
    if (!loaded) return 0;

    // The save keeps every line it does not own; reading the saved file
    // gives the same record.
    FUZZ_CHECK(SaveSettings(&first, file));
    TData second;
    SetDefaults(&second);
    FUZZ_CHECK(LoadSettings(&second, file));
    CheckSame(first, second);
    return 0;
}
