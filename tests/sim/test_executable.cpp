// rq604-sim as a process: --help, the READY line, option errors, and a clean
// stop by signal that removes the COM links and sockets it made.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>
#include <tuple>

#include <fstream>
#include <thread>

#include "ChildProcess.h"
#include "ConfigMemory.h"
#include "Connection.h"
#include "Dxxx380.h"
#include "SimFixture.h"

namespace {

// Output of a short run of rq604-sim (stdout, then stderr) and its exit
// code; args are separated by spaces.
std::pair<std::string, int> runSim(const std::string& args) {
    // The words are split at blanks with no quoting, so an argument that contains a space cannot
    // be passed this way. An empty string adds no words and runs the program with no options at
    // all, which the "nothing to serve" case relies on.
    rqtest::ChildOptions o;
    o.argv = {(rqtest::BinDir() / "rq604-sim").string()};
    std::istringstream words(args);
    for (std::string word; words >> word;) o.argv.push_back(word);
    o.in = rqtest::Stdin::Null;
    o.out = rqtest::Output::Memory;
    o.err = rqtest::Output::Memory;
    const rqtest::ChildResult r = rqtest::Run(std::move(o), std::chrono::seconds(30));
    // Both streams are joined so that callers can look for a message without knowing which one
    // carries it.
    return {r.out + r.err, r.code};
}

}  // namespace

// The list is kept by hand: an option added to the program is checked here only once its name is
// added too.
TEST(SimExecutable, HelpListsEveryOption) {
    auto [out, code] = runSim("--help");
    EXPECT_EQ(code, 0);
    for (const char* option : {"--udp",
                               "--com",
                               "--protocol",
                               "--pace",
                               "--card",
                               "--dir",
                               "--modules",
                               "--speed",
                               "--module-name",
                               "--module-version",
                               "--converter-error",
                               "--state",
                               "--answer-share",
                               "--control",
                               "--version",
                               "--drop-rate",
                               "--drop-next",
                               "--delay",
                               "--corrupt-rate",
                               "--wrong-config",
                               "--status-error",
                               "--answer-address",
                               "--seed",
                               "--meter",
                               "--meter-wire",
                               "--meter-noise",
                               "--meter-fault",
                               "READY"})
        EXPECT_NE(out.find(option), std::string::npos) << option;
}

TEST(SimExecutable, PrintsTheProjectVersion) {
    auto [out, code] = runSim("--version");
    EXPECT_EQ(code, 0);
    // An exact comparison over stdout and stderr together, so any extra diagnostic line fails it
    // as well.
    EXPECT_EQ(out, "rq604-sim " RQ_VERSION "\n");
    // The module's version is an option of its own.
    std::tie(out, code) = runSim("--udp 127.0.0.1:0 --module-version 9.99 --version");
    // The command line also names something to serve, yet --version has to win: the process ends
    // by itself with 0 instead of starting up.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out.find("READY"), std::string::npos);
}

