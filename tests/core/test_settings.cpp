// The settings file: reading files written by hand or by older versions,
// writing in place, and atomic saving.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "CodePage.h"
#include "Dekl.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

// Names of the file in code page 1250.
const std::string kConn = "[P\xF8ipojen\xED]";
const std::string kIface = "Rozhran\xED";
const std::string kComPort = "\xC8\xEDslo portu";
const std::string kIsaBase = "B\xE1zov\xE1 adresa";
// The literal is split after \xD8 because the "ad" that follows are hex digits and would become
// part of the escape.
const std::string kEuart =
    "\xD8"
    "adi\xE8 EUART";

// Gives each test its own folder, a path in it where no file exists yet, and a record with
// defaults. The tests put bytes on disk with Put and load them, or save a record and compare the
// bytes from Get. temp has to stay declared before dir, which is initialised from it. TearDown
// runs before the members are destroyed, so the folder has its permissions back by the time temp
// goes.
class Settings : public ::testing::Test {
protected:
    void SetUp() override {
        file = dir / "W_rq604.ini";
        SetDefaults(&data);
    }
    void TearDown() override {
        // With an error_code a failure is not thrown out of TearDown. The add option gives the
        // owner's bits back and leaves the others alone.
        std::error_code ec;
        // A test may have taken the folder's permissions away.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    void Put(const std::string& bytes) const { Put(file, bytes); }
    // Binary mode, so CR LF, lone CR and zero bytes reach the disk as the test spells them. The
    // stream closes on return, which puts all bytes in the file before it is loaded.
    static void Put(const fs::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << bytes;
    }
    std::string Get() const { return Get(file); }
    // Reads raw bytes, white space included. A file that cannot be opened reads as an empty
    // string, so a missing file shows up as a failed comparison and not as an exception.
    static std::string Get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Entries of the folder: what a save left behind.
    std::vector<std::string> Entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
        // A directory iterator promises no order, so the names are sorted before a test compares
        // them with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // Loads into a separate record that starts from the defaults, so a field that the file lacks
    // or spells badly is seen with its default. An unexpected answer of LoadSettings is recorded
    // as a failure, but the record is returned all the same.
    TData Loaded(bool expectOk = true) const {
        TData loaded;
        SetDefaults(&loaded);
        EXPECT_EQ(LoadSettings(&loaded, file), expectOk);
        return loaded;
    }

    rqtest::TempDir temp{"rq604-core"};
    fs::path dir = temp.path();
    fs::path file;
    TData data;
};

// Compares the fields that come from the file. IpVersion is not among them: a successful load
// normalises it, and the test that presets it checks it separately.
void ExpectDefaults(const TData& d) {
    TData fresh;
    SetDefaults(&fresh);
    EXPECT_EQ(d.InterfaceType, fresh.InterfaceType);
    EXPECT_EQ(d.ModuleAddress, fresh.ModuleAddress);
    EXPECT_EQ(d.BaudRate, fresh.BaudRate);
    EXPECT_EQ(d.Parity, fresh.Parity);
    EXPECT_EQ(d.IsaBaseAddress, fresh.IsaBaseAddress);
    EXPECT_EQ(d.ComPort, fresh.ComPort);
    EXPECT_EQ(d.IpAddress, fresh.IpAddress);
    EXPECT_EQ(d.UdpPort, fresh.UdpPort);
    EXPECT_EQ(d.UdpTimeout, fresh.UdpTimeout);
    EXPECT_EQ(d.EuartChannel, fresh.EuartChannel);
}

}  // namespace

// ---------------------------------------------------------------------------
// Path

TEST(SettingsPath, BesideTheExecutable) {
    // Ties ExeDirectory() to the running program, so the test holds only while the test binary is
    // named core_tests.
    EXPECT_TRUE(fs::exists(ExeDirectory() / "core_tests"));
    EXPECT_EQ(SettingsPath(), ExeDirectory() / "W_rq604.ini");
}

// Without a record nothing is read, written or created, and the answer is
// false; SetDefaults has nothing to fill.
TEST_F(Settings, NullRecordTouchesNothing) {
    const std::string old = kConn + "\r\n" + kIface + "=KX-380\r\n";
    Put(old);
    const fs::path missing = dir / "missing.ini";
    // A settings file beside the executable may or may not exist when the test starts, so its
    // state is noted here and compared at the end.
    const bool besideExe = fs::exists(SettingsPath());

    SetDefaults(nullptr);
    EXPECT_FALSE(LoadSettings(nullptr));
    EXPECT_FALSE(LoadSettings(nullptr, file));
    EXPECT_FALSE(SaveSettings(nullptr));
    EXPECT_FALSE(SaveSettings(nullptr, file));
    EXPECT_FALSE(SaveSettings(nullptr, missing));
    // With a record, a save into a missing folder throws ESettingsWrite, as a later test shows.
    // Without one the answer is false and nothing is thrown, even for such a path.
    EXPECT_FALSE(SaveSettings(nullptr, "/nonexistent/W_rq604.ini"));

    EXPECT_EQ(Get(), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"W_rq604.ini"});
    EXPECT_EQ(fs::exists(SettingsPath()), besideExe);
}

