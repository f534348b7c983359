// The plan of a plant as a technician writes it: every refusal names its
// line and what is expected, the set-up comes from the module's keys and its
// configuration file (never a calibration block), and a written plan reads
// back as the same plan.
#include <gtest/gtest.h>

#include <fstream>

#include "Plant.h"
#include "TempDir.h"

namespace {

using rqtasks::ParsePlant;
using rqtasks::TPlantError;

// A module belongs to the last [bus] heading above it, so module 1 is on kotelna and module 5 on
// strojovna. The tests below rely on these values and on the order of the buses.
const char* const TwoBuses =
    "# Kotelna a strojovna\n"
    "plant = 1\n"
    "\n"
    "[bus kotelna]\n"
    "interface = lan\n"
    "ip = 127.0.0.1\n"
    "udp-port = 40100\n"
    "udp-timeout = 300\n"
    "speed = 115200\n"
    "\n"
    "[module 1]\n"
    "tag = TT-101\n"
    "ident = RQ-604   v.1.03\n"
    "aout0.range = 4-20mA\n"
    "aout1.init = 4000\n"
    "calibration-interval = 365\n"
    "note = u kotle K1\n"
    "\n"
    "[bus strojovna]\n"
    "interface = modbus\n"
    "com = 7\n"
    "parity = odd\n"
    "\n"
    "[module 5]\n"
    "speed = 19200\n";

// Checks both levels of the plan: the keys of a bus end in its connection record, the keys of a
// module in its own fields and its Setup.
TEST(Plant, ReadsBusesAndModulesWithTheirSetUp) {
    const rqtasks::TPlant plant = ParsePlant(TwoBuses, ".");
    ASSERT_EQ(plant.Buses.size(), 2u);
    const rqtasks::TPlantBus& lan = plant.Buses[0];
    EXPECT_EQ(lan.Name, "kotelna");
    EXPECT_EQ(lan.Record.InterfaceType, itLanRq3380);
    EXPECT_EQ(lan.Record.IpAddress, "127.0.0.1");
    EXPECT_EQ(lan.Record.UdpPort, 40100u);
    EXPECT_EQ(lan.Record.UdpTimeout, 300u);
    EXPECT_EQ(lan.Record.BaudRate, 115200u);
    ASSERT_EQ(lan.Modules.size(), 1u);
    const rqtasks::TPlantModule& m = lan.Modules[0];
    EXPECT_EQ(m.Address, 1);
    EXPECT_EQ(m.Tag, "TT-101");
    EXPECT_EQ(m.Ident, "RQ-604   v.1.03");
    // Setup holds the module's codes and not the text: 4-20mA is code 1, and 0-20mA is code 0 in
    // the set-up file test below. Comparing with an optional makes an unset field fail the
    // expectation instead of being read.
    EXPECT_EQ(m.Setup.Range[0], std::optional<std::uint8_t>(1));
    EXPECT_EQ(m.Setup.Init[1], std::optional<std::int32_t>(4000));
    // What the plan does not mention stays unset. The bus speed of 115200 in particular must not
    // turn into a speed to be set in the module.
    EXPECT_FALSE(m.Setup.Range[1] || m.Setup.Address || m.Setup.SpeedCode);
    EXPECT_EQ(m.CalibrationDays, std::optional<int>(365));
    // Setup gives no new address, so the intended one is the address in the module's heading.
    EXPECT_EQ(m.IntendedAddress(), 1);
    const rqtasks::TPlantBus& com = plant.Buses[1];
    EXPECT_EQ(com.Record.InterfaceType, itComModbus);
    EXPECT_EQ(com.Record.ComPort, 7);
    EXPECT_EQ(com.Record.Parity, 1);
    EXPECT_TRUE(com.Record.IpAddress.empty());
    // Here the speed stands under the module, so it becomes a set-up code, 5 for 19200.
    EXPECT_EQ(com.Modules.at(0).Setup.SpeedCode, std::optional<std::uint8_t>(5));
}

// Compares two written texts, not the text with TwoBuses, so comments, blank lines and the order
// of keys in the source need not survive. The same remark is passed both times, or the texts could
// differ by it alone.
TEST(Plant, AWrittenPlanReadsBackTheSame) {
    const rqtasks::TPlant plant = ParsePlant(TwoBuses, ".");
    const std::string text = rqtasks::FormatPlant(plant, "z 4. 1. 2027");
    EXPECT_EQ(rqtasks::FormatPlant(ParsePlant(text, "."), "z 4. 1. 2027"), text);
}

TEST(Plant, ARefusalNamesTheLineAndWhatIsExpected) {
    struct TCase {
        std::string Text;
        std::size_t Line;
        std::string Says;
    };
    const std::string head = "plant = 1\n[bus a]\ninterface = com\n";
    const TCase cases[] = {
        {"[bus a]\n", 1, "plant = 1"},
        {"plant = 2\n", 1, "version 1"},
        {"plant = 1\n[module 3]\n", 2, "before the first [bus"},
        {"plant = 1\n[bus a]\ninterface = usb2\n", 3, "expected com"},
        {head + "com = 300\n", 4, "1..255"},
        {head + "baud = 9600\n", 4, "expected interface, com"},
        {head + "[module 0]\n", 4, "1..255"},
        {head + "[module 2]\n[module 2]\n", 5, "planned twice"},
        {head + "[module 2]\naout0.range = 5-20mA\n", 5, "5-20mA"},
        {head + "[module 2]\naout0.calibration = 00 00 00 00 00 00 00 00\n", 5, "never writes calibration"},
        {head + "[module 2]\nsetup = missing.cfg\n", 5, "no such file"},
        {head + "[bus a]\n", 4, "planned twice"},
        {head + "just words\n", 4, "expected KEY = VALUE"},
        {"plant = 1\n[bus b]\ninterface = lan\n[module 1]\n", 2, "needs ip"},
        {"plant = 1\n[bus b]\ncom = 3\n", 2, "expected interface"},
        {"plant = 1\n[bus two words]\n", 2, "without blanks"},
        {"plant = 1\n[bus ../etc]\ninterface = com\n", 2, "a name of letters"},
    };
    for (const TCase& c : cases) {
        try {
            ParsePlant(c.Text, ".");
            // Reached only when the parser took a text it had to refuse; without it such a case
            // would pass silently.
            ADD_FAILURE() << "taken: " << c.Text;
        } catch (const TPlantError& e) {
            EXPECT_EQ(e.Line, c.Line) << c.Text << " -> " << e.what();
            // Only a part of the message is looked for, so the rest of the wording is free to
            // change.
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << c.Text << " -> " << e.what();
        }
    }
}

// The file's address and calibration must be dropped, while its speed and range are taken and
// joined with the key written in the plan itself.
TEST(Plant, TheSetUpFileGivesItsFieldsButCalibrationAndAddress) {
    rqtest::TempDir dir;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the plan that names it is parsed.
    std::ofstream(dir.path() / "tt.cfg") << "[module]\naddress = 9\nspeed = 38400\n[AOUT0]\nrange = 0-20mA\n"
                                            "calibration = 01 02 03 04 05 06 07 08\n";
    // The second argument is the folder in which the relative name tt.cfg is looked up.
    const rqtasks::TPlant plant = ParsePlant(
        "plant = 1\n[bus a]\ninterface = com\ncom = 2\n[module 4]\nsetup = tt.cfg\naout0.init = 100\n", dir.path());
    const rqtasks::TPlantModule& m = plant.Buses.at(0).Modules.at(0);
    // The code 6 stands for the file's 38400; the plan gives no speed, so it can come only from
    // tt.cfg.
    EXPECT_EQ(m.Setup.SpeedCode, std::optional<std::uint8_t>(6));
    EXPECT_EQ(m.Setup.Range[0], std::optional<std::uint8_t>(0));
    EXPECT_EQ(m.Setup.Init[0], std::optional<std::int32_t>(100));
    // Both were present in the file, so an unset field here shows that they were left out, not
    // that they were missing.
    EXPECT_FALSE(m.Setup.Calib[0] || m.Setup.Address);
}

// The short form is the bus name, a colon and the same keys as in a file, separated by commas.
TEST(Plant, ABusFromTheCommandLine) {
    const rqtasks::TPlantBus bus = rqtasks::PlantBusFromText("linka2:interface=com,com=4,speed=19200");
    EXPECT_EQ(bus.Name, "linka2");
    EXPECT_EQ(bus.Record.ComPort, 4);
    EXPECT_EQ(bus.Record.BaudRate, 19200u);
    // A name alone has no settings to open a bus with, and in the next text the last item, com,
    // lacks its value; both are refused with the parser's own error type.
    EXPECT_THROW(rqtasks::PlantBusFromText("linka2"), TPlantError);
    EXPECT_THROW(rqtasks::PlantBusFromText("x:interface=com,com"), TPlantError);
}

}  // namespace
