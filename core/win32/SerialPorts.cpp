// The serial ports on Windows: the COM names the system has, from the
// registry's map of serial devices (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM,
// which the serial drivers keep for the devices present) and the DOS device
// names (QueryDosDeviceW), each with the device object it leads to.
#include "SerialPorts.h"

#include <windows.h>

#include <map>
#include <set>
#include <vector>

#include "Platform.h"

namespace fs = std::filesystem;

namespace {

// A wide name as UTF-8 (the path conversion does it on Windows).
std::string Utf8(const std::wstring& text) { return rqplatform::PathText(fs::path(text)); }

// QueryDosDeviceW's answer as a list of strings: the names of every DOS
// device (name null) or the targets of one.
std::vector<std::wstring> QueryDosDevices(const wchar_t* name) {
    std::vector<wchar_t> buffer(4096);
    for (;;) {
        const DWORD n = ::QueryDosDeviceW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER && buffer.size() < (1u << 22)) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        std::vector<std::wstring> out;
        for (const wchar_t* p = buffer.data(); n != 0 && p < buffer.data() + n && *p; p += wcslen(p) + 1)
            out.emplace_back(p);
        return out;
    }
}

// COM number -> device object, from SERIALCOMM (value name: the device
// object, value: "COM<n>").
std::map<unsigned, std::string> RegisteredPorts() {
    std::map<unsigned, std::string> ports;
    HKEY key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return ports;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        wchar_t data[64] = {};
        DWORD nameLength = 256, dataBytes = sizeof(data) - sizeof(wchar_t), type = 0;
        const LONG rc =
            ::RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS || type != REG_SZ) continue;
        if (const unsigned n = ComPortNumber(Utf8(data))) ports.emplace(n, Utf8(name));
    }
    ::RegCloseKey(key);
    return ports;
}

TComPort PortNow(unsigned n, const std::map<unsigned, std::string>& registered) {
    TComPort port;
    port.Number = n;
    if (n == 0 || n > kMaxComPortNumber) return port;
    const std::wstring name = L"COM" + std::to_wstring(n);
    port.Place = L"\\\\.\\" + name;
    port.Fallback = true;  // the system's own name, no link of ours
    const std::vector<std::wstring> targets = QueryDosDevices(name.c_str());
    if (!targets.empty()) {
        port.Device = targets.front();
    } else if (const auto it = registered.find(n); it != registered.end()) {
        port.Device = rqplatform::PathFromText(it->second);
    }
    port.Present = !port.Device.empty();
    return port;
}

const char* const NoMapping =
    "on Windows the COM numbers are the system's own: change them in the Device Manager (Ports, the port's "
    "Properties, Port Settings, Advanced)";

}  // namespace

TComPort ComPortNow(unsigned n, const TUserFileContext&) { return PortNow(n, RegisteredPorts()); }

TSerialInventory ListSerialPorts(const TUserFileContext&, const TSerialRoots&) {
    const std::map<unsigned, std::string> registered = RegisteredPorts();
    std::set<unsigned> numbers;
    for (const auto& entry : registered) numbers.insert(entry.first);
    for (const std::wstring& name : QueryDosDevices(nullptr))
        if (const unsigned n = ComPortNumber(Utf8(name))) numbers.insert(n);

    TSerialInventory inventory;
    for (const unsigned n : numbers) {
        TComPort port = PortNow(n, registered);
        TSerialDevice device;
        device.Name = port.Device.empty() ? "COM" + std::to_string(n) : rqplatform::PathText(port.Device);
        device.Node = port.Place;
        device.ComPorts.push_back(std::move(port));
        inventory.Devices.push_back(std::move(device));
    }
    return inventory;
}

fs::path DevicePath(const std::string& device, const TSerialRoots&) { return rqplatform::PathFromText(device); }

fs::path StableDeviceName(const fs::path& device, const TSerialRoots&) { return device; }

std::string MapComPort(unsigned, const fs::path&, const TUserFileContext&, const TSerialRoots&, fs::path&, fs::path&) {
    return NoMapping;
}

std::string UnmapComPort(unsigned, const TUserFileContext&, fs::path&) { return NoMapping; }
