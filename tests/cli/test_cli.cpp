// rq604ctl end to end: the real driver libraries, the simulator over
// loopback UDP or a pty, and the tool as a child process or in process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "Calibration.h"
#include "CliFixture.h"

using namespace clitest;

namespace {}  // namespace

TEST(CliHelp, EveryCommandHasHelp) {
    const std::vector<std::vector<std::string>> commands = {{},
                                                            {"identify"},
                                                            {"config"},
                                                            {"config", "show"},
                                                            {"config", "set"},
                                                            {"config", "save"},
                                                            {"config", "load"},
                                                            {"output"},
                                                            {"status"},
                                                            {"status", "clear"},
                                                            {"calibrate"},
                                                            {"verify"},
                                                            {"ports"},
                                                            {"ports", "map"},
                                                            {"ports", "unmap"},
                                                            {"scan"},
                                                            {"check"},
                                                            {"commission"},
                                                            {"report"},
                                                            {"records"},
                                                            {"bus"},
                                                            {"bus", "backup"},
                                                            {"bus", "restore"}};
    for (auto args : commands) {
        args.push_back("--help");
        const ToolResult r = RunBinary(args);
        EXPECT_EQ(r.code, 0) << args.front();
        EXPECT_TRUE(Has(r.out, "Usage: rq604ctl")) << r.out;
    }
    const ToolResult top = RunBinary({"--help"});
    for (const char* word : {"identify", "config", "output", "status", "calibrate", "verify", "ports", "scan",
                             "--address", "--interface", "--json", "--settings", "--port"})
        EXPECT_TRUE(Has(top.out, word)) << word;
    // Where a calibration block may go, the help says so.
    const ToolResult load = RunBinary({"config", "load", "--help"});
    EXPECT_TRUE(Has(load.out, "--calibration")) << load.out;
    EXPECT_TRUE(Has(load.out, "belongs to the module it was measured on")) << load.out;
}

// Values refused before anything is sent: exit 2 and a message naming them.
TEST(CliUsage, HostileValuesAreRefusedAndNothingIsSent) {
    SimBus bus;
    const std::string longText(100000, '7');
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"frobnicate"}, "unknown command \"frobnicate\"; expected a command: identify, config,"},
        {{"identify", "--bogus"}, "--bogus"},
        {{"identify", "--\x1b[2J" + longText}, "--?[2J"},
        {{"--address", "300", "identify"}, "--address"},
        {{"--address", "1-", "identify"}, "--address"},
        {{"--address", "5-3", "identify"}, "--address"},
        {{"--address", "1,1", "identify"}, "twice"},
        {{"--address", longText, "identify"}, "--address"},
        {{"--com", "99999999999999999999999", "identify"}, "--com"},
        {{"--udp-port", "-1", "identify"}, "--udp-port"},
        {{"--udp-port", "65536", "identify"}, "--udp-port"},
        {{"--ip", "ř.example", "identify"}, "--ip"},
        {{"--ip", "127.0.0.1 ; rm", "identify"}, "--ip"},
        {{"--interface", "bogus", "identify"}, "--interface"},
        {{"--isa-base", "1000", "identify"}, "--isa-base"},
        {{"--speed", "9601", "identify"}, "speed \"9601\": expected a line speed in Bd, one of 600, 1200, 2400,"},
        {{"--parity", "maybe", "identify"}, "--parity"},
        {{"output", "0", "1e3"}, "exponent"},
        {{"output", "0", "-5"}, "no sign"},
        {{"output", "0", longText}, "at most 12"},
        {{"output", "0", "12,5,0"}, "plain decimal"},
        {{"output", "2", "5"}, "AOUT1"},
        {{"config", "set", "aout0.init=20001"}, "The initial value must be in the range 0-20000uA."},
        {{"config", "set", "aout0.init=1e3"}, "The initial value"},
        {{"config", "set", "address=256"}, "The module's address must be in the range 0-255."},
        {{"config", "set", "address=-1"}, "The module's address"},
        {{"config", "set", "aout1.range=2-20mA"}, "range"},
        {{"config", "set", "aout1.format=Hex"}, "format"},
        {{"config", "set", "aout2.init=5"}, "unknown setting"},
        {{"config", "set", "aout0.init"}, "KEY=VALUE"},
        {{"config", "set", "aout0.calibration=00 11"}, "eight bytes"},
        {{"-a", "1,2", "config", "set", "address=5"}, "one address"},
        {{"-a", "1,2", "config", "load", "x.ini", "--bus", "all"}, "one address"},
        {{"-a", "1,2", "config", "save", "x.ini"}, "one --address"},
        {{"-a", "3", "bus", "restore", "x.rqb", "--from", "5", "--to", "1"}, "not --address"},
        {{"status", "--watch", "--interval", "5"}, "--interval"},
        {{"status", "--watch", "--interval", "99"}, "--interval"},
        {{"status", "--watch", "--interval", "3600001"}, "--interval"},
        {{"calibrate", "0", "--reading1", "1.5e1"}, "--reading1"},
        {{"calibrate", "0", "--reading1", "15", "--reading2", "1.3"},
         "--reading2 \"1.3\" must be greater than --reading1 \"15\""},
        {{"verify", "0", "--readings", "4,12"}, "one reading per set point"},
        {{"-a", "1,2", "verify", "0", "--readings", "4,12,20"}, "belong to one module"},
        {{"-a", "1-2", "calibrate", "0", "--reading1", "1.2"}, "belong to one module"},
        {{"verify", "0", "--tolerance", "-1"}, "--tolerance"},
        {{"check", "0", "--points", "0,120"}, "0 to 100 %"},
        {{"check", "0", "--tolerance", "0.1", "--tolerance-ma", "0.02"}, "give the tolerance once"},
        {{"check", "0", "--tolerance-ma", "0.0005"}, "whole µA"},
        {{"check", "0", "--tolerance", "0"}, "greater than 0"},
        {{"check", "0", "--settle", "70000"}, "--settle"},
        {{"check", "0", "--meter", "bogus"}, "--meter"},
        {{"check", "0", "--meter", "scpi-tcp:"}, "--meter"},
        {{"check", "all", "--meter", "scpi-tcp:127.0.0.1"}, "one output at a time"},
        {{"check", "0", "--meter", "scpi-tcp:127.0.0.1", "--readings", "1,2,3,4,5"}, "typed meter"},
        {{"check", "2"}, "AOUT1"},
        {{"check", "0", "--adjust", "always"}, "--adjust"},
        {{"commission", "0", "--adjust", "sometimes"}, "auto, always or never"},
        {{"commission", "0", "--readings", "1,2,3"}, "one reading per point (5), or 12"},
        {{"check", "all", "--readings", "4,8,12,16,20"}, "one output of one module"},
        {{"-a", "1,2", "check", "0", "--html", "x.html"}, "one output of one module"},
        {{"check", "0", "--meter", "scpi-tcp:127.0.0.1", "--meter-name", "DMM-1"}, "*IDN? identity"},
        {{"check", "0", "--dcs-readings", "0,50,100"}, "one reading of the control system per point (5)"},
        {{"check", "0", "--dcs-tolerance", "0.5"}, "--dcs-tolerance belongs to --dcs-readings"},
        {{"check", "0", "--dcs-readings", "0,25,50,75,100", "--dcs-tolerance", "20"}, "at most 10 % of the span"},
        {{"check", "all", "--dcs-readings", "0,25,50,75,100"}, "--dcs-readings belong to one output"},
        // A calibration block belongs to one module.
        {{"-a", "1,2", "config", "set", "aout0.calibration=95 00 35 27 10 27 00 00"}, "calibration"},
        {{"-a", "1-3", "config", "load", "x.ini", "--calibration"}, "--calibration"},
        {{"scan", "--speeds", "14400"}, "speed \"14400\": expected a line speed in Bd, one of 600,"},
        {{"scan", "--speeds", "9600,,19200"}, "--speeds"},
        {{"scan", "--addresses", "256"}, "--addresses"},
        {{"-a", "5", "scan"}, "--addresses"},
    };
    for (const Case& c : cases) {
        const ToolResult r = RunInProcess(bus.Args(c.args));
        EXPECT_EQ(r.code, 2) << c.args.front() << ": " << r.err;
        EXPECT_TRUE(Has(r.err, c.message)) << c.args.front() << " wants " << c.message << ": " << r.err;
        EXPECT_TRUE(r.err.size() < 1000) << "the message echoes the whole value";
    }
    EXPECT_EQ(bus.sim().Requests(), 0u);
}

