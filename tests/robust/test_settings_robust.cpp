// The settings file under abuse: a save killed at random moments never leaves
// a missing, empty or truncated file, and values that cannot be read (bytes
// outside code page 1250, NUL bytes, numbers out of range) load as defaults
// while the rest of the file still loads. RQ_KILLED_SAVES sets the number of
// kills (default 300).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "ChildProcess.h"
#include "CodePage.h"
#include "Dekl.h"
#include "SimFixture.h"

namespace fs = std::filesystem;

namespace {

std::string Read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void Write(const fs::path& file, const std::string& content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
}

int KilledSaves() {
    const char* env = std::getenv("RQ_KILLED_SAVES");
    const int n = env ? std::atoi(env) : 0;
    return n > 0 ? n : 300;
}

// The two records the saving child alternates between.
TData Record(int which) {
    TData d;
    SetDefaults(&d);
    d.InterfaceType = which == 0 ? itLanRq3380 : itComModbus;
    d.ModuleAddress = which == 0 ? 17 : 42;
    d.BaudRate = which == 0 ? 19200 : 115200;
    d.IpAddress = "127.0.0.1";
    d.UdpPort = which == 0 ? 6000 : 7000;
    d.ComPort = 5;
    d.Parity = 2;
    return d;
}

}  // namespace

TEST(SettingsKilledSave, FileIsAlwaysWholeOldOrNew) {
    rqtest::TempDir dir("rq-robust-kill");
    const fs::path file = dir / "W_rq604.ini";
    // Lines the program does not own make every save long enough to be hit
    // while it writes.
    std::string foreign = "[Poznámky]\r\n";
    for (int i = 0; i < 3000; ++i) foreign += "Řádek" + std::to_string(i) + "=" + std::string(40, 'x') + "\r\n";
    Write(file, Utf8ToCp1250(foreign));
    TData first = Record(0);
    ASSERT_TRUE(SaveSettings(&first, file));
    const std::size_t minimum = fs::file_size(file);

    // Kills fall anywhere within four saves' time, whatever one save costs
    // on this machine and build (a sanitizer build is many times slower).
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 3; ++i) {
        TData d = Record(i % 2);
        ASSERT_TRUE(SaveSettings(&d, file));
    }
    const auto saveUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count() / 3;
    const auto spanUs = static_cast<unsigned>(std::max<long long>(4 * saveUs, 2000));

    std::mt19937 rng(1215);
    const int kills = KilledSaves();
    int hitWhileSaving = 0;
    for (int k = 0; k < kills; ++k) {
        // Saves in a loop until killed.
        rqtest::ChildProcess child([&] {
            for (int i = 0;; ++i) {
                TData d = Record(i % 2);
                try {
                    SaveSettings(&d, file);
                } catch (...) {
                    return 3;
                }
            }
        });
        ASSERT_TRUE(child.started());
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % spanUs));
        ASSERT_TRUE(child.signal(SIGKILL));
        const auto status = child.wait(std::chrono::seconds(60));
        ASSERT_TRUE(status.has_value());
        ASSERT_TRUE(WIFSIGNALED(*status)) << "the saving child ended by itself, status " << *status;

        // The file is there, whole, and holds one of the two records.
        ASSERT_TRUE(fs::exists(file)) << "kill " << k;
        const std::string content = Read(file);
        ASSERT_GE(content.size(), minimum) << "kill " << k;
        ASSERT_EQ(content.substr(content.size() - 2), "\r\n") << "kill " << k;
        TData loaded;
        SetDefaults(&loaded);
        ASSERT_TRUE(LoadSettings(&loaded, file)) << "kill " << k;
        const TData a = Record(0), b = Record(1);
        const bool isA = loaded.InterfaceType == a.InterfaceType && loaded.ModuleAddress == a.ModuleAddress &&
                         loaded.BaudRate == a.BaudRate && loaded.UdpPort == a.UdpPort;
        const bool isB = loaded.InterfaceType == b.InterfaceType && loaded.ModuleAddress == b.ModuleAddress &&
                         loaded.BaudRate == b.BaudRate && loaded.Parity == b.Parity;
        ASSERT_TRUE(isA || isB) << "kill " << k;
        ASSERT_NE(content.find(Utf8ToCp1250("Řádek2999=")), std::string::npos) << "kill " << k;

        // A save killed between creating and renaming its temporary file
        // leaves that file behind; it never replaces the settings.
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().filename() != "W_rq604.ini") {
                ++hitWhileSaving;
                fs::remove(e.path());
            }
    }
    std::printf("KILLED SAVES kills=%d left_temporary_file=%d save_us=%lld\n", kills, hitWhileSaving,
                static_cast<long long>(saveUs));
    // Some kills must land between creating and renaming the temporary
    // file, or the test proves nothing (about one in ten does here).
    EXPECT_GT(hitWhileSaving, 0);
}

// Values that cannot be read load as their defaults; the keys around them load.
TEST(SettingsHostileValues, UnreadableValuesKeepDefaults) {
    rqtest::TempDir dir("rq-robust-values");
    const fs::path file = dir / "W_rq604.ini";
    struct Case {
        const char* name;
        std::string address, speed, udpPort, ip;
    };
    const Case cases[] = {
        {"numbers beyond 32 bits", "99999999999999999999", "-4294967297", "0x1FFFFFFFF", "127.0.0.1"},
        {"NUL before numbers",
         std::string("\0"
                     "7",
                     2),
         std::string("\0", 1),
         std::string("\0"
                     "5",
                     2),
         "127.0.0.1"},
        {"exponents and fractions", "1e3", "9600.5", "5,000", "127.0.0.1"},
        {"bytes outside code page 1250", "\x81", "\x98\x83", "\x90",
         "1\x81"
         "27.0.0.1"},
        {"very long values", std::string(100000, '7'), std::string(100000, ' '), std::string(5000, '-'),
         std::string(70000, '1')},
    };
    for (const auto& c : cases) {
        const std::string content = "[P\xF8ipojen\xED]\r\nRozhran\xED=RQ-3380\r\nAdresa=" + c.address +
                                    "\r\nRychlost=" + c.speed + "\r\n[RQ-3380]\r\nIP adresa=" + c.ip +
                                    "\r\nUDP port=" + c.udpPort + "\r\nUDP timeout=750\r\n";
        Write(file, content);
        TData d;
        SetDefaults(&d);
        ASSERT_TRUE(LoadSettings(&d, file)) << c.name;
        EXPECT_EQ(d.InterfaceType, itLanRq3380) << c.name;
        EXPECT_EQ(d.ModuleAddress, 1) << c.name;
        EXPECT_EQ(d.BaudRate, 9600u) << c.name;
        EXPECT_EQ(d.UdpPort, 5000u) << c.name;
        EXPECT_EQ(d.UdpTimeout, 750u) << c.name;
        // A text value is taken as it is (the driver refuses a bad address),
        // but never with a byte that is not valid UTF-8 inside the program.
        std::string back = Utf8ToCp1250(d.IpAddress);
        EXPECT_EQ(Cp1250ToUtf8(back), d.IpAddress) << c.name;
    }
}
