#include "FakeSerial.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace rqtest {

void Write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // next step. The newline matches how sysfs attributes read.
    std::ofstream(file) << text << "\n";
}

void Link(const fs::path& target, const fs::path& link) {
    fs::create_directories(link.parent_path());
    // Throws if the link already exists, so a port name can be used once per machine. A relative
    // target counts from the link's directory, not from the working one.
    fs::create_symlink(target, link);
}

Pty::Pty() {
    fd_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal side can be opened only after both calls succeed; otherwise path_ stays empty.
    if (fd_ >= 0 && ::grantpt(fd_) == 0 && ::unlockpt(fd_) == 0)
        if (const char* name = ::ptsname(fd_)) path_ = name;
}

Pty::~Pty() {
    if (fd_ >= 0) ::close(fd_);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // Copied before the change below, which may invalidate the pointer from getenv.
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
        ::setenv(name, value->c_str(), 1);
    else
        ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    // A variable that was not set before is removed again, not left empty.
    if (old_)
        ::setenv(name_, old_->c_str(), 1);
    else
        ::unsetenv(name_);
}

FakeSerialMachine::FakeSerialMachine(const fs::path& root) : roots_(TSerialRoots::Under(root)) {
    fs::create_directories(roots_.ById);
    fs::create_directories(roots_.Sys / "class" / "tty");
}

fs::path FakeSerialMachine::Node(const std::string& name) {
    ptys_.push_back(std::make_unique<Pty>());
    Link(ptys_.back()->path(), roots_.Dev / name);
    return roots_.Dev / name;
}

void FakeSerialMachine::TtyClass(const std::string& name, const fs::path& hardware, const fs::path& classDir) const {
    fs::create_directories(classDir);
    // Relative to the link's own directory, as in sysfs: with classDir at hardware/tty/ttyUSB0 the
    // target is "../..".
    Link(fs::relative(hardware, classDir), classDir / "device");
    Link(fs::relative(classDir, roots_.Sys / "class" / "tty"), roots_.Sys / "class" / "tty" / name);
}

fs::path FakeSerialMachine::UsbDevice(const std::string& port, const std::string& vendor, const std::string& product,
                                      const std::string& manufacturer, const std::string& productName,
                                      const std::string& serial) const {
    const fs::path usb = roots_.Sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb1" / port;
    Write(usb / "idVendor", vendor);
    Write(usb / "idProduct", product);
    Write(usb / "manufacturer", manufacturer);
    Write(usb / "product", productName);
    // Without a serial number the file is absent, not empty.
    if (!serial.empty()) Write(usb / "serial", serial);
    return usb;
}

void FakeSerialMachine::Driver(const fs::path& hardware, const std::string& bus, const std::string& name) const {
    const fs::path driver = roots_.Sys / "bus" / bus / "drivers" / name;
    fs::create_directories(driver);
    Link(fs::relative(driver, hardware), hardware / "driver");
}

fs::path FakeSerialMachine::UsbSerial(const std::string& name, const std::string& port, const std::string& byId) {
    // The serial ends in what follows the first six characters: "ttyUSB0" gives "A10K0". A shorter
    // name makes substr throw.
    const fs::path usb = UsbDevice(port, "0403", "6001", "FTDI", "FT232R USB UART", "A10K" + name.substr(6));
    const fs::path hardware = usb / (port + ":1.0") / name;  // the usb-serial port below the interface
    TtyClass(name, hardware, hardware / "tty" / name);
    Driver(hardware, "usb-serial", "ftdi_sio");
    const fs::path node = Node(name);
    // Resolves to the node only because ById lies two directories below Dev.
    if (!byId.empty()) Link("../../" + name, roots_.ById / byId);
    return node;
}

fs::path FakeSerialMachine::Modem(const std::string& name, const std::string& port, const std::string& byId) {
    const fs::path usb = UsbDevice(port, "2341", "0043", "Arduino (www.arduino.cc)", "Uno", "");
    const fs::path interface = usb / (port + ":1.0");  // cdc_acm: the tty hangs from the interface
    TtyClass(name, interface, interface / "tty" / name);
    Driver(interface, "usb", "cdc_acm");
    const fs::path node = Node(name);
    if (!byId.empty()) Link("../../" + name, roots_.ById / byId);
    return node;
}

fs::path FakeSerialMachine::Uart(const std::string& name, int type) {
    // Ports of type 0 share one platform directory; the others get their own, "ttyS1" at
    // pnp0/00:01.
    const fs::path hardware = type == 0 ? roots_.Sys / "devices" / "platform" / "serial8250"
                                        : roots_.Sys / "devices" / "pnp0" / ("00:0" + name.substr(4));
    TtyClass(name, hardware, hardware / "tty" / name);
    Write(hardware / "tty" / name / "type", std::to_string(type));
    return Node(name);
}

// Only a class entry, with neither a "device" link nor a node in Dev.
void FakeSerialMachine::VirtualConsole(const std::string& name) {
    const fs::path dir = roots_.Sys / "devices" / "virtual" / "tty" / name;
    fs::create_directories(dir);
    Link(fs::relative(dir, roots_.Sys / "class" / "tty"), roots_.Sys / "class" / "tty" / name);
}

}  // namespace rqtest