// ---------------------------------------------------------------------------
// Loading

TEST_F(Settings, HandWrittenCodePage1250WithCrLf) {
    // The selected interface is RQ-3380, yet the sections of the other interfaces are filled in
    // and expected in the record: loading reads them whatever the type is.
    Put(kConn + "\r\n" + kIface +
        "=RQ-3380\r\nAdresa=17\r\nRychlost=115200\r\nParita=2\r\n\r\n"
        "[KX-380]\r\n" +
        kIsaBase +
        "=$2A0\r\n"
        "[COMx]\r\n" +
        kComPort +
        "=3\r\n"
        "[RQ-3380]\r\nIP adresa=127.0.0.1\r\nUDP port=5001\r\nUDP timeout=500\r\n"
        "[KX-3384E]\r\n" +
        kEuart + "=2\r\n");
    data.IpVersion = 0;
    const TData d = Loaded();
    EXPECT_EQ(d.InterfaceType, itLanRq3380);
    EXPECT_EQ(d.ModuleAddress, 17);
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(d.Parity, 2);
    EXPECT_EQ(d.IsaBaseAddress, 0x2A0);
    EXPECT_EQ(d.ComPort, 3);
    EXPECT_EQ(d.IpAddress, "127.0.0.1");
    EXPECT_EQ(d.UdpPort, 5001u);
    EXPECT_EQ(d.UdpTimeout, 500u);  // no range check on loading
    EXPECT_EQ(d.EuartChannel, 2);
}

TEST_F(Settings, LfLinesAsciiCaseAndBlanks) {
    // Only ASCII letters change case here; \xF8 and \xED are the same bytes as in kConn. The
    // interface name keeps its exact spelling, because values, unlike names, are matched with
    // their case.
    Put("; written on another machine\n"
        "  [ p\xF8ipojen\xED ]  \n"
        "  rozhran\xED  =  KX-3384E  \n"
        "ADRESA = 9\n"
        "[kx-3384e]\n" +
        kEuart + " =3\n");
    const TData d = Loaded();
    EXPECT_EQ(d.InterfaceType, itPciKx3384E);
    EXPECT_EQ(d.ModuleAddress, 9);
    EXPECT_EQ(d.EuartChannel, 3);
}

TEST_F(Settings, InterfaceNames) {
    // An unknown name does not fail the load: the answer is still true and the remaining keys are
    // read. Only a missing key, or the sentinel value tested further down, makes it false.
    const std::vector<std::pair<std::string, std::uint8_t>> cases = {
        {"COMx", 0},
        {"KX-380", 1},
        {"KX-3380", 2},
        {"VX-3380", 3},
        {"RQ-3380", 4},
        {"Modbus COMx", 5},
        {"KX-3384E", 6},
        // Matched exactly: these leave the type as it was.
        {"comx", 3},
        {"modbus comx", 3},
        {"RQ-3381", 3},
        {"", 3},
    };
    for (const auto& [name, type] : cases) {
        Put(kConn + "\r\n" + kIface + "=" + name + "\r\nAdresa=5\r\n");
        TData d;
        SetDefaults(&d);
        // Preset to 3 and not left at the default 0, so that an unknown name which reset the type
        // to its default would be noticed.
        d.InterfaceType = 3;
        EXPECT_TRUE(LoadSettings(&d, file)) << name;
        EXPECT_EQ(d.InterfaceType, type) << name;
        EXPECT_EQ(d.ModuleAddress, 5) << "other keys are read for " << name;
    }
}

