// The settings file between this program and the Windows profile functions,
// which the original program and other Windows tools read it with: what we
// write they read, what they write we read, and a section of theirs survives
// our save byte for byte. Section and key names are code page 1250 text.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "CodePage.h"
#include "Dekl.h"

namespace fs = std::filesystem;

namespace {

class Profile : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device seed;
        std::mt19937_64 random(seed());
        dir_ = fs::temp_directory_path() / ("rqprofile-" + std::to_string(random()));
        ASSERT_TRUE(fs::create_directory(dir_));
        file_ = dir_ / "W_rq604.ini";
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

    // GetPrivateProfileStringA of a code page 1250 section and key, given in UTF-8.
    std::string Read(const char* section, const char* key) const {
        char buf[256] = {};
        ::GetPrivateProfileStringA(Utf8ToCp1250(section).c_str(), Utf8ToCp1250(key).c_str(), "<none>", buf, sizeof buf,
                                   file_.string().c_str());
        return Cp1250ToUtf8(buf);
    }
    bool Write(const char* section, const char* key, const char* value) const {
        return ::WritePrivateProfileStringA(Utf8ToCp1250(section).c_str(), Utf8ToCp1250(key).c_str(),
                                            Utf8ToCp1250(value).c_str(), file_.string().c_str()) != 0;
    }
    std::string Content() const {
        std::ifstream in(file_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir_;
    fs::path file_;
};

TEST_F(Profile, WhatWeSaveTheProfileFunctionsRead) {
    TData data;
    SetDefaults(&data);
    data.InterfaceType = itLanRq3380;
    data.ModuleAddress = 17;
    data.IpAddress = "127.0.0.1";
    data.UdpPort = 5123;
    ASSERT_TRUE(SaveSettings(&data, file_));
    EXPECT_EQ(Read("Připojení", "Rozhraní"), "RQ-3380");
    EXPECT_EQ(Read("Připojení", "Adresa"), "17");
    EXPECT_EQ(Read("RQ-3380", "IP adresa"), "127.0.0.1");
    EXPECT_EQ(::GetPrivateProfileIntA("RQ-3380", "UDP port", 0, file_.string().c_str()), 5123u);
}

TEST_F(Profile, WhatTheProfileFunctionsWriteWeReadAndTheirSectionSurvivesOurSave) {
    ASSERT_TRUE(Write("Připojení", "Rozhraní", "RQ-3380"));
    ASSERT_TRUE(Write("RQ-3380", "IP adresa", "127.0.0.2"));
    ASSERT_TRUE(Write("RQ-3380", "UDP port", "5200"));
    ASSERT_TRUE(Write("Jiný program", "Poznámka", "žluťoučký kůň"));
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, file_.string().c_str());  // flushed to the file
    const std::string before = Content();
    const std::string foreign = Utf8ToCp1250("[Jiný program]\r\nPoznámka=žluťoučký kůň\r\n");
    ASSERT_NE(before.find(foreign), std::string::npos) << before;

    TData data;
    SetDefaults(&data);
    ASSERT_TRUE(LoadSettings(&data, file_));
    EXPECT_EQ(data.InterfaceType, itLanRq3380);
    EXPECT_EQ(data.IpAddress, "127.0.0.2");
    EXPECT_EQ(data.UdpPort, 5200u);

    data.UdpPort = 5300;
    ASSERT_TRUE(SaveSettings(&data, file_));
    EXPECT_NE(Content().find(foreign), std::string::npos) << Content();
    EXPECT_EQ(::GetPrivateProfileIntA("RQ-3380", "UDP port", 0, file_.string().c_str()), 5300u);
    EXPECT_EQ(Read("Jiný program", "Poznámka"), "žluťoučký kůň");
}

}  // namespace
