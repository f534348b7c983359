// The configuration words as the program packs them (PackDriverConfig) and as
// the drivers read them: Init's parameter, the LAN converter's words through
// the drivers' own reader (LanConfig), the EUART controller.
#include <gtest/gtest.h>

#include <string>

#include "DriverAbi.h"
#include "LanConfig.h"

namespace {

// Every value set, each one different, so that a word filled from the wrong
// field shows.
TDriverConnection AllValues(const std::string& ip) {
    return {.ComPort = 40,
            .IsaBase = 0x2B0,
            .IpText = ip.c_str(),
            .UdpPort = 5123,
            .UdpTimeout = 2500,
            .IpVersion = 4,
            .Euart = 2};
}

TEST(ConfigWords, EachTypeGivesItsDriverWhatItReads) {
    const std::string ip = "127.0.0.1";
    const struct {
        std::uint8_t type;
        std::uintptr_t param;  // word 0, Init's parameter; for Config types the words below
        std::uintptr_t euart;  // word 3 of the KX-3384E
        bool lan;
    } cases[] = {
        {itComTarnet, 40, 0, false}, {itIsaKx380, 0x2B0, 0, false}, {itPciKx3380, 0, 0, false},
        {itUsbVx3380, 0, 0, false},  {itLanRq3380, 0, 0, true},     {itComModbus, 40, 0, false},
        {itPciKx3384E, 0, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(InterfaceTypes[c.type].Driver);
        const TDriverConfig words = PackDriverConfig(c.type, AllValues(ip));
        if (c.lan) {
            rqdrv::TLanConfig lan;
            ASSERT_EQ(rqdrv::ReadLanConfig(
                          &words, [](const std::string& text) { return text == "127.0.0.1"; }, lan),
                      errOk);
            EXPECT_EQ(lan.Ip, ip);
            EXPECT_EQ(lan.Port, 5123);
            EXPECT_EQ(lan.TimeoutMs, 2500u);
            continue;
        }
        EXPECT_EQ(words[DriverWordParam], c.param);
        EXPECT_EQ(words[DriverWordEuart], c.euart);
        for (std::size_t i = 0; i < words.size(); ++i) {
            if (i == DriverWordParam || i == DriverWordEuart) continue;
            EXPECT_EQ(words[i], 0u) << "word " << i;
        }
    }
}

TEST(ConfigWords, NoTypeNoWords) {
    const std::string ip = "127.0.0.1";
    for (const int type : {DriverLastType + 1, 255}) {
        EXPECT_EQ(PackDriverConfig(static_cast<std::uint8_t>(type), AllValues(ip)), TDriverConfig{});
    }
}

}  // namespace