TEST_F(Settings, IntegerValues) {
    using Field = std::int64_t (*)(const TData&);
    // The getters widen each field to signed 64 bits, so one column can hold both a speed of
    // 4294967295 and a channel of -2.
    const Field address = [](const TData& d) -> std::int64_t { return d.ModuleAddress; };
    const Field speed = [](const TData& d) -> std::int64_t { return d.BaudRate; };
    const Field parity = [](const TData& d) -> std::int64_t { return d.Parity; };
    const Field comPort = [](const TData& d) -> std::int64_t { return d.ComPort; };
    const Field isaBase = [](const TData& d) -> std::int64_t { return d.IsaBaseAddress; };
    const Field udpPort = [](const TData& d) -> std::int64_t { return d.UdpPort; };
    const Field udpTimeout = [](const TData& d) -> std::int64_t { return d.UdpTimeout; };
    const Field euart = [](const TData& d) -> std::int64_t { return d.EuartChannel; };
    struct Case {
        const char* section;
        const char* key;
        const char* value;
        Field field;
        std::int64_t expected;
    };
    // A number that fits 32 bits, signed or unsigned, is read and then cut to the width of its
    // field: 300 is 256 + 44 and gives address 44, 65537 gives base 1, and -1294967296 gives speed
    // 3000000000. A number beyond 32 bits is not cut but refused, so 4294967296 leaves 9600 and
    // not 0.
    const std::vector<Case> cases = {
        {"Připojení", "Adresa", "300", address, 44},
        {"Připojení", "Adresa", "-1", address, 255},
        {"Připojení", "Adresa", "$1F", address, 31},
        {"Připojení", "Adresa", "0x1f", address, 31},
        {"Připojení", "Adresa", " 7 ", address, 7},
        {"Připojení", "Adresa", "abc", address, 1},
        {"Připojení", "Adresa", "12abc", address, 1},
        {"Připojení", "Adresa", "", address, 1},
        {"Připojení", "Adresa", "1.5", address, 1},
        {"COMx", "Číslo portu", "257", comPort, 1},
        {"COMx", "Číslo portu", "4", comPort, 4},
        {"KX-380", "Bázová adresa", "0x2A0", isaBase, 0x2A0},
        {"KX-380", "Bázová adresa", "65537", isaBase, 1},
        {"Připojení", "Rychlost", "57600", speed, 57600},
        {"Připojení", "Rychlost", "-1294967296", speed, 3000000000},
        {"Připojení", "Rychlost", "4294967295", speed, 4294967295},
        {"Připojení", "Rychlost", "4294967296", speed, 9600},
        {"Připojení", "Rychlost", "99999999999999999999", speed, 9600},
        {"Připojení", "Parita", "258", parity, 2},
        {"RQ-3380", "UDP port", "70000", udpPort, 70000},
        {"RQ-3380", "UDP timeout", "$10", udpTimeout, 16},
        {"KX-3384E", "Řadič EUART", "7", euart, 7},
        {"KX-3384E", "Řadič EUART", "-2", euart, -2},
    };
    for (const auto& c : cases) {
        // Keys of the first section follow the interface line directly. A second header of the
        // same name would open a duplicate section, which is not read. The table is in UTF-8, so
        // names are converted to match the code page 1250 bytes of kConn.
        const std::string header = std::string(c.section) == "Připojení" ? "" : "[" + Utf8ToCp1250(c.section) + "]\r\n";
        Put(kConn + "\r\n" + kIface + "=COMx\r\n" + header + Utf8ToCp1250(c.key) + "=" + c.value + "\r\n");
        EXPECT_EQ(c.field(Loaded()), c.expected) << c.section << "/" << c.key << "=" << c.value;
    }
}

TEST_F(Settings, FirstOfDuplicateSectionsAndKeysWins) {
    // The second section does not continue the first: Rychlost=1200 stands only there, so the
    // speed keeps its default of 9600. Within the first section "adresa" repeats "Adresa", since
    // case is ignored, and the earlier 5 stays.
    Put(kConn + "\r\n" + kIface + "=KX-380\r\nAdresa=5\r\nadresa=6\r\n" + kConn + "\r\n" + kIface +
        "=RQ-3380\r\nRychlost=1200\r\n");
    const TData d = Loaded();
    EXPECT_EQ(d.InterfaceType, itIsaKx380);
    EXPECT_EQ(d.ModuleAddress, 5);
    EXPECT_EQ(d.BaudRate, 9600u);
}

TEST_F(Settings, MissingInterfaceKeyKeepsEverything) {
    // Most cases carry a readable Adresa=7 and still expect the default address: without an
    // interface name none of the other keys is taken over. The value jkl counts as a missing key.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"no file", ""},
        {"sentinel value", kConn + "\r\n" + kIface + "=jkl\r\nAdresa=7\r\n[COMx]\r\n" + kComPort + "=4\r\n"},
        {"sentinel value with blanks", kConn + "\r\n" + kIface + " = jkl \r\nAdresa=7\r\n"},
        {"no key", kConn + "\r\nAdresa=7\r\n"},
        {"no section", "[COMx]\r\n" + kIface + "=KX-380\r\nAdresa=7\r\n"},
        // UTF-8 names in a file that is not UTF-8 as a whole are not this file's names.
        {"key in UTF-8, a code page 1250 line", "[Připojení]\r\nRozhraní=KX-380\r\nAdresa=7\r\n; m\xECsto\r\n"},
        {"key outside any section", kIface + "=KX-380\r\n"},
    };
    for (const auto& [name, content] : cases) {
        // Removed first, so that the case with empty content meets a missing file and not the one
        // left by the case before it.
        fs::remove(file);
        if (!content.empty()) Put(content);
        TData d;
        SetDefaults(&d);
        // A successful load would turn 5 into 4, so finding 5 afterwards shows that a failed load
        // leaves this field alone as well.
        d.IpVersion = 5;
        EXPECT_FALSE(LoadSettings(&d, file)) << name;
        ExpectDefaults(d);
        EXPECT_EQ(d.IpVersion, 5) << name;
    }
}

