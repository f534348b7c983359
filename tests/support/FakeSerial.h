// A machine's serial devices, faked in a folder of the test: a sysfs tree as
// the kernel lays it out, device nodes that are links to pseudo-terminals,
// and by-id names as udev makes them (TSerialRoots::Under(root)).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SerialPorts.h"

namespace rqtest {

// A file holding one line of text, its folders made as needed.
void Write(const std::filesystem::path& file, const std::string& text);
// A symbolic link to target, its folders made as needed.
void Link(const std::filesystem::path& target, const std::filesystem::path& link);

// A pseudo-terminal pair, open for the object's life: a real serial device.
class Pty {
public:
    Pty();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    // The terminal's path (/dev/pts/N); empty when none could be had.
    const std::filesystem::path& path() const { return path_; }

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// Sets (or with nothing, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::optional<std::string>& value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

class FakeSerialMachine {
public:
    // The tree goes into root (which must exist).
    explicit FakeSerialMachine(const std::filesystem::path& root);
    const TSerialRoots& roots() const { return roots_; }

    // A USB serial converter (FTDI FT232R, driver ftdi_sio) on USB port
    // `port` (e.g. "1-1") as ttyUSB<k> `name`, serial number "A10K" and the
    // name's number; with a by-id link unless byId is empty. Returns its node.
    std::filesystem::path UsbSerial(const std::string& name, const std::string& port, const std::string& byId);
    // A CDC modem (Arduino Uno, driver cdc_acm) as ttyACM<k>.
    std::filesystem::path Modem(const std::string& name, const std::string& port, const std::string& byId);
    // An on-board UART ttyS<k>; type 0 is a placeholder without hardware.
    std::filesystem::path Uart(const std::string& name, int type = 4);
    // A virtual console: a tty without hardware.
    void VirtualConsole(const std::string& name);
    // A device node <dev>/<name>: a link to a new pseudo-terminal.
    std::filesystem::path Node(const std::string& name);

private:
    void TtyClass(const std::string& name, const std::filesystem::path& hardware,
                  const std::filesystem::path& classDir) const;
    std::filesystem::path UsbDevice(const std::string& port, const std::string& vendor, const std::string& product,
                                    const std::string& manufacturer, const std::string& productName,
                                    const std::string& serial) const;
    void Driver(const std::filesystem::path& hardware, const std::string& bus, const std::string& name) const;

    TSerialRoots roots_;
    std::vector<std::unique_ptr<Pty>> ptys_;
};

}  // namespace rqtest
