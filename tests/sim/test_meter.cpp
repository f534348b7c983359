// The simulator's bench meter as SCPI sees it: its commands and their
// forms, the error queue, the ranges, remote mode on a serial line, the
// reading from the output model, and the faults that start after N readings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "SimMeter.h"
#include "Simulator.h"

namespace {

using rqsim::TMeterFault;
using rqsim::TMeterOptions;
using rqsim::TModule;
using rqsim::TSimMeter;

// The quotes belong to the reply text, so a comparison with this constant covers them too.
constexpr const char* NoError = "+0,\"No error\"";

// A module with output 0 at a known current (raw converter code, no
// converter error) and a meter on it.
struct Bench {
    // Clearing the converter error makes the current follow the code alone: 39321 of 65535 is 0.6
    // of the 20 mA span, so 12 mA.
    explicit Bench(TMeterOptions options = {}) : meter(module, 0, options) {
        module.SetConverterError(0, 0, 0);
        module.PowerOn();
    }
    // Drives output 0 with a raw converter code.
    void drive(std::uint16_t code) {
        // Sub-code 0xD0 takes a raw code for output 0, low byte first: 45000 is 0xAFC8 and goes
        // out as 0xC8, 0xAF.
        const rqsim::TRequest r{
            1, 1, 0xD0, 0, static_cast<std::uint8_t>(code & 0xFF), static_cast<std::uint8_t>(code >> 8), 0, 0};
        // A failed ASSERT returns from drive alone; the calling test goes on.
        ASSERT_EQ(module.Handle(r).Status, rqsim::stOk);
    }
    // Must stay declared before meter: members are built in declaration order, and the meter's
    // constructor is handed this module.
    TModule module;
    TSimMeter meter;
};

// A sequence of lines and what each answers (nothing: no reply).
struct Step {
    const char* line;
    // An empty optional stands for silence, which is not the same as an empty reply string.
    std::optional<std::string> reply;
};

void RunSteps(TSimMeter& meter, const std::vector<Step>& steps, const char* name) {
    // A mismatch does not end the loop, so one wrong step can make later ones fail as well: they
    // share the meter's state.
    for (const auto& s : steps) EXPECT_EQ(meter.Handle(s.line), s.reply) << name << ": " << s.line;
}

TEST(SimMeter, CommandsAndTheErrorQueue) {
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    const std::string idn = TSimMeter::Identity;
    // Errors come out oldest first, one per SYST:ERR?: "12V" queues -224 and then "5" queues -222,
    // and they are read in that order. On the joined line *CLS and BAD add nothing to the reply,
    // not even a separator, so two replies with one semicolon remain.
    const Case cases[] = {
        {"identity and an empty queue", {{"*IDN?", idn}, {"SYST:ERR?", NoError}, {"*OPC?", "1"}}},
        {"an unknown command queues -113 and is silent",
         {{"FOO:BAR", std::nullopt},
          {"READ", std::nullopt},
          {"SYST:ERR?", "-113,\"Undefined header\""},
          {"SYST:ERR?", "-113,\"Undefined header\""},
          {"SYST:ERR?", NoError}}},
        {"*CLS empties the queue", {{"BOGUS", std::nullopt}, {"*CLS", std::nullopt}, {"SYST:ERR?", NoError}}},
        {"long forms, lower case, a leading colon and :NEXT",
         {{"bogus", std::nullopt}, {":system:error:next?", "-113,\"Undefined header\""}, {"Syst:Err?", NoError}}},
        {"READ? before configuration is a settings conflict",
         {{"READ?", std::nullopt}, {"SYST:ERR?", "-221,\"Settings conflict\""}}},
        {"a range that is none or too high",
         {{"CONF:CURR:DC 12V", std::nullopt},
          {"CONF:CURR:DC 5", std::nullopt},
          {"SYST:ERR?", "-224,\"Illegal parameter value\""},
          {"SYST:ERR?", "-222,\"Data out of range\""}}},
        {"several commands on a line, replies joined",
         {{"*CLS;*IDN?;BAD;SYST:ERR?", idn + ";-113,\"Undefined header\""}}},
    };
    for (const auto& c : cases) {
        // A new bench for each case, or errors left in the queue by one would be read by the next.
        Bench b;
        RunSteps(b.meter, c.steps, c.name);
    }
}

TEST(SimMeter, ReadsTheOutputInItsRange) {
    struct Case {
        const char* configure;  // nothing: MEAS? with that range
        std::uint16_t code;
        bool overload;
    };
    // Code 39321 drives 12 mA, 45000 13.7 mA (no converter error).
    const Case cases[] = {
        {"CONF:CURR:DC 0.025", 39321, false}, {"CONF:CURR:DC AUTO", 39321, false}, {"CONF:CURR DEF", 39321, false},
        {"CONF:CURR:DC 0.01", 45000, true},   {"CONF:CURR:DC MIN", 0, false},      {"CONF:CURR:DC MIN", 3277, true},
    };
    for (const auto& c : cases) {
        Bench b;
        b.drive(c.code);
        // The result is not checked here: had the range been refused, READ? would be a settings
        // conflict and stay silent, which the ASSERT below catches.
        b.meter.Handle(c.configure);
        const auto reply = b.meter.Handle("READ?");
        ASSERT_TRUE(reply) << c.configure;
        if (c.overload) {
            EXPECT_EQ(*reply, "+9.90000000E+37") << c.configure;
            // The overload reply is a marker and not a current, so the comparison with the model
            // is skipped.
            continue;
        }
        ASSERT_EQ(reply->size(), 15u) << *reply;  // NR3: +d.ddddddddE-dd
        // The meter answers in amperes and the model in mA: 12 mA is read as +1.20000000E-02.
        EXPECT_NEAR(std::strtod(reply->c_str(), nullptr) * 1000, b.module.OutputCurrentMa(0), 1e-6) << *reply;
    }
    Bench b;
    b.drive(39321);
    // MEAS? configures and reads in one command, so this new bench needs no CONF first.
    const auto measured = b.meter.Handle("MEAS:CURR:DC? 0.1");
    ASSERT_TRUE(measured);
    EXPECT_NEAR(std::strtod(measured->c_str(), nullptr), 0.012, 1e-6);
    EXPECT_EQ(b.meter.Handle("SYST:ERR?"), NoError);
}

TEST(SimMeter, NoiseStaysWithinItsBound) {
    TMeterOptions o;
    o.NoiseUa = 5;
    Bench b(o);
    b.drive(39321);
    b.meter.Handle("CONF:CURR:DC 0.025");
    bool varies = false;
    std::string first;
    for (int i = 0; i < 50; ++i) {
        const auto reply = b.meter.Handle("READ?");
        ASSERT_TRUE(reply);
        // 5 µA of noise is 0.005 mA; the 1e-9 leaves room for floating-point rounding.
        EXPECT_NEAR(std::strtod(reply->c_str(), nullptr) * 1000, b.module.OutputCurrentMa(0), 0.005 + 1e-9);
        if (i == 0) first = *reply;
        varies = varies || *reply != first;
    }
    // Without this check a meter that ignored NoiseUa would pass, as a steady reading is within
    // the bound too.
    EXPECT_TRUE(varies);
}

TEST(SimMeter, SerialMeterTakesMeasurementsOnlyInRemote) {
    TMeterOptions o;
    o.Endpoint = TMeterOptions::TEndpoint::Serial;
    Bench b(o);
    RunSteps(b.meter,
             {{"*IDN?", TSimMeter::Identity},
              {"CONF:CURR:DC 0.025", std::nullopt},
              {"SYST:ERR?", "+550,\"Command not allowed in local\""},
              {"SYST:REM", std::nullopt},
              {"CONF:CURR:DC 0.025", std::nullopt},
              {"SYST:ERR?", NoError}},
             "remote");
    // Uses the range accepted after SYST:REM; the earlier CONF was refused in local mode.
    EXPECT_TRUE(b.meter.Handle("READ?"));
    b.meter.Handle("SYST:LOC");
    EXPECT_FALSE(b.meter.Handle("READ?"));
}

TEST(SimMeter, FaultsStartAfterNReadings) {
    struct Case {
        TMeterFault fault;
        std::optional<std::string> reply;
    };
    // strtod would read 4.00 from the garbage reply and stop at '#', so a client has to look at
    // the whole text to notice it.
    const Case cases[] = {
        {TMeterFault::Silent, std::nullopt},
        {TMeterFault::Overload, "+9.90000000E+37"},
        {TMeterFault::Garbage, "+4.00#1?E-0x"},
    };
    for (const auto& c : cases) {
        Bench b;
        b.meter.Handle("CONF:CURR:DC 0.025");
        // With a count of 2, readings one and two are good and the fault holds from the third on.
        b.meter.SetFaults({c.fault, 2});
        for (int i = 0; i < 2; ++i) EXPECT_NE(b.meter.Handle("READ?"), c.reply);
        EXPECT_EQ(b.meter.Handle("READ?"), c.reply);
        EXPECT_EQ(b.meter.Handle("READ?"), c.reply);
        EXPECT_EQ(b.meter.Handle("*IDN?"), TSimMeter::Identity);  // only readings fail
        // Two good and two faulty readings make 4: a reading counts even when the fault swallows
        // its reply, and *IDN? does not count.
        EXPECT_EQ(b.meter.Readings(), 4);
    }
}

// Lines split anywhere across receives; a line is carried out at its end.
TEST(SimMeter, LinesAcrossReceives) {
    Bench b;
    std::string buffer;
    const std::string text = "*ID";
    // No line end yet, so nothing is carried out and the text waits in the caller's buffer.
    EXPECT_EQ(b.meter.Receive(buffer, text), "");
    const std::string rest = "N?\r\nBAD\nSYST:ERR?\n*OPC?";
    // "*ID" and "N?" join into one command and the CR is dropped. BAD gives no reply line, but its
    // error is there for the SYST:ERR? that follows in the same receive.
    EXPECT_EQ(b.meter.Receive(buffer, rest), std::string(TSimMeter::Identity) + "\n-113,\"Undefined header\"\n");
    EXPECT_EQ(buffer, "*OPC?");
}

}  // namespace
