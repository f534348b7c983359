// The verified configuration byte access through a recorded driver: the
// requests on the wire, the read-back with and without echo, and failures.
#include "ConfigMemory.h"
#include "LinkFixture.h"

namespace {

using ConfigAccess = LinkTest;

// The answer of every Send: D3 = byte (answer word 2).
void AnswerByte(std::uint8_t byte) {
    Host().Answer[2] = byte;
    Host().AnswerWords = 4;
}

TEST_F(ConfigAccess, ReadConfigByte) {
    const std::int32_t handle = Open(itComTarnet);
    AnswerByte(0x2A);
    std::uint8_t value = 0;
    EXPECT_EQ(ReadConfigByte({itComTarnet, handle, 3}, cfgPageSetup, cfgAdrAddress, value), 0);
    EXPECT_EQ(value, 0x2A);
    ASSERT_EQ(Calls("Send").size(), 1u);
    EXPECT_EQ(Words(Calls("Send")[0]),
              (std::vector<std::uint64_t>{3, 102, 0, 0, 63, 63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

    Host().SendStatus = 4;
    value = 17;
    EXPECT_EQ(ReadConfigByte({itComTarnet, handle, 3}, cfgPageSetup, cfgAdrAddress, value), 4);
    EXPECT_EQ(value, 17);
    // No channel: nothing sent, and the read fails as a request over no channel.
    EXPECT_EQ(ReadConfigByte({itComTarnet, 0, 3}, cfgPageSetup, cfgAdrAddress, value), errNotOpen);
    EXPECT_EQ(Calls("Send").size(), 2u);
}

// Writing 1234 µA as the initial value of AOUT1: four verified bytes at 68..71 of page 0.
TEST_F(ConfigAccess, WriteInitialValueOfAout1) {
    const std::int32_t handle = Open(itComModbus);
    const auto bytes = EncodeInitValue(1234);
    std::vector<std::vector<std::uint64_t>> expected;
    for (int k = 0; k < 4; ++k) {
        const std::uint8_t address = static_cast<std::uint8_t>(InitValueAddress(1) + k);
        // A Modbus frame echoing the byte in D3.
        Host().Answer[2] = 0;
        Host().Answer[3] = 8;
        Host().Answer[10] = bytes[k];
        Host().AnswerWords = 12;
        std::string text = "x";
        EXPECT_EQ(WriteConfigByte({itComModbus, handle, 7}, cfgPageSetup, address, bytes[k], text), 0);
        EXPECT_EQ(text, "");
        const std::uint64_t a = address, b = bytes[k];
        expected.push_back({7, 69, 0, 8, 7, 103, 0, 0, a, a, b, b});
        expected.push_back({7, 69, 0, 8, 7, 102, 0, 0, a, a, b, b});
    }
    const auto send = Calls("Send");
    ASSERT_EQ(send.size(), expected.size());
    for (std::size_t i = 0; i < send.size(); ++i) EXPECT_EQ(Words(send[i]), expected[i]) << i;
    EXPECT_EQ(expected[0][8], 68u);
    EXPECT_EQ(expected[0][10], 0xD2u);
    EXPECT_EQ(expected[2][10], 0x04u);
}

// The calibration's read-back carries 0 in D3 and D4; the gain byte of AOUT1 is at page 30, 0x82.
TEST_F(ConfigAccess, WriteWithoutEchoInReadBack) {
    const std::int32_t handle = Open(itLanRq3380);
    AnswerByte(0x10);
    std::string text;
    EXPECT_EQ(WriteConfigByte({itLanRq3380, handle, 1}, CalibPage(1), CalibBase(1) + 2, 0x10, text, false), 0);
    const auto send = Calls("Send");
    ASSERT_EQ(send.size(), 2u);
    EXPECT_EQ(Words(send[0]),
              (std::vector<std::uint64_t>{1, 103, 30, 0, 0x82, 0x82, 0x10, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Words(send[1]), (std::vector<std::uint64_t>{1, 102, 30, 0, 0x82, 0x82, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(ConfigAccess, WriteFailures) {
    const std::int32_t handle = Open(itComTarnet);
    std::string text;

    // The byte read back differs.
    AnswerByte(0x21 ^ 0x01);
    EXPECT_EQ(WriteConfigByte({itComTarnet, handle, 1}, 0, 0, 0x21, text), errReadBack);
    EXPECT_EQ(text, "Chyba zápisu dat.");
    EXPECT_EQ(WriteConfigByte({itComTarnet, handle, 1}, 30, 0, 0x21, text, false,
                              "Chyba zápisu do konfigurační paměti modulu."),
              errReadBack);
    EXPECT_EQ(text, "Chyba zápisu do konfigurační paměti modulu.");

    // The write fails (no read-back follows), or the read-back fails: the library's text.
    const struct {
        std::uint32_t failingSend;
        std::int32_t code;
    } failures[] = {{1, 6}, {2, 8}};
    AnswerByte(0x21);
    for (const auto& f : failures) {
        SCOPED_TRACE(f.failingSend);
        Host().CallCount = 0;
        Host().SendCount = 0;
        Host().FailSendNumber = f.failingSend;
        Host().FailSendResult = f.code;
        EXPECT_EQ(WriteConfigByte({itComTarnet, handle, 1}, 0, 0, 0x21, text), f.code);
        EXPECT_EQ(text, "DSER380 chyba " + std::to_string(f.code));
        EXPECT_EQ(Calls("Send").size(), f.failingSend);
    }

    // No channel: nothing sent.
    Host().CallCount = 0;
    EXPECT_EQ(WriteConfigByte({itComTarnet, 0, 1}, 0, 0, 0x21, text), errNotOpen);
    EXPECT_TRUE(Calls("Send").empty());
    EXPECT_EQ(text, "připojení k modulu není inicializováno");
}

}  // namespace
