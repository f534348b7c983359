// What rq604ctl takes on its command line and what it says back: one rule
// for options that do not apply, names in any case, the LAN converter's
// address as its driver reads it, messages in the user's words, the version,
// the value names of the help, the JSON Lines of a watch, and the next
// power-on after a new bus address or speed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "CliFixture.h"

using namespace clitest;

namespace {

// Refused before anything is sent, with exit code 2 and a message that says
// what was typed and what is expected; the same text in --json.
TEST(CliCommandLine, RefusedWithWhatWasTypedAndNothingSent) {
    SimBus bus;  // the settings file names a LAN converter on loopback
    const std::string settings = (bus.dir() / "W_rq604.ini").string();
    const std::vector<std::string> lan = {"--settings", settings, "-i", "lan", "--ip", "127.0.0.1"};
    const auto with = [](std::vector<std::string> first, const std::vector<std::string>& rest) {
        first.insert(first.end(), rest.begin(), rest.end());
        return first;
    };
    const std::string notIpv4 = ": expected an IPv4 address in dotted decimal";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const Case cases[] = {
        // Options the interface does not take, whichever names it.
        {with(lan, {"--com", "3", "identify"}),
         "--com does not apply to the lan interface (-i lan); it takes --ip, "
         "--udp-port, --udp-timeout, --speed, --address"},
        {with(lan, {"--parity", "odd", "identify"}), "--parity does not apply to the lan interface"},
        {with(lan, {"--isa-base", "300", "identify"}), "--isa-base does not apply to the lan interface"},
        {with(lan, {"--euart", "1", "identify"}), "--euart does not apply to the lan interface"},
        {{"--settings", settings, "--com", "3", "identify"},
         "--com does not apply to the lan interface (from the settings file)"},
        {{"--settings", settings, "-i", "com", "--com", "70", "--ip", "127.0.0.1", "identify"},
         "--ip does not apply to the com interface (-i com); it takes --com, --port, --speed, --address"},
        {{"--settings", settings, "-i", "com", "--com", "70", "--parity", "even", "identify"},
         "--parity does not apply to the com interface"},
        {{"--settings", settings, "-i", "pci", "--udp-port", "5000", "identify"},
         "--udp-port does not apply to the pci interface"},
        {{"--settings", settings, "-i", "isa", "--euart", "1", "identify"}, "--euart does not apply to the isa"},
        {{"-i", "com", "ports"}, "--interface does not apply to ports: it talks to no module"},
        {{"--com", "3", "ports"}, "--com does not apply to ports"},
        {with(lan, {"status", "--count", "3"}), "--count goes with --watch"},
        {with(lan, {"status", "--interval", "300"}), "--interval goes with --watch"},
        // The LAN converter's address as its driver reads it.
        {{"--settings", settings, "-i", "lan", "--ip", "127.0.0.256", "identify"}, "--ip \"127.0.0.256\"" + notIpv4},
        {{"--settings", settings, "-i", "lan", "--ip", "localhost", "identify"}, "--ip \"localhost\"" + notIpv4},
        {{"--settings", settings, "-i", "lan", "--ip", "::1", "identify"}, "--ip \"::1\"" + notIpv4},
        {{"--settings", settings, "-i", "lan", "--ip", "127.0.0.01", "identify"}, "--ip \"127.0.0.01\"" + notIpv4},
        // Commands and arguments in the user's words.
        {{},
         "no command given; expected a command: identify, config, output, status, calibrate, verify, check, "
         "commission, report, records, key, meters, ports, scan, bus, trace, diagnose, repair or plant"},
        {{"frobnicate"}, "unknown command \"frobnicate\"; expected a command: identify, config,"},
        {{"config", "diff"},
         "unknown command \"config diff\"; expected a command: config show, config set, config save or config load"},
        {{"config"}, "\"config\" alone; expected a command: config show, config set, config save or config load"},
        {with(lan, {"config", "set"}), "\"config set\": KEY=VALUE is missing; expected \"config set KEY=VALUE...\""},
        {with(lan, {"output", "0"}), "\"output 0\": VALUE is missing; expected \"output OUTPUT VALUE\""},
        {with(lan, {"calibrate"}), "\"calibrate\": OUTPUT is missing; expected \"calibrate OUTPUT\""},
        {{"ports", "map", "3"}, "\"ports map 3\": DEVICE is missing; expected \"ports map N DEVICE\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolResult r = RunInProcess(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_TRUE(Has(r.err, "rq604ctl: " + c.message)) << r.err;
        std::vector<std::string> json = c.args;
        json.insert(json.begin(), "--json");
        const ToolResult j = RunInProcess(json);
        EXPECT_EQ(j.code, 2);
        EXPECT_TRUE(Has(j.out, "{\"ok\":false,\"error\":{\"code\":-1,\"kind\":\"usage\",\"text\":\"")) << j.out;
    }
    EXPECT_EQ(bus.sim().Requests(), 0u);
}

// Names are taken in any case: the interface, the parity, --bus, the outputs.
TEST(CliCommandLine, NamesInAnyCase) {
    SimBus bus;
    const std::string settings = (bus.dir() / "W_rq604.ini").string();
    const std::string port = std::to_string(bus.sim().UdpPort());
    ToolResult r = RunInProcess({"--settings", settings, "-i", "LAN", "--ip", "127.0.0.1", "--udp-port", port,
                                 "--udp-timeout", "1000", "identify"});
    EXPECT_EQ(r.code, 0) << r.err;
    const auto file = bus.dir() / "golden.ini";
    std::ofstream(file) << "[AOUT0]\ninit = 1234\n";
    r = RunInProcess(bus.Args({"config", "load", file.string(), "--bus", "Keep", "--dry-run"}));
    EXPECT_EQ(r.code, 0) << r.err;
    r = RunInProcess(bus.Args({"output", "aOuT0", "1234"}));
    EXPECT_EQ(r.code, 0) << r.err;
}

TEST(CliCommandLine, VersionIsTheProjects) {
    const ToolResult r = RunBinary({"--version"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, std::string("rq604ctl ") + RQ_VERSION + "\n");
}

// Every value of the help has a name of what it is, none is "TEXT".
TEST(CliCommandLine, HelpNamesEveryValue) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{{"--help"},
                                                                                      {"config", "set", "--help"},
                                                                                      {"config", "load", "--help"},
                                                                                      {"config", "save", "--help"},
                                                                                      {"output", "--help"},
                                                                                      {"status", "--help"},
                                                                                      {"calibrate", "--help"},
                                                                                      {"verify", "--help"},
                                                                                      {"ports", "map", "--help"},
                                                                                      {"scan", "--help"}}) {
        const ToolResult r = RunBinary(args);
        EXPECT_EQ(r.code, 0);
        EXPECT_FALSE(Has(r.out, "TEXT")) << r.out;
    }
    const ToolResult top = RunBinary({"--help"});
    for (const char* named : {"--settings FILE", "--interface KIND", "--ip ADDRESS", "--udp-timeout MS",
                              "--address LIST", "--speed BD", "--isa-base HEX", "--version"})
        EXPECT_TRUE(Has(top.out, named)) << named << "\n" << top.out;
    const ToolResult verify = RunBinary({"verify", "--help"});
    for (const char* named : {"OUTPUT", "--points LIST", "--tolerance MA"}) EXPECT_TRUE(Has(verify.out, named));
}

// status --watch --json: JSON Lines, one reading a line, and the summary as
// the last line of its own kind, without a reading of its own.
TEST(CliCommandLine, WatchJsonIsJsonLines) {
    SimBus bus;
    bus.module().SetStatus(0x30);
    const ToolResult r = RunInProcess(bus.Args({"--json", "status", "--watch", "--interval", "100", "--count", "3"}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u) << r.out;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto line = nlohmann::json::parse(lines[i]);
        EXPECT_EQ(line["address"], 1);
        EXPECT_EQ(line["sample"]["status"], 0x30);
        EXPECT_FALSE(line.contains("ok"));
    }
    const auto summary = nlohmann::json::parse(lines[3]);
    EXPECT_EQ(summary["ok"], true);
    EXPECT_FALSE(summary.contains("sample"));
    EXPECT_EQ(summary["modules"][0]["readings"], 3);
    EXPECT_EQ(summary["modules"][0]["failed_reads"], 0);
    EXPECT_FALSE(summary["modules"][0].contains("samples")) << lines[3];
    // Once, without --watch: one document with its reading.
    const ToolResult once = RunInProcess(bus.Args({"--json", "status"}));
    ASSERT_EQ(Lines(once.out).size(), 1u) << once.out;
    EXPECT_EQ(nlohmann::json::parse(once.out)["modules"][0]["samples"][0]["status"], 0x30);
}

// A new bus address or speed is the module's from its next power-on: the
// tool says so after config set and config load, and only then.
TEST(CliCommandLine, NewBusSettingsAtTheNextPowerOn) {
    SimBus bus;
    const std::string later = "at its next power-on; until then it answers at address 1, 9600 Bd";
    ToolResult r = RunInProcess(bus.Args({"config", "set", "speed=19200"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, " the module takes the new speed " + later)) << r.out;
    EXPECT_EQ(bus.module().Config(0, 62), 5);

    const auto file = bus.dir() / "bus.ini";
    std::ofstream(file) << "[module]\naddress = 7\nspeed = 19200\n";
    r = RunInProcess(bus.Args({"--json", "config", "load", file.string()}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\"next_power_on\":true")) << r.out;
    r = RunInProcess(bus.Args({"config", "load", file.string()}));  // written already: no differences
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(Has(r.out, "next power-on")) << r.out;
    EXPECT_EQ(bus.module().Config(0, 63), 7);

    r = RunInProcess(bus.Args({"config", "set", "aout0.init=1234"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_FALSE(Has(r.out, "next power-on")) << r.out;
}

}  // namespace
