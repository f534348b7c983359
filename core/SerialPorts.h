// The serial devices of this machine and the COM numbers that reach them.
// Linux (posix/SerialPorts.cpp): the kernel's list in sysfs, the stable
// names udev makes in /dev/serial/by-id, and the user's COM<n> links; where
// COM n leads is decided by ResolveComPort (UserFiles.h), the same rule the
// drivers follow. Windows (win32/SerialPorts.cpp): the COM names the system
// has, from the registry's SERIALCOMM map and the DOS device names, each
// with its device object; the numbers are the system's own, there is
// nothing to map. Plain C++, used by the command-line tool and the
// connection dialog.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "UserFiles.h"

// Where the system's files are. The tests put all three into a folder of
// their own (a fake sysfs tree, links to pseudo-terminals as devices).
struct TSerialRoots {
    std::filesystem::path Dev = "/dev";
    std::filesystem::path ById = "/dev/serial/by-id";
    std::filesystem::path Sys = "/sys";

    // <root>/dev, <root>/dev/serial/by-id and <root>/sys.
    static TSerialRoots Under(const std::filesystem::path& root);
};

// COM port numbers run from 1 to this.
constexpr unsigned kMaxComPortNumber = 255;

// n for "COM<n>" with n in 1..255 written without leading zeros, else 0.
unsigned ComPortNumber(std::string_view name);

// What COM port n opens now. On Windows: Place is \\.\COM<n>, Device the
// device object it leads to (e.g. \Device\Serial0), Fallback always set.
struct TComPort {
    unsigned Number = 0;
    std::filesystem::path Place;       // ResolveComPort's answer
    std::filesystem::path LinkTarget;  // what the link Place says, when it is one
    std::filesystem::path Device;      // at the end of every link; empty when nothing is there
    bool Fallback = false;             // Place is the kernel's /dev/ttyS<n-1>, no link
    bool Present = false;              // Device exists and is a character device
};

// COM port n now (the driver takes any n from 1 on; nothing for 0).
TComPort ComPortNow(unsigned n, const TUserFileContext& where);

// One serial device the kernel knows.
struct TSerialDevice {
    std::string Name;                           // kernel name, e.g. "ttyUSB0"
    std::filesystem::path Node;                 // <dev>/<name>
    std::vector<std::filesystem::path> ById;    // stable names that lead to it
    std::string Driver;                         // e.g. "ftdi_sio"; empty when unknown
    std::string VendorId, ProductId;            // USB, four hexadecimal digits; empty for other buses
    std::string Manufacturer, Product, Serial;  // USB strings, as the device gives them
    std::vector<TComPort> ComPorts;             // the COM numbers that reach it
};

struct TSerialInventory {
    std::vector<TSerialDevice> Devices;
    // COM links that reach none of the devices: a link to an unplugged
    // adapter, to a pseudo-terminal, or to anything else.
    std::vector<TComPort> OtherLinks;
};

// Devices with a hardware device behind them in <sys>/class/tty (virtual
// consoles and pseudo-terminals have none; UARTs of type 0 are placeholders
// without hardware), in natural order of their names.
TSerialInventory ListSerialPorts(const TUserFileContext& where, const TSerialRoots& roots = {});

// The device of a DEVICE argument: a path, or a kernel name without "/"
// ("ttyUSB0" is <dev>/ttyUSB0).
std::filesystem::path DevicePath(const std::string& device, const TSerialRoots& roots = {});

// What a COM<n> link should name for the device: its stable name in <by-id>
// when it has one (it survives replugging, the kernel name does not), else
// the path as given.
std::filesystem::path StableDeviceName(const std::filesystem::path& device, const TSerialRoots& roots = {});

// Makes <user folder>/COM<n> a link to the device's stable name (replacing a
// link of that name; never anything else). On Windows refused, with where
// the number is set instead (so is UnmapComPort). Returns an error text, empty on
// success; link and target tell what was made.
std::string MapComPort(unsigned n, const std::filesystem::path& device, const TUserFileContext& where,
                       const TSerialRoots& roots, std::filesystem::path& link, std::filesystem::path& target);

// Removes <user folder>/COM<n> when it is a link. Returns an error text,
// empty on success.
std::string UnmapComPort(unsigned n, const TUserFileContext& where, std::filesystem::path& link);