TEST_F(Settings, IpVersionIsNormalised) {
    Put(kConn + "\r\n" + kIface + "=RQ-3380\r\n");
    // The file says nothing about the IP version; it comes from the record. 4 and 6 stay, and the
    // other values tried here, a negative one among them, become 4.
    for (const auto& [before, after] : std::vector<std::pair<int, int>>{{4, 4}, {6, 6}, {0, 4}, {5, 4}, {-6, 4}}) {
        TData d;
        SetDefaults(&d);
        d.IpVersion = before;
        EXPECT_TRUE(LoadSettings(&d, file));
        EXPECT_EQ(d.IpVersion, after) << before;
    }
}

TEST_F(Settings, FileWithoutLanSectionKeepsLanDefaults) {
    // The interface is selected but its section is absent. That is no error: the load succeeds and
    // the address, port and timeout keep their defaults.
    Put(kConn + "\r\n" + kIface + "=RQ-3380\r\nAdresa=3\r\n");
    const TData d = Loaded();
    EXPECT_EQ(d.InterfaceType, itLanRq3380);
    EXPECT_EQ(d.IpAddress, "192.168.0.99");
    EXPECT_EQ(d.UdpPort, 5000u);
    EXPECT_EQ(d.UdpTimeout, 2000u);
}

TEST_F(Settings, TextValues) {
    // The byte 0x81 has no character in code page 1250 and reads as '?'. A zero byte ends the
    // value, and the explicit length 5 is what puts bytes behind it into the file. An empty text
    // is a valid value and replaces the default address, unlike an empty number, which leaves the
    // default in place.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  10.0.0.1  ", "10.0.0.1"},
        {"\"10.0.0.2\"", "10.0.0.2"},
        {"'10.0.0.3'", "10.0.0.3"},
        {"\"10.0.0.4", "\"10.0.0.4"},
        {"m\xECst\xEC", "městě"},
        {"a\x81z", "a?z"},
        {std::string("ab\0cd", 5), "ab"},
        {"", ""},
        {"a=b", "a=b"},
    };
    for (const auto& [raw, expected] : cases) {
        Put(kConn + "\r\n" + kIface + "=RQ-3380\r\n[RQ-3380]\r\nIP adresa=" + raw + "\r\n");
        EXPECT_EQ(Loaded().IpAddress, expected) << raw;
    }
}

TEST_F(Settings, GarbageLoadsWithDefaultsForWhatCannotBeRead) {
    // The fixed seed gives the same noise on every run, so a failure can be repeated.
    std::mt19937 random(604);
    std::string noise(200000, '\0');
    for (auto& c : noise) c = static_cast<char>(random());
    // 3 << 20 is 3145728 characters, all on one line.
    const std::string longLine(3 << 20, 'x');
    // Each junk text ends with a line feed, so the readable part appended later starts on a line
    // of its own.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"random bytes before", noise + "\n"},
        {"very long line", longLine + "\r\n"},
        {"very long section name", "[" + longLine + "]\r\n"},
        {"NUL bytes", std::string("\0\0[\0]\0=\0\r\n", 10)},
        {"unclosed section", "[P\xF8ipojen\xED\r\nAdresa=9\r\n"},
        {"lone CRs", "\r\r\r[x]\r=\r\n"},
        {"UTF-16 text", std::string("\xFF\xFE[\0P\0]\0\n", 9)},
    };
    // Rychlost=pomalu is no number, so even the readable part has one key that must fall back to
    // its default.
    const std::string good = kConn + "\r\n" + kIface + "=VX-3380\r\nAdresa=12\r\nRychlost=pomalu\r\n";
    for (const auto& [name, junk] : cases) {
        Put(junk);
        TData d;
        SetDefaults(&d);
        EXPECT_FALSE(LoadSettings(&d, file)) << name;
        ExpectDefaults(d);

        // Junk in front must not hide the section, and junk behind must not override it. In the
        // unclosed section case the trailing Adresa=9 falls into the section still open, because a
        // header without its bracket starts none, and loses to the earlier Adresa=12.
        Put(junk + good + junk);
        d = Loaded();
        EXPECT_EQ(d.InterfaceType, itUsbVx3380) << name;
        EXPECT_EQ(d.ModuleAddress, 12) << name;
        EXPECT_EQ(d.BaudRate, 9600u) << name;
    }
}

