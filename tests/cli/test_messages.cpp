// What rq604ctl tells its user besides the results: the port a --port run
// failed on, a port that another program holds, the estimate and progress of
// a scan, and the steps of a calibration. COM ports 88 and 89.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>

#include "CliFixture.h"
#include "Ports.h"

using namespace clitest;
namespace fs = std::filesystem;

namespace {

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

}  // namespace

// With --port every link failure names the COM number the tool chose and the
// device: a time-out as well as a port that cannot be opened.
TEST(CliMessages, PortRunNamesTheComNumberAndTheDevice) {
    rqtest::TempDir dir{"rqcli-messages"};
    rqsim::TSimulatorOptions options;
    options.Dir = dir.path();
    options.Serial.push_back({1, rqsim::TSerialProtocol::Tarnet, false});
    rqsim::TSimulator sim(options);
    sim.Bus().Add(1);
    sim.Start();
    const std::string device = fs::read_symlink(sim.ComPath(1)).string();
    const std::vector<std::string> port = {"-i", "com", "--port", device, "--speed", "9600"};
    auto run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), port.begin(), port.end());
        return RunInProcess(args);
    };

    // Nobody at address 5: the time-out, in the line, the summary and the JSON.
    ToolResult r = run({"-a", "5", "identify"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "The module did not answer (time-out) – COM")) << r.err;
    EXPECT_TRUE(Has(r.err, " = " + device + " (code 1)")) << r.err;
    r = run({"-a", "4-5", "identify"});
    EXPECT_EQ(Count(r.out, " = " + device + " (code 1)"), 2u) << r.out;
    r = run({"--json", "-a", "5", "identify"});
    EXPECT_TRUE(Has(r.out, " = " + device + "\"}")) << r.out;

    // A port held by another program: the open failure names both, once
    // (the library's own Czech text with the port and the reason).
    const int held = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // In an English run the connection's own words are English too.
    r = run({"identify"});
    EXPECT_TRUE(Has(r.err, "Connection initialisation failed - The serial port cannot be opened – COM")) << r.err;
    const LanguageScope czech{"cs"};
    r = run({"identify"});
    ::close(held);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(Has(r.err, "Nelze otevřít sériový port COM")) << r.err;
    EXPECT_TRUE(Has(r.err, "port používá jiný program")) << r.err;
    EXPECT_EQ(Count(r.err, device), 1u) << r.err;

    // An open failure without --port names the port and its device itself:
    // nothing is added.
    r = RunInProcess({"-i", "com", "--com", "89", "--speed", "9600", "-a", "5", "identify"});
    EXPECT_TRUE(Has(r.err, "Nelze otevřít sériový port COM89")) << r.err;
    EXPECT_FALSE(Has(r.err, " – COM")) << r.err;
    sim.Stop();
}

