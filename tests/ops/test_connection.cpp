// Connection initialisation without Qt: conversions and corrections of the
// typed parameters, what reaches the driver, and what the record holds after
// each outcome. The driver side is a recording test driver, the success path
// also the real LAN driver with the simulator on loopback.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Connection.h"
#include "Dxxx380.h"
#include "Numbers.h"
#include "Simulator.h"
#include "TestDriverControl.h"

namespace {

// ---- Tables of the pure helpers --------------------------------------------------

TEST(ParityCodes, FromListIndex) {
    // The driver's code is not the list index: 0, 1, 2 become 1, 2, 0. An index outside the list,
    // including -1 for no selection and the 255 that the record keeps for it, falls back to 1, the
    // code of index 0.
    const std::pair<int, std::uint32_t> rows[] = {{0, 1}, {1, 2}, {2, 0}, {-1, 1}, {3, 1}, {255, 1}};
    for (auto [index, code] : rows) EXPECT_EQ(ParityCodeFromIndex(index), code) << index;
}

// The dialog's edits in TIntegerForm::Edit over the 32-bit range.
TEST(EditInteger, AcceptsDecimalHexAndLeadingBlanksOnly) {
    struct Row {
        const char* text;
        bool ok;
        std::int32_t value;
    };
    // Blanks are accepted in front but not behind. Hexadecimal digits may fill all 32 bits and are
    // then taken as signed, so $FFFFFFFF is -1, while the decimal 2147483648, one above INT32_MAX,
    // is refused.
    const Row rows[] = {
        {"300", true, 300},       {"  12", true, 12},
        {"-1", true, -1},         {"+5", true, 5},
        {"$2A0", true, 0x2A0},    {"0x1f", true, 31},
        {"$FFFFFFFF", true, -1},  {"2147483647", true, 2147483647},
        {"12 ", false, 0},        {"", false, 0},
        {"   ", false, 0},        {"abc", false, 0},
        {"2a0h", false, 0},       {"99999999999", false, 0},
        {"2147483648", false, 0}, {"1.5", false, 0},
    };
    for (const Row& r : rows) {
        std::int64_t v = 0;
        EXPECT_EQ(ParseIntegerInRange(r.text, INT32_MIN, INT32_MAX, v, TIntegerForm::Edit), r.ok)
            << '"' << r.text << '"';
        // The value column has meaning only for accepted texts; for refused ones the test makes no
        // demand on v.
        if (r.ok) {
            EXPECT_EQ(v, r.value) << '"' << r.text << '"';
        }
    }
}

TEST(IsaBase, TextBothWays) {
    // A text of four characters is read as three hexadecimal digits, whatever the fourth is:
    // "0300" gives 030, so 0x030 and not 0x300. Other lengths and texts with a wrong digit, such
    // as "$2A0" where "$2A" is no number, end at the default 0x300.
    const std::pair<const char*, std::uint16_t> rows[] = {
        {"2a0h", 0x2A0}, {"2A0h", 0x2A0}, {"0300", 0x030}, {"300", 0x300},  {"0x300h", 0x300}, {"12345", 0x300},
        {"", 0x300},     {"zzzh", 0x300}, {"$2A0", 0x300}, {"300h", 0x300}, {"1000h", 0x300},  {"FFFh", 0xFFF},
    };
    for (auto [text, base] : rows) EXPECT_EQ(IsaBaseFromText(text), base) << '"' << text << '"';
    EXPECT_EQ(IsaBaseText(0x300), "300h");
    EXPECT_EQ(IsaBaseText(0x30), "030h");
    EXPECT_EQ(IsaBaseText(0x2A0), "2A0h");
    // The text has at least three digits but is not cut to three. "1000h" therefore does not
    // survive the way back: its five characters are read as 0x300.
    EXPECT_EQ(IsaBaseText(0x1000), "1000h");
}

// ---- One click against the recording driver -----------------------------------------

struct TShown {
    // One call of the display callback: the text, and whether an immediate repaint was asked for.
    std::string text;
    bool repaint;
};

// The returned result together with the texts shown on the way, in order of display.
struct TClick {
    TConnectionResult result;
    std::vector<TShown> shown;
};

// Runs one InitConnection as the dialog's button would. The input is passed by reference because
// InitConnection writes the corrected texts back into it, and the tests read them there. The
// callback refers to the local click, so it is usable only during this call.
TClick Click(TData& data, TConnectionInput& input) {
    TClick click;
    click.result = InitConnection(&data, input, [&](const std::string& text, bool repaint) {
        click.shown.push_back({text, repaint});
    });
    return click;
}

// Splits the driver's log into lines without their '\n'. Only terminated lines count: text after
// the last '\n' is dropped, and an empty log gives an empty vector.
std::vector<std::string> Lines(const std::string& log) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // The condition assigns end before the body or the step uses it; the step then skips the '\n'
    // just found.
    for (std::size_t end; (end = log.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(log.substr(start, end - start));
    return lines;
}

// An input that passes the checks unless a test spoils one field. Param1 serves as COM port, ISA
// base or IP address depending on the interface, and speed index 4 stands for 9600 baud. The UDP
// texts are filled for each interface, though only the LAN one is expected to use them.
TConnectionInput Input(int type, const char* param1 = "", const char* address = "1", int speed = 4) {
    TConnectionInput in;
    in.AddressText = address;
    in.SpeedIndex = speed;
    in.InterfaceIndex = type;
    in.ParityIndex = 0;
    in.EuartIndex = 0;
    in.Param1Text = param1;
    in.UdpPortText = "5000";
    in.UdpTimeoutText = "2000";
    return in;
}

// Gives each test a record with default values and closes whatever channel the test leaves open in
// it.
class ConnectionTest : public ::testing::Test {
protected:
    void SetUp() override { SetDefaults(&data); }
    // Closes before releasing the library, because the close still goes to the driver. A failed
    // connection leaves Connected false and has nothing to close here. LinkClose gets a copy of
    // the handle, so the record keeps its own value.
    void TearDown() override {
        if (data.Connected && data.LinkHandle != 0) {
            std::int32_t h = data.LinkHandle;
            LinkClose(data.InterfaceType, h);
        }
        LinkReleaseLibrary();
    }
    TData data;
};

// Step by step: what each interface makes of the typed parameters, what the
// edits show afterwards, what the record and the driver get.
TEST_F(ConnectionTest, ParametersByInterfaceAreCorrectedStoredAndHandedToTheDriver) {
    // One interface with its typed texts and the expected outcome: the corrected edits, the first
    // two log lines of the driver, and an optional check of the record, which is nullptr where the
    // log lines say enough.
    struct Row {
        const char* name;
        TConnectionInput input;
        const char* addressShown;
        const char* param1Shown;
        const char* initLine;
        const char* setConfigLine;
        std::function<void(const TData&)> check;
    };
    auto lan = [](const char* ip, const char* port, const char* timeout) {
        TConnectionInput in = Input(itLanRq3380, ip);
        in.UdpPortText = port;
        in.UdpTimeoutText = timeout;
        return in;
    };
    // Takes the input by value, so the change stays in the returned copy and the helpers can wrap
    // Input() directly.
    auto withParity = [](TConnectionInput in, int parity) {
        in.ParityIndex = parity;
        return in;
    };
    auto withEuart = [](TConnectionInput in, int euart) {
        in.EuartIndex = euart;
        return in;
    };
    const Row rows[] = {
        {"COM port 300 keeps 300, ComPort 44", Input(itComTarnet, "300", "300"), "44", "300", "Init param=300",
         "SetConfig h=7 speed=9600 timeout=500 value=2",
         [](const TData& d) {
             // The record keeps only the low 8 bits of the port, 300 - 256 = 44, while the driver
             // gets the 16-bit value 300. The address is cut to 8 bits as well and shown
             // corrected.
             EXPECT_EQ(d.ComPort, 44);
             EXPECT_EQ(d.DriverConfig[0], 300u);
             EXPECT_EQ(d.ModuleAddress, 44);
         }},
        {"COM port 70000 wraps to 16 and 8 bits", Input(itComTarnet, "70000", "-1"), "255", "4464", "Init param=4464",
         "SetConfig h=7 speed=9600 timeout=500 value=2",
         [](const TData& d) {
             // 70000 - 65536 = 4464 goes to the driver and back into the edit; its low byte, 4464
             // - 17 * 256 = 112, goes to the record. Address -1 becomes 255 in the same way.
             EXPECT_EQ(d.ComPort, 112);
             EXPECT_EQ(d.DriverConfig[0], 4464u);
             EXPECT_EQ(d.ModuleAddress, 255);
         }},
        {"COM port text not a number gives 1", Input(itComTarnet, "COM3", "abc", 0), "0", "1", "Init param=1",
         "SetConfig h=7 speed=600 timeout=1000 value=2",
         [](const TData& d) {
             // Unreadable numbers are no failure here: the port falls back to 1 and the address to
             // 0, and the connection goes on. The two lowest speeds, 600 and 1200 baud, get the
             // time-out 1000 instead of 500.
             EXPECT_EQ(d.ComPort, 1);
             EXPECT_EQ(d.ModuleAddress, 0);
             EXPECT_EQ(d.BaudRate, 600u);
         }},
        {"Modbus COM port passes the parity code", withParity(Input(itComModbus, "$10", "7", 1), 2), "7", "16",
         "Init param=16", "SetConfig h=7 speed=1200 timeout=1000 value=2 parity=0",
         [](const TData& d) {
             EXPECT_EQ(d.ComPort, 16);
             // The record stores the list index 2, whereas SetConfig receives the converted code
             // 0. With nothing selected, -1 is stored as 255 and the code is 1.
             EXPECT_EQ(d.Parity, 2);
         }},
        {"Modbus COM port with odd parity", withParity(Input(itComModbus, "2", "1", 8), 1), "1", "2", "Init param=2",
         "SetConfig h=7 speed=115200 timeout=500 value=2 parity=2", [](const TData& d) { EXPECT_EQ(d.Parity, 1); }},
        {"Modbus COM port without parity selected", withParity(Input(itComModbus, "2"), -1), "1", "2", "Init param=2",
         "SetConfig h=7 speed=9600 timeout=500 value=2 parity=1", [](const TData& d) { EXPECT_EQ(d.Parity, 255); }},
        {"ISA 2a0h", Input(itIsaKx380, "2a0h"), "1", "2A0h", "Init param=672",
         "SetConfig h=7 speed=9600 timeout=500 value=2",
         [](const TData& d) {
             EXPECT_EQ(d.IsaBaseAddress, 0x2A0);
             // The base reaches the driver as a number, 0x2A0 = 672 in the Init line, while the
             // edit gets the text form with upper-case digits.
             EXPECT_EQ(d.DriverConfig[0], 0x2A0u);
         }},
        {"ISA 0300 gives 030h", Input(itIsaKx380, "0300"), "1", "030h", "Init param=48",
         "SetConfig h=7 speed=9600 timeout=500 value=2", [](const TData& d) { EXPECT_EQ(d.IsaBaseAddress, 0x30); }},
        {"ISA 0x300h (six characters) gives 300h", Input(itIsaKx380, "0x300h"), "1", "300h", "Init param=768",
         "SetConfig h=7 speed=9600 timeout=500 value=2", [](const TData& d) { EXPECT_EQ(d.IsaBaseAddress, 0x300); }},
        {"ISA zzzh gives 300h", Input(itIsaKx380, "zzzh"), "1", "300h", "Init param=768",
         "SetConfig h=7 speed=9600 timeout=500 value=2", nullptr},
        {"ISA 1000h (five characters) gives 300h", Input(itIsaKx380, "1000h"), "1", "300h", "Init param=768",
         "SetConfig h=7 speed=9600 timeout=500 value=2", nullptr},
        {"PCI card takes nothing", Input(itPciKx3380, "abc"), "1", "abc", "Init",
         "SetConfig h=7 speed=9600 timeout=500 value=2",
         [](const TData& d) { EXPECT_EQ(d.DriverConfig, TDriverConfig{}); }},
        {"USB converter takes nothing", Input(itUsbVx3380, "", "5", 2), "5", "", "Init",
         "SetConfig h=7 speed=2400 timeout=500 value=2", nullptr},
        {"LAN time-out below 1000 raised, port 0 accepted", lan("127.0.0.1", "0", "500"), "1", "127.0.0.1",
         "Init ip=\"127.0.0.1\" words=0,1000,4", "SetConfig h=7 speed=9600 timeout=500 value=2",
         [](const TData& d) {
             EXPECT_EQ(d.IpAddress, "127.0.0.1");
             EXPECT_EQ(d.UdpPort, 0u);
             // The typed 500 is raised to the minimum of 1000 without an error, and the driver
             // sees the raised value too.
             EXPECT_EQ(d.UdpTimeout, 1000u);
             EXPECT_EQ(d.IpVersion, 4);
             // The first configuration word is the address of the record's own string characters,
             // not a copy. Changing IpAddress or moving the record while the driver may still read
             // the word would leave it pointing at old memory.
             EXPECT_EQ(d.DriverConfig[0], reinterpret_cast<std::uintptr_t>(d.IpAddress.c_str()));
         }},
        {"LAN port 65535, hexadecimal time-out", lan("::1", "65535", "$FFFF"), "1", "::1",
         "Init ip=\"::1\" words=65535,65535,4", "SetConfig h=7 speed=9600 timeout=500 value=2",
         [](const TData& d) {
             EXPECT_EQ(d.UdpPort, 65535u);
             // $FFFF = 65535 is the largest time-out that fits the 16-bit word; 70000 is refused
             // in the failure table below.
             EXPECT_EQ(d.UdpTimeout, 65535u);
         }},
        {"EUART controller in word 3", withEuart(Input(itPciKx3384E), 2), "1", "", "Init ip=0 words=0,0,2",
         "SetConfig h=7 speed=9600 timeout=500 value=2", [](const TData& d) { EXPECT_EQ(d.EuartChannel, 2); }},
        {"EUART controller not selected", withEuart(Input(itPciKx3384E), -1), "1", "", "Init ip=0 words=0,0,65535",
         "SetConfig h=7 speed=9600 timeout=500 value=2", [](const TData& d) { EXPECT_EQ(d.EuartChannel, 65535); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh record for each row, so that no value or open channel of the row before can
        // satisfy a check.
        SetDefaults(&data);
        // Click changes the input, and the rows are const, so each row works on a copy.
        TConnectionInput input = row.input;
        TTestDriver driver(static_cast<std::uint8_t>(input.InterfaceIndex));
        const TClick click = Click(data, input);
        EXPECT_EQ(click.result.Outcome, TConnectionOutcome::Success) << click.result.StatusText;
        EXPECT_EQ(input.AddressText, row.addressShown);
        EXPECT_EQ(input.Param1Text, row.param1Shown);
        const auto lines = Lines(driver.Log());
        // The two lines are indexed next, so a shorter log must stop the test here. The
        // identification requests follow them and are checked in a test of their own.
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[0], row.initLine);
        EXPECT_EQ(lines[1], row.setConfigLine);
        EXPECT_EQ(data.InterfaceType, input.InterfaceIndex);
        EXPECT_TRUE(data.Connected);
        // 7 is the handle the recording driver gives out; the same number appears as h=7 in its
        // log.
        EXPECT_EQ(data.LinkHandle, 7);
        if (row.check) row.check(data);
        // Called by hand because the framework does it only once per test. The channel is closed
        // and the library released while this row's driver still exists, so that the next row can
        // start with another interface.
        TearDown();
    }
}

TEST_F(ConnectionTest, SuccessIdentifiesTheModuleInThreeRequestsCarryingD0Over) {
    TTestDriver driver(itPciKx3380);
    // An earlier text, so that the check for "V pořádku" below proves it was replaced.
    data.StatusText = "Připojení modulu dosud neinicializováno";
    TConnectionInput input = Input(itPciKx3380, "", "12", 6);
    // Parity is stored for a PCI card too, although its SetConfig line carries none.
    input.ParityIndex = 1;
    const TClick click = Click(data, input);

    ASSERT_EQ(click.result.Outcome, TConnectionOutcome::Success);
    const auto lines = Lines(driver.Log());
    // Exactly Init, SetConfig and three identification requests; a repeated or additional request
    // would fail here.
    ASSERT_EQ(lines.size(), 5u) << driver.Log();
    EXPECT_EQ(lines[2], "Send adr=12 cmd=200 sub=0 d0=0");
    // D0 of each request is the one left by the answer before it: it starts at 0, then 10 and 11
    // come back from the driver. Clearing it between the requests would change what goes out on
    // the wire.
    EXPECT_EQ(lines[3], "Send adr=12 cmd=200 sub=1 d0=10");
    EXPECT_EQ(lines[4], "Send adr=12 cmd=200 sub=2 d0=11");

    EXPECT_EQ(data.ModuleIdent, "TESTDRV  v.0.01");
    EXPECT_EQ(data.ModuleAddress, 12);
    EXPECT_EQ(data.BaudRate, 38400u);
    EXPECT_EQ(data.Parity, 1);
    // The record gets this short text; the longer sentence with the module's name goes only to the
    // display and the result.
    EXPECT_EQ(data.StatusText, "V pořádku");
    EXPECT_TRUE(data.Connected);
    EXPECT_EQ(data.LinkHandle, 7);

    ASSERT_EQ(click.shown.size(), 2u);
    EXPECT_EQ(click.shown[0].text, "Probíhá inicializace připojení");
    EXPECT_TRUE(click.shown[0].repaint);
    EXPECT_EQ(click.shown[1].text, "Připojení úspěšně inicializováno. Připojen modul   TESTDRV  v.0.01");
    EXPECT_TRUE(click.shown[1].repaint);
    EXPECT_EQ(click.result.StatusText, click.shown[1].text);
}

TEST_F(ConnectionTest, IdentificationKeepsZeroBytesAndCodePage1250Characters) {
    TTestDriver driver(itPciKx3380);
    // The length 12 is given because a plain C string would end at the first zero. The literals
    // are split so that the digits after \0 and \xF8 are not read as part of the escapes.
    driver.SetIdent(
        std::string("RQ\0"
                    "604\xE8\xF8"
                    "1.0\0",
                    12));
    TConnectionInput input = Input(itPciKx3380);
    const TClick click = Click(data, input);
    ASSERT_EQ(click.result.Outcome, TConnectionOutcome::Success);
    // Eight bytes of name, then " v.", then four bytes of version make 15 characters. The zeros
    // are kept, and 0xE8 and 0xF8 are converted from code page 1250 to UTF-8, which makes 17
    // bytes.
    EXPECT_EQ(data.ModuleIdent, std::string("RQ\0"
                                            "604čř v.1.0\0",
                                            17));  // 15 characters, "č" and "ř" two bytes each
    // Only the display stops at the first zero; the record keeps the full identification.
    EXPECT_EQ(ShownText(data.ModuleIdent), "RQ");
    EXPECT_EQ(click.shown.back().text, "Připojení úspěšně inicializováno. Připojen modul   RQ");
}

TEST_F(ConnectionTest, AnOpenChannelIsClosedFirst) {
    TTestDriver driver(itPciKx3380);
    TConnectionInput input = Input(itPciKx3380);
    ASSERT_EQ(Click(data, input).result.Outcome, TConnectionOutcome::Success);
    // Empties the log, so that the lines checked below belong to the second click alone.
    driver.Reset();

    input = Input(itPciKx3380);
    const TClick click = Click(data, input);
    ASSERT_EQ(click.result.Outcome, TConnectionOutcome::Success);
    const auto lines = Lines(driver.Log());
    ASSERT_GE(lines.size(), 2u);
    // Done must come before Init: the old channel is given up before a new one is requested.
    EXPECT_EQ(lines[0], "Done h=7");
    EXPECT_EQ(lines[1], "Init");
}

// What the record holds after each kind of failure, at the first click and
// after a successful one.
TEST_F(ConnectionTest, FailuresLeaveNoChannelAndKeepTheEarlierIdentification) {
    // One way to fail. edit spoils the typed texts and fail arms the driver; either may be
    // nullptr. text is expected both in the result and as the last text shown.
    struct Row {
        const char* name;
        int type;
        std::function<void(TConnectionInput&)> edit;
        std::function<void(TTestDriver&)> fail;
        TConnectionOutcome outcome;
        const char* text;
        bool closedAgain;  // Done called after a successful Init
    };
    // Fail takes the code for Init, the code for SetConfig, then the sub-number of the
    // identification request and its code: (0, 0, 2, 3) lets the request with sub=2 fail with 3.
    // Init and SetConfig failures get a prefix in the text, a failed identification shows the
    // link's text alone.
    const Row rows[] = {
        {"empty IP address", itLanRq3380, [](TConnectionInput& in) { in.Param1Text = ""; }, nullptr,
         TConnectionOutcome::InvalidParameter, "Neplatná IP adresa", false},
        {"UDP port 65536", itLanRq3380, [](TConnectionInput& in) { in.UdpPortText = "65536"; }, nullptr,
         TConnectionOutcome::InvalidParameter, "Neplatný UDP port", false},
        {"UDP port -1", itLanRq3380, [](TConnectionInput& in) { in.UdpPortText = "-1"; }, nullptr,
         TConnectionOutcome::InvalidParameter, "Neplatný UDP port", false},
        {"UDP port with a trailing blank", itLanRq3380, [](TConnectionInput& in) { in.UdpPortText = "5000 "; }, nullptr,
         TConnectionOutcome::InvalidParameter, "Neplatný UDP port", false},
        {"UDP time-out 70000", itLanRq3380, [](TConnectionInput& in) { in.UdpTimeoutText = "70000"; }, nullptr,
         TConnectionOutcome::InvalidParameter, "Neplatný UDP timeout", false},
        {"UDP time-out empty", itLanRq3380, [](TConnectionInput& in) { in.UdpTimeoutText = ""; }, nullptr,
         TConnectionOutcome::InvalidParameter, "Neplatný UDP timeout", false},
        {"no interface selected", -1, nullptr, nullptr, TConnectionOutcome::InvalidParameter, "Neznámý typ rozhraní",
         false},
        {"Init fails", itPciKx3380, nullptr, [](TTestDriver& d) { d.Fail(8, 0); }, TConnectionOutcome::OpenFailed,
         "Chyba inicializace připojení - chyba 8", false},
        {"SetConfig fails", itComModbus, nullptr, [](TTestDriver& d) { d.Fail(0, 6); },
         TConnectionOutcome::SetConfigFailed, "Chyba inicializace připojení - chyba 6", true},
        {"first identification fails", itPciKx3380, nullptr, [](TTestDriver& d) { d.Fail(0, 0, 0, 1); },
         TConnectionOutcome::IdentifyFailed, "chyba 1", true},
        {"last identification fails", itLanRq3380, nullptr, [](TTestDriver& d) { d.Fail(0, 0, 2, 3); },
         TConnectionOutcome::IdentifyFailed, "chyba 3", true},
    };
    for (const Row& row : rows) {
        for (bool afterSuccess : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (afterSuccess ? ", after a success" : ", first click"));
            SetDefaults(&data);
            // Without a selected interface no driver belongs to the type, so a PCI driver is
            // installed; it also serves the successful first click of that row.
            const std::uint8_t driverType =
                row.type < 0 ? static_cast<std::uint8_t>(itPciKx3380) : static_cast<std::uint8_t>(row.type);
            TTestDriver driver(driverType);
            if (afterSuccess) {
                // Address 9, speed 5 and parity 2 all differ from the 3, 0 and 0 of the failing
                // click, so an overwritten field cannot pass for a kept one.
                TConnectionInput first = Input(driverType, "127.0.0.1", "9", 5);
                first.ParityIndex = 2;
                ASSERT_EQ(Click(data, first).result.Outcome, TConnectionOutcome::Success);
                driver.Reset();
            }
            // Taken after the optional first click: it holds either the defaults or the results of
            // the success.
            const TData before = data;
            TConnectionInput input = Input(row.type, "127.0.0.1", "3", 0);
            if (row.edit) row.edit(input);
            // Armed only now, so the preparing click above is not affected.
            if (row.fail) row.fail(driver);
            const TClick click = Click(data, input);

            EXPECT_EQ(click.result.Outcome, row.outcome);
            EXPECT_EQ(click.result.StatusText, row.text);
            ASSERT_FALSE(click.shown.empty());
            EXPECT_EQ(click.shown.front().text, "Probíhá inicializace připojení");
            EXPECT_EQ(click.shown.back().text, row.text);
            EXPECT_FALSE(data.Connected);
            // Unchanged by a failure.
            EXPECT_EQ(data.ModuleIdent, before.ModuleIdent);
            EXPECT_EQ(data.StatusText, before.StatusText);
            EXPECT_EQ(data.ModuleAddress, before.ModuleAddress);
            EXPECT_EQ(data.BaudRate, before.BaudRate);
            EXPECT_EQ(data.Parity, before.Parity);
            // The exception among the kept fields: the interface type is stored even when the
            // click fails, and no selection, -1, becomes 255.
            EXPECT_EQ(data.InterfaceType, static_cast<std::uint8_t>(row.type));

            const std::string log = driver.Log();
            if (afterSuccess) {
                // rfind from position 0 tests only the beginning of the log. This holds for
                // refused parameters too, so a bad UDP port still costs the user the channel that
                // was open.
                EXPECT_EQ(log.rfind("Done h=7\n", 0), 0u) << log;
            }  // the old channel first
            // The search for Done starts at Init, so closing the old channel, which comes earlier,
            // is not counted. Without an Init the first condition already gives false and the
            // inner search is not reached.
            const bool doneAfterInit =
                log.find("Init") != std::string::npos && log.find("Done", log.find("Init")) != std::string::npos;
            EXPECT_EQ(doneAfterInit, row.closedAgain) << log;
            // Closing the old channel or the half-opened one leaves what Done
            // wrote (99); a failed Init or a refused parameter leaves the handle
            // as it was.
            EXPECT_EQ(data.LinkHandle, (afterSuccess || row.closedAgain) ? 99 : before.LinkHandle);
        }
    }
}

// The address, the port and the time-out are checked in this order, and each is stored as soon as
// it passes. No test driver is needed, since a refusal comes before the driver is opened.
TEST_F(ConnectionTest, RefusedLanParametersKeepThoseCheckedBefore) {
    TConnectionInput input = Input(itLanRq3380, "127.0.0.2");
    input.UdpPortText = "4000";
    input.UdpTimeoutText = "x";
    EXPECT_EQ(Click(data, input).result.StatusText, "Neplatný UDP timeout");
    EXPECT_EQ(data.IpAddress, "127.0.0.2");
    EXPECT_EQ(data.UdpPort, 4000u);
    // 2000 is the default set by SetDefaults; the typed "x" never reached the record.
    EXPECT_EQ(data.UdpTimeout, 2000u);
    // The driver's words are filled only after all three parameters have passed.
    EXPECT_EQ(data.DriverConfig, TDriverConfig{});

    input = Input(itLanRq3380, "127.0.0.3");
    // 0x10000 = 65536 is one above the largest port, so hexadecimal input meets the same limit as
    // decimal.
    input.UdpPortText = "0x10000";
    EXPECT_EQ(Click(data, input).result.StatusText, "Neplatný UDP port");
    EXPECT_EQ(data.IpAddress, "127.0.0.3");
    // Still the port of the first click, while the address above is already the new one.
    EXPECT_EQ(data.UdpPort, 4000u);

    input = Input(itLanRq3380, "");
    EXPECT_EQ(Click(data, input).result.StatusText, "Neplatná IP adresa");
    EXPECT_EQ(data.IpAddress, "127.0.0.3");
}

TEST_F(ConnectionTest, MissingLibraryIsAnOpenFailureWithTheLinksText) {
    // The process number keeps test runs at the same time from sharing, and removing, one
    // directory.
    const std::filesystem::path empty =
        std::filesystem::temp_directory_path() / ("rq-conn-empty-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    SetDriverDirectory(empty);
    TConnectionInput input = Input(itPciKx3380);
    const TClick click = Click(data, input);
    // Restored before the checks, so that later tests find their drivers whatever the outcome
    // here.
    SetDriverDirectory(ExeDirectory());
    std::filesystem::remove_all(empty);
    EXPECT_EQ(click.result.Outcome, TConnectionOutcome::OpenFailed);
    EXPECT_EQ(click.result.Code, 102);
    // The prefix is the one of other open failures, but it is followed by the link's text naming
    // the library instead of the code 102.
    EXPECT_EQ(click.result.StatusText, "Chyba inicializace připojení - chyba inicializace knihovny DKX3380.DLL");
    EXPECT_FALSE(data.Connected);
}

TEST(ConnectionNoRecord, DoesNothing) {
    TConnectionInput input = Input(itPciKx3380);
    bool shown = false;
    // Without a record the function returns before its first message, so not even the text about
    // the running initialisation is shown.
    const TConnectionResult r = InitConnection(nullptr, input, [&](const std::string&, bool) { shown = true; });
    EXPECT_EQ(r.Outcome, TConnectionOutcome::NoRecord);
    EXPECT_FALSE(shown);
    EXPECT_EQ(input.AddressText, "1");
}

// ---- End to end: the real LAN driver and the simulator on loopback ---------------------

class ConnectionLanTest : public ConnectionTest {
protected:
    // The simulated module gets address 5, the one LanInput types, before the simulator starts
    // answering.
    void SetUp() override {
        ConnectionTest::SetUp();
        rqsim::TSimulatorOptions options;
        options.Udp = true;
        options.UdpHost = "127.0.0.1";
        options.Dir = std::filesystem::temp_directory_path();
        sim = std::make_unique<rqsim::TSimulator>(options);
        sim->Bus().Add(5);
        sim->Start();
    }
    // The channel is closed first, while the simulator is still running, and only then is the
    // simulator stopped.
    void TearDown() override {
        ConnectionTest::TearDown();
        sim->Stop();
    }
    TConnectionInput LanInput() {
        TConnectionInput in = Input(itLanRq3380, "127.0.0.1", "5");
        // The port is asked of the running simulator, so SetUp must have started it before this is
        // called.
        in.UdpPortText = std::to_string(sim->UdpPort());
        // 1000 is the lowest time-out that is not raised.
        in.UdpTimeoutText = "1000";
        return in;
    }
    std::unique_ptr<rqsim::TSimulator> sim;
};

TEST_F(ConnectionLanTest, IdentifiesTheSimulatedModule) {
    TConnectionInput input = LanInput();
    const TClick click = Click(data, input);
    ASSERT_EQ(click.result.Outcome, TConnectionOutcome::Success) << click.result.StatusText;
    EXPECT_EQ(data.ModuleIdent, "RQ-604   v.1.03");
    EXPECT_TRUE(data.Connected);
    // The real driver chooses its own handle, so only a value other than 0 can be demanded.
    EXPECT_NE(data.LinkHandle, 0);
    EXPECT_EQ(data.ModuleAddress, 5);
}

TEST_F(ConnectionLanTest, RefusedIdentificationClosesTheChannel) {
    TConnectionInput input = LanInput();
    ASSERT_EQ(Click(data, input).result.Outcome, TConnectionOutcome::Success);
    rqsim::TFaultSettings faults;
    faults.StatusError = rqsim::stUnknownCommand;
    // Set after a successful click, so the fault hits only the second one. Opening the channel
    // still succeeds; it is the module's answer to the identification that carries the error.
    sim->Faults().Set(faults);
    input = LanInput();
    const TClick click = Click(data, input);
    EXPECT_EQ(click.result.Outcome, TConnectionOutcome::IdentifyFailed);
    EXPECT_NE(click.result.Code, 0);
    EXPECT_FALSE(click.result.StatusText.empty());
    EXPECT_FALSE(data.Connected);
    EXPECT_EQ(data.ModuleIdent, "RQ-604   v.1.03");
    // The text and the identification above still describe the earlier success; only Connected
    // tells that there is no connection now.
    EXPECT_EQ(data.StatusText, "V pořádku");
}

}  // namespace
