// The serial devices on Linux: sysfs, /dev/serial/by-id and the COM<n> links.
#include "SerialPorts.h"

#include "Numbers.h"
#include "Platform.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The first line of a small sysfs attribute, without blanks at its end.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    // A missing or unreadable attribute reads as empty text, the same as an empty one.
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
    return line;
}

// The entries of a folder; none when it cannot be read.
std::vector<fs::path> Entries(const fs::path& folder) {
    std::vector<fs::path> entries;
    std::error_code ec;
    // The error_code forms end the loop on an error instead of throwing; entries found before it
    // are kept.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
    return entries;
}

// The COM number whose kernel fallback is this device: k + 1 for "ttyS<k>".
unsigned FallbackComNumber(const std::string& name) {
    std::int64_t k = 0;
    if (name.rfind("ttyS", 0) != 0 || !ParseIntegerInRange(name.substr(4), 0, 999, k, TIntegerForm::Digits)) return 0;
    const unsigned n = static_cast<unsigned>(k) + 1;
    // ttyS0 gives 1 and ttyS254 gives 255; ttyS255 would be 256, beyond the COM range, and gives
    // 0.
    return n <= kMaxComPortNumber ? n : 0;
}

// Names in natural order: ttyS2 before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        const bool da = std::isdigit(static_cast<unsigned char>(a[i])),
                   db = std::isdigit(static_cast<unsigned char>(b[j]));
        if (da && db) {
            std::size_t ei = i, ej = j;
            while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
            while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // Digit runs are compared as text, so no length can overflow a number. The shorter run
            // comes first: "2" before "10". Runs of equal length compare digit by digit.
            if (na.size() != nb.size()) return na.size() < nb.size();
            if (na != nb) return na < nb;
            i = ei, j = ej;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i, ++j;
        }
    }
    // One name is used up here; the one with less left comes first, so "ttyS" stands before
    // "ttyS0", and equal names give false, as std::sort requires.
    return a.size() - i < b.size() - j;
}

// USB attributes of the nearest USB device above a device folder in sysfs.
void ReadUsb(const fs::path& sys, fs::path dir, TSerialDevice& device) {
    std::error_code ec;
    // The caller passes a canonical dir, so the top must be canonical too for the comparison by
    // text to work.
    const fs::path top = fs::weakly_canonical(sys / "devices", ec);
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
        const auto rel = dir.lexically_relative(top);
        if (rel.empty() || *rel.begin() == "..") return;  // left sysfs' device tree
        // The tty hangs below its USB device, so the walk goes up one parent at a time. The first
        // folder with idVendor is the adapter itself; stopping there keeps the hubs above it out.
        if (!fs::exists(dir / "idVendor", ec)) continue;
        device.VendorId = Attribute(dir / "idVendor");
        device.ProductId = Attribute(dir / "idProduct");
        device.Manufacturer = Attribute(dir / "manufacturer");
        device.Product = Attribute(dir / "product");
        device.Serial = Attribute(dir / "serial");
        return;
    }
}

// The folders that may hold COM<n> links, in ResolveComPort's order: every
// place of the order but the kernel's /dev/ttyS<n-1>.
std::vector<fs::path> LinkFolders(const TUserFileContext& where) {
    std::vector<fs::path> folders;
    const auto places = ComPortCandidates(1, where);
    // The folders do not depend on the number, so COM1 stands for all. Stopping one short leaves
    // out the last candidate, the kernel's name.
    for (std::size_t i = 0; i + 1 < places.size(); ++i) folders.push_back(places[i].parent_path());
    return folders;
}

}  // namespace