TEST(CliUsage, ConfigFileThatCannotBeUsed) {
    SimBus bus;
    struct Case {
        std::string content;
        const char* message;
    };
    const Case cases[] = {
        {"[module]\naddress = 1\n[AOUT0]\ninit = 25000\n", "line 4: The initial value"},
        {"[AOUT7]\ninit = 5\n", "line 1: unknown section"},
        {"init = 5\n", "before the first section"},
        {"[AOUT0]\ninit 5\n", "KEY = VALUE"},
        {"[AOUT0]\ninit = 5\ninit = 6\n", "given twice"},
        {std::string("[AOUT0]\ninit = 5\0\n", 17), "NUL"},
        {"[AOUT0]\ncalibration = 00 00 10 27 10 27 00 00 00\n", "eight bytes"},
        {std::string(70 * 1024, ';'), "64 KiB"},
    };
    for (const Case& c : cases) {
        const auto file = bus.dir() / "bad.ini";
        std::ofstream(file, std::ios::binary) << c.content;
        const ToolResult r = RunInProcess(bus.Args({"config", "load", file.string()}));
        EXPECT_EQ(r.code, 2) << c.message;
        EXPECT_TRUE(Has(r.err, c.message)) << c.message << ": " << r.err;
    }
    const ToolResult missing = RunInProcess(bus.Args({"config", "load", (bus.dir() / "none.ini").string()}));
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(bus.sim().Requests(), 0u);
}

// Each command's main path through the real binary, over UDP, a Tarnet-2
// pty and a Modbus RTU pty.
class CliLine : public ::testing::TestWithParam<std::pair<Line, int>> {};