TEST(SimExecutable, RefusesBadOptions) {
    struct Case {
        const char* args;
        int code;
        // Only a part of the output has to match, so the wording around it may change.
        const char* message;
    };
    // Most rows carry a valid --udp or --meter beside the bad option, so that the refusal comes
    // from that option and not from having nothing to serve. Speeds are given in Bd: 4, a speed
    // code elsewhere in these tests, is refused like 9601.
    const Case cases[] = {
        {"--udp 192.168.0.99:5000", 1, "--udp: UDP: only loopback addresses are served, not 192.168.0.99"},
        {"--udp 0.0.0.0:0", 1, "loopback"},
        {"--udp 127.0.0.1", 2, "HOST:PORT"},
        {"--udp 127.0.0.1:70000", 2, "UDP port"},
        {"--bogus", 2, "unknown option"},
        {"--com 56 --protocol rtu", 2, "protocol"},
        {"--card KX-9999", 2, "unknown card"},
        {"--udp ::1:0", 1, "IPv4"},
        {"--udp [::1]:0", 1, "IPv4"},
        {"--udp 127.0.0.1:0 --speed 9", 2, "600, 1200"},
        {"--udp 127.0.0.1:0 --speed 4", 2, "bad speed: 4"},
        {"--udp 127.0.0.1:0 --speed 9601", 2, "bad speed"},
        {"--udp 127.0.0.1:0 --speed Bd", 2, "bad speed"},
        {"--udp 127.0.0.1:0 --module-name RQ-604", 2, "exactly 8 characters, not 6"},
        {"--udp 127.0.0.1:0 --module-name RQ-604XYZ", 2, "exactly 8 characters, not 9"},
        {"--udp 127.0.0.1:0 --module-version 1.3", 2, "exactly 4 characters, not 3"},
        {"--udp 127.0.0.1:0 --module-version 1.030", 2, "exactly 4 characters, not 5"},
        {"--udp 127.0.0.1:0 --name RQ-604XY", 2, "unknown option"},
        {"--udp 127.0.0.1:0 --drop-rate 1.5", 2, "drop rate"},
        {"", 2, "nothing to serve"},
        {"--meter tcp:192.168.0.99:5025", 1, "--meter tcp: TCP: only loopback addresses are served, not 192.168.0.99"},
        {"--meter udp:127.0.0.1:0", 2, "tcp:HOST:PORT or com:N"},
        {"--meter tcp:127.0.0.1", 2, "tcp:HOST:PORT or com:N"},
        {"--meter com:0", 2, "COM port"},
        {"--com 7 --meter com:7", 2, "a module's line"},
        {"--meter tcp:127.0.0.1:0 --modules 1,2 --meter-wire 3:0", 2, "no module at address 3"},
        {"--meter tcp:127.0.0.1:0 --meter-wire 1:2", 2, "bad output"},
        {"--meter tcp:127.0.0.1:0 --meter-wire 1", 2, "ADDRESS:OUTPUT"},
        {"--meter tcp:127.0.0.1:0 --meter-fault loud", 2, "silent, overload or garbage"},
        {"--meter tcp:127.0.0.1:0 --meter-noise -1", 2, "meter noise"},
        {"--udp 127.0.0.1:0 --meter-noise 5", 2, "need --meter"},
    };
    for (const auto& c : cases) {
        auto [out, code] = runSim(c.args);
        EXPECT_EQ(code, c.code) << c.args;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.args << ": " << out;
        // Whoever waits for READY must not see it from a start that was refused.
        EXPECT_EQ(out.find("READY"), std::string::npos) << c.args;
    }
}

TEST(SimExecutable, ReadyThenSignalRemovesWhatItMade) {
    // Each signal gets a new folder and process, so leftovers of the first round cannot affect the
    // second.
    for (int sig : {SIGTERM, SIGINT}) {
        rqtest::TempDir dir("sim-exe");
        rqtest::SimProcess p({"--udp", "127.0.0.1:0", "--com", "57", "--com", "58:modbus", "--card", "KX-380:2A0",
                              "--card", "KX-3384E:3", "--dir", dir.path().string(), "--modules", "1,2,5"});
        ASSERT_TRUE(p.ready()) << p.stderrText();
        EXPECT_NE(p.udpPort(), 0);
        EXPECT_EQ(p.endpoint("com57"), (dir / "COM57").string());
        // Checked right after READY without waiting: the links and sockets must exist before that
        // line is printed. The colon of a card argument becomes a dash in the socket name,
        // KX-380:2A0 giving KX-380-2A0.sock.
        for (const char* name : {"COM57", "COM58", "KX-380-2A0.sock", "KX-3384E-3.sock"})
            EXPECT_TRUE(std::filesystem::exists(dir / name)) << name;

        const int status = p.stop(sig);
        // A normal exit shows that the signal was handled. Its default action would end the
        // process by signal, with no chance to remove the links and sockets.
        EXPECT_TRUE(WIFEXITED(status)) << "signal " << sig;
        EXPECT_EQ(WEXITSTATUS(status), 0);
        EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "signal " << sig;
    }
}