TComPort ComPortNow(unsigned n, const TUserFileContext& where) {
    TComPort port;
    port.Number = n;
    if (n == 0) return port;
    port.Place = ResolveComPort(n, where);
    const auto places = ComPortCandidates(n, where);
    // ComPortCandidates puts the kernel name last, so a Place equal to it means no link was found.
    port.Fallback = !places.empty() && port.Place == places.back();
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(port.Place, ec))) port.LinkTarget = fs::read_symlink(port.Place, ec);
    // canonical follows every link and fails when the end is missing. A link to an unplugged
    // adapter thus keeps its LinkTarget while Device stays empty and Present false.
    const fs::path device = fs::canonical(port.Place, ec);
    if (!ec) port.Device = device;
    port.Present = !ec && rqplatform::IsCharDevice(device);
    return port;
}

// Collects the devices from sysfs first, then their stable names, then asks for each known COM
// number which device it reaches. The roots steer the device lookup only; COM places come from the
// context.
TSerialInventory ListSerialPorts(const TUserFileContext& where, const TSerialRoots& roots) {
    TSerialInventory inventory;
    std::error_code ec;
    for (const fs::path& dir : Entries(roots.Sys / "class" / "tty")) {
        if (!fs::exists(dir / "device", ec)) continue;                                 // no hardware behind it
        if (fs::exists(dir / "type", ec) && Attribute(dir / "type") == "0") continue;  // no UART there
        TSerialDevice device;
        device.Name = dir.filename().string();
        device.Node = roots.Dev / device.Name;
        // Resolved to the real folder, because ReadUsb climbs its parents and the link's own
        // parents lead elsewhere.
        const fs::path hardware = fs::canonical(dir / "device", ec);
        if (!ec) {
            // The driver entry is a link whose last part is the driver's name, such as "ftdi_sio".
            if (fs::is_symlink(hardware / "driver", ec))
                device.Driver = fs::read_symlink(hardware / "driver", ec).filename().string();
            ReadUsb(roots.Sys, hardware, device);
        }
        inventory.Devices.push_back(std::move(device));
    }
    std::sort(inventory.Devices.begin(), inventory.Devices.end(),
              [](const TSerialDevice& a, const TSerialDevice& b) { return NaturalLess(a.Name, b.Name); });

    std::vector<fs::path> byId = Entries(roots.ById);
    // Folder order is arbitrary; sorting gives each device's ById list a fixed order.
    std::sort(byId.begin(), byId.end());
    for (TSerialDevice& device : inventory.Devices)
        for (const fs::path& name : byId)
            if (rqplatform::SameDevice(name, device.Node)) device.ById.push_back(name);

    // Every COM number that a link names, and those that reach a ttyS
    // device of the list through the kernel's name.
    std::set<unsigned> numbers;
    // The set drops duplicates: COM1 may be both a link and the fallback of ttyS0. It also hands
    // the numbers out in ascending order.
    for (const fs::path& folder : LinkFolders(where))
        for (const fs::path& entry : Entries(folder))
            if (const unsigned n = ComPortNumber(entry.filename().string())) numbers.insert(n);
    for (const TSerialDevice& device : inventory.Devices)
        if (const unsigned n = FallbackComNumber(device.Name)) numbers.insert(n);

    for (const unsigned n : numbers) {
        const TComPort port = ComPortNow(n, where);
        // A fallback Place is always under /dev, while roots.Dev may be another folder, so it is
        // matched by name. A link wins over the kernel name: with COM1 linked to ttyUSB0, ttyUSB0
        // gets COM1 and ttyS0 does not.
        auto reached = std::find_if(inventory.Devices.begin(), inventory.Devices.end(), [&](const TSerialDevice& d) {
            // /dev/ttyS<n-1> is the kernel's name; a link is followed.
            return port.Fallback ? d.Name == "ttyS" + std::to_string(n - 1)
                                 : rqplatform::SameDevice(port.Place, d.Node);
        });
        if (reached != inventory.Devices.end())
            reached->ComPorts.push_back(port);
        else if (!port.Fallback)
            inventory.OtherLinks.push_back(port);
    }
    return inventory;
}