TEST_P(CliLine, CommandsThroughTheBinary) {
    SimBus bus({1}, GetParam().first, GetParam().second);
    rqsim::TModule& m = bus.module();

    ToolResult r = RunBinary(bus.Args({"identify"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "module 1: RQ-604   v.1.03\n");

    r = RunBinary(bus.Args({"config", "set", "aout1.range=4-20mA", "aout1.format=Real", "aout1.init=4000",
                            "aout0.format=Integer", "speed=19200"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(m.Config(0, 1), 0x21);
    EXPECT_EQ(m.Config(0, 0), 0x10);
    EXPECT_EQ(m.Config(0, 68), 0xA0);  // 4000 = 0x0FA0
    EXPECT_EQ(m.Config(0, 69), 0x0F);
    EXPECT_EQ(m.Config(0, 62), 5);
    EXPECT_EQ(m.Config(0, 63), 1);
    EXPECT_TRUE(Has(r.out, "aout1.range         4-20mA")) << r.out;

    r = RunBinary(bus.Args({"config", "show"}));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* line : {"address             1", "speed               19200", "aout1.format        Real",
                             "aout1.init          4000", "aout0.calibration   00 00 10 27 10 27 00 00"})
        EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;

    r = RunBinary(bus.Args({"output", "AOUT1", "12,5"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(m.OutputValue(1), (std::array<std::uint8_t, 4>{0xD4, 0x30, 0x00, 0x80}));
    // Outside the configured range: refused, nothing written.
    r = RunBinary(bus.Args({"output", "1", "3.5"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "4.0-20.0mA")) << r.err;
    EXPECT_EQ(m.OutputValue(1), (std::array<std::uint8_t, 4>{0xD4, 0x30, 0x00, 0x80}));

    m.SetStatus(rqsim::stsPWR | rqsim::stsFN | (1u << 20));
    r = RunBinary(bus.Args({"status"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "status 0x00100012  set: FN PWR bit20")) << r.out;
    r = RunBinary(bus.Args({"status", "clear"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(m.Status(), 0u);

    r = RunBinary(bus.Args({"calibrate", "0", "--reading1", "1.2", "--reading2", "14.9"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "Output calibrated.")) << r.out;
    const std::array<std::uint8_t, 8> block{0x95, 0x00, 0x35, 0x27, 0x10, 0x27, 0x00, 0x00};
    for (int k = 0; k < 8; ++k) EXPECT_EQ(m.Config(30, static_cast<std::uint8_t>(k)), block[k]) << k;
    EXPECT_EQ(m.OutputCode(0), 0x0095);
}

INSTANTIATE_TEST_SUITE_P(Lines, CliLine,
                         ::testing::Values(std::pair{Line::Lan, 0}, std::pair{Line::ComTarnet, 70},
                                           std::pair{Line::ComModbus, 71}),
                         [](const auto& line) {
                             return std::string(line.param.first == Line::Lan         ? "Lan"
                                                : line.param.first == Line::ComTarnet ? "ComTarnet"
                                                                                      : "ComModbus");
                         });

TEST(CliJson, IdentifyAndShowForScripts) {
    SimBus bus;
    bus.module().SetConfig(0, 64, 0x10);
    bus.module().SetConfig(0, 65, 0x27);
    const ToolResult r = RunBinary(bus.Args({"config", "show", "--json"}));  // a global option after the command
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "{\"ok\":true,\"modules\":[{\"address\":1,\"ok\":true,"
                    "\"identification\":\"RQ-604   v.1.03\",\"config\":{\"address\":1,\"speed_code\":4,"
                    "\"speed\":9600,\"outputs\":[{\"output\":0,\"range\":0,"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "\"init\":10000")) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST(CliConfigFile, SaveThenLoadOntoAnotherModuleGivesTheSameMemory) {
    SimBus source({7});
    rqsim::TModule& a = source.module();
    a.SetConfig(0, 0, 0x21);
    a.SetConfig(0, 1, 0x30);
    a.SetConfig(0, 62, 6);
    for (auto [addr, v] : {std::pair{64, 0x88}, {65, 0x13}, {68, 0x20}, {69, 0x4E}}) a.SetConfig(0, addr, v);
    for (int k = 0; k < 8; ++k) {
        a.SetConfig(30, static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(0xA0 + k));
        a.SetConfig(30, static_cast<std::uint8_t>(128 + k), static_cast<std::uint8_t>(0x10 + k));
    }
    const auto file = source.dir() / "module7.ini";
    ToolResult r = RunBinary(source.Args({"-a", "7", "config", "save", file.string()}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = ReadText(file);
    for (const char* line :
         {"[module]", "address = 7", "speed = 38400", "[AOUT0]", "range = 4-20mA", "format = Real", "init = 5000",
          "calibration = A0 A1 A2 A3 A4 A5 A6 A7", "[AOUT1]", "format = Procenta", "init = 20000"})
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;

    SimBus target({7});
    rqsim::TModule& b = target.module();
    const auto before = ConfigImage(b);
    const std::uint64_t requestsBefore = target.sim().Requests();

    // A dry run lists the differences and writes nothing.
    // The same module after a repair: its calibration is asked for.
    r = RunBinary(target.Args({"-a", "7", "config", "load", file.string(), "--dry-run", "--calibration"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "aout0.range/format       page  0 address   0: 00 -> 21")) << r.out;
    EXPECT_TRUE(Has(r.out, "speed                    page  0 address  62: 04 -> 06")) << r.out;
    EXPECT_TRUE(Has(r.out, "dry run, nothing written")) << r.out;
    EXPECT_TRUE(Has(r.out, "address                  page  0 address  63: 07 -> 07  same; now 07")) << r.out;
    EXPECT_EQ(ConfigImage(b), before);
    const std::uint64_t dryRunRequests = target.sim().Requests() - requestsBefore;

    r = RunBinary(target.Args({"-a", "7", "config", "load", file.string(), "--calibration"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ConfigImage(b), ConfigImage(a));
    // Only the differing bytes were written: each costs a write and a read-back.
    std::size_t differing = 0;
    for (std::size_t k = 0; k < before.size(); ++k) differing += before[k] != ConfigImage(a)[k];
    EXPECT_TRUE(Has(r.out, std::to_string(differing) + " byte(s) written and verified")) << r.out;
    EXPECT_EQ(target.sim().Requests() - requestsBefore - dryRunRequests, dryRunRequests + 2 * differing);

    // Loaded again: nothing differs, nothing is written.
    r = RunBinary(target.Args({"-a", "7", "--json", "config", "load", file.string(), "--calibration"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "\"dry_run\":false,\"bytes\":[{\"field\":\"aout0.init\"")) << r.out;
    EXPECT_TRUE(Has(r.out, "\"written\":0")) << r.out;
    EXPECT_FALSE(Has(r.out, "\"state\":\"written\"")) << r.out;
}

// A save replaces the file whole under a temporary name of its own and
// leaves nothing else behind; a save that cannot be written says so and
// creates nothing.
TEST(CliConfigFile, SaveReplacesTheFileWhole) {
    SimBus bus;
    const auto file = bus.dir() / "golden.ini";
    std::ofstream(file) << "old content\n";
    std::ofstream(bus.dir() / "golden.ini.tmp") << "not the tool's\n";
    std::vector<std::filesystem::path> before;
    for (const auto& e : std::filesystem::directory_iterator(bus.dir())) before.push_back(e.path());

    ToolResult r = RunInProcess(bus.Args({"config", "save", file.string()}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = ReadText(file);
    EXPECT_EQ(text.rfind("; RQ-604 configuration", 0), 0u) << text;
    EXPECT_TRUE(Has(text, "\naddress = 1\n")) << text;
    EXPECT_EQ(ReadText(bus.dir() / "golden.ini.tmp"), "not the tool's\n");
    std::vector<std::filesystem::path> after;
    for (const auto& e : std::filesystem::directory_iterator(bus.dir())) after.push_back(e.path());
    std::sort(before.begin(), before.end());
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, before);

    const auto nowhere = bus.dir() / "missing" / "golden.ini";
    r = RunInProcess(bus.Args({"config", "save", nowhere.string()}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "cannot write " + nowhere.string())) << r.err;
    EXPECT_FALSE(std::filesystem::exists(nowhere.parent_path()));
}

TEST(CliConfigFile, TemplateOntoABusKeepsEachModulesAddressAndSpeed) {
    SimBus bus({1, 2, 3});
    bus.module(2).SetSpeedCode(7);
    const auto file = bus.dir() / "template.ini";
    std::ofstream(file) << "; template\n[module]\naddress = 9\nspeed = 115200\n[AOUT0]\nrange = 4-20mA\n"
                           "format = Integer\ninit = 4000\n";
    const ToolResult r = RunInProcess(bus.Args({"-a", "1-3", "config", "load", file.string()}));
    ASSERT_EQ(r.code, 0) << r.err;
    for (std::size_t i = 0; i < 3; ++i) {
        rqsim::TModule& m = bus.module(i);
        EXPECT_EQ(m.Config(0, 0), 0x11) << i;
        EXPECT_EQ(m.Config(0, 64), 0xA0) << i;
        EXPECT_EQ(m.Config(0, 63), i + 1) << i;
        EXPECT_EQ(m.Config(0, 62), i == 2 ? 7 : 4) << i;
        EXPECT_TRUE(Has(r.out, "module " + std::to_string(i + 1) + ": PASS")) << r.out;
    }
    // Asked for, the speed goes too; the address never to several modules.
    const ToolResult speed = RunInProcess(bus.Args({"-a", "1-3", "config", "load", file.string(), "--bus", "speed"}));
    ASSERT_EQ(speed.code, 0) << speed.err;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bus.module(i).Config(0, 62), 8) << i;
    EXPECT_EQ(bus.module(0).Config(0, 63), 1);
}

// Commissioning a bus from one module's saved configuration: each module
// keeps its own calibration block; only --calibration onto one module (the
// same module restored after a repair) writes a block, every byte verified.
TEST(CliConfigFile, CalibrationStaysWithItsModule) {
    SimBus bus({1, 2, 3});
    const CalibBlocks blocks[] = {
        {{{0x95, 0x00, 0x35, 0x27, 0x10, 0x27, 0x00, 0x00}, {0x12, 0x80, 0xF0, 0x26, 0x10, 0x27, 0x00, 0x00}}},
        {{{0x40, 0x00, 0x80, 0x27, 0x10, 0x27, 0x00, 0x00}, {0x05, 0x00, 0x11, 0x27, 0x10, 0x27, 0x00, 0x00}}},
        {{{0x31, 0x80, 0x02, 0x27, 0x10, 0x27, 0x00, 0x00}, {0x77, 0x00, 0x50, 0x27, 0x10, 0x27, 0x00, 0x00}}},
    };
    for (std::size_t i = 0; i < 3; ++i) SetCalibration(bus.module(i), blocks[i]);
    bus.module(0).SetConfig(0, 0, 0x21);  // AOUT0 4-20 mA, Real: something the template carries

    const auto file = bus.dir() / "golden.ini";
    ToolResult r = RunBinary(bus.Args({"-a", "1", "config", "save", file.string()}));
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string text = ReadText(file);
    for (const char* line : {"; from the module at bus address 1, RQ-604   v.1.03",
                             "; config load skips the calibration blocks unless --calibration is given",
                             "calibration = 95 00 35 27 10 27 00 00", "calibration = 12 80 F0 26 10 27 00 00"})
        EXPECT_TRUE(Has(text, line)) << line << "\n" << text;

    // The dry run and the load list the blocks as kept and leave them.
    const std::string kept = "kept: calibration belongs to the module it was measured on";
    for (const char* dry : {"--dry-run", ""}) {
        std::vector<std::string> args{"-a", "2-3", "config", "load", file.string()};
        if (*dry) args.push_back(dry);
        r = RunBinary(bus.Args(args));
        ASSERT_EQ(r.code, 0) << r.err;
        for (const char* field : {"aout0.calibration", "aout1.calibration"}) {
            const std::string line =
                std::string("  ") + field + std::string(25 - std::string(field).size(), ' ') + kept;
            std::size_t count = 0;
            for (auto at = r.out.find(line); at != std::string::npos; at = r.out.find(line, at + 1)) ++count;
            EXPECT_EQ(count, 2u) << line << "\n" << r.out;
        }
        for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Calibration(bus.module(i)), blocks[i]) << i;
    }
    EXPECT_EQ(bus.module(1).Config(0, 0), 0x21);
    EXPECT_EQ(bus.module(2).Config(0, 0), 0x21);
    r = RunBinary(bus.Args({"--json", "-a", "2", "config", "load", file.string()}));
    EXPECT_TRUE(Has(r.out,
                    "\"kept\":[{\"field\":\"aout0.calibration\",\"reason\":\"calibration belongs to the module it "
                    "was measured on\"},"))
        << r.out;

    // --calibration or a calibration setting for several modules: refused,
    // nothing sent.
    const std::uint64_t before = bus.sim().Requests();
    r = RunBinary(bus.Args({"-a", "2-3", "config", "load", file.string(), "--calibration"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "--calibration")) << r.err;
    EXPECT_TRUE(Has(r.err, "Nothing was sent.")) << r.err;
    r = RunBinary(bus.Args({"-a", "2,3", "config", "set", "aout1.calibration=77 00 50 27 10 27 00 00"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(bus.sim().Requests(), before);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(Calibration(bus.module(i)), blocks[i]) << i;

    // Onto another module than the one the file was saved from: refused
    // unless confirmed, nothing sent.
    r = RunBinary(bus.Args({"-a", "2", "config", "load", file.string(), "--calibration"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "was saved from the module at bus address 1, not 2")) << r.err;
    EXPECT_TRUE(Has(r.err, "--calibration-from-other-module")) << r.err;
    EXPECT_EQ(bus.sim().Requests(), before);
    // Confirmed: written and read back.
    r = RunBinary(
        bus.Args({"-a", "2", "config", "load", file.string(), "--calibration", "--calibration-from-other-module"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "aout0.calibration        page 30 address   0: 40 -> 95")) << r.out;
    EXPECT_TRUE(Has(r.out, "byte(s) written and verified")) << r.out;
    EXPECT_FALSE(Has(r.out, kept)) << r.out;
    EXPECT_EQ(Calibration(bus.module(1)), blocks[0]);
    EXPECT_EQ(Calibration(bus.module(2)), blocks[2]);
    // A block byte that does not read back as written fails the load.
    rqsim::TFaultSettings f;
    f.WrongConfig = true;
    f.WrongPage = 30;
    f.WrongAddr = 0x80;
    bus.sim().Faults().Set(f);
    r = RunBinary(
        bus.Args({"-a", "3", "config", "load", file.string(), "--calibration", "--calibration-from-other-module"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "aout1.calibration")) << r.err;
}

// A file saved from one module loaded onto another: the bus address and
// speed stay the target's (two modules with one address would collide),
// unless --bus asks for them, and the load says why. A hand-written file that
// names no module is a template: its bus settings are written, and its
// calibration blocks only when confirmed.
TEST(CliConfigFile, AnotherModulesFileKeepsItsBusSettings) {
    SimBus bus({1, 2});
    bus.module(0).SetConfig(0, 62, 6);     // module 1's speed: 38400 Bd at its next power-on
    bus.module(0).SetConfig(0, 64, 0xA0);  // AOUT0 initial value 4000 µA
    bus.module(0).SetConfig(0, 65, 0x0F);
    const auto file = bus.dir() / "golden.ini";
    ASSERT_EQ(RunBinary(bus.Args({"-a", "1", "config", "save", file.string()})).code, 0);
    const std::string why = "kept: the file was saved from the module at bus address 1, not 2; --bus writes it";

    for (const char* dry : {"--dry-run", ""}) {
        std::vector<std::string> args{"-a", "2", "config", "load", file.string()};
        if (*dry) args.push_back(dry);
        const ToolResult r = RunBinary(bus.Args(args));
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "  speed                    " + why)) << r.out;
        EXPECT_TRUE(Has(r.out, "  address                  " + why)) << r.out;
        EXPECT_FALSE(Has(r.out, "address  63")) << r.out;
        EXPECT_FALSE(Has(r.out, "address  62")) << r.out;
        EXPECT_EQ(bus.module(1).Config(0, 63), 2);
        EXPECT_EQ(bus.module(1).Config(0, 62), 4);
    }
    EXPECT_EQ(bus.module(1).Config(0, 64), 0xA0) << "the rest of the file is written";
    ToolResult r = RunBinary(bus.Args({"--json", "-a", "2", "config", "load", file.string(), "--dry-run"}));
    EXPECT_TRUE(Has(r.out,
                    "{\"field\":\"address\",\"reason\":\"the file was saved from the module at bus address 1, "
                    "not 2; --bus writes it\"}"))
        << r.out;
    // Loaded onto the module it came from, the file's bus settings go too.
    r = RunBinary(bus.Args({"-a", "1", "config", "load", file.string(), "--dry-run"}));
    EXPECT_FALSE(Has(r.out, "kept: the file")) << r.out;
    // Asked for, they go to the other module as well.
    r = RunBinary(bus.Args({"-a", "2", "config", "load", file.string(), "--bus", "speed", "--dry-run"}));
    EXPECT_TRUE(Has(r.out, "speed                    page  0 address  62: 04 -> 06")) << r.out;
    EXPECT_TRUE(Has(r.out, "  address                  kept: --bus speed")) << r.out;
    // Module 1 answers at the file's address: written only with --force.
    r = RunBinary(bus.Args({"-a", "2", "config", "load", file.string(), "--bus", "all", "--force"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bus.module(1).Config(0, 63), 1);
    EXPECT_EQ(bus.module(1).Config(0, 62), 6);

    // A template that names no module: its bus settings are written, its
    // calibration blocks only when confirmed.
    const auto plain = bus.dir() / "template.ini";
    std::ofstream(plain) << "; template\r\n[module]\r\nspeed = 19200\r\n[AOUT0]\r\n"
                            "calibration = 95 00 35 27 10 27 00 00\r\n";
    r = RunBinary(bus.Args({"-a", "1", "config", "load", plain.string(), "--dry-run"}));
    EXPECT_TRUE(Has(r.out, "speed                    page  0 address  62: 06 -> 05")) << r.out;
    const std::uint64_t before = bus.sim().Requests();
    r = RunBinary(bus.Args({"-a", "1", "config", "load", plain.string(), "--calibration"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "does not name the module it was saved from")) << r.err;
    EXPECT_EQ(bus.sim().Requests(), before);
    r = RunBinary(
        bus.Args({"-a", "1", "config", "load", plain.string(), "--calibration", "--calibration-from-other-module"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bus.module(0).Config(30, 0), 0x95);
    // The confirmation goes with --calibration only.
    r = RunBinary(bus.Args({"-a", "1", "config", "load", plain.string(), "--calibration-from-other-module"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "confirms --calibration")) << r.err;
}

TEST(CliBus, OnePassOrFailLinePerModule) {
    SimBus bus({1, 3, 5});
    const ToolResult r = RunBinary(bus.Args({"-a", "1-3,5", "config", "set", "aout0.init=1234"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out,
                    "module 1: PASS\nmodule 2: FAIL  absent: nothing answered at this address (no module there, or not "
                    "at this speed): The module did not answer (time-out) – 127.0.0.1:" +
                        std::to_string(bus.sim().UdpPort()) + " (code 1)\nmodule 3: PASS\nmodule 5: PASS\n"))
        << r.out;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bus.module(i).Config(0, 64), 0xD2) << i;

    const ToolResult json = RunInProcess(bus.Args({"--json", "-a", "2,3", "identify"}));
    EXPECT_EQ(json.code, 1);
    EXPECT_TRUE(Has(json.out, "{\"ok\":false,\"modules\":[{\"address\":2,\"ok\":false,\"error\":{\"code\":1,"))
        << json.out;
    EXPECT_TRUE(Has(json.out,
                    "{\"address\":3,\"ok\":true,\"identification\":\"RQ-604   v.1.03\",\"requests\":3,\"retries\":0}"))
        << json.out;
}

// config set whose second byte reads back wrong: every byte of the plan is
// listed with its state and what the module holds now, in the text and in
// --json, and that is what the simulator holds (the failing byte as it reads
// back); "written" counts the one byte written.
TEST(CliFailure, ConfigSetListsEveryByteAsTheModuleHoldsIt) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 64, 0x02);
    m.SetConfig(0, 65, 0x01);
    rqsim::TFaultSettings f;
    f.WrongConfig = true;
    f.WrongPage = 0;
    f.WrongAddr = 65;
    bus.sim().Faults().Set(f);
    const std::vector<std::string> set{"config", "set", "aout0.init=1234", "aout0.range=4-20mA"};
    std::vector<std::string> args{"--json"};
    args.insert(args.end(), set.begin(), set.end());
    ToolResult r = RunInProcess(bus.Args(args));
    EXPECT_EQ(r.code, 1);
    const auto doc = nlohmann::json::parse(r.out);
    const auto& module = doc["modules"][0];
    EXPECT_EQ(module["written"], 1);
    EXPECT_EQ(module["error"]["code"], errReadBack);
    const struct {
        std::uint8_t Address, Old, New;
        const char* State;
    } expected[] = {{64, 0x02, 0xD2, "written"},
                    {65, 0x00, 0x04, "failed"},  // 01 as it reads back
                    {66, 0, 0, "not written"},
                    {67, 0, 0, "not written"},
                    {0, 0, 0x01, "not written"}};
    ASSERT_EQ(module["bytes"].size(), std::size(expected)) << r.out;
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        const auto& b = module["bytes"][k];
        SCOPED_TRACE(b.dump());
        EXPECT_EQ(b["page"], 0);
        EXPECT_EQ(b["address"], expected[k].Address);
        EXPECT_EQ(b["old"], expected[k].Old);
        EXPECT_EQ(b["new"], expected[k].New);
        EXPECT_EQ(b["state"], expected[k].State);
        EXPECT_EQ(b["now"], m.Config(0, expected[k].Address) ^ (expected[k].Address == 65 ? 1 : 0));
    }
    EXPECT_EQ(m.Config(0, 64), 0xD2);
    EXPECT_EQ(m.Config(0, 0), 0) << "stopped before the range byte";

    // The value as the module held it after the failure (read back through
    // the fault) is neither old nor new: the write stays unfinished.
    EXPECT_EQ(module["values"][0], (nlohmann::json{{"field", "aout0.init"}, {"held", "neither"}})) << r.out;
    EXPECT_TRUE(module.contains("unfinished")) << r.out;

    // The text lists the same bytes; the next contact names the unfinished
    // write (the value reads as old now, through the same fault: not refused).
    m.SetConfig(0, 64, 0x02);
    m.SetConfig(0, 65, 0x01);
    r = RunInProcess(bus.Args(set));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "unfinished write: config set of 5 bytes")) << r.err;
    EXPECT_TRUE(Has(r.out, "  aout0.init               value now: neither (half written)\n")) << r.out;
    for (const char* line : {"  aout0.init               page  0 address  64: 02 -> D2  written; now D2\n",
                             "  aout0.init               page  0 address  65: 00 -> 04  failed; now 05\n",
                             "  aout0.init               page  0 address  66: 00 -> 00  not written; now 00\n",
                             "  aout0.range/format       page  0 address   0: 00 -> 01  not written; now 00\n"})
        EXPECT_TRUE(Has(r.out, line)) << line << r.out;
    EXPECT_TRUE(Has(r.err, "module 1: Chyba zápisu dat. (aout0.init, page 0 address 65) – 127.0.0.1:" +
                               std::to_string(bus.sim().UdpPort()) + " (code 9)"))
        << r.err;
}

TEST(CliFailure, ModuleFailuresEndWithOneAndTheLinkText) {
    SimBus bus;
    rqsim::TFaultSettings f;
    f.WrongConfig = true;
    f.WrongPage = 0;
    f.WrongAddr = 65;
    bus.sim().Faults().Set(f);
    ToolResult r = RunBinary(bus.Args({"config", "set", "aout0.init=1234"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "module 1: Chyba zápisu dat. (aout0.init, page 0 address 65) – 127.0.0.1:" +
                               std::to_string(bus.sim().UdpPort()) + " (code 9)"))
        << r.err;
    EXPECT_EQ(bus.module().Config(0, 0), 0) << "stopped before the range byte";

    f = {};
    f.StatusError = rqsim::stUnknownCommand;
    bus.sim().Faults().Set(f);
    r = RunBinary(bus.Args({"identify"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "(code ")) << r.err;
    bus.sim().Faults().Reset();

    // A byte that would carry a range the dialogs do not offer is refused
    // with their message until the range is set as well; a field that is not
    // written is neither read nor checked.
    bus.module().SetConfig(0, 1, 0x03);
    r = RunInProcess(bus.Args({"config", "set", "aout1.format=Real"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "The output's range must be chosen.")) << r.err;
    EXPECT_EQ(bus.module().Config(0, 1), 0x03) << "nothing written";
    r = RunInProcess(bus.Args({"config", "set", "aout0.init=5"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bus.module().Config(0, 64), 5);
    r = RunInProcess(bus.Args({"config", "set", "aout1.format=Real", "aout1.range=0-20mA"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bus.module().Config(0, 1), 0x20);

    // A module speed the address dialog does not offer (600 and 1200 Bd are
    // line speeds only) is refused before anything is sent, naming the
    // speeds the module takes; so is a configuration file that holds one.
    const auto held = ConfigImage(bus.module());
    const std::size_t requests = bus.sim().Requests();
    const auto file = bus.dir() / "slow.ini";
    std::ofstream(file) << "[module]\nspeed = 1200\n";
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"config", "set", "speed=600"}, {"config", "set", "speed=1200Bd"}, {"config", "load", file.string()}}) {
        SCOPED_TRACE(args.back());
        r = RunInProcess(bus.Args(args));
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(Has(r.err, "the module takes one of 2400, 4800, 9600, 19200, 38400, 57600, 115200 Bd")) << r.err;
        EXPECT_TRUE(Has(r.err, args.back() == "speed=600" ? "speed \"600\"" : "speed \"1200")) << r.err;
        EXPECT_FALSE(Has(r.err, "1200,")) << r.err;
        EXPECT_TRUE(Has(r.err, "Nothing was sent.")) << r.err;
    }
    EXPECT_EQ(bus.sim().Requests(), requests);
    EXPECT_EQ(ConfigImage(bus.module()), held);
    // The help offers the speeds the refusal names, no others.
    const ToolResult help = RunInProcess({"config", "set", "--help"});
    EXPECT_TRUE(Has(help.out, "speed=2400|4800|9600|19200|38400|57600|115200 (Bd)")) << help.out;
    // A module that holds such a speed keeps it until a speed it takes is
    // set; the address alone is written without it.
    bus.module().SetConfig(0, 62, 1);
    r = RunInProcess(bus.Args({"config", "set", "address=1"}));
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(bus.module().Config(0, 62), 1);
    bus.module().SetConfig(0, 62, 4);

    // A reading that is no number stops the calibration before anything is written.
    const auto before = ConfigImage(bus.module());
    r = RunInProcess(bus.Args({"calibrate", "1"}), "abc\n");
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "meter reading \"abc\": expected the current in mA as a decimal number")) << r.err;
    EXPECT_TRUE(Has(r.out, "Calibration of the module cancelled!")) << r.out;
    r = RunInProcess(bus.Args({"calibrate", "1"}), std::string("1.2\n14\0.9\n", 11));
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(ConfigImage(bus.module()), before);
    // Readings that no block can hold: the module cannot be calibrated.
    r = RunInProcess(bus.Args({"calibrate", "1", "--reading1", "0.2", "--reading2", "2.2"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Modul nelze zkalibrovat.")) << r.err;
    EXPECT_EQ(ConfigImage(bus.module()), before);
}

// The meter answers each prompt with the current the output carries then:
// calibration against it, and a verification that finds the output within
// a tight tolerance afterwards (and outside it before).
// config set asks the module only what it needs: the identification, the
// bytes of the keys, and a write and a read-back per byte that differs. On a
// line that loses answers, a read is asked again, a write whose answer was
// lost is read back and written again only when the byte still differs, and a
// module that never answers fails after exactly --retries retries with the
// message of a single try. After a failure the failing byte and those not
// reached are read once more, so that the report says what the module holds.
TEST(CliRetries, OnlyWhatIsNeededAndWhatIsSafeAgain) {
    constexpr std::size_t ident = 3, keyBytes = 4, readAgain = keyBytes;
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::function<void(rqsim::TFaultSettings&)> fault;
        int code;
        std::size_t requests;  // at the simulator
        unsigned retries;
        std::uint8_t low, high;  // the module's bytes 64 and 65 afterwards
    };
    // The module holds 0x0102 (258 µA); 1234 = 0x04D2 changes both bytes.
    const std::size_t minimum = ident + keyBytes + 2 * 2;
    const auto none = [](rqsim::TFaultSettings&) {};
    const Case cases[] = {
        {"the minimum", {"config", "set", "aout0.init=1234"}, none, 0, minimum, 0, 0xD2, 0x04},
        {"one byte differs", {"config", "set", "aout0.init=259"}, none, 0, ident + keyBytes + 2, 0, 0x03, 0x01},
        {"unchanged: reads alone", {"config", "set", "aout0.init=258"}, none, 0, ident + keyBytes, 0, 0x02, 0x01},
        {"a lost read answer is asked again",
         {"config", "set", "aout0.init=1234"},
         [](rqsim::TFaultSettings& f) { f.DropNext = 1; },
         0,
         minimum + 1,
         1,
         0xD2,
         0x04},
        {"a write done whose answer was lost is read back, not written twice",
         {"config", "set", "aout0.init=1234"},
         [](rqsim::TFaultSettings& f) { f.DropWriteAnswers = 1; },
         0,
         minimum,
         0,
         0xD2,
         0x04},
        {"a lost write is written again",
         {"config", "set", "aout0.init=1234"},
         [](rqsim::TFaultSettings& f) { f.LoseWrites = 1; },
         0,
         minimum + 2,
         1,
         0xD2,
         0x04},
        {"without retries a lost write fails",
         {"--retries", "0", "config", "set", "aout0.init=1234"},
         [](rqsim::TFaultSettings& f) { f.LoseWrites = 1; },
         1,
         ident + keyBytes + 1 + readAgain,
         0,
         0x02,
         0x01},
        {"a lost write with no retry left",
         {"--retries", "1", "config", "set", "aout0.init=1234"},
         [](rqsim::TFaultSettings& f) { f.LoseWrites = 2; },
         1,
         ident + keyBytes + 3 + readAgain,
         1,
         0x02,
         0x01},
    };
    SimBus bus;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bus.module().SetConfig(0, 64, 0x02);
        bus.module().SetConfig(0, 65, 0x01);
        rqsim::TFaultSettings f;
        c.fault(f);
        bus.sim().Faults().Set(f);
        const std::size_t before = bus.sim().Requests();
        std::vector<std::string> args{"--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolResult r = RunInProcess(bus.Args(args));
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(bus.sim().Requests() - before, c.requests);
        EXPECT_TRUE(Has(
            r.out, "\"requests\":" + std::to_string(c.requests) + ",\"retries\":" + std::to_string(c.retries) + "}"))
            << r.out;
        EXPECT_EQ(Has(r.err, "requests were retries"), c.retries != 0) << r.err;
        EXPECT_EQ(bus.module().Config(0, 64), c.low);
        EXPECT_EQ(bus.module().Config(0, 65), c.high);
        if (c.code != 0) {
            EXPECT_TRUE(Has(r.out, "\"code\":1,\"kind\":\"link\"")) << r.out;
        }
    }
    bus.sim().Faults().Reset();

    // No module at address 2: the identification's first request, and
    // exactly N retries of it, end with the text of a single try; the
    // address is absent, and its retries are no answers lost on the line.
    for (int n : {0, 2}) {
        SCOPED_TRACE(n);
        const std::size_t before = bus.sim().Requests();
        const ToolResult r = RunInProcess(bus.Args({"-a", "2", "--retries", std::to_string(n), "identify"}));
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(bus.sim().Requests() - before, static_cast<std::size_t>(n + 1));
        EXPECT_TRUE(Has(r.err,
                        "module 2: absent: nothing answered at this address (no module there, or not at this "
                        "speed): The module did not answer (time-out) – 127.0.0.1:" +
                            std::to_string(bus.sim().UdpPort()) + " (code 1)"))
            << r.err;
        EXPECT_FALSE(Has(r.err, "requests were retries")) << r.err;
        const ToolResult json =
            RunInProcess(bus.Args({"--json", "-a", "2", "--retries", std::to_string(n), "identify"}));
        EXPECT_TRUE(Has(json.out, "\"requests\":" + std::to_string(n + 1) + ",\"retries\":0,\"absent\":true}"))
            << json.out;
    }
}

TEST(CliCalibration, PromptedReadingsCalibrateAndVerify) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 1, 0x21);  // AOUT1: Real, 4-20 mA
    PromptedInput meter([&] { return MeterLine(m, 1); });

    ToolResult r = RunInProcess(bus.Args({"verify", "1", "--tolerance", "0.01"}), meter);
    EXPECT_EQ(r.code, 1) << "the converter's own error shows before calibration";
    EXPECT_TRUE(Has(r.out, "OUT OF TOLERANCE")) << r.out;

    r = RunInProcess(bus.Args({"calibrate", "AOUT1"}), meter);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "meter reading at code 4096 [mA]: ")) << r.err;
    EXPECT_TRUE(Has(r.err, "meter reading at code 49152 [mA]: ")) << r.err;

    r = RunInProcess(bus.Args({"--json", "verify", "1", "--tolerance", "0.01", "--points", "4;12;20"}), meter);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_TRUE(Has(r.out, "\"points\":[{\"set\":4,")) << r.out;
    EXPECT_EQ(r.out.find("\"within\":false"), std::string::npos) << r.out;

    // A set point that the output's range cannot take.
    r = RunInProcess(bus.Args({"verify", "1", "--points", "2", "--readings", "2"}));
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "outside AOUT1's range 4.0-20.0mA")) << r.err;
}

TEST(CliStatus, WatchMarksChangedBits) {
    SimBus bus;
    bus.module().SetStatus(rqsim::stsPWR | rqsim::stsRST);
    ChildTool tool(bus.Args({"status", "--watch", "--interval", "1500", "--count", "2"}));
    EXPECT_EQ(tool.ReadLine(), "module 1: RQ-604   v.1.03");
    const std::string first = tool.ReadLine();
    EXPECT_TRUE(Has(first, "status 0x00000030  set: PWR RST")) << first;
    EXPECT_FALSE(Has(first, "changed"));
    bus.module().SetStatus(rqsim::stsPWR | rqsim::stsERR24);
    const std::string second = tool.ReadLine();
    EXPECT_TRUE(Has(second, "set: PWR ERR24  changed: -RST +ERR24")) << second;
    EXPECT_EQ(tool.Finish().code, 0);
}

// Without interface options the settings file decides the connection, as it
// does for the program; an option overrides one value of it.
TEST(CliSettings, ConnectionFromTheSettingsFile) {
    SimBus bus({4});
    const std::string settings = (bus.dir() / "W_rq604.ini").string();
    ToolResult r = RunInProcess({"--settings", settings, "identify"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "module 4: RQ-604   v.1.03\n");
    r = RunInProcess({"--settings", settings, "--address", "5", "identify"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "module 5: ")) << r.err;
    r = RunInProcess({"--settings", (bus.dir() / "missing.ini").string(), "identify"});
    EXPECT_EQ(r.code, 2);
    EXPECT_TRUE(Has(r.err, "no such file")) << r.err;
}

// Set points reach the output in each of its data formats and ranges: with
// an ideal converter the meter reads the set point back.
TEST(CliCalibration, VerifyDrivesSetPointsInEveryFormat) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConverterError(0, 0.0, 0.0);
    PromptedInput meter([&] { return MeterLine(m, 0); });
    for (std::uint8_t setup : {0x00, 0x01, 0x10, 0x11, 0x20, 0x21, 0x30, 0x31}) {
        m.SetConfig(0, 0, setup);
        const ToolResult r =
            RunInProcess(bus.Args({"verify", "0", "--points", "4,7.5,12,20", "--tolerance", "0.002"}), meter);
        EXPECT_EQ(r.code, 0) << int(setup) << "\n" << r.out << r.err;
    }
    // The 0-20 mA ranges reach down to 0 mA, the 4-20 mA ranges do not.
    m.SetConfig(0, 0, 0x30);
    EXPECT_EQ(RunInProcess(bus.Args({"verify", "0", "--points", "0", "--tolerance", "0.002"}), meter).code, 0);
    m.SetConfig(0, 0, 0x31);
    EXPECT_EQ(RunInProcess(bus.Args({"verify", "0", "--points", "0", "--readings", "0"})).code, 2);
}

// The verdict follows the numbers printed: at +tolerance and -tolerance a
// point is within, one µA beyond either it is not, at every set point.
TEST(CliCalibration, VerifyVerdictAtTheToleranceEdges) {
    SimBus bus;
    bus.module().SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA
    const struct {
        const char *readings, *tolerance;
        int code;
        std::vector<std::string> lines;
    } cases[] = {
        {"4.05,11.95,19.95", "0.05", 0, {"error +0.050 mA  ok", "error -0.050 mA  ok", "error -0.050 mA  ok"}},
        {"3.95,12.05,20.05", "0.05", 0, {"error -0.050 mA  ok", "error +0.050 mA  ok", "error +0.050 mA  ok"}},
        {"3.98,12.02,20.02", "0.02", 0, {"error -0.020 mA  ok", "error +0.020 mA  ok", "error +0.020 mA  ok"}},
        {"4.051,11.949,20", "0.05", 1, {"error +0.051 mA  OUT OF TOLERANCE", "error -0.051 mA  OUT OF TOLERANCE"}},
        {"3.979,12,20.021", "0.02", 1, {"error -0.021 mA  OUT OF TOLERANCE", "error +0.021 mA  OUT OF TOLERANCE"}},
    };
    for (const auto& c : cases) {
        const ToolResult r =
            RunInProcess(bus.Args({"verify", "0", "--readings", c.readings, "--tolerance", c.tolerance}));
        EXPECT_EQ(r.code, c.code) << c.readings << "\n" << r.out << r.err;
        for (const std::string& line : c.lines) EXPECT_TRUE(Has(r.out, line)) << line << "\n" << r.out;
        EXPECT_TRUE(Has(r.out, "tolerance ±" + std::string(c.tolerance) + "0 mA, decided on whole µA")) << r.out;
    }
    const ToolResult json =
        RunInProcess(bus.Args({"--json", "verify", "0", "--readings", "4.05,11.95,20.051", "--tolerance", "0.05"}));
    EXPECT_EQ(json.code, 1);
    EXPECT_TRUE(Has(json.out,
                    "\"tolerance\":0.05,\"resolution\":0.001,\"points\":[{\"set\":4,\"read\":4.05,"
                    "\"error\":0.05,\"within\":true},{\"set\":12,\"read\":11.95,\"error\":-0.05,"
                    "\"within\":true},{\"set\":20,\"read\":20.051,\"error\":0.051,\"within\":false}]"))
        << json.out;
    // A tolerance finer than the verdict's µA is refused.
    const ToolResult fine = RunInProcess(bus.Args({"verify", "0", "--readings", "4,12,20", "--tolerance", "0.0015"}));
    EXPECT_EQ(fine.code, 2);
    EXPECT_TRUE(Has(fine.err, "whole µA")) << fine.err;
}

// Every set point is checked against the output's range before the first is
// driven: a point the range cannot take is refused with nothing driven.
TEST(CliCalibration, VerifyRefusesAPointOutsideTheRangeBeforeDriving) {
    SimBus bus;
    rqsim::TModule& m = bus.module();
    m.SetConfig(0, 0, 0x21);  // AOUT0: Real, 4-20 mA
    const auto before = m.OutputValue(0);
    for (const bool json : {false, true}) {
        std::vector<std::string> args{"verify", "AOUT0", "--points", "4,12,20,21", "--readings", "4,12,20,21"};
        if (json) args.insert(args.begin(), "--json");
        const ToolResult r = RunInProcess(bus.Args(args));
        EXPECT_EQ(r.code, 2) << r.out << r.err;
        EXPECT_EQ(m.OutputValue(0), before) << "nothing driven";
        EXPECT_TRUE(Has(json ? r.out : r.err, "set point 21.000 mA is outside AOUT0's range")) << r.out << r.err;
        EXPECT_TRUE(Has(json ? r.out : r.err, "nothing was driven")) << r.out << r.err;
        EXPECT_FALSE(Has(r.out, "\"points\"")) << r.out;
    }
    // A verification that stops later keeps the points it measured.
    const ToolResult stopped = RunInProcess(bus.Args({"--json", "verify", "0"}), "4.01\n");
    EXPECT_EQ(stopped.code, 2);
    EXPECT_TRUE(Has(stopped.out, "\"points\":[{\"set\":4,\"read\":4.01,\"error\":0.01,\"within\":true}],"))
        << stopped.out;
}

TEST(CliStatus, WatchEndsCleanlyOnCtrlC) {
    SimBus bus;
    ChildTool tool(bus.Args({"status", "--watch", "--interval", "200"}));
    EXPECT_EQ(tool.ReadLine(), "module 1: RQ-604   v.1.03");
    EXPECT_TRUE(Has(tool.ReadLine(), "status 0x00000030"));
    tool.Signal(SIGINT);
    const ToolResult r = tool.Finish(std::chrono::seconds(10));
    EXPECT_EQ(r.code, 0) << r.err;
}

// On a terminal the sequences show their progress on stderr, rewritten in
// place; stdout stays the same.
TEST(CliProgress, ShownOnlyWhenAsked) {
    SimBus bus;
    std::istringstream none;
    const ToolResult quiet = RunInProcess(bus.Args({"config", "show"}), none, false);
    const ToolResult shown = RunInProcess(bus.Args({"config", "show"}), none, true);
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(shown.out, quiet.out);
    for (const char* text : {"\rProbíhá inicializace připojení", "\r Probíhá čtení konfigurace z modulu (50 %)",
                             "\r Probíhá čtení konfigurace z modulu (100 %)"})
        EXPECT_TRUE(Has(shown.err, text)) << text;
    EXPECT_TRUE(shown.err.size() >= 4 && shown.err.compare(shown.err.size() - 4, 4, "\r\x1b[K") == 0);
}

// Several modules on one serial line, in turn over the same pty.
TEST(CliBus, ModulesOnOneSerialLine) {
    SimBus bus({1, 2}, Line::ComModbus, 72);
    const ToolResult r = RunBinary(bus.Args({"-a", "1-3", "config", "set", "aout1.format=Procenta"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "module 1: PASS\nmodule 2: PASS\nmodule 3: FAIL  ")) << r.out;
    EXPECT_EQ(bus.module(0).Config(0, 1), 0x30);
    EXPECT_EQ(bus.module(1).Config(0, 1), 0x30);
}

// rq604ctl scan over the LAN converter: every module that answers, with its
// identification; exit 1 when none does.
TEST(CliScan, ListsEveryModuleThatAnswers) {
    SimBus bus({1, 3, 4});
    bus.module(2).SetVersion("2.00");
    bus.module(2).SetName("RQ-604X");
    ToolResult r = RunBinary(bus.Args({"scan", "--addresses", "0-5"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "module 1 at 9600 Bd: RQ-604   v.1.03\nmodule 3 at 9600 Bd: RQ-604   v.1.03\n"
                    "module 4 at 9600 Bd: RQ-604X  v.2.00\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "3 module(s) identified")) << r.out;
    EXPECT_FALSE(Has(r.out, "module 0 ")) << r.out;

    r = RunInProcess(bus.Args({"--json", "scan", "--addresses", "3,2"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out,
                    "{\"ok\":true,\"modules\":[{\"address\":3,\"speed\":9600,\"ok\":true,"
                    "\"identification\":\"RQ-604   v.1.03\"}],\"scan\":{\"addresses\":2,\"speeds\":[{\"speed\":9600,"
                    "\"timeout_ms\":1000}]}}"))
        << r.out;

    r = RunBinary(bus.Args({"scan", "--addresses", "7"}));
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.out, "no module answered")) << r.out;
}

// On a paced serial line a module hears only requests at its own speed: it
// is found at that speed and at no other. Progress goes to stderr when asked.
class CliScanLine : public ::testing::TestWithParam<std::pair<Line, int>> {};

TEST_P(CliScanLine, EachModuleOnlyAtItsOwnSpeed) {
    // 1 and 3 at 9600 Bd, 2 at 19200 Bd.
    SimBus bus({{1, 4}, {2, 5}, {3, 4}}, GetParam().first, GetParam().second, true);
    ToolResult r = RunBinary(bus.Args({"scan", "--speeds", "9600,19200", "--addresses", "0-4"}));
    ASSERT_EQ(r.code, 0) << r.err;
    for (const char* found : {"module 1 at 9600 Bd: ", "module 3 at 9600 Bd: ", "module 2 at 19200 Bd: "})
        EXPECT_TRUE(Has(r.out, found)) << found << "\n" << r.out;
    for (const char* absent : {"module 2 at 9600 Bd", "module 1 at 19200 Bd", "module 3 at 19200 Bd"})
        EXPECT_FALSE(Has(r.out, absent)) << absent << "\n" << r.out;
    EXPECT_TRUE(Has(r.out, "3 module(s) identified")) << r.out;

    // Every speed, one address: found once, at 19200 Bd.
    std::istringstream none;
    r = RunInProcess(bus.Args({"scan", "--speeds", "all", "--addresses", "2"}), none, true);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, "module 2 at 19200 Bd: RQ-604   v.1.03\n1 module(s) identified")) << r.out;
    for (const char* speed :
         {"600 Bd", "1200 Bd", "2400 Bd", "4800 Bd", "9600 Bd", "38400 Bd", "57600 Bd", "115200 Bd"})
        EXPECT_FALSE(Has(r.out, std::string("module 2 at ") + speed)) << speed;
    EXPECT_TRUE(Has(r.err, "\r scanning 115200 Bd: address 2")) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Lines, CliScanLine,
                         ::testing::Values(std::pair{Line::ComTarnet, 73}, std::pair{Line::ComModbus, 74}),
                         [](const auto& line) {
                             return std::string(line.param.first == Line::ComTarnet ? "ComTarnet" : "ComModbus");
                         });
