// rq604ctl ports and --port: the machine's serial devices on a fake system
// (a sysfs tree, device nodes and by-id names in a test folder, devices that
// are pseudo-terminals), the user's COM links in a configuration folder of
// the test, and a simulated module reached by its device path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CliFixture.h"
#include "FakeSerial.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

// A machine with an FTDI converter (by-id name), a second one without a
// by-id name and an on-board UART; the user's configuration folder is the
// test's.
class PortsTest : public ::testing::Test {
protected:
    rqtest::TempDir dir{"rqcli-ports"};
    rqtest::FakeSerialMachine machine{dir.path()};
    rqtest::ScopedEnv root{"RQ_TEST_SERIAL_ROOT", dir.path().string()};
    rqtest::ScopedEnv config{"XDG_CONFIG_HOME", (dir / "config").string()};
    const fs::path user = dir / "config" / "rq604";
    const std::string byId = "usb-FTDI_FT232R_USB_UART_A10K0-if00-port0";
    const fs::path usb0 = machine.UsbSerial("ttyUSB0", "1-1", byId);
    const fs::path usb1 = machine.UsbSerial("ttyUSB1", "1-2", "");
    const fs::path s0 = machine.Uart("ttyS0");
};

TEST_F(PortsTest, ListsDevicesWithStableNamesUsbDataAndComNumbers) {
    fs::create_directories(user);
    fs::create_symlink(machine.roots().ById / byId, user / "COM3");
    fs::create_symlink(machine.roots().ById / "usb-FTDI_unplugged-if00-port0", user / "COM5");

    const ToolResult r = RunBinary({"ports"});
    EXPECT_EQ(r.code, 0) << r.err;
    const std::string expected =
        "ttyS0  COM1\n"
        "    device   " +
        s0.string() +
        "\n"
        "    COM1: /dev/ttyS0\n"
        "ttyUSB0  COM3\n"
        "    device   " +
        usb0.string() + "\n    by-id    " + (machine.roots().ById / byId).string() +
        "\n"
        "    USB      0403:6001  FTDI FT232R USB UART  serial number A10K0\n"
        "    driver   ftdi_sio\n"
        "    COM3: " +
        (user / "COM3").string() + " -> " + (machine.roots().ById / byId).string() +
        "\n"
        "ttyUSB1  no COM number (rq604ctl ports map N ttyUSB1)\n";
    EXPECT_TRUE(Has(r.out, expected)) << r.out;
    EXPECT_TRUE(Has(r.out, "COM links that reach none of these devices:\n    COM5: " + (user / "COM5").string() +
                               " -> " + (machine.roots().ById / "usb-FTDI_unplugged-if00-port0").string() +
                               "  (nothing there: unplugged?)\n"))
        << r.out;

    const ToolResult json = RunBinary({"--json", "ports"});
    EXPECT_EQ(json.code, 0);
    EXPECT_TRUE(Has(json.out, "{\"ok\":true,\"ports\":[{\"name\":\"ttyS0\",\"device\":\"" + s0.string() + "\""))
        << json.out;
    EXPECT_TRUE(Has(json.out,
                    "\"usb\":{\"vendor_id\":\"0403\",\"product_id\":\"6001\",\"manufacturer\":\"FTDI\","
                    "\"product\":\"FT232R USB UART\",\"serial\":\"A10K0\"},\"com\":[{\"number\":3,"))
        << json.out;
    EXPECT_TRUE(Has(json.out, "{\"number\":5,\"place\":\"" + (user / "COM5").string() + "\"")) << json.out;
}

