// What both systems' serial port lists share (posix/ and win32/SerialPorts.cpp
// hold the rest).
#include "SerialPorts.h"

#include <cctype>

namespace fs = std::filesystem;

TSerialRoots TSerialRoots::Under(const fs::path& root) {
    return {root / "dev", root / "dev" / "serial" / "by-id", root / "sys"};
}

unsigned ComPortNumber(std::string_view name) {
    if (name.size() < 4 || name.size() > 6 || name.substr(0, 3) != "COM" || name[3] == '0') return 0;
    unsigned n = 0;
    for (std::size_t i = 3; i < name.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return 0;
        n = n * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return n <= kMaxComPortNumber ? n : 0;
}