fs::path DevicePath(const std::string& device, const TSerialRoots& roots) {
    if (device.find('/') == std::string::npos) return roots.Dev / device;
    std::error_code ec;
    // Made absolute because a relative link target would be read from the link's folder, not the
    // current one. Links are not resolved, so a by-id name stays as it was typed.
    const fs::path absolute = fs::absolute(device, ec);
    return ec ? fs::path(device) : absolute.lexically_normal();
}

fs::path StableDeviceName(const fs::path& device, const TSerialRoots& roots) {
    // A by-id name the caller picked is kept, even if the device has others.
    if (device.parent_path() == roots.ById) return device;
    std::vector<fs::path> names;
    for (const fs::path& name : Entries(roots.ById))
        if (rqplatform::SameDevice(name, device)) names.push_back(name);
    if (names.empty()) return device;
    // The smallest name, so that the choice does not change with the folder's order.
    return *std::min_element(names.begin(), names.end());
}

// Checks the number, the device and the folder before it touches any link; link and target are set
// only once these have passed.
std::string MapComPort(unsigned n, const fs::path& device, const TUserFileContext& where, const TSerialRoots& roots,
                       fs::path& link, fs::path& target) {
    if (n == 0 || n > kMaxComPortNumber) return "COM port number " + std::to_string(n) + ": expected 1..255";
    std::error_code ec;
    if (!fs::exists(device, ec)) return rqplatform::PathText(device) + ": no such device";
    if (!rqplatform::IsCharDevice(device))
        return rqplatform::PathText(device) + ": not a serial device (not a character device)";
    // The link goes to the user's folder even for a portable copy, which looks there after its own
    // folder.
    if (where.ConfigDir.empty()) return "no home folder: the user's configuration folder is not known";
    if (!MakePrivateFolder(where.ConfigDir)) return rqplatform::PathText(where.ConfigDir) + ": cannot make the folder";

    link = where.ConfigDir / ("COM" + std::to_string(n));
    target = StableDeviceName(device, roots);
    // Looks at the link itself, so a dangling link counts as a link and may be replaced.
    const auto status = fs::symlink_status(link, ec);
    if (fs::exists(status) && !fs::is_symlink(status))
        return rqplatform::PathText(link) + " exists and is not a link; it is left alone";
    // A new link beside it, renamed over the old one: COM n never goes missing.
    fs::path temp = link;
    // The process id keeps two processes mapping the same port from sharing a temporary name.
    temp += ".new" + std::to_string(rqplatform::ProcessId());
    // Clears a leftover of the same name, since create_symlink fails on an existing one.
    fs::remove(temp, ec);
    fs::create_symlink(target, temp, ec);
    if (ec) return rqplatform::PathText(link) + ": cannot make the link: " + ec.message();
    fs::rename(temp, link, ec);
    if (ec) {
        // Saved first, because the remove below overwrites ec.
        const std::string reason = ec.message();
        fs::remove(temp, ec);
        return rqplatform::PathText(link) + ": cannot make the link: " + reason;
    }
    return {};
}

// Works on the user's folder only. COM n may still lead somewhere afterwards, through a link in a
// portable folder or the kernel's ttyS name.
std::string UnmapComPort(unsigned n, const TUserFileContext& where, fs::path& link) {
    if (n == 0 || n > kMaxComPortNumber) return "COM port number " + std::to_string(n) + ": expected 1..255";
    if (where.ConfigDir.empty()) return "no home folder: the user's configuration folder is not known";
    link = where.ConfigDir / ("COM" + std::to_string(n));
    std::error_code ec;
    const auto status = fs::symlink_status(link, ec);
    // A dangling link still counts as existing here, so the mapping of an unplugged adapter can be
    // removed.
    if (!fs::exists(status))
        return rqplatform::PathText(link) + ": no such link; COM" + std::to_string(n) + " is not mapped there";
    if (!fs::is_symlink(status)) return rqplatform::PathText(link) + " is not a link; it is left alone";
    // Removes the link itself, not the device it names.
    if (!fs::remove(link, ec)) return rqplatform::PathText(link) + ": cannot remove the link: " + ec.message();
    return {};
}
