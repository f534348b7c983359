// The meter argument of the command line and the dialog: what each form
// means, how its endpoint is named, and what is refused.
#include <gtest/gtest.h>

#include <string>

#include "MeterEndpoint.h"
#include "ScpiMeter.h"

namespace {

// The port, speed and parity may be left out, and the endpoint text shows what then applies: port
// 5025, 9600 baud, parity N. So "scpi-serial:ttyS1:19200" reads back as "ttyS1 19200 8N1", and the
// parity may be a letter or a word, as "odd" gives 8O1.
TEST(MeterEndpoint, ReadsEachForm) {
    struct Case {
        const char* text;
        TMeterKind kind;
        const char* endpoint;
        // The number behind COM, as 3 for "COM3:115200:E". It is 0 for typed and TCP meters and
        // for a device name not of that form; a leading zero as in COM03 is enough for that.
        unsigned com;
    };
    const Case cases[] = {
        {"typed", mkTyped, "typed", 0},
        {"scpi-tcp:127.0.0.1", mkScpiTcp, "127.0.0.1:5025", 0},
        {"scpi-tcp:dmm.lab:5024", mkScpiTcp, "dmm.lab:5024", 0},
        {"scpi-tcp:[::1]", mkScpiTcp, "[::1]:5025", 0},
        {"scpi-tcp:[::1]:6000", mkScpiTcp, "[::1]:6000", 0},
        {"scpi-serial:/dev/ttyUSB0", mkScpiSerial, "/dev/ttyUSB0 9600 8N1", 0},
        {"scpi-serial:ttyS1:19200", mkScpiSerial, "ttyS1 19200 8N1", 0},
        {"scpi-serial:COM3:115200:E", mkScpiSerial, "COM3 115200 8E1", 3},
        {"scpi-serial:COM12:1200:odd", mkScpiSerial, "COM12 1200 8O1", 12},
        {"scpi-serial:COM03", mkScpiSerial, "COM03 9600 8N1", 0},  // not COM<n>: a device name
    };
    for (const auto& c : cases) {
        TMeterEndpoint target;
        std::string error;
        // ASSERT ends the test at the first form refused, because the checks below would then read
        // a target that was never filled.
        ASSERT_TRUE(ParseMeterEndpoint(c.text, target, error)) << c.text << ": " << error;
        EXPECT_EQ(target.Kind, c.kind) << c.text;
        EXPECT_EQ(MeterEndpointText(target), c.endpoint) << c.text;
        EXPECT_EQ(target.ComNumber, c.com) << c.text;
    }
}

// A refusal must leave the caller's target as it was and give an error that both quotes the whole
// argument and says what was expected.
TEST(MeterEndpoint, RefusesWithWhatIsExpected) {
    struct Case {
        const char* text;
        // Only a part of the error, looked up with find, so the wording around it may change
        // without breaking the case.
        const char* message;
    };
    const Case cases[] = {
        {"", "expected typed, scpi-tcp:HOST[:PORT] or scpi-serial:DEVICE[:BAUD[:PARITY]]"},
        {"Typed", "expected typed"},
        {"scpi-tcp", "expected typed"},
        {"scpi-udp:127.0.0.1", "expected typed"},
        {"scpi-tcp:", "no host"},
        {"scpi-tcp::5025", "no host"},
        {"scpi-tcp:127.0.0.1:", "empty port"},
        {"scpi-tcp:127.0.0.1:0", "port \"0\": expected 1..65535"},
        {"scpi-tcp:127.0.0.1:65536", "expected 1..65535"},
        {"scpi-tcp:127.0.0.1:+80", "expected 1..65535"},
        {"scpi-tcp:127.0.0.1:80x", "expected 1..65535"},
        {"scpi-tcp:::1", "in brackets"},
        {"scpi-tcp:[::1", "closing ]"},
        {"scpi-tcp:[::1]5025", "expected :PORT"},
        {"scpi-tcp:my host", "a space"},
        {"scpi-serial:", "no device"},
        {"scpi-serial::9600", "no device"},
        {"scpi-serial:COM1:9601", "speed \"9601\": expected one of 1200, 2400, 4800, 9600"},
        {"scpi-serial:COM1:fast", "speed \"fast\""},
        {"scpi-serial:COM1:9600:X", "parity \"X\": expected N, E or O"},
        {"scpi-serial:COM1:9600:N:1", "expected scpi-serial:DEVICE[:BAUD[:PARITY]]"},
    };
    for (const auto& c : cases) {
        TMeterEndpoint target;
        // A marker no case contains: a parser that fills the target before it has checked the
        // whole argument would overwrite it.
        target.Host = "kept";
        std::string error;
        EXPECT_FALSE(ParseMeterEndpoint(c.text, target, error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.text << ": " << error;
        EXPECT_NE(error.find(std::string("\"") + c.text + "\""), std::string::npos) << error;
        EXPECT_EQ(target.Host, "kept") << c.text;
    }
}

TEST(MeterEndpoint, MakesTheMeterItNames) {
    TMeterEndpoint target;
    std::string error;
    ASSERT_TRUE(ParseMeterEndpoint("typed", target, error));
    // The callback stands in for the person typing a reading. It ignores its argument and returns
    // 4.5, which binary floating point holds exactly, so the reading can be compared with
    // EXPECT_EQ.
    auto typed = MakeReferenceMeter(target, "Fluke 87V, s/n 1", [](const std::string&) { return 4.5; });
    TMeterIdentity identity;
    ASSERT_TRUE(typed->Prepare(identity, error));
    EXPECT_EQ(identity.Description, "Fluke 87V, s/n 1");
    EXPECT_EQ(typed->Read("AOUT0").Ma, 4.5);

    // The target still holds the typed meter, so this parse must also replace the kind left from
    // before.
    ASSERT_TRUE(ParseMeterEndpoint("scpi-serial:COM4:19200:E", target, error));
    auto serial = MakeReferenceMeter(target, "", nullptr);
    EXPECT_EQ(serial->Kind(), mkScpiSerial);
    EXPECT_EQ(serial->Endpoint(), "COM4 19200 8E1");
    // Kind() is only what the object reports; the cast proves which class was built.
    EXPECT_NE(dynamic_cast<TScpiMeter*>(serial.get()), nullptr);
}

}  // namespace
