// The machine's serial devices and the COM numbers that reach them, on a
// fake system: a sysfs tree as the kernel lays it out for a USB serial
// adapter, a CDC modem and an on-board UART, device nodes that are links to
// pseudo-terminals, and by-id names as udev makes them.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FakeSerial.h"
#include "SerialPorts.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

using rqtest::Link;
using rqtest::Pty;
using rqtest::Write;

std::vector<unsigned> Numbers(const std::vector<TComPort>& ports) {
    std::vector<unsigned> numbers;
    for (const TComPort& p : ports) numbers.push_back(p.Number);
    return numbers;
}

class SerialPorts : public ::testing::Test {
protected:
    void SetUp() override {
        machine = std::make_unique<rqtest::FakeSerialMachine>(root);
        roots = machine->roots();
        // A portable program folder (a driver library in it): its COM<n>
        // links come before the user's.
        where.ExeDir = root / "bin";
        where.ConfigDir = root / "config" / "rq604";
        Write(where.ExeDir / "DSER380.DLL", "");
    }
    void TearDown() override { machine.reset(); }

    rqtest::TempDir temp{"rq604-serial"};
    fs::path root = temp.path();
    std::unique_ptr<rqtest::FakeSerialMachine> machine;
    TSerialRoots roots;
    TUserFileContext where;
};

// The machine: two FTDI converters, a CDC modem, an on-board UART, a UART
// placeholder without hardware and a virtual console.
TEST_F(SerialPorts, DevicesFromSysfsWithTheirStableNamesAndUsbData) {
    machine->UsbSerial("ttyUSB0", "1-1", "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0");
    machine->UsbSerial("ttyUSB10", "1-3", "");
    machine->Modem("ttyACM0", "1-2", "usb-Arduino__www.arduino.cc__Uno-if00");
    machine->Uart("ttyS0");
    machine->Uart("ttyS1", 0);
    machine->VirtualConsole("tty0");

    const TSerialInventory inventory = ListSerialPorts(where, roots);
    std::vector<std::string> names;
    for (const TSerialDevice& d : inventory.Devices) names.push_back(d.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"ttyACM0", "ttyS0", "ttyUSB0", "ttyUSB10"}));
    ASSERT_EQ(inventory.Devices.size(), 4u);

    const TSerialDevice& acm0 = inventory.Devices[0];
    EXPECT_EQ(acm0.Node, roots.Dev / "ttyACM0");
    EXPECT_EQ(acm0.ById, std::vector<fs::path>{roots.ById / "usb-Arduino__www.arduino.cc__Uno-if00"});
    EXPECT_EQ(acm0.Driver, "cdc_acm");
    EXPECT_EQ(acm0.VendorId + ":" + acm0.ProductId, "2341:0043");
    EXPECT_EQ(acm0.Manufacturer, "Arduino (www.arduino.cc)");
    EXPECT_EQ(acm0.Serial, "");

    const TSerialDevice& s0 = inventory.Devices[1];
    EXPECT_TRUE(s0.ById.empty());
    EXPECT_EQ(s0.VendorId, "");  // not on USB
    // Nothing else is COM1: the kernel's name reaches it.
    EXPECT_EQ(Numbers(s0.ComPorts), std::vector<unsigned>{1});
    EXPECT_TRUE(s0.ComPorts[0].Fallback);

    const TSerialDevice& usb0 = inventory.Devices[2];
    EXPECT_EQ(usb0.ById, std::vector<fs::path>{roots.ById / "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0"});
    EXPECT_EQ(usb0.Driver, "ftdi_sio");
    EXPECT_EQ(usb0.VendorId + ":" + usb0.ProductId, "0403:6001");
    EXPECT_EQ(usb0.Product, "FT232R USB UART");
    EXPECT_EQ(usb0.Serial, "A10K0");
    EXPECT_TRUE(usb0.ComPorts.empty());
    EXPECT_TRUE(inventory.OtherLinks.empty());
}