TEST_F(Settings, NotARegularFileLoadsNothing) {
    // A folder in the file's place has to give false and the defaults, without an exception.
    fs::create_directory(file);
    TData d;
    SetDefaults(&d);
    EXPECT_FALSE(LoadSettings(&d, file));
    ExpectDefaults(d);
}

// ---------------------------------------------------------------------------
// Saving

TEST_F(Settings, FreshFileWithDefaults) {
    ASSERT_TRUE(SaveSettings(&data, file));
    // The whole text is compared, so the sections of the other interfaces must be absent, and so
    // must Parita, which is written for Modbus only.
    EXPECT_EQ(Get(),
              kConn + "\r\n" + kIface + "=COMx\r\nAdresa=1\r\nRychlost=9600\r\n[COMx]\r\n" + kComPort + "=1\r\n");
    EXPECT_EQ(Entries(), std::vector<std::string>{"W_rq604.ini"});
}

TEST_F(Settings, EachInterfaceWritesItsOwnKeys) {
    struct Case {
        std::uint8_t type;
        std::string expected;
    };
    const std::string tail = "Adresa=1\r\nRychlost=9600\r\n";
    // The base address is written in decimal: 768 is the default 0x300. 7 and 255 are no interface
    // types, and a record holding one of them is saved as COMx with the keys that belong to it.
    const std::vector<Case> cases = {
        {0, kConn + "\r\n" + kIface + "=COMx\r\n" + tail + "[COMx]\r\n" + kComPort + "=1\r\n"},
        {1, kConn + "\r\n" + kIface + "=KX-380\r\n" + tail + "[KX-380]\r\n" + kIsaBase + "=768\r\n"},
        {2, kConn + "\r\n" + kIface + "=KX-3380\r\n" + tail},
        {3, kConn + "\r\n" + kIface + "=VX-3380\r\n" + tail},
        {4, kConn + "\r\n" + kIface + "=RQ-3380\r\n" + tail +
                "[RQ-3380]\r\nIP adresa=192.168.0.99\r\nUDP port=5000\r\nUDP timeout=2000\r\n"},
        {5, kConn + "\r\n" + kIface + "=Modbus COMx\r\nParita=0\r\n" + tail + "[COMx]\r\n" + kComPort + "=1\r\n"},
        {6, kConn + "\r\n" + kIface + "=KX-3384E\r\n" + tail + "[KX-3384E]\r\n" + kEuart + "=0\r\n"},
        {7, kConn + "\r\n" + kIface + "=COMx\r\n" + tail + "[COMx]\r\n" + kComPort + "=1\r\n"},
        {255, kConn + "\r\n" + kIface + "=COMx\r\n" + tail + "[COMx]\r\n" + kComPort + "=1\r\n"},
    };
    for (const auto& c : cases) {
        // A save keeps the lines it does not own, so without this the sections of earlier cases
        // would pile up in the file.
        fs::remove(file);
        data.InterfaceType = c.type;
        ASSERT_TRUE(SaveSettings(&data, file));
        // Converted to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(Get(), c.expected) << int(c.type);
    }
}

TEST_F(Settings, RoundTripKeepsEveryInterfaceSaved) {
    data.InterfaceType = itIsaKx380;
    data.IsaBaseAddress = 0x2A0;
    data.ModuleAddress = 200;
    ASSERT_TRUE(SaveSettings(&data, file));

    // The second save starts from a loaded record with another interface selected, as when a user
    // switches over. The base address of the first interface has to survive in its section
    // although this save does not write it.
    TData second;
    SetDefaults(&second);
    ASSERT_TRUE(LoadSettings(&second, file));
    second.InterfaceType = itLanRq3380;
    second.IpAddress = "127.0.0.1";
    second.UdpPort = 65535;
    // Above the largest signed 32-bit number on purpose: it is written as 3000000000 - 4294967296
    // = -1294967296, and loading turns that back into 3000000000.
    second.UdpTimeout = 3000000000u;
    second.BaudRate = 115200;
    ASSERT_TRUE(SaveSettings(&second, file));

    const std::string text = Get();
    // 672 is 0x2A0 in decimal.
    EXPECT_NE(text.find("[KX-380]\r\n" + kIsaBase + "=672\r\n"), std::string::npos);
    EXPECT_NE(text.find(kIface + "=RQ-3380\r\n"), std::string::npos);
    EXPECT_NE(text.find("UDP timeout=-1294967296\r\n"), std::string::npos) << "signed 32-bit text";

    const TData d = Loaded();
    EXPECT_EQ(d.InterfaceType, itLanRq3380);
    EXPECT_EQ(d.IsaBaseAddress, 0x2A0);
    EXPECT_EQ(d.ModuleAddress, 200);
    EXPECT_EQ(d.BaudRate, 115200u);
    EXPECT_EQ(d.IpAddress, "127.0.0.1");
    EXPECT_EQ(d.UdpPort, 65535u);
    EXPECT_EQ(d.UdpTimeout, 3000000000u);
}

