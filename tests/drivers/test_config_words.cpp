// The configuration words as the program packs them (PackDriverConfig) and as
// the drivers read them: Init's parameter, the LAN converter's words through
// the drivers' own reader (LanConfig), the EUART controller.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "DriverAbi.h"
#include "IpAddress.h"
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
            ASSERT_EQ(rqdrv::ReadLanConfig(&words, lan), errOk);
            EXPECT_EQ(lan.Ip, ip);
            EXPECT_EQ(lan.Address, (std::array<std::uint8_t, 4>{127, 0, 0, 1}));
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

// The converter's address text as the driver takes it: dotted-decimal IPv4
// as inet_pton reads it, nothing else (rq604ctl refuses --ip by the same
// function before it opens anything).
TEST(ConfigWords, LanAddressTextIsDottedDecimalIpv4) {
    const struct {
        const char* text;
        std::optional<std::array<std::uint8_t, 4>> bytes;
    } cases[] = {
        {"127.0.0.1", std::array<std::uint8_t, 4>{127, 0, 0, 1}},
        {"0.0.0.0", std::array<std::uint8_t, 4>{0, 0, 0, 0}},
        {"255.255.255.255", std::array<std::uint8_t, 4>{255, 255, 255, 255}},
        {"10.200.3.45", std::array<std::uint8_t, 4>{10, 200, 3, 45}},
        {"127.0.0.256", std::nullopt},
        {"127.0.0", std::nullopt},
        {"127.0.0.1.", std::nullopt},
        {"127.0.0.1.5", std::nullopt},
        {"127..0.1", std::nullopt},
        {"127.0.0.01", std::nullopt},
        {"1270.0.0.1", std::nullopt},
        {" 127.0.0.1", std::nullopt},
        {"127.0.0.1 ", std::nullopt},
        {"+1.2.3.4", std::nullopt},
        {"0x7f.0.0.1", std::nullopt},
        {"localhost", std::nullopt},
        {"::1", std::nullopt},
        {"::ffff:127.0.0.1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseIpv4Address(c.text), c.bytes);
        const std::string ip = c.text;
        const TDriverConfig words = PackDriverConfig(itLanRq3380, AllValues(ip));
        rqdrv::TLanConfig lan;
        EXPECT_EQ(rqdrv::ReadLanConfig(&words, lan), c.bytes ? errOk : errIpAddress);
    }
}

TEST(ConfigWords, NoTypeNoWords) {
    const std::string ip = "127.0.0.1";
    for (const int type : {DriverLastType + 1, 255}) {
        EXPECT_EQ(PackDriverConfig(static_cast<std::uint8_t>(type), AllValues(ip)), TDriverConfig{});
    }
}

}  // namespace