// Which COM number reaches which device follows the drivers' order: the
// program folder's link, then the user's, then /dev/ttyS<n-1>.
TEST_F(SerialPorts, ComNumbersInTheDriversOrder) {
    const fs::path usb0 = machine->UsbSerial("ttyUSB0", "1-1", "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0");
    const fs::path usb1 = machine->UsbSerial("ttyUSB1", "1-2", "");
    machine->Uart("ttyS0");

    Link(roots.ById / "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0", where.ConfigDir / "COM3");
    Link(usb1, where.ExeDir / "COM4");  // the program folder's link comes first
    Link(usb0, where.ConfigDir / "COM4");
    Link(usb1, where.ConfigDir / "COM1");  // COM1 is no longer ttyS0
    Link(roots.ById / "usb-FTDI_FT232R_USB_UART_UNPLUGGED-if00-port0", where.ConfigDir / "COM5");
    Pty other;
    Link(other.path(), where.ExeDir / "COM71");  // a simulator's line
    Write(where.ConfigDir / "COM008", "");       // not a COM link's name
    Write(where.ConfigDir / "COM256", "");

    const TSerialInventory inventory = ListSerialPorts(where, roots);
    ASSERT_EQ(inventory.Devices.size(), 3u);
    EXPECT_TRUE(inventory.Devices[0].ComPorts.empty()) << inventory.Devices[0].Name;   // ttyS0
    EXPECT_EQ(Numbers(inventory.Devices[1].ComPorts), std::vector<unsigned>{3});       // ttyUSB0
    EXPECT_EQ(Numbers(inventory.Devices[2].ComPorts), (std::vector<unsigned>{1, 4}));  // ttyUSB1
    const TComPort& com3 = inventory.Devices[1].ComPorts[0];
    EXPECT_EQ(com3.Place, where.ConfigDir / "COM3");
    EXPECT_EQ(com3.LinkTarget, roots.ById / "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0");
    EXPECT_TRUE(com3.Present);
    EXPECT_EQ(inventory.Devices[2].ComPorts[1].Place, where.ExeDir / "COM4");

    ASSERT_EQ(Numbers(inventory.OtherLinks), (std::vector<unsigned>{5, 71}));
    EXPECT_FALSE(inventory.OtherLinks[0].Present);
    EXPECT_TRUE(inventory.OtherLinks[0].Device.empty());
    EXPECT_TRUE(inventory.OtherLinks[1].Present);
    EXPECT_EQ(inventory.OtherLinks[1].Device, fs::canonical(other.path()));

    // A number without a link is the kernel's name, present or not.
    const TComPort com200 = ComPortNow(200, where);
    EXPECT_TRUE(com200.Fallback);
    EXPECT_EQ(com200.Place, "/dev/ttyS199");
}

TEST_F(SerialPorts, MapMakesTheUsersLinkToTheStableName) {
    const fs::path usb0 = machine->UsbSerial("ttyUSB0", "1-1", "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0");
    const fs::path usb1 = machine->UsbSerial("ttyUSB1", "1-2", "");
    Write(root / "notes.txt", "");
    Write(where.ConfigDir / "COM8", "my own file");
    fs::path link, target;

    struct Case {
        unsigned n;
        std::string device;
        fs::path target;  // empty: refused
    };
    const std::vector<Case> cases = {
        {7, usb0.string(), roots.ById / "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0"},  // kernel path: by-id
        {7, "ttyUSB1", usb1},  // a kernel name; no by-id name: as given, and the old link replaced
        {9, (roots.ById / "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0").string(),
         roots.ById / "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0"},
        {8, usb0.string(), {}},                     // a real file of that name stays
        {6, (root / "notes.txt").string(), {}},     // not a device
        {6, (roots.Dev / "ttyUSB9").string(), {}},  // no such device
        {0, usb0.string(), {}},
        {256, usb0.string(), {}},
    };
    for (const Case& c : cases) {
        const std::string error = MapComPort(c.n, DevicePath(c.device, roots), where, roots, link, target);
        if (c.target.empty()) {
            EXPECT_NE(error, "") << c.n << " " << c.device;
            continue;
        }
        EXPECT_EQ(error, "") << c.n << " " << c.device;
        EXPECT_EQ(link, where.ConfigDir / ("COM" + std::to_string(c.n)));
        EXPECT_EQ(fs::read_symlink(link), c.target) << c.device;
        const TComPort now = ComPortNow(c.n, where);
        EXPECT_EQ(now.Place, link);
        EXPECT_TRUE(now.Present);
    }
    std::ifstream own(where.ConfigDir / "COM8");
    std::string text;
    std::getline(own, text);
    EXPECT_EQ(text, "my own file");
    EXPECT_FALSE(fs::exists(where.ConfigDir / "COM6"));
}

TEST_F(SerialPorts, UnmapRemovesOnlyALink) {
    Link(roots.ById / "usb-unplugged", where.ConfigDir / "COM5");  // leads nowhere: still removed
    Write(where.ConfigDir / "COM8", "my own file");
    fs::create_directories(where.ConfigDir / "COM9");
    fs::path link;
    EXPECT_EQ(UnmapComPort(5, where, link), "");
    EXPECT_EQ(link, where.ConfigDir / "COM5");
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_NE(UnmapComPort(5, where, link), "");  // nothing left to remove
    EXPECT_NE(UnmapComPort(8, where, link), "");
    EXPECT_NE(UnmapComPort(9, where, link), "");
    EXPECT_TRUE(fs::is_regular_file(where.ConfigDir / "COM8"));
    EXPECT_TRUE(fs::is_directory(where.ConfigDir / "COM9"));
}

}  // namespace