TEST_F(Settings, ParityIsWrittenForModbusOnlyButAlwaysRead) {
    data.InterfaceType = itComModbus;
    data.Parity = 2;
    ASSERT_TRUE(SaveSettings(&data, file));
    // The second save is for a type that does not write Parita. The line with 2 from the first
    // save stays as it is, so the load gives 2 and not the 1 held by the record.
    data.InterfaceType = itComTarnet;
    data.Parity = 1;
    ASSERT_TRUE(SaveSettings(&data, file));
    const TData d = Loaded();
    EXPECT_EQ(d.InterfaceType, itComTarnet);
    EXPECT_EQ(d.Parity, 2);
}

TEST_F(Settings, ForeignLinesSurviveASave) {
    Put("; nastaveni servisniho programu\n"
        "[Ostatn\xED]\n"
        "Jazyk = cs\n"
        "\n" +
        kConn +
        "\n"
        "; komentar v sekci\n"
        "Nezn\xE1m\xFD=1\n"
        "ADRESA = 5\n"
        "Rozhrani bez rovnitka\n"
        "\n"
        "\n"
        "[KX-380]\n" +
        kIsaBase +
        "=0x2A0\n"
        "Dal\xB9\xED=$FF\n");
    data.InterfaceType = itLanRq3380;
    data.ModuleAddress = 33;
    data.IpAddress = "::1";
    ASSERT_TRUE(SaveSettings(&data, file));
    // "ADRESA = 5" is found despite its case and replaced where it stands, name included. New keys
    // go behind the last non-blank line of their section, so the two empty lines stay in front of
    // [KX-380]. That section keeps its 0x2A0, since a save for RQ-3380 does not rewrite it. The
    // line without '=' is no key and passes through.
    EXPECT_EQ(Get(),
              "; nastaveni servisniho programu\r\n"
              "[Ostatn\xED]\r\n"
              "Jazyk = cs\r\n"
              "\r\n" +
                  kConn +
                  "\r\n"
                  "; komentar v sekci\r\n"
                  "Nezn\xE1m\xFD=1\r\n"
                  "Adresa=33\r\n"  // updated in place
                  "Rozhrani bez rovnitka\r\n" +
                  kIface +
                  "=RQ-3380\r\n"  // new key at the end of its section
                  "Rychlost=9600\r\n"
                  "\r\n"
                  "\r\n"
                  "[KX-380]\r\n" +
                  kIsaBase +
                  "=0x2A0\r\n"
                  "Dal\xB9\xED=$FF\r\n"
                  "[RQ-3380]\r\n"  // new section at the end of the file
                  "IP adresa=::1\r\n"
                  "UDP port=5000\r\n"
                  "UDP timeout=2000\r\n");
}

// A file saved as UTF-8 by another editor is read as UTF-8 (with or without
// a byte order mark); the next save writes it in code page 1250, every line.
TEST_F(Settings, Utf8FileIsReadAsUtf8AndTheNextSaveWritesCodePage1250) {
    const std::string utf8 =
        "; upraveno v editoru: město\n"
        "[Připojení]\n"
        "Rozhraní=KX-380\n"
        "Adresa=7\n"
        "[KX-380]\n"
        "Bázová adresa=0x2A0\n"
        "[COMx]\n"
        "Číslo portu=4\n"
        "[KX-3384E]\n"
        "Řadič EUART=3\n";
    // The save for KX-380 rewrites its own keys, so 0x2A0 becomes 672 and the missing Rychlost is
    // added. The comment and the sections of the other interfaces are only converted; left in
    // UTF-8 they would mix two encodings in one file.
    const std::string cp1250 = "; upraveno v editoru: m\xECsto\r\n" + kConn + "\r\n" + kIface +
                               "=KX-380\r\nAdresa=7\r\nRychlost=9600\r\n[KX-380]\r\n" + kIsaBase +
                               "=672\r\n[COMx]\r\n" + kComPort + "=4\r\n[KX-3384E]\r\n" + kEuart + "=3\r\n";
    // The first pass has no byte order mark and the second has its three bytes, so the size 0 or 3
    // in a message tells which one failed. The expected text is the same for both: the mark is not
    // written back.
    for (const std::string& bom : {std::string(), std::string("\xEF\xBB\xBF")}) {
        Put(bom + utf8);
        TData d = Loaded();
        EXPECT_EQ(d.InterfaceType, itIsaKx380) << bom.size();
        EXPECT_EQ(d.ModuleAddress, 7) << bom.size();
        EXPECT_EQ(d.IsaBaseAddress, 0x2A0) << bom.size();
        EXPECT_EQ(d.ComPort, 4) << bom.size();
        EXPECT_EQ(d.EuartChannel, 3) << bom.size();
        ASSERT_TRUE(SaveSettings(&d, file));
        EXPECT_EQ(Get(), cp1250) << bom.size();
    }
}

