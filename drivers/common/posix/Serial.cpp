// The serial line: a COM port through the shared serial port (SerialPort.h,
// termios), with the texts that say why a device cannot be opened.
#include <grp.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "DriverCodes.h"
#include "LineTiming.h"
#include "SerialPort.h"
#include "SerialTransport.h"
#include "SystemError.h"
#include "Transport.h"
#include "UserFiles.h"

namespace rqdrv {

namespace {

// What a word buffer carries of a text.
constexpr std::size_t MaxTextChars = 99;

std::size_t CharCount(const std::string& text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// A path as the user knows it: the home folder as "~".
std::string Shown(const std::filesystem::path& path) {
    const std::string p = path.string();
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/' || home[1] == '\0') return p;
    std::string h = home;
    if (h.back() == '/') h.pop_back();
    if (p.size() > h.size() && p.compare(0, h.size(), h) == 0 && p[h.size()] == '/') return "~" + p.substr(h.size());
    return p;
}

// The ways to name the device, longest first: "link -> target" and the
// target for a link, else the path.
std::vector<std::string> Places(const std::filesystem::path& path) {
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        const auto target = std::filesystem::read_symlink(path, ec);
        if (!ec) return {Shown(path) + " -> " + Shown(target), Shown(target)};
    }
    return {Shown(path)};
}

// "Nelze otevřít sériový port COMn (place): reason" with the first reason and
// place that fit into a word buffer; without the place when none does.
std::string PortText(const std::string& portName, const std::filesystem::path& path,
                     const std::vector<std::string>& reasons) {
    const std::string head = "Nelze otevřít sériový port " + portName;
    std::string text;
    for (const auto& reason : reasons) {
        for (const auto& place : Places(path)) {
            text = head + " (" + place + "): " + reason;
            if (CharCount(text) <= MaxTextChars) return text;
        }
        text = head + ": " + reason;
        if (CharCount(text) <= MaxTextChars) return text;
    }
    return text;
}

// The group that may read and write the device, when there is one.
std::string DeviceGroup(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP)) return {};
    group gr{};
    group* found = nullptr;
    std::vector<char> buf(16384);
    if (::getgrgid_r(st.st_gid, &gr, buf.data(), buf.size(), &found) != 0 || !found || !found->gr_name) return {};
    return found->gr_name;
}

// Why the device could not be opened, and what the user can do about it.
std::string OpenFailureText(const std::string& portName, const std::filesystem::path& path, int error) {
    if (error == EACCES || error == EPERM) {
        const std::string group = DeviceGroup(path);
        if (!group.empty())
            return PortText(
                portName, path,
                {"jen pro skupinu " + group + " – přidejte se do ní a znovu se přihlaste", "jen pro skupinu " + group});
    }
    return PortText(portName, path, {rqio::SystemErrorText(error)});
}

}  // namespace

std::int32_t OpenSerialPath(const std::filesystem::path& path, const std::string& portName,
                            std::unique_ptr<TTransport>& out) {
    // For this channel alone (the superuser excepted) until it is closed.
    rqio::TSerialPort port;
    if (const int error = port.Open(path, SerialLine(rqproto::DefaultBaud, 0), true); error != 0)
        return NoteError(errPortOpen, OpenFailureText(portName, path, error));
    out = NewSerialTransport(std::move(port));
    return errOk;
}

std::int32_t OpenSerial(std::uint32_t comPort, std::unique_ptr<TTransport>& out) {
    if (comPort == 0) return errParam;
    return OpenSerialPath(ResolveComPort(comPort), "COM" + std::to_string(comPort), out);
}

}  // namespace rqdrv