// The meter's endpoint is one more item of the READY line, the meter argument
// that reaches it; the items before it keep their form.
TEST(SimExecutable, ReadyNamesTheMeter) {
    rqtest::TempDir dir("sim-exe");
    rqtest::SimProcess tcp({"--udp", "127.0.0.1:0", "--meter", "tcp:127.0.0.1:0"});
    ASSERT_TRUE(tcp.ready()) << tcp.stderrText();
    EXPECT_NE(tcp.udpPort(), 0);
    const std::string meter = tcp.endpoint("meter");
    // rfind with position 0 tests for a prefix. It has to be an ASSERT, since the next line cuts
    // the text at the prefix's length.
    ASSERT_EQ(meter.rfind("scpi-tcp:127.0.0.1:", 0), 0u) << tcp.readyLine();
    EXPECT_NE(std::stoul(meter.substr(19)), 0u);

    rqtest::SimProcess pty({"--com", "41", "--meter", "com:42", "--dir", dir.path().string()});
    ASSERT_TRUE(pty.ready()) << pty.stderrText();
    EXPECT_EQ(pty.endpoint("meter"), "scpi-serial:" + (dir / "COM42").string());
    // is_symlink looks at the link itself, whereas exists would follow it to the pty.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "COM42"));
    // Stopped explicitly, because the folder is checked while the process object is still in
    // scope.
    pty.stop();
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(SimExecutable, FailsWithoutReadyWhenAPortIsTaken) {
    rqtest::TempDir dir("sim-exe");
    rqtest::SimProcess first({"--card", "VX-3380", "--dir", dir.path().string()});
    ASSERT_TRUE(first.ready());
    // The same card in the same folder means the same socket path, which the first process still
    // holds.
    rqtest::SimProcess second({"--card", "VX-3380", "--dir", dir.path().string()}, std::chrono::seconds(5));
    EXPECT_FALSE(second.ready());
    const int status = second.stop();
    EXPECT_TRUE(WIFEXITED(status));
    // A code of 1 also shows that the second process failed by itself; a clean stop by signal
    // would give 0.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(second.stderrText().find("in use"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_socket(dir / "VX-3380.sock")) << "the first one's socket stays";
}

// A power cycle from outside: a new address written over the LAN driver
// takes effect when "power-cycle 1" is appended to the control file.
TEST(SimExecutable, ControlFilePowerCyclesAModule) {
    rqtest::TempDir dir;
    const auto control = dir.path() / "control";
    // Created empty before the start, so the line appended later is the only command in it.
    std::ofstream(control).close();
    rqtest::SimProcess sim({"--udp", "127.0.0.1:0", "--modules", "1", "--control", control.string()});
    ASSERT_TRUE(sim.ready());
    TData data;
    SetDefaults(&data);
    TConnectionInput in;
    in.InterfaceIndex = itLanRq3380;
    in.SpeedIndex = 4;
    in.ParityIndex = 0;
    in.AddressText = "1";
    in.Param1Text = "127.0.0.1";
    in.UdpPortText = std::to_string(sim.udpPort());
    in.UdpTimeoutText = "300";
    ASSERT_EQ(OpenConnection(&data, in, 300, {}).Outcome, TConnectionOutcome::Success);
    std::string error, ident;
    // Byte 63 of page 0 holds the module's address. The write goes to address 1, which the module
    // keeps until its power cycle.
    ASSERT_EQ(WriteConfigByte(ChannelOf(data), 0, 63, 5, error, false), 0) << error;
    // A changed copy of the channel: data keeps address 1, and both use the same open link.
    TChannel at5 = ChannelOf(data);
    at5.ModuleAddress = 5;
    EXPECT_EQ(ReadIdentification(at5, ident), errTimeout);  // until its power cycle
    // The temporary stream is closed at the end of this statement, so the whole line is in the
    // file before the polling starts.
    std::ofstream(control, std::ios::app) << "power-cycle 1\n";
    int code = errTimeout;
    // There is no sleep here: an unanswered try waits out the driver's time-out, so twenty tries
    // at 300 ms allow roughly 6 s for the command to be noticed.
    for (int tries = 0; tries < 20 && code != 0; ++tries) code = ReadIdentification(at5, ident);
    EXPECT_EQ(code, 0);
    CloseAll(&data);
    sim.stop();
    EXPECT_NE(sim.stderrText().find("power-cycle 1"), std::string::npos) << sim.stderrText();
}