// Values that cannot be read are reported with the value the field kept;
// values that can are not, even when only their low bits are kept.
TEST_F(Settings, ValuesThatCannotBeReadAreReported) {
    struct Case {
        const char* section;
        const char* line;
        std::vector<TSettingsIssue> issues;
    };
    // An issue holds the section, the key, the text as found and the value that stayed in the
    // field, written as the file would show it: COMx for the interface, not its number. Adresa=300
    // is no issue although only 44 of it is kept, and a text value such as the address cannot be
    // unreadable.
    const std::vector<Case> cases = {
        {"RQ-3380", "UDP port=notaport", {{"RQ-3380", "UDP port", "notaport", "5000"}}},
        {"Připojení", "Adresa=abc", {{"Připojení", "Adresa", "abc", "1"}}},
        {"Připojení", "Rychlost=", {{"Připojení", "Rychlost", "", "9600"}}},
        {"Připojení", "Rychlost=4294967296", {{"Připojení", "Rychlost", "4294967296", "9600"}}},
        {"COMx", "Číslo portu=COM3", {{"COMx", "Číslo portu", "COM3", "1"}}},
        {"KX-3384E", "Řadič EUART=druhý", {{"KX-3384E", "Řadič EUART", "druhý", "0"}}},
        {"Připojení", "Rozhraní=comx", {{"Připojení", "Rozhraní", "comx", "COMx"}}},
        {"Připojení", "Adresa=300", {}},
        {"RQ-3380", "UDP timeout=$10", {}},
        {"RQ-3380", "IP adresa=kdekoli", {}},
    };
    for (const auto& c : cases) {
        // A case that brings its own interface line must not get this one in front of it: the
        // first of duplicate keys is read, and the valid COMx would hide the bad name.
        const std::string iface = std::string(c.line).rfind("Rozhraní", 0) == 0 ? "" : "Rozhraní=COMx\n";
        const std::string header = std::string(c.section) == "Připojení" ? "" : "[" + std::string(c.section) + "]\n";
        Put("[Připojení]\n" + iface + header + c.line + "\n");
        TData d;
        SetDefaults(&d);
        std::vector<TSettingsIssue> issues;
        EXPECT_TRUE(LoadSettings(&d, file, &issues)) << c.line;
        // Fatal, since the loop uses the same index for both lists.
        ASSERT_EQ(issues.size(), c.issues.size()) << c.line;
        for (std::size_t i = 0; i < issues.size(); ++i) {
            EXPECT_EQ(issues[i].Section, c.issues[i].Section) << c.line;
            EXPECT_EQ(issues[i].Key, c.issues[i].Key) << c.line;
            EXPECT_EQ(issues[i].Value, c.issues[i].Value) << c.line;
            EXPECT_EQ(issues[i].Used, c.issues[i].Used) << c.line;
        }
    }
}

TEST_F(Settings, TextValuesAreWrittenInCodePage1250OnOneLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"město", "m\xECsto"},
        {"日本", "??"},
        {"10.0.0.1\r\n[Připojení]\r\nAdresa=99", "10.0.0.1"},
        {"a\nRozhraní=jkl", "a"},
        {std::string("b\0c", 3), "b"},
    };
    data.InterfaceType = itLanRq3380;
    for (const auto& [ip, written] : cases) {
        fs::remove(file);
        data.IpAddress = ip;
        ASSERT_TRUE(SaveSettings(&data, file));
        // The search includes the line end on both sides and the key that follows, so any leftover
        // of the value behind the cut would break the match.
        EXPECT_NE(Get().find("\r\nIP adresa=" + written + "\r\nUDP port"), std::string::npos) << ip;
        const TData d = Loaded();
        EXPECT_EQ(d.ModuleAddress, 1) << ip;
        EXPECT_EQ(d.InterfaceType, itLanRq3380) << ip;
    }
}

