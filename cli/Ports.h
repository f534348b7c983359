// rq604ctl ports: the machine's serial devices with the COM numbers that
// reach them, the user's COM<n> links made and removed, and --port DEVICE.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

#include "Dekl.h"
#include "SerialPorts.h"

namespace rqcli {

// The system's /dev, /dev/serial/by-id and /sys; for the tests those under
// $RQ_TEST_SERIAL_ROOT (TSerialRoots::Under), which nothing else sets.
TSerialRoots SerialRoots();

// "ports": every serial device, its stable names, USB data and COM numbers,
// and the COM links that reach none of them. Returns the exit code.
int ListPorts(std::ostream& out, bool json);
// "ports map N DEVICE" and "ports unmap N". Refusals throw TUsageError.
int MapPort(const std::string& number, const std::string& device, std::ostream& out, std::ostream& err, bool json);
int UnmapPort(const std::string& number, std::ostream& out, bool json);

// --port DEVICE. A driver opens COM port n only; so the tool makes a folder
// of its own the user's configuration folder for this process
// (XDG_CONFIG_HOME) and puts into it a link COM<n> to the device, n being
// the highest number that no link in the program's folder takes (255 when
// nothing there does). The destructor removes the folder and puts
// XDG_CONFIG_HOME back. Throws TUsageError when the device does not exist.
// On Windows the device is a COM port ("COM3", "\\.\COM3") and its
// number is taken as it is (cli/win32/PortLink.cpp).
class TPortLink {
public:
    explicit TPortLink(const std::string& device);
    ~TPortLink();
    TPortLink(const TPortLink&) = delete;
    TPortLink& operator=(const TPortLink&) = delete;

    std::uint8_t Number() const { return LinkNumber; }

    // What the messages of the run under way name: the COM number and the
    // device ("COM255 = /dev/ttyUSB0"; on Windows the port, "COM3"), and the
    // device alone. Empty while no TPortLink lives.
    static const std::string& Named() { return NamedText; }
    static const std::string& Device() { return DeviceText; }

private:
    void Release();

    static inline std::string NamedText, DeviceText;
    std::filesystem::path Folder;
    std::optional<std::string> OldConfigHome;
    std::uint8_t LinkNumber = 0;
};

// The link of the run under way as its failures name it: a serial port by
// its COM number and the device it reaches ("COM4 = /dev/ttyUSB0"; with
// --port the TPortLink's), a LAN converter by its endpoint
// ("127.0.0.1:5000"), a card by its name as the trace names it
// ("KX-380-2A0"). It lives from the connection's options to the end of the
// run; while none lives the link is not named.
class TRunLink {
public:
    explicit TRunLink(const TData& data);
    ~TRunLink();
    TRunLink(const TRunLink&) = delete;
    TRunLink& operator=(const TRunLink&) = delete;

    static const std::string& Named() { return NamedText; }

private:
    // Named, and the part of it a driver's own text holds when it names the
    // link already (the device, the endpoint, the card's type).
    static inline std::string NamedText, KnownText;
    friend std::string WithPortNamed(const std::string& text);
};

// A link failure's text naming the link of the run (TRunLink):
// "Modul neodpověděl (vypršel časový limit) – COM4 = /dev/ttyUSB0", unless it
// names it already, as the open failures and the LAN driver's texts do.
std::string WithPortNamed(const std::string& text);

}  // namespace rqcli
