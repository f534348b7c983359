// How rq604ctl takes its connection from a settings file: never the
// program's default IP address, a file in UTF-8, values it cannot read;
// and what a refusal looks like in --json.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ChildProcess.h"
#include "CliFixture.h"
#include "FakeSerial.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

void Put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// With no settings file and no --ip the LAN converter has no address: the
// tool refuses before it opens anything. A copy of the tool alone in a
// folder has no settings beside it, and the user's folder is empty; it runs
// in a network namespace of its own, so nothing could leave the machine.
TEST(CliSettings, NoIpAddressWithoutSettingsFileOrOption) {
    rqtest::ChildOptions probe;
    probe.argv = {"/usr/bin/unshare", "-n", "/bin/true"};
    probe.in = rqtest::Stdin::Null;
    probe.out = rqtest::Output::Null;
    probe.err = rqtest::Output::Null;
    if (!fs::exists("/usr/bin/unshare") || rqtest::Run(probe, std::chrono::seconds(30)).code != 0)
        GTEST_SKIP() << "no network namespace here";
    rqtest::TempDir dir("rqcli-noip");
    fs::copy_file(rqtest::BinDir() / "rq604ctl", dir / "rq604ctl");
    fs::create_directory(dir / "config");
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-i", "lan", "identify"}, {"--json", "-i", "lan", "--udp-port", "5000", "status"}}) {
        rqtest::ChildOptions o;
        o.argv = {"/usr/bin/unshare", "-n", (dir / "rq604ctl").string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {"XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + dir.path().string()};
        o.in = rqtest::Stdin::Null;
        o.out = rqtest::Output::Memory;
        o.err = rqtest::Output::Memory;
        rqtest::ChildProcess tool(o);
        const rqtest::ChildResult r = tool.finish(std::chrono::seconds(30));
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(
            Has(r.err, "rq604ctl: no IP address: give --ip or a settings file that names one\nNothing was sent."))
            << r.err;
        if (args.front() == "--json") {
            EXPECT_EQ(r.out,
                      "{\"ok\":false,\"error\":{\"code\":-1,\"kind\":\"usage\",\"text\":\"no IP address: give --ip or "
                      "a settings file that names one\"}}\n");
        }
    }
}

// The address of a settings file is used; a settings file of another
// interface names none.
TEST(CliSettings, IpAddressFromTheSettingsFile) {
    SimBus bus({1});
    rqtest::TempDir dir("rqcli-ip");
    Put(dir / "lan.ini", "[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=" + std::to_string(bus.sim().UdpPort()) +
                             "\r\n[P\xF8ipojen\xED]\r\nRozhran\xED=COMx\r\n");
    Put(dir / "com.ini", "[P\xF8ipojen\xED]\r\nRozhran\xED=COMx\r\n[COMx]\r\n\xC8\xEDslo portu=3\r\n");
    ToolResult r = RunInProcess({"--settings", (dir / "lan.ini").string(), "-i", "lan", "identify"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "module 1: RQ-604")) << r.out;
    r = RunInProcess({"--settings", (dir / "com.ini").string(), "-i", "lan", "identify"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "no IP address")) << r.err;
}

// A settings file saved as UTF-8 by an editor is read as UTF-8.
TEST(CliSettings, Utf8SettingsFile) {
    SimBus bus({5});
    rqtest::TempDir dir("rqcli-utf8");
    Put(dir / "utf8.ini",
        "\xEF\xBB\xBF; upraveno v editoru\n[Připojení]\nRozhraní=RQ-3380\nAdresa=5\n[RQ-3380]\n"
        "IP adresa=127.0.0.1\nUDP port=" +
            std::to_string(bus.sim().UdpPort()) + "\nUDP timeout=1000\n");
    const ToolResult r = RunInProcess({"--settings", (dir / "utf8.ini").string(), "identify"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "module 5: RQ-604")) << r.out;
    EXPECT_EQ(r.err, "");
}

// Values the tool cannot read are named on stderr with the value used
// instead, unless an option gives that value.
TEST(CliSettings, ValuesThatCannotBeReadAreReported) {
    SimBus bus({1});
    rqtest::TempDir dir("rqcli-issues");
    const fs::path file = dir / "W_rq604.ini";
    Put(file,
        "[P\xF8ipojen\xED]\r\nRozhran\xED=RQ-3380\r\nAdresa=abc\r\nRychlost=rychle\r\n[RQ-3380]\r\n"
        "IP adresa=127.0.0.1\r\nUDP port=notaport\r\nUDP timeout=1000\r\n");
    const std::string port = std::to_string(bus.sim().UdpPort());
    const ToolResult r = RunInProcess({"--settings", file.string(), "--udp-port", port, "--speed", "9600", "identify"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "rq604ctl: " + file.string() + ": [Připojení] Adresa=\"abc\" cannot be read; using 1\n");

    // Without --udp-port and --speed (and with an interface that sends
    // nothing over the network) those are reported as well.
    const ToolResult other = RunInProcess({"--settings", file.string(), "-i", "pci", "identify"});
    EXPECT_EQ(other.code, 1);
    for (const std::string line : {"[Připojení] Adresa=\"abc\" cannot be read; using 1\n",
                                   "[Připojení] Rychlost=\"rychle\" cannot be read; using 9600\n",
                                   "[RQ-3380] UDP port=\"notaport\" cannot be read; using 5000\n"})
        EXPECT_TRUE(Has(other.err, "rq604ctl: " + file.string() + ": " + line)) << other.err;
}

// A refusal in --json carries a code that no result code of the link has
// (-1, kind "usage"); a failure of the module without a result code has -2
// (kind "module"); a result code keeps its number (kind "link").
TEST(CliJson, FailureCodesAndKinds) {
    SimBus bus({1});
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"config", "set", "aout0.init=20001"}, "{\"code\":-1,\"kind\":\"usage\",\"text\":\""},
        {{"verify", "0", "--points", "4", "--readings", "5"}, "{\"code\":-2,\"kind\":\"module\",\"text\":\"1 of 1"},
        {{"-a", "9", "identify"}, "{\"code\":1,\"kind\":\"link\",\"text\":\""},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult r = RunInProcess(bus.Args(args));
        EXPECT_NE(r.code, 0);
        EXPECT_TRUE(Has(r.out, "\"error\":" + c.error)) << r.out;
    }
    const ToolResult usage = RunInProcess({"--json", "--com", "0", "identify"});
    EXPECT_EQ(usage.code, 2);
    EXPECT_EQ(
        usage.out,
        "{\"ok\":false,\"error\":{\"code\":-1,\"kind\":\"usage\",\"text\":\"--com \\\"0\\\": expected an integer in "
        "1..255\"}}\n");
}

TEST(CliHelp, ConfigSetListsEveryKey) {
    const ToolResult r = RunBinary({"config", "set", "--help"});
    EXPECT_EQ(r.code, 0);
    for (const char* key : {"address=", "speed=", "aout0.range=", "aout0.format=", "aout0.init=", "aout0.calibration=",
                            "aout1.range", "aout1.format", "aout1.init", "aout1.calibration"})
        EXPECT_TRUE(Has(r.out, key)) << key << "\n" << r.out;
}

}  // namespace
