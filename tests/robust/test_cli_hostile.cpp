// Hostile values in every option and argument of rq604ctl: very long texts,
// characters outside code page 1250, huge and negative numbers, exponents,
// control characters. (A NUL cannot reach a program through its arguments.) Each run goes to a module simulated behind
// the LAN converter on loopback and must end with a non-zero exit code and a message, with no request reaching the
// module and its memory unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Dxxx380.h"
#include "SimFixture.h"

namespace fs = std::filesystem;

namespace {

struct CliRun {
    int exitCode = -1;  // -1 when ended by a signal or killed for taking too long
    std::string err;
};

// Runs rq604ctl with args; ends it by its process id after 60 s.
CliRun RunCli(const std::vector<std::string>& args) {
    rqtest::ChildOptions o;
    o.argv = {(rqtest::BinDir() / "rq604ctl").string()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.in = rqtest::Stdin::Null;
    o.out = rqtest::Output::Null;
    o.err = rqtest::Output::Memory;
    const rqtest::ChildResult c = rqtest::Run(o, std::chrono::seconds(60));
    CliRun r;
    r.exitCode = c.code;
    r.err = c.timedOut ? "(killed after 60 s)" : c.err;
    return r;
}

struct Hostile {
    const char* name;
    std::string text;
};

const std::vector<Hostile>& HostileTexts() {
    static const std::vector<Hostile> texts = {
        {"very long number", std::string(100000, '9')},
        {"very long text",
         [] {
             std::string s;
             for (int i = 0; i < 5000; ++i) s += "\xC5\xBE";  // ž
             return s;
         }()},
        {"outside code page 1250", "\xF0\x9F\x98\x80\xE4\xB8\xAD"},
        {"invalid UTF-8", "\xFF\xFE\x81"},
        {"huge", "99999999999999999999999"},
        {"hugely negative", "-99999999999999999999"},
        {"negative", "-1"},
        {"big exponent", "1e99999"},
        {"hexadecimal garbage", "0xZZ"},
        {"control characters", "\x1b[2J\t\r\n"},
        // An empty value is left out: rq604ctl takes it as "option not
        // given" and falls back to the settings file (docs/reliability.md).
    };
    return texts;
}

// One place for a hostile value: the option (or positional) it goes into,
// the rest of the command line, and the interface it needs.
struct Slot {
    const char* name;
    // Builds the command line after the connection options, with v in place.
    std::vector<std::string> (*args)(const std::string& v);
    const char* interface = "lan";
};

const Slot kSlots[] = {
    {"--interface",
     [](const std::string& v) {
         return std::vector<std::string>{"--interface", v, "status"};
     }},
    {"--com",
     [](const std::string& v) {
         return std::vector<std::string>{"--com", v, "status"};
     },
     "com"},
    {"--com (modbus)",
     [](const std::string& v) {
         return std::vector<std::string>{"--com", v, "status"};
     },
     "modbus"},
    {"--isa-base",
     [](const std::string& v) {
         return std::vector<std::string>{"--isa-base", v, "status"};
     },
     "isa"},
    {"--ip",
     [](const std::string& v) {
         return std::vector<std::string>{"--ip", v, "status"};
     }},
    {"--udp-port",
     [](const std::string& v) {
         return std::vector<std::string>{"--udp-port", v, "status"};
     }},
    {"--udp-timeout",
     [](const std::string& v) {
         return std::vector<std::string>{"--udp-timeout", v, "status"};
     }},
    {"--euart",
     [](const std::string& v) {
         return std::vector<std::string>{"--euart", v, "status"};
     },
     "euart"},
    {"--address",
     [](const std::string& v) {
         return std::vector<std::string>{"--address", v, "status"};
     }},
    {"--speed",
     [](const std::string& v) {
         return std::vector<std::string>{"--speed", v, "status"};
     }},
    {"--parity",
     [](const std::string& v) {
         return std::vector<std::string>{"--parity", v, "status"};
     },
     "modbus"},
    {"status --interval",
     [](const std::string& v) {
         return std::vector<std::string>{"status", "--watch", "--count", "1", "--interval", v};
     }},
    {"status --count",
     [](const std::string& v) {
         return std::vector<std::string>{"status", "--watch", "--count", v};
     }},
    {"output <output>",
     [](const std::string& v) {
         return std::vector<std::string>{"output", v, "1000"};
     }},
    {"output <value>",
     [](const std::string& v) {
         return std::vector<std::string>{"output", "0", v};
     }},
    {"calibrate <output>",
     [](const std::string& v) {
         return std::vector<std::string>{"calibrate", v, "--reading1", "1.3", "--reading2", "15.1"};
     }},
    {"calibrate --reading1",
     [](const std::string& v) {
         return std::vector<std::string>{"calibrate", "0", "--reading1", v, "--reading2", "15.1"};
     }},
    {"calibrate --reading2",
     [](const std::string& v) {
         return std::vector<std::string>{"calibrate", "0", "--reading1", "1.3", "--reading2", v};
     }},
    {"verify <output>",
     [](const std::string& v) {
         return std::vector<std::string>{"verify", v, "--readings", "4,12,20"};
     }},
    {"verify --points",
     [](const std::string& v) {
         return std::vector<std::string>{"verify", "0", "--points", v, "--readings", "4,12,20"};
     }},
    {"verify --readings",
     [](const std::string& v) {
         return std::vector<std::string>{"verify", "0", "--readings", v};
     }},
    {"verify --tolerance",
     [](const std::string& v) {
         return std::vector<std::string>{"verify", "0", "--readings", "4,12,20", "--tolerance", v};
     }},
    {"config set address=",
     [](const std::string& v) {
         return std::vector<std::string>{"config", "set", "address=" + v};
     }},
    {"config set speed=",
     [](const std::string& v) {
         return std::vector<std::string>{"config", "set", "speed=" + v};
     }},
    {"config set aout0.range=",
     [](const std::string& v) {
         return std::vector<std::string>{"config", "set", "aout0.range=" + v};
     }},
    {"config set aout1.format=",
     [](const std::string& v) {
         return std::vector<std::string>{"config", "set", "aout1.format=" + v};
     }},
    {"config set aout0.init=",
     [](const std::string& v) {
         return std::vector<std::string>{"config", "set", "aout0.init=" + v};
     }},
    {"config set <key>",
     [](const std::string& v) {
         return std::vector<std::string>{"config", "set", v + "=1"};
     }},
};

}  // namespace

TEST(CliHostile, EveryOptionRefusesHostileValuesAndSendsNothing) {
    rqtest::TempDir dir("rq-robust-cli");

    rqsim::TSimulatorOptions o;
    o.Dir = dir.path();
    o.Udp = true;
    rqsim::TSimulator sim(o);
    sim.Bus().Add(1);
    ASSERT_NO_THROW(sim.Start());
    // A settings file of the test's own with the same connection; the
    // options given override it.
    const fs::path settings = dir / "W_rq604.ini";
    TData record;
    SetDefaults(&record);
    record.InterfaceType = itLanRq3380;
    record.IpAddress = "127.0.0.1";
    record.UdpPort = sim.UdpPort();
    record.UdpTimeout = 1000;
    record.ModuleAddress = 1;
    ASSERT_TRUE(SaveSettings(&record, settings));
    const auto setup = sim.Module().Page(cfgPageSetup);
    const auto calib = sim.Module().Page(cfgPageCalib);

    // The control: the same connection options with good values reach the
    // module, so the silence below is the refusal.
    {
        const std::uint64_t before = sim.Requests();
        const CliRun r =
            RunCli({"--settings", settings.string(), "--interface", "lan", "--ip", "127.0.0.1", "--udp-port",
                    std::to_string(sim.UdpPort()), "--udp-timeout", "1000", "--address", "1", "status"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        ASSERT_GT(sim.Requests(), before);
    }

    for (const auto& slot : kSlots) {
        for (const auto& h : HostileTexts()) {
            // The connection options that the slot's interface takes (the
            // others are refused whatever their value), less the one the
            // slot gives itself.
            const std::string kind = slot.interface;
            const bool lan = kind == "lan";
            const std::string com = kind == "com" || kind == "modbus" ? "239" : "";
            const std::pair<std::string, std::string> base[] = {
                {"--settings", settings.string()},
                {"--interface", slot.interface},
                {"--ip", lan ? "127.0.0.1" : ""},
                {"--udp-port", lan ? std::to_string(sim.UdpPort()) : ""},
                {"--udp-timeout", lan ? "1000" : ""},
                {"--address", "1"},
                {"--com", com}};
            const std::vector<std::string> own = slot.args(h.text);
            std::vector<std::string> args;
            for (const auto& [option, value] : base) {
                if (value.empty() || std::find(own.begin(), own.end(), option) != own.end()) continue;
                args.push_back(option);
                args.push_back(value);
            }
            args.insert(args.end(), own.begin(), own.end());
            const std::uint64_t before = sim.Requests();
            const CliRun r = RunCli(args);
            SCOPED_TRACE(std::string(slot.name) + ": " + h.name);
            EXPECT_GT(r.exitCode, 0) << r.err;
            EXPECT_FALSE(r.err.empty());
            EXPECT_EQ(sim.Requests(), before) << "a request reached the module; " << r.err;
        }
    }
    EXPECT_EQ(sim.Module().Page(cfgPageSetup), setup);
    EXPECT_EQ(sim.Module().Page(cfgPageCalib), calib);
}