// map links the user's COM<n> to the stable name, unmap removes it again;
// neither touches a real file of that name.
TEST_F(PortsTest, MapAndUnmap) {
    ToolResult r = RunInProcess({"ports", "map", "4", "ttyUSB0"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "COM4: " + (user / "COM4").string() + " -> " + (machine.roots().ById / byId).string() + "\n");
    EXPECT_EQ(fs::read_symlink(user / "COM4"), machine.roots().ById / byId);
    EXPECT_TRUE(Has(RunInProcess({"ports"}).out, "ttyUSB0  COM4\n"));

    r = RunInProcess({"--json", "ports", "map", "COM4", usb1.string()});  // mapped again, to another device
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "{\"ok\":true,\"number\":4,\"link\":\"" + (user / "COM4").string() + "\",\"target\":\"" +
                               usb1.string() + "\""))
        << r.out;
    EXPECT_EQ(fs::read_symlink(user / "COM4"), usb1);

    std::ofstream(user / "COM6") << "my own file";
    std::ofstream(dir / "notes.txt") << "x";
    const std::vector<std::vector<std::string>> refused = {
        {"ports", "map", "6", "ttyUSB0"},                     // a real file of that name
        {"ports", "map", "7", (dir / "notes.txt").string()},  // not a device
        {"ports", "map", "7", "ttyUSB9"},                     // no such device
        {"ports", "map", "256", "ttyUSB0"},
        {"ports", "map", "x", "ttyUSB0"},
        {"ports", "unmap", "6"},
        {"ports", "unmap", "8"},  // not mapped
    };
    for (const auto& args : refused) {
        r = RunInProcess(args);
        EXPECT_EQ(r.code, 2) << args[2] << " " << args[3 % args.size()];
        EXPECT_TRUE(Has(r.err, "rq604ctl: ")) << r.err;
    }
    EXPECT_FALSE(fs::exists(user / "COM7"));
    EXPECT_TRUE(fs::is_regular_file(user / "COM6"));

    r = RunInProcess({"ports", "unmap", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "COM4: " + (user / "COM4").string() + " removed\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(user / "COM4")));
    r = RunInProcess({"--json", "ports", "unmap", "4"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.out, "{\"ok\":false,\"error\":{\"code\":-1,\"kind\":\"usage\",\"text\":")) << r.out;
}

// --port DEVICE reaches a module on that device, for both serial protocols;
// the tool's own link is gone afterwards and XDG_CONFIG_HOME is as it was.
TEST_F(PortsTest, PortReachesTheModuleOnTheDevice) {
    const std::pair<Line, const char*> lines[] = {{Line::ComTarnet, "com"}, {Line::ComModbus, "modbus"}};
    for (const auto& [line, kind] : lines) {
        rqsim::TSimulatorOptions options;
        options.Dir = dir / "sim";
        options.Serial.push_back(
            {1, line == Line::ComModbus ? rqsim::TSerialProtocol::Modbus : rqsim::TSerialProtocol::Tarnet, false});
        rqsim::TSimulator sim(options);
        sim.Bus().Add(1);
        sim.Start();
        const fs::path adapter = machine.roots().ById / (std::string("usb-Sim_") + kind + "-if00-port0");
        fs::create_symlink(fs::read_symlink(sim.ComPath(1)), adapter);

        std::vector<std::string> args = {"-i", kind, "--port", adapter.string(), "--speed", "9600", "identify"};
        if (line == Line::ComModbus) args.insert(args.end() - 1, {"--parity", "even"});  // Modbus RTU only
        const ToolResult r = RunInProcess(args);
        EXPECT_EQ(r.code, 0) << kind << ": " << r.err;
        EXPECT_TRUE(Has(r.out, "module 1: RQ-604")) << kind << ": " << r.out;
        EXPECT_EQ(std::getenv("XDG_CONFIG_HOME"), (dir / "config").string());
        EXPECT_FALSE(fs::exists(user)) << "nothing of --port in the user's folder";
        sim.Stop();
    }
}

TEST_F(PortsTest, PortIsRefusedBeforeAnythingIsSent) {
    const std::vector<std::vector<std::string>> cases = {
        {"-i", "com", "--port", (dir / "dev" / "ttyUSB7").string(), "identify"},  // no such device
        {"-i", "com", "--port", (dir / "config").string(), "identify"},           // not a device
        {"-i", "lan", "--ip", "127.0.0.1", "--port", usb0.string(), "identify"},  // LAN takes no port
        {"-i", "com", "--com", "3", "--port", usb0.string(), "identify"},         // one or the other
    };
    for (const auto& args : cases) {
        const ToolResult r = RunInProcess(args);
        EXPECT_EQ(r.code, 2) << args[3];
        EXPECT_TRUE(Has(r.err, "--port")) << r.err;
        EXPECT_TRUE(Has(r.err, "Nothing was sent")) << r.err;
    }
}

}  // namespace