TEST_F(Settings, SaveKeepsModeAndWritesThroughSymlink) {
    const fs::path real = dir / "real.ini";
    Put(real, "[Ostatn\xED]\r\nx=1\r\n");
    // Mode 0640 differs from the 0644 that a new file gets under the common umask 022, so finding
    // it after the save shows that it was taken over from the old file.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The link is relative and is resolved from its own folder, not from the working directory of
    // the test.
    fs::create_symlink("real.ini", file);
    ASSERT_TRUE(SaveSettings(&data, file));
    // Renaming a new file onto the link itself would turn it into a regular file and leave
    // real.ini with the old content.
    EXPECT_TRUE(fs::is_symlink(file));
    EXPECT_EQ(fs::status(real).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // rfind with position 0 matches only at the start: the foreign section has to come first,
    // followed directly by the added one.
    EXPECT_EQ(Get(real).rfind("[Ostatn\xED]\r\nx=1\r\n" + kConn, 0), 0u);
    EXPECT_EQ(Loaded().ComPort, 1);
}

TEST_F(Settings, FailedSaveThrowsAndLeavesNothing) {
    const fs::path notADir = dir / "soubor";
    Put(notADir, "x");
    const std::vector<fs::path> targets = {
        dir / "chybi" / "W_rq604.ini",  // folder does not exist
        notADir / "W_rq604.ini",        // the folder is a file
        "/proc/W_rq604.ini",            // nobody may create files here
    };
    for (const auto& target : targets) {
        try {
            SaveSettings(&data, target);
            // Reached when the save returns without an exception. The failure is recorded and the
            // loop goes on, so one bad target does not hide the others.
            ADD_FAILURE() << "no error for " << target;
        } catch (const ESettingsWrite& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind("Nastavení nelze uložit do souboru", 0), 0u) << what;
            EXPECT_NE(what.find(target.string()), std::string::npos) << what;
        }
    }
    EXPECT_EQ(Entries(), std::vector<std::string>{"soubor"});
    EXPECT_EQ(Get(notADir), "x");
}

TEST_F(Settings, TargetThatIsAFolderIsLeftAlone) {
    fs::create_directory(file);
    // The file inside would be lost if the save cleared the folder away to make room for its own
    // file.
    Put(file / "inside", "y");
    EXPECT_THROW(SaveSettings(&data, file), ESettingsWrite);
    EXPECT_EQ(Get(file / "inside"), "y");
    EXPECT_EQ(Entries(), std::vector<std::string>{"W_rq604.ini"});
}

TEST_F(Settings, ReadOnlyFolderKeepsOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "folder permissions do not bind root";
    const std::string old = kConn + "\r\n" + kIface + "=VX-3380\r\n";
    Put(old);
    // Without write permission on the folder nothing can be created or renamed in it, while the
    // old file itself could still be opened for writing. A save that wrote straight into that file
    // would succeed here and fail the test.
    fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(SaveSettings(&data, file), ESettingsWrite);
    // Given back before the checks; TearDown does the same again in case the test ends early.
    fs::permissions(dir, fs::perms::owner_all);
    EXPECT_EQ(Get(), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"W_rq604.ini"});
}

// A write that breaks off halfway (here: the file size limit, which binds
// root as well) must leave the previous file whole and no temporary file.
TEST_F(Settings, InterruptedWriteLeavesOldFileWhole) {
    const std::string old = kConn + "\r\n" + kIface + "=KX-3380\r\n; " + std::string(100, 'k') + "\r\n";
    Put(old);
    data.InterfaceType = itLanRq3380;

    struct rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going past the size limit raises SIGXFSZ, which ends the process by default. Once it is
    // ignored, the write returns an error instead and the save can report it.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    // The comment line kept from the old file is over 100 characters long, so the new text cannot
    // fit into 40 bytes. Only the soft limit is lowered, because an unprivileged process may raise
    // that again but not the hard one.
    small.rlim_cur = 40;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    std::string what;
    try {
        SaveSettings(&data, file);
    } catch (const ESettingsWrite& e) {
        threw = true;
        what = e.what();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Limit and handler hold for the whole process, so both are restored before the first check:
    // the report of a failed check may itself go to a file that is already past 40 bytes.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_TRUE(threw);
    EXPECT_NE(what.find(file.string()), std::string::npos) << what;
    EXPECT_EQ(Get(), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"W_rq604.ini"});
    // The type comes from the old file; the record that failed to save had itLanRq3380.
    EXPECT_EQ(Loaded().InterfaceType, itPciKx3380);
}
