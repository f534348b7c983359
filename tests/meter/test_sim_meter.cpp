// The SCPI meter against the simulator's meter: the identity, readings that
// equal the module's output current after the output is driven through the
// real LAN driver, the meter's faults mid-check, and the rq604-sim process
// with its meter on TCP and on a pty.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Channel.h"
#include "MeterEndpoint.h"
#include "OutputValue.h"
#include "ScpiMeter.h"
#include "SimFixture.h"

namespace {

// A module behind the LAN converter with the simulator's meter on TCP,
// wired to output `output`, and an SCPI meter prepared on it.
struct MeteredModule {
    explicit MeteredModule(int output = 0, double noiseUa = 0)
        : lan(data, 1000, 1, [&] {
              rqsim::TMeterOptions o;
              o.WireOutput = output;
              o.NoiseUa = noiseUa;
              return o;
          }()) {}

    // Drives output n to mA in its configured format, through the driver.
    void drive(int n, double mA) {
        std::uint8_t byte = 0;
        ASSERT_EQ(ReadRangeFormat(ChannelOf(data), n, byte), 0);
        TOutputValue value{};
        ASSERT_TRUE(EncodeOutputValue(ValueTextForCurrent(byte, mA), byte, value));
        ASSERT_EQ(WriteOutputValue(ChannelOf(data), n, value), 0);
    }
    TMeterEndpoint target() {
        TMeterEndpoint s;
        std::string error;
        const std::string ready = lan.sim.Endpoints().back();  // "meter=scpi-tcp:127.0.0.1:<port>"
        EXPECT_TRUE(ParseMeterEndpoint(ready.substr(ready.find('=') + 1), s, error)) << ready << error;
        return s;
    }

    TData data;
    rqtest::LanModule lan;
};

TEST(SimulatedMeter, ReadsTheWiredOutputAsDriven) {
    struct Case {
        int wire;
        double ua;  // noise
        double set0, set1;
    };
    const Case cases[] = {
        {0, 0, 4.0, 20.0}, {0, 0, 12.0, 0.0}, {1, 0, 4.0, 20.0}, {1, 0, 20.0, 7.5}, {0, 3, 16.0, 4.0},
    };
    for (const auto& c : cases) {
        MeteredModule m(c.wire, c.ua);
        ASSERT_TRUE(m.lan.open());
        TScpiMeter meter(m.target());
        TMeterIdentity identity;
        std::string error;
        ASSERT_TRUE(meter.Prepare(identity, error)) << error;
        EXPECT_EQ(identity.Make + "," + identity.Model + "," + identity.Serial + "," + identity.Firmware,
                  rqsim::TSimMeter::Identity);
        m.drive(0, c.set0);
        m.drive(1, c.set1);
        const TMeterReading r = meter.Read("");
        ASSERT_TRUE(r.Ok) << r.Error;
        // The module's converter error (the simulator's default) shows.
        const double model = m.lan.module().OutputCurrentMa(c.wire);
        EXPECT_NEAR(r.Ma, model, c.ua / 1000 + 1e-6) << "wire " << c.wire;
        EXPECT_GT(std::abs(r.Ma - (c.wire == 0 ? c.set0 : c.set1)), 0.05) << "wire " << c.wire;
    }
}

TEST(SimulatedMeter, FaultsStopTheCheckMidway) {
    struct Case {
        rqsim::TMeterFault fault;
        const char* text;
    };
    const Case cases[] = {
        {rqsim::TMeterFault::Silent, "neodpovědělo na READ?"},
        {rqsim::TMeterFault::Overload, "přetížení"},
        {rqsim::TMeterFault::Garbage, "není číslo"},
    };
    for (const auto& c : cases) {
        MeteredModule m;
        ASSERT_TRUE(m.lan.open());
        TScpiMeter meter(m.target(), 300);
        TMeterIdentity identity;
        std::string error;
        ASSERT_TRUE(meter.Prepare(identity, error)) << error;
        m.lan.sim.Meter()->SetFaults({c.fault, 2});
        EXPECT_TRUE(meter.Read("").Ok);
        EXPECT_TRUE(meter.Read("").Ok);
        const TMeterReading r = meter.Read("");
        EXPECT_FALSE(r.Ok);
        EXPECT_NE(r.Error.find(c.text), std::string::npos) << r.Error;
        EXPECT_NE(r.Error.find(meter.Endpoint()), std::string::npos) << r.Error;
    }
}

// The process: its READY line's meter item is the meter argument that
// reaches it, on TCP and on a pty (where SYST:REM comes first); a meter on
// COM<n> beside the executable is reached by its number, as the modules' COM
// ports are.
TEST(SimulatedMeter, TheSimulatorProcessServesItsMeter) {
    rqtest::TempDir dir("meter");
    struct Case {
        const char* meter;
        bool inDir;            // --dir: else beside the executable
        const char* argument;  // the meter argument; "" the READY line's
    };
    const Case cases[] = {
        {"tcp:127.0.0.1:0", true, ""},
        {"com:43", true, ""},
        {"com:251", false, "scpi-serial:COM251"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{
            "--udp",         "127.0.0.1:0", "--meter",           c.meter, "--meter-noise", "2",
            "--meter-fault", "silent:1",    "--converter-error", "0,0"};
        if (c.inDir) args.insert(args.end(), {"--dir", dir.path().string()});
        rqtest::SimProcess sim(args);
        ASSERT_TRUE(sim.ready()) << sim.stderrText();
        TMeterEndpoint target;
        std::string error;
        const std::string argument = *c.argument ? c.argument : sim.endpoint("meter");
        ASSERT_TRUE(ParseMeterEndpoint(argument, target, error)) << sim.readyLine() << error;
        TScpiMeter meter(target, 300);
        TMeterIdentity identity;
        ASSERT_TRUE(meter.Prepare(identity, error)) << c.meter << ": " << error;
        EXPECT_EQ(identity.Model, "DMM-604");
        // Power-on: output 0 at its initial value, 0 mA without converter error.
        const TMeterReading first = meter.Read("");
        ASSERT_TRUE(first.Ok) << first.Error;
        EXPECT_NEAR(first.Ma, 0.0, 0.002 + 1e-9);
        const TMeterReading second = meter.Read("");
        EXPECT_FALSE(second.Ok);
        EXPECT_NE(second.Error.find("neodpovědělo na READ?"), std::string::npos) << second.Error;
        EXPECT_NE(second.Error.find(meter.Endpoint()), std::string::npos) << second.Error;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(rqtest::BinDir() / "COM251")));
}

}  // namespace