// Without --port too every link failure names the link: a COM port by its
// number and the device it leads to (a link of the user's folder to the
// simulator's pty), end to end; the LAN converter and a card by the name the
// trace gives them, unless the driver's text names them already.
TEST(CliMessages, EveryLinkFailureNamesThePortAndDevice) {
    rqtest::TempDir dir{"rqcli-link-named"};
    const char* old = std::getenv("XDG_CONFIG_HOME");
    const std::optional<std::string> oldHome = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    {
        rqsim::TSimulatorOptions options;
        options.Dir = dir.path() / "rq604";
        options.Serial.push_back({254, rqsim::TSerialProtocol::Tarnet, false});
        rqsim::TSimulator sim(options);
        sim.Bus().Add(1);
        sim.Start();
        const std::string device = fs::canonical(sim.ComPath(254)).string();
        ToolResult r = RunInProcess({"-i", "com", "--com", "254", "--speed", "9600", "-a", "9", "identify"});
        EXPECT_EQ(r.code, 1);
        EXPECT_TRUE(Has(r.err, "The module did not answer (time-out) – COM254 = " + device + " (code 1)")) << r.err;
        r = RunInProcess({"--json", "-i", "com", "--com", "254", "--speed", "9600", "-a", "9", "identify"});
        EXPECT_TRUE(Has(r.out, "– COM254 = " + device + "\"}")) << r.out;
        sim.Stop();
    }

    struct Case {
        const char* name;
        std::uint8_t type;
        const char* text;
        const char* named;  // the text as a failure of the run gives it
    };
    const Case cases[] = {
        {"LAN time-out", itLanRq3380, "Modul neodpověděl (vypršel časový limit) na 127.0.0.1:5000",
         "Modul neodpověděl (vypršel časový limit) na 127.0.0.1:5000"},
        {"LAN, another text", itLanRq3380, "Chyba zápisu dat.", "Chyba zápisu dat. – 127.0.0.1:5000"},
        {"ISA card time-out", itIsaKx380, "Modul neodpověděl (vypršel časový limit)",
         "Modul neodpověděl (vypršel časový limit) – KX-380-2A0"},
        {"ISA card not found", itIsaKx380, "Karta nenalezena: KX-380 na adrese 0x2A0",
         "Karta nenalezena: KX-380 na adrese 0x2A0"},
        {"COM port, nothing there", itComTarnet, "Chyba zápisu dat.", "Chyba zápisu dat. – COM254 = /dev/ttyS253"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TData data;
        SetDefaults(&data);
        data.InterfaceType = c.type;
        data.IpAddress = "127.0.0.1";
        data.UdpPort = 5000;
        data.IsaBaseAddress = 0x2A0;
        data.ComPort = 254;
        {
            const rqcli::TRunLink link(data);
            EXPECT_EQ(rqcli::WithPortNamed(c.text), c.named);
        }
        EXPECT_EQ(rqcli::WithPortNamed(c.text), c.text) << "no link named after the run";
    }
    if (oldHome)
        ::setenv("XDG_CONFIG_HOME", oldHome->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

// A watch holds its port; a second rq604ctl is refused with the port named,
// also when both run as root (as CI does), whom the exclusive mode lets
// through. The port is free again after the watch.
TEST(CliMessages, PortHeldByAWatchIsInUse) {
    SimBus bus({1}, Line::ComTarnet, 88);
    {
        ChildTool watch(bus.Args({"status", "--watch", "--interval", "100"}));
        ASSERT_EQ(watch.ReadLine(), "module 1: RQ-604   v.1.03");
        ASSERT_TRUE(Has(watch.ReadLine(), "status 0x"));
        const LanguageScope czech{"cs"};  // the library's own text with the port and the reason
        const ToolResult second = RunBinary(bus.Args({"identify"}));
        EXPECT_EQ(second.code, 1) << (::geteuid() == 0 ? "as root" : "as a user");
        EXPECT_TRUE(Has(second.err, "Nelze otevřít sériový port COM88")) << second.err;
        EXPECT_TRUE(Has(second.err, "port používá jiný program")) << second.err;
        watch.Signal(SIGINT);
        EXPECT_EQ(watch.Finish(std::chrono::seconds(10)).code, 0);
    }
    EXPECT_EQ(RunBinary(bus.Args({"identify"})).code, 0);
}

// Before a scan the tool says how long it can take; while it runs, progress
// goes to stderr when that is no terminal too: a line when a speed starts and
// then one every ten seconds.
TEST(CliScanProgress, EstimateFirstThenLinesAtIntervals) {
    SimBus bus({1});  // LAN converter: every empty address waits 1000 ms
    ToolResult r = RunBinary(bus.Args({"scan", "--speeds", "9600,19200", "--addresses", "0-1"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.rfind("scan: 2 address(es) at 2 speed(s), up to 4 s (", 0), 0u) << r.err;
    EXPECT_TRUE(Has(r.err, "\n scanning 9600 Bd: address 0, 0 found, up to 4 s left\n")) << r.err;
    EXPECT_TRUE(Has(r.err, "\n scanning 19200 Bd: address 0, 1 found, up to 2 s left\n")) << r.err;
    EXPECT_EQ(Count(r.err, " scanning "), 2u) << r.err;
    EXPECT_FALSE(Has(r.err, "\r")) << r.err;

    // Thirteen addresses, twelve of them empty: a second line after ten seconds.
    r = RunBinary(bus.Args({"scan", "--addresses", "1-13"}));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(Has(r.err, "scan: 13 address(es) at 1 speed(s), up to 13 s (")) << r.err;
    EXPECT_TRUE(Has(r.err, " scanning 9600 Bd: address 1, 0 found, up to 13 s left\n")) << r.err;
    EXPECT_EQ(Count(r.err, " scanning "), 2u) << r.err;
    EXPECT_TRUE(Has(r.err, " scanning 9600 Bd: address 12, 1 found, up to 2 s left\n") ||
                Has(r.err, " scanning 9600 Bd: address 13, 1 found, up to 1 s left\n"))
        << r.err;
}

// calibrate's steps are progress: on stderr when it is a terminal, never
// among the results on stdout.
TEST(CliCalibration, StepsGoToStderr) {
    SimBus bus;
    std::istringstream none;
    const std::vector<std::string> args = bus.Args({"calibrate", "0", "--reading1", "1.2", "--reading2", "14.9"});
    const ToolResult quiet = RunInProcess(args, none, false);
    ASSERT_EQ(quiet.code, 0) << quiet.err;
    EXPECT_FALSE(Has(quiet.out, "driving")) << quiet.out;
    EXPECT_TRUE(Has(quiet.out, "Output calibrated.")) << quiet.out;
    EXPECT_EQ(quiet.err, "");
    const ToolResult shown = RunInProcess(args, none, true);
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_EQ(shown.out, quiet.out);
    EXPECT_TRUE(Has(shown.err, " AOUT0: driving converter code 4096\n")) << shown.err;
    EXPECT_TRUE(Has(shown.err, " AOUT0: driving converter code 49152\n")) << shown.err;
}

// A module that holds the file already: the dry run and the load say so in
// the same words.
TEST(CliConfigFile, NoDifferencesInTheSameWords) {
    SimBus bus;
    const std::string file = (bus.dir() / "same.ini").string();
    ASSERT_EQ(RunInProcess(bus.Args({"config", "save", file})).code, 0);
    for (const std::vector<std::string>& load :
         {std::vector<std::string>{"config", "load", file, "--dry-run"}, {"config", "load", file}}) {
        const ToolResult r = RunInProcess(bus.Args(load));
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(Has(r.out, "\n no differences; nothing written\n")) << r.out;
    }
}

// Every file a command writes is named on its output (stdout, or the JSON
// document), and it is there; the trace, which ends after the document, on
// stderr.
TEST(CliMessages, EveryFileWrittenIsNamed) {
    SimBus bus(rqsim::TMeterOptions{});
    bus.module().SetConverterError(0, 0.0, 0.0);  // the checks pass
    const fs::path d = bus.dir();
    const std::string meter = bus.meterArgument();
    const std::string records = (d / "records").string();
    const std::vector<std::string> check = {"check",
                                            "0",
                                            "--accept-unlisted-reference",
                                            "--meter",
                                            meter,
                                            "--settle",
                                            "0",
                                            "--records-folder",
                                            records,
                                            "--html",
                                            (d / "c.html").string(),
                                            "--csv",
                                            (d / "c.csv").string()};
    ASSERT_EQ(RunInProcess(bus.Args(check)).code, 0);
    std::string record;
    for (const auto& entry : fs::recursive_directory_iterator(records))
        if (entry.path().extension() == ".json") record = entry.path().string();
    ASSERT_FALSE(record.empty());

    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> files;
        bool onErr = false;
    };
    const std::vector<Case> cases = {
        {"config save", bus.Args({"config", "save", (d / "s.ini").string()}), {(d / "s.ini").string()}},
        {"bus backup", bus.Args({"bus", "backup", (d / "b.rqb").string()}), {(d / "b.rqb").string()}},
        {"scan --csv",
         bus.Args({"scan", "--addresses", "1", "--csv", (d / "scan.csv").string()}),
         {(d / "scan.csv").string()}},
        {"--trace", bus.Args({"--trace", (d / "t.jsonl").string(), "identify"}), {(d / "t.jsonl").string()}, true},
        {"check --html --csv", bus.Args(check), {(d / "c.html").string(), (d / "c.csv").string()}},
        {"commission --html --csv",
         bus.Args({"commission", "0", "--accept-unlisted-reference", "--meter", meter, "--settle", "0",
                   "--records-folder", records, "--html", (d / "m.html").string(), "--csv", (d / "m.csv").string()}),
         {(d / "m.html").string(), (d / "m.csv").string()}},
        {"report --html --csv",
         {"report", record, "--html", (d / "r.html").string(), "--csv", (d / "r.csv").string()},
         {(d / "r.html").string(), (d / "r.csv").string()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& f : c.files) fs::remove(f);
        for (const bool json : {false, true}) {
            std::vector<std::string> args = c.args;
            if (json) args.insert(args.begin(), "--json");
            const ToolResult r = RunInProcess(args);
            EXPECT_EQ(r.code, 0) << r.out << r.err;
            for (const std::string& f : c.files) {
                EXPECT_TRUE(fs::exists(f)) << f;
                EXPECT_TRUE(Has(c.onErr ? r.err : r.out, json && !c.onErr ? "\"" + f + "\"" : f)) << f << "\n"
                                                                                                  << r.out << r.err;
            }
        }
    }
}
